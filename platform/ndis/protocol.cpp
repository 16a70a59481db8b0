// Protocol registration and the calls a protocol makes on its bindings.
#include <algorithm>
#include <atomic>
#include <memory>

#include "ndis_internal.h"

namespace win::ndis {
namespace {

std::mutex registrationLock;
std::unique_ptr<Protocol> registered;
std::atomic<Protocol*> current{nullptr};

Binding* bindingOf(NDIS_HANDLE handle) { return static_cast<Binding*>(handle); }

}  // namespace

Protocol::Protocol(const NDIS_PROTOCOL_CHARACTERISTICS& characteristics) : handlers_(characteristics) {}

void Protocol::added(Binding* binding) {
    std::lock_guard lock(lock_);
    bindings_.push_back(binding);
}

void Protocol::removed(Binding* binding) {
    std::lock_guard lock(lock_);
    bindings_.erase(std::remove(bindings_.begin(), bindings_.end(), binding), bindings_.end());
}

bool Protocol::hasBindings() {
    std::lock_guard lock(lock_);
    return !bindings_.empty();
}

bool Protocol::withBinding(const std::string& interfaceName, const std::function<void(Binding&)>& fn) {
    std::lock_guard lock(lock_);
    for (Binding* binding : bindings_) {
        if (binding->interfaceName() != interfaceName) continue;
        fn(*binding);
        return true;
    }
    return false;
}

Protocol* registeredProtocol() { return current.load(); }

bool interfaceNameOf(PCUNICODE_STRING adapterName, std::string& interfaceName) {
    static const std::u16string kPrefix = u"\\DEVICE\\";
    const size_t units = adapterName->Length / sizeof(WCHAR);
    if (units <= kPrefix.size()) return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        char16_t unit = adapterName->Buffer[i];
        if (unit >= u'a' && unit <= u'z') unit = unit - u'a' + u'A';
        if (unit != kPrefix[i]) return false;
    }
    interfaceName.clear();
    for (size_t i = kPrefix.size(); i < units; ++i) {
        const char16_t unit = adapterName->Buffer[i];
        if (unit == 0 || unit > 0xFF || unit == u'/') return false;
        interfaceName.push_back(char(unit));
    }
    return interfaceName.size() < 16;  // IFNAMSIZ
}

}  // namespace win::ndis

using win::ndis::Binding;
using win::ndis::Protocol;

void NdisRegisterProtocol(PNDIS_STATUS status, PNDIS_HANDLE ndisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS protocolCharacteristics, UINT characteristicsLength) {
    *ndisProtocolHandle = nullptr;
    if (protocolCharacteristics->MajorNdisVersion != 5 ||
        characteristicsLength < sizeof(NDIS_PROTOCOL_CHARACTERISTICS)) {
        *status = NDIS_STATUS_BAD_VERSION;
        return;
    }
    const NDIS_PROTOCOL_CHARACTERISTICS& handlers = *protocolCharacteristics;
    if (!handlers.BindAdapterHandler || !handlers.UnbindAdapterHandler || !handlers.SendCompleteHandler ||
        !handlers.OpenAdapterCompleteHandler || !handlers.CloseAdapterCompleteHandler ||
        !handlers.RequestCompleteHandler || !handlers.StatusHandler || !handlers.StatusCompleteHandler ||
        !(handlers.ReceivePacketHandler || handlers.ReceiveHandler)) {
        *status = NDIS_STATUS_BAD_CHARACTERISTICS;
        return;
    }
    std::lock_guard lock(win::ndis::registrationLock);
    if (win::ndis::registered) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    win::ndis::readSwitchesFromEnvironment();
    win::ndis::registered = std::make_unique<Protocol>(handlers);
    win::ndis::current = win::ndis::registered.get();
    *ndisProtocolHandle = win::ndis::registered.get();
    *status = NDIS_STATUS_SUCCESS;
}

void NdisDeregisterProtocol(PNDIS_STATUS status, NDIS_HANDLE ndisProtocolHandle) {
    std::lock_guard lock(win::ndis::registrationLock);
    Protocol* protocol = static_cast<Protocol*>(ndisProtocolHandle);
    if (!protocol || protocol != win::ndis::registered.get() || protocol->hasBindings()) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    win::ndis::current = nullptr;
    win::ndis::registered.reset();  // runs what is still queued for completion
    *status = NDIS_STATUS_SUCCESS;
}

void NdisOpenAdapter(PNDIS_STATUS status, PNDIS_STATUS openErrorStatus, PNDIS_HANDLE ndisBindingHandle,
                     PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                     NDIS_HANDLE ndisProtocolHandle, NDIS_HANDLE protocolBindingContext, PNDIS_STRING adapterName, UINT,
                     PVOID) {
    *ndisBindingHandle = nullptr;
    *openErrorStatus = NDIS_STATUS_SUCCESS;
    Protocol* protocol = static_cast<Protocol*>(ndisProtocolHandle);
    const NDIS_MEDIUM* found = std::find(mediumArray, mediumArray + mediumArraySize, NdisMedium802_3);
    if (found == mediumArray + mediumArraySize) {
        *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
        return;
    }
    *selectedMediumIndex = UINT(found - mediumArray);
    std::string interfaceName;
    if (!protocol || !win::ndis::interfaceNameOf(adapterName, interfaceName)) {
        *status = NDIS_STATUS_ADAPTER_NOT_FOUND;
        return;
    }
    auto* binding = new Binding(*protocol, protocolBindingContext, interfaceName);
    if (!win::ndis::forcePending()) {
        *status = binding->open();
        if (*status == NDIS_STATUS_SUCCESS)
            *ndisBindingHandle = binding;
        else
            delete binding;
        return;
    }
    *ndisBindingHandle = binding;
    *status = NDIS_STATUS_PENDING;
    protocol->completions().post([binding, protocol, protocolBindingContext] {
        const NDIS_STATUS opened = binding->open();
        if (opened != NDIS_STATUS_SUCCESS) delete binding;
        win::ndis::atDispatchLevel([&] {
            protocol->handlers().OpenAdapterCompleteHandler(protocolBindingContext, opened, NDIS_STATUS_SUCCESS);
        });
    });
}

void NdisCloseAdapter(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle) {
    Binding* binding = win::ndis::bindingOf(ndisBindingHandle);
    Protocol& protocol = binding->protocol();
    const auto close = [binding, &protocol] {
        protocol.removed(binding);
        binding->stopReceiving();
        delete binding;
    };
    if (!win::ndis::forcePending()) {
        close();
        *status = NDIS_STATUS_SUCCESS;
        return;
    }
    *status = NDIS_STATUS_PENDING;
    const NDIS_HANDLE context = binding->context();
    protocol.completions().post([close, &protocol, context] {
        close();
        win::ndis::atDispatchLevel(
            [&] { protocol.handlers().CloseAdapterCompleteHandler(context, NDIS_STATUS_SUCCESS); });
    });
}

void NdisRequest(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_REQUEST ndisRequest) {
    Binding* binding = win::ndis::bindingOf(ndisBindingHandle);
    if (!win::ndis::forcePending()) {
        *status = binding->request(*ndisRequest);
        return;
    }
    *status = NDIS_STATUS_PENDING;
    Protocol& protocol = binding->protocol();
    protocol.completions().post([binding, ndisRequest, &protocol] {
        const NDIS_STATUS done = binding->request(*ndisRequest);
        win::ndis::atDispatchLevel(
            [&] { protocol.handlers().RequestCompleteHandler(binding->context(), ndisRequest, done); });
    });
}

void NdisSend(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_PACKET packet) {
    Binding* binding = win::ndis::bindingOf(ndisBindingHandle);
    if (!win::ndis::forcePending()) {
        *status = binding->transmit(packet);
        return;
    }
    *status = NDIS_STATUS_PENDING;
    Protocol& protocol = binding->protocol();
    protocol.completions().post([binding, packet, &protocol] {
        const NDIS_STATUS sent = binding->transmit(packet);
        win::ndis::atDispatchLevel([&] { protocol.handlers().SendCompleteHandler(binding->context(), packet, sent); });
    });
}

namespace win::ndis {

void indicateStatus(const std::string& interfaceName, NDIS_STATUS status) {
    Protocol* protocol = registeredProtocol();
    if (!protocol) return;
    protocol->withBinding(interfaceName, [&](Binding& binding) {
        atDispatchLevel([&] {
            protocol->handlers().StatusHandler(binding.context(), status, nullptr, 0);
            protocol->handlers().StatusCompleteHandler(binding.context());
        });
    });
}

NDIS_STATUS indicatePnPEvent(const std::string& interfaceName, NET_PNP_EVENT_CODE code, ULONG powerState) {
    Protocol* protocol = registeredProtocol();
    NDIS_STATUS result = NDIS_STATUS_ADAPTER_NOT_FOUND;
    if (!protocol || !protocol->handlers().PnPEventHandler) return result;
    protocol->withBinding(interfaceName, [&](Binding& binding) {
        NET_PNP_EVENT event{};
        event.NetEvent = code;
        event.Buffer = &powerState;
        event.BufferLength = sizeof powerState;
        result = protocol->handlers().PnPEventHandler(binding.context(), &event);
    });
    return result;
}

}  // namespace win::ndis
