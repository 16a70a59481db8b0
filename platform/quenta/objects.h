// The stand-in's COM objects. Every call reads the current state file, so a change shows at the next call
// (a media port object keeps what the file said when it was got).
#pragma once

#include "quenta/server.h"
#include "win/comobj.h"

namespace quenta {

class PortMonitor : public ObjectRoot, public DispatchImpl<IKdPortMonitor> {
public:
    using Interfaces = InterfaceList<IKdPortMonitor>;
    explicit PortMonitor(ULONG port) : port_(port) {}
    HRESULT get_State(BSTR* state) override;

private:
    ULONG port_;
};

// The "Arbiter" component: the arbiter, its administration and the licence figures.
class Arbiter : public ObjectRoot,
                public DispatchImpl<IKdArbiter>,
                public DispatchImpl<IKdArbiterAdmin>,
                public DispatchImpl<IKdLicenseFigures> {
public:
    using Interfaces = InterfaceList<IKdArbiter, IKdArbiterAdmin, IKdLicenseFigures>;
    HRESULT get_ServerName(BSTR* name) override;
    HRESULT PortCount(ULONG* ports) override;
    HRESULT GetPortMonitor(ULONG port, IKdPortMonitor** monitor) override;
    HRESULT GetPortCaps(ULONG port, ULONG* caps) override;
    HRESULT get_Figure(LONG index, LONG* value) override;
};

// A port of the media registry as it was when it was got: its values travel with its references.
class MiuPort : public ObjectRoot, public DispatchImpl<IKdMiuPort>, public IMarshalByValue {
public:
    using Interfaces = InterfaceList<IKdMiuPort, IMarshalByValue>;
    explicit MiuPort(std::u16string integration) : integration_(std::move(integration)) {}
    HRESULT get_Integration(BSTR* integration) override;

private:
    std::u16string integration_;
};

class MiuRegistry : public ObjectRoot, public DispatchImpl<IKdMiuRegistry> {
public:
    using Interfaces = InterfaceList<IKdMiuRegistry>;
    HRESULT GetPort(LONG port, LONG* lineType, BSTR* deviceName, IKdMiuPort** portObject) override;
};

// The "Miu" component.
class MiuSa : public ObjectRoot, public DispatchImpl<IKdMiuSa> {
public:
    using Interfaces = InterfaceList<IKdMiuSa>;
    HRESULT get_MiuRegistry(IKdMiuRegistry** registry) override;
    HRESULT get_VoiceMailExtension(LONG port, BSTR* extension) override;
};

class FlGateway : public ObjectRoot, public DispatchImpl<IKdFlGateway> {
public:
    using Interfaces = InterfaceList<IKdFlGateway>;
    HRESULT FindFlComponentsEx(BSTR cookieSection, VARIANT context, VARIANT names, VARIANT* components) override;
};

class ResLoader : public ObjectRoot, public DispatchImpl<IKdResLoader> {
public:
    using Interfaces = InterfaceList<IKdResLoader>;
    HRESULT get_ResString(LONG langId, BSTR module, LONG id, BSTR* text) override;
    HRESULT get_LangId(LONG* langId) override;
};

// A new object of class T with one reference, as interface I.
template <class T, class I, class... A>
HRESULT createObject(I** out, A&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* object = Object<T>::create(std::forward<A>(args)...);
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace quenta
