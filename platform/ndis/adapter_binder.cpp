// Offers the namespace's Ethernet interfaces to the registered protocol while its driver runs: binds at start
// and as interfaces appear, unbinds as they go, and indicates carrier changes as media connect and disconnect.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>

#include "link_watch.h"
#include "ndis_internal.h"

namespace win::ndis {
namespace {

class AdapterBinder {
public:
    explicit AdapterBinder(Protocol& protocol) : protocol_(protocol), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { run(); });
    }
    ~AdapterBinder() {
        const uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
        thread_.join();
    }

private:
    struct Known {
        std::string name;
        bool carrier;
    };

    void run() {
        LinkWatch watch;
        if (!watch.ok() || !watch.requestDump()) {
            DbgPrint("NDIS: cannot watch the network interfaces\n");
            return;
        }
        pollfd waits[2] = {{watch.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        for (;;) {
            if (poll(waits, 2, -1) < 0) continue;
            if (waits[1].revents) return;
            const bool read = watch.read([this](const LinkState& link, bool removed) { changed(link, removed); });
            if (!read) watch.requestDump();  // the socket overran: ask for every link again
        }
    }

    void changed(const LinkState& link, bool removed) {
        auto known = known_.find(link.index);
        if (removed || !link.ethernet) {
            if (known != known_.end()) {
                unbind(known->second.name);
                known_.erase(known);
            }
            return;
        }
        if (known != known_.end() && known->second.name != link.name) {
            unbind(known->second.name);
            known_.erase(known);
            known = known_.end();
        }
        if (known == known_.end()) {
            known_[link.index] = Known{link.name, link.carrier};
            bind(link.name, link.carrier);
            return;
        }
        if (known->second.carrier != link.carrier) {
            known->second.carrier = link.carrier;
            indicateStatus(link.name, link.carrier ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT);
        }
    }

    void bind(const std::string& name, bool carrier) {
        std::u16string deviceName = u"\\Device\\";
        for (char c : name) deviceName.push_back(char16_t(uint8_t(c)));
        UNICODE_STRING adapterName;
        RtlInitUnicodeString(&adapterName, deviceName.c_str());
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        protocol_.handlers().BindAdapterHandler(&status, this, &adapterName, nullptr, nullptr);
        if (status != NDIS_STATUS_SUCCESS) {
            DbgPrint("NDIS: binding %s failed [%08x]\n", name.c_str(), unsigned(status));
            return;
        }
        if (!carrier) indicateStatus(name, NDIS_STATUS_MEDIA_DISCONNECT);
    }

    void unbind(const std::string& name) {
        NDIS_HANDLE context = nullptr;
        if (!protocol_.withBinding(name, [&](Binding& binding) { context = binding.context(); })) return;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        protocol_.handlers().UnbindAdapterHandler(&status, context, this);
        if (status != NDIS_STATUS_SUCCESS)
            DbgPrint("NDIS: unbinding %s failed [%08x]\n", name.c_str(), unsigned(status));
    }

    Protocol& protocol_;
    win::UniqueFd stop_;
    std::map<uint32_t, Known> known_;
    std::thread thread_;
};

// Binds only while the driver runs: after DriverEntry has returned, and never during its unload.
class BindingExtension : public win::kernel::HostExtension {
public:
    BindingExtension() { win::kernel::registerHostExtension(this); }
    ~BindingExtension() override { win::kernel::unregisterHostExtension(this); }

    void driverStarted(PDRIVER_OBJECT) override {
        Protocol* protocol = registeredProtocol();
        std::lock_guard lock(lock_);
        if (protocol && !binder_) binder_ = std::make_unique<AdapterBinder>(*protocol);
    }
    void driverStopping(PDRIVER_OBJECT) override {
        std::lock_guard lock(lock_);
        binder_.reset();
    }

private:
    std::mutex lock_;
    std::unique_ptr<AdapterBinder> binder_;
};

BindingExtension bindingExtension;

}  // namespace
}  // namespace win::ndis
