// The agent's DataSvc sources over COM: every object is created with CLSCTX_ALL through IUnknown, run with
// OleRun and then asked for its interface, as DataSvc's local server expects of its clients.
#pragma once

#include "DataSvcInterfaces.h"
#include "com_ref.h"
#include "datasvc_link.h"

namespace msgagent {

// Creates a DataSvc object and asks it for I.
template <class I>
HRESULT CreateDataSvcObject(REFCLSID clsid, ComRef<I>& object) {
    ComRef<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.PutVoid());
    if (FAILED(hr)) return hr;
    OleRun(unknown.Get());
    return unknown->QueryInterface(win::com::iidOf<I>(), object.PutVoid());
}

class ComTableSource : public TableSource {
public:
    ListRead<ServerEntry> ReadServers() override;
    ListRead<PortEntry> ReadPorts() override;
};

class ComGlobalData : public GlobalDataSource {
public:
    void Recreate() override;
    bool Held() const override { return static_cast<bool>(object_); }
    HRESULT Read(GlobalProperty property, LONG* value) override;

private:
    ComRef<IGlobalData> object_;
};

class ComTrapQueue : public TrapQueue {
public:
    HRESULT Reconnect() override;
    HRESULT GetTrap(BSTR* fileName) override;
    HRESULT DeleteTrapFile(BSTR fileName) override;

private:
    ComRef<ISnmpTrap> object_;
};

}  // namespace msgagent
