#include "fake_quenta_server.h"

#include "win/sync.h"

namespace fake {

namespace {

using namespace win::com;

// Counts its objects and notes the thread of every last release.
class Tracked : public ObjectRoot {
public:
    explicit Tracked(Server& server) : server_(server) { ++server_.liveObjects; }
    ~Tracked() {
        --server_.liveObjects;
        server_.lastReleaseThread = GetCurrentThreadId();
    }

protected:
    Server& server_;
};

BSTR copy(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

template <class T, class I, class... A>
HRESULT make(I** out, A&&... args) {
    *out = nullptr;
    auto* object = Object<T>::create(std::forward<A>(args)...);
    object->AddRef();
    HRESULT hr = object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

class Monitor : public Tracked, public DispatchImpl<IKdPortMonitor> {
public:
    using Interfaces = InterfaceList<IKdPortMonitor>;
    Monitor(Server& server, ULONG port) : Tracked(server), port_(port) {}
    HRESULT get_State(BSTR* state) override {
        *state = nullptr;
        if (port_ > server_.ports.size()) return E_INVALIDARG;
        const Port& port = server_.ports[port_ - 1];
        if (port.stateFails) return E_FAIL;
        *state = copy(port.state);
        return S_OK;
    }

private:
    ULONG port_;
};

class Arbiter : public Tracked,
                public DispatchImpl<IKdArbiter>,
                public DispatchImpl<IKdArbiterAdmin>,
                public DispatchImpl<IKdLicenseFigures> {
public:
    using Interfaces = InterfaceList<IKdArbiter, IKdArbiterAdmin, IKdLicenseFigures>;
    explicit Arbiter(Server& server) : Tracked(server) {}
    HRESULT get_ServerName(BSTR* name) override {
        *name = copy(u"FAKE");
        return S_OK;
    }
    HRESULT PortCount(ULONG* ports) override {
        ++server_.portCountCalls;
        if (server_.portCountFails) return E_FAIL;
        *ports = static_cast<ULONG>(server_.ports.size()) + server_.extraPortCount;
        return S_OK;
    }
    HRESULT GetPortMonitor(ULONG port, IKdPortMonitor** monitor) override {
        if (port < 1 || port > server_.ports.size()) return E_INVALIDARG;
        return make<Monitor>(monitor, server_, port);
    }
    HRESULT GetPortCaps(ULONG port, ULONG* caps) override {
        *caps = 0xDEADBEEF;  // what a careless server leaves behind on failure
        if (port < 1 || port > server_.ports.size() || server_.ports[port - 1].capsFails) return E_FAIL;
        *caps = server_.ports[port - 1].caps;
        return S_OK;
    }
    HRESULT get_Figure(LONG index, LONG* value) override {
        ++server_.figureCalls;
        if (server_.figuresFail) return E_FAIL;
        *value = server_.figures[static_cast<size_t>(index)];
        return S_OK;
    }
};

// An object whose query for one interface succeeds with no pointer.
template <class Base>
class NullFor final : public Base {
public:
    NullFor(Server& server, const IID& iid) : Base(server), iid_(iid) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == iid_) {
            *out = nullptr;
            return S_OK;
        }
        return detail::queryInterface(this, iid, out, typename Base::Interfaces{});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }

private:
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

class MiuPort : public Tracked, public DispatchImpl<IKdMiuPort> {
public:
    using Interfaces = InterfaceList<IKdMiuPort>;
    MiuPort(Server& server, LONG port) : Tracked(server), port_(port) {}
    HRESULT get_Integration(BSTR* text) override {
        *text = copy(server_.ports[static_cast<size_t>(port_ - 1)].integration);
        return S_OK;
    }

private:
    LONG port_;
};

class Registry : public Tracked, public DispatchImpl<IKdMiuRegistry> {
public:
    using Interfaces = InterfaceList<IKdMiuRegistry>;
    explicit Registry(Server& server) : Tracked(server) {}
    HRESULT GetPort(LONG port, LONG* lineType, BSTR* deviceName, IKdMiuPort** portObject) override {
        *deviceName = nullptr;
        *portObject = nullptr;
        if (port < 1 || static_cast<size_t>(port) > server_.ports.size()) return E_INVALIDARG;
        *lineType = 1;
        *deviceName = copy(u"MIU");
        return make<MiuPort>(portObject, server_, port);
    }
};

class Miu : public Tracked, public DispatchImpl<IKdMiuSa> {
public:
    using Interfaces = InterfaceList<IKdMiuSa>;
    explicit Miu(Server& server) : Tracked(server) {}
    HRESULT get_MiuRegistry(IKdMiuRegistry** registry) override {
        *registry = nullptr;
        int call = ++server_.registryCalls;
        if (server_.registryFailures < 0 || call <= server_.registryFailures) return E_FAIL;
        if (server_.nullRegistry) return S_OK;
        return make<Registry>(registry, server_);
    }
    HRESULT get_VoiceMailExtension(LONG port, BSTR* extension) override {
        *extension = nullptr;
        if (port < 1 || static_cast<size_t>(port) > server_.ports.size()) return E_INVALIDARG;
        if (server_.ports[static_cast<size_t>(port - 1)].extensionFails) return E_FAIL;
        *extension = copy(server_.ports[static_cast<size_t>(port - 1)].extension);
        return S_OK;
    }
};

class Gateway : public Tracked, public DispatchImpl<IKdFlGateway> {
public:
    using Interfaces = InterfaceList<IKdFlGateway>;
    explicit Gateway(Server& server) : Tracked(server) {}

    HRESULT FindFlComponentsEx(BSTR, VARIANT, VARIANT names, VARIANT* components) override {
        int call = ++server_.findCalls;
        if (server_.findFailures < 0 || call <= server_.findFailures) return server_.findFailure;
        if (names.vt != (VT_ARRAY | VT_BSTR)) return E_INVALIDARG;
        IUnknown* arbiter = nullptr;
        IUnknown* miu = nullptr;
        switch (server_.components) {
        case Components::nullArbiter: break;
        case Components::arbiterWithoutAdmin: make<Miu>(&arbiter, server_); break;
        case Components::nullAdmin:
            arbiter = static_cast<IKdArbiter*>(new NullFor<Arbiter>(server_, IID_IKdArbiterAdmin));
            break;
        default: make<Arbiter>(&arbiter, server_); break;
        }
        if (server_.components == Components::nullMiu)
            miu = static_cast<IKdMiuSa*>(new NullFor<Miu>(server_, IID_IKdMiuSa));
        else
            make<Miu>(&miu, server_);
        if (server_.components == Components::variantArray) {
            components->vt = VT_ARRAY | VT_VARIANT;
            components->parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
            arbiter->Release();
            miu->Release();
            return S_OK;
        }
        ULONG count = server_.components == Components::oneElement ? 1 : 2;
        SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, count);
        LONG index = 0;
        SafeArrayPutElement(array, &index, arbiter);
        if (count == 2) {
            index = 1;
            SafeArrayPutElement(array, &index, miu);
        }
        if (arbiter) arbiter->Release();
        if (miu) miu->Release();
        components->vt = VT_ARRAY | VT_UNKNOWN;
        components->parray = array;
        return S_OK;
    }
};

}  // namespace

HRESULT createGateway(Server& server, IKdFlGateway** gateway) { return make<Gateway>(gateway, server); }

CKdInterfaceHelper::Environment environment(Server& server, const DWORD& serverState) {
    CKdInterfaceHelper::Environment env;
    env.serviceStatus = [&serverState](const char16_t*) { return CKdInterfaceHelper::ServiceStatus{serverState, 0}; };
    env.createGateway = [&server](IKdFlGateway** gateway) { return createGateway(server, gateway); };
    env.sleep = [](DWORD) {};
    env.pollMilliseconds = 60000;
    return env;
}

}  // namespace fake
