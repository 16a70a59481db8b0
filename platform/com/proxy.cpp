// Proxies: the vtable entries every proxy shares, remote QueryInterface and reference counting, and the
// typed calls of the tables' thunks.
#include "proxy.h"

#include <typeinfo>
#include <unordered_set>

#include "error_record.h"
#include "protocol.h"
#include "win/text.h"

namespace win::com {
namespace {

// Every interface proxy's QueryInterface goes to its owning ObjectProxy with known false. An
// interface that is not cached is therefore asked of the server first.
HRESULT proxyQueryInterface(InterfaceProxy* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    return self->owner().queryInterface(iid, out, false);
}
// Reference counts live on the ObjectProxy, so all of an object's interface proxies share one
// count.
ULONG proxyAddRef(InterfaceProxy* self) { return self->owner().addRef(); }
ULONG proxyRelease(InterfaceProxy* self) { return self->owner().release(); }

// Reports one type info only for proxies that have an interface table. Plain IUnknown and
// IDispatch proxies report 0.
HRESULT proxyGetTypeInfoCount(InterfaceProxy* self, UINT* count) {
    if (!count) return E_POINTER;
    *count = self->info() ? 1 : 0;
    return S_OK;
}

HRESULT proxyGetTypeInfo(InterfaceProxy* self, UINT index, LCID, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (!self->info() || index != 0) return DISP_E_BADINDEX;
    return typeInfoOf(*self->info(), typeInfo);
}

// With a table, names resolve locally from the type info with no round trip. Otherwise a names
// message goes out, and the reply carries kind, HRESULT, count and then the ids.
HRESULT proxyGetIDsOfNames(InterfaceProxy* self, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (self->info()) {
        ITypeInfo* typeInfo = nullptr;
        HRESULT hr = typeInfoOf(*self->info(), &typeInfo);
        if (SUCCEEDED(hr)) hr = DispGetIDsOfNames(typeInfo, names, count, ids);
        if (typeInfo) typeInfo->Release();
        return hr;
    }
    Writer request;
    request.u8(static_cast<uint8_t>(MessageKind::names));
    request.u64(self->owner().id());
    request.u32(count);
    for (UINT i = 0; i < count; ++i) request.text(win::view(names[i]));
    std::vector<uint8_t> reply;
    HRESULT hr = self->owner().connection().transact(request.bytes(), reply);
    if (FAILED(hr)) return hr;
    Reader in(reply.data(), reply.size());
    in.u8();
    hr = static_cast<HRESULT>(in.u32());
    UINT returned = in.u32();
    // Names beyond the count the server returned get DISPID_UNKNOWN. A truncated reply makes
    // in.ok() false, which gives RPC_E_INVALID_DATA.
    for (UINT i = 0; i < count; ++i) ids[i] = i < returned ? static_cast<DISPID>(in.u32()) : DISPID_UNKNOWN;
    return in.ok() ? hr : RPC_E_INVALID_DATA;
}

// A copy's late-bound calls run over its own interface.
HRESULT invokeCopy(InterfaceProxy* self, DISPID dispId, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) {
    // DispInvoke calls through self's own vtable. Its typed entries reach invokeRemote, which
    // answers from the copy's stored values.
    if (!self->info()) return DISP_E_MEMBERNOTFOUND;
    ITypeInfo* typeInfo = nullptr;
    HRESULT hr = typeInfoOf(*self->info(), &typeInfo);
    if (SUCCEEDED(hr)) hr = DispInvoke(self, typeInfo, dispId, flags, params, result, excepInfo, argErr);
    if (typeInfo) typeInfo->Release();
    return hr;
}

// Slot -1 marks a late-bound call. The reply holds the HRESULT, a flag that is 1 when a result
// follows, the result, and an error record.
HRESULT proxyInvoke(InterfaceProxy* self, DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (!params) return E_POINTER;
    if (argErr) *argErr = 0;
    if (self->owner().isCopy()) return invokeCopy(self, dispId, flags, params, result, excepInfo, argErr);
    Connection& connection = self->owner().connection();
    ClientMarshaler objects(connection);
    Writer request;
    request.u8(static_cast<uint8_t>(MessageKind::call));
    request.u64(self->owner().id());
    request.guid(IID_IDispatch);
    request.u32(static_cast<uint32_t>(-1));
    request.u32(static_cast<uint32_t>(dispId));
    request.u16(flags);
    request.u32(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i)
        if (HRESULT hr = writeVariant(request, params->rgvarg[i], IID_NULL, objects); FAILED(hr)) return hr;
    request.u32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i) request.u32(static_cast<uint32_t>(params->rgdispidNamedArgs[i]));
    std::vector<uint8_t> reply;
    HRESULT hr = connection.transact(request.bytes(), reply);
    if (FAILED(hr)) return hr;
    Reader in(reply.data(), reply.size());
    in.u8();
    hr = static_cast<HRESULT>(in.u32());
    VARIANT value;
    VariantInit(&value);
    // Any flag other than 1 means no result was sent, and value stays VT_EMPTY.
    if (in.u32() == 1 && FAILED(readVariant(in, value, objects))) return RPC_E_INVALID_DATA;
    // The result passes to the caller. Without a result pointer, it is cleared so any references
    // read with it are released.
    if (result)
        *result = value;
    else
        VariantClear(&value);
    ErrorRecord error = ErrorRecord::read(in);
    // DISP_E_EXCEPTION reports its error through EXCEPINFO. Every other HRESULT puts the record on
    // the thread instead.
    if (hr == DISP_E_EXCEPTION && excepInfo) error.fillExcepInfo(*excepInfo);
    if (hr != DISP_E_EXCEPTION) error.setOnThread();
    return hr;
}

// Answers S_OK for every interface, because replies carry an error record that the call paths pass
// on.
HRESULT proxyInterfaceSupportsErrorInfo(InterfaceProxy*, REFIID) { return S_OK; }

// Vtables as the C++ ABI lays them out: offset to top and type info, then the entries.
void* const baseTable[] = {
    nullptr,
    const_cast<std::type_info*>(&typeid(IDispatch)),
    reinterpret_cast<void*>(&proxyQueryInterface),
    reinterpret_cast<void*>(&proxyAddRef),
    reinterpret_cast<void*>(&proxyRelease),
    reinterpret_cast<void*>(&proxyGetTypeInfoCount),
    reinterpret_cast<void*>(&proxyGetTypeInfo),
    reinterpret_cast<void*>(&proxyGetIDsOfNames),
    reinterpret_cast<void*>(&proxyInvoke),
};
// Shares the first three entries with the base table and adds InterfaceSupportsErrorInfo.
void* const supportErrorInfoTable[] = {
    nullptr,
    const_cast<std::type_info*>(&typeid(ISupportErrorInfo)),
    reinterpret_cast<void*>(&proxyQueryInterface),
    reinterpret_cast<void*>(&proxyAddRef),
    reinterpret_cast<void*>(&proxyRelease),
    reinterpret_cast<void*>(&proxyInterfaceSupportsErrorInfo),
};
// An object's vptr points here, two words past the table's start, where the C++ ABI places the
// first entry.
void* const* const baseEntries = baseTable + 2;
void* const* const supportErrorInfoEntries = supportErrorInfoTable + 2;

std::mutex vtablesMutex;
// Every vtable an interface proxy can carry is in this set, and asProxy tests membership. The set
// is allocated once and never deleted.
std::unordered_set<const void*>& proxyVtables() {
    static auto* vtables = new std::unordered_set<const void*>{baseEntries, supportErrorInfoEntries};
    return *vtables;
}

}  // namespace

void* const* proxyBaseEntries() { return baseEntries; }

// Interface tables add their proxy vtables here so asProxy recognizes those proxies.
void noteProxyVtable(void* const* vtable) {
    std::lock_guard lock(vtablesMutex);
    proxyVtables().insert(vtable);
}

// Reads the object's first word as its vptr. Only an object whose vptr is in the set is taken as a
// proxy.
InterfaceProxy* asProxy(IUnknown* object) {
    if (!object) return nullptr;
    const void* vtable = *reinterpret_cast<void* const* const*>(object);
    std::lock_guard lock(vtablesMutex);
    return proxyVtables().count(vtable) ? reinterpret_cast<InterfaceProxy*>(object) : nullptr;
}

// A copy is simply deleted. Otherwise the connection is held in a local shared_ptr so it outlives
// the delete. refs_ is checked again under proxiesMutex in case another thread revived the proxy.
// After the connection forgets it, remoteRefs_ goes to the server in one release message, sent
// outside the lock.
ULONG ObjectProxy::release() {
    ULONG left = --refs_;
    if (left) return left;
    if (isCopy()) {
        delete this;
        return 0;
    }
    std::shared_ptr<Connection> connection = connection_;
    uint32_t remote;
    {
        std::lock_guard lock(connection->proxiesMutex());
        if (refs_ != 0) return 0;  // revived by a reference that arrived meanwhile
        connection->forget(this);
        remote = remoteRefs_;
    }
    connection->sendRelease(id_, remote);
    delete this;
    return 0;
}

// A linear search, run with mutex_ held by the caller.
InterfaceProxy* ObjectProxy::cached(REFIID iid) {
    for (auto& proxy : interfaces_)
        if (proxy->iid() == iid) return proxy.get();
    return nullptr;
}

// The caller holds mutex_. IUnknown and IDispatch use the base vtable and ISupportErrorInfo has
// its own; any other iid needs a table. The unique_ptr keeps each proxy's address stable as
// interfaces_ grows.
HRESULT ObjectProxy::makeInterface(REFIID iid, InterfaceProxy** out) {
    if (InterfaceProxy* existing = cached(iid)) {
        *out = existing;
        return S_OK;
    }
    void* const* vtable = baseEntries;
    const InterfaceInfo* info = nullptr;
    if (iid == IID_ISupportErrorInfo) {
        vtable = supportErrorInfoEntries;
    } else if (iid != IID_IUnknown && iid != IID_IDispatch) {
        info = findInterface(iid);
        if (!info) return E_NOINTERFACE;
        vtable = info->proxyEntries();
    }
    interfaces_.push_back(std::make_unique<InterfaceProxy>(vtable, this, iid, info));
    *out = interfaces_.back().get();
    return S_OK;
}

// known true skips the server query, as createValueCopy does. IUnknown and ISupportErrorInfo are
// answered locally. mutex_ is not held during the round trip, so the final makeInterface looks in
// the cache again, and two threads asking for the same iid get one proxy.
HRESULT ObjectProxy::queryInterface(REFIID iid, void** out, bool known) {
    *out = nullptr;
    if (isCopy()) return queryCopy(iid, out);
    {
        std::lock_guard lock(mutex_);
        if (InterfaceProxy* proxy = cached(iid)) {
            addRef();
            *out = proxy;
            return S_OK;
        }
    }
    bool local = iid == IID_IUnknown || iid == IID_ISupportErrorInfo;
    if (!local && iid != IID_IDispatch && !findInterface(iid)) return E_NOINTERFACE;
    if (!known && !local) {
        Writer request;
        request.u8(static_cast<uint8_t>(MessageKind::query));
        request.u64(id_);
        request.guid(iid);
        std::vector<uint8_t> reply;
        HRESULT hr = connection_->transact(request.bytes(), reply);
        if (FAILED(hr)) return hr;
        Reader in(reply.data(), reply.size());
        in.u8();
        hr = static_cast<HRESULT>(in.u32());
        if (!in.ok()) return RPC_E_INVALID_DATA;
        if (FAILED(hr)) return hr;
    }
    std::lock_guard lock(mutex_);
    InterfaceProxy* proxy = nullptr;
    if (HRESULT hr = makeInterface(iid, &proxy); FAILED(hr)) return hr;
    addRef();
    *out = proxy;
    return S_OK;
}

// A copy is its interface, IUnknown and, for a dual interface, IDispatch (the interface itself).
HRESULT ObjectProxy::queryCopy(REFIID iid, void** out) {
    // For a dual interface, IDispatch resolves to the proxy of the copy's own interface.
    const InterfaceInfo* info = findInterface(copyIid_);
    bool dispatch = iid == IID_IDispatch && info && info->isDual();
    if (iid != IID_IUnknown && iid != copyIid_ && !dispatch) return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    InterfaceProxy* proxy = nullptr;
    if (HRESULT hr = makeInterface(dispatch ? copyIid_ : iid, &proxy); FAILED(hr)) return hr;
    addRef();
    *out = proxy;
    return S_OK;
}

// If the first query fails, nothing else refers to the copy, so it is deleted directly.
HRESULT createValueCopy(REFIID iid, std::unique_ptr<PropertyValues> values, void** out) {
    auto* copy = new ObjectProxy(iid, std::move(values));
    HRESULT hr = copy->queryInterface(iid, out, true);
    if (FAILED(hr)) delete copy;
    return hr;
}

// Expects a proxy that has a table and a slot that is in it.
const MethodInfo& proxyMethodAt(InterfaceProxy* proxy, int slot) { return *proxy->info()->atSlot(slot); }

// frame holds one VARIANT per parameter. A copy answers from its stored values. Otherwise every
// parameter is written, with its IID for interface marshaling, and flags are 0 because this is a
// vtable call.
HRESULT invokeRemote(InterfaceProxy* proxy, const MethodInfo& method, VARIANT* frame) {
    if (proxy->owner().isCopy()) return proxy->owner().values().answer(method, frame);
    Connection& connection = proxy->owner().connection();
    ClientMarshaler objects(connection);
    Writer request;
    request.u8(static_cast<uint8_t>(MessageKind::call));
    request.u64(proxy->owner().id());
    request.guid(proxy->iid());
    request.u32(static_cast<uint32_t>(method.slot));
    request.u32(static_cast<uint32_t>(method.dispId));
    request.u16(0);
    request.u32(static_cast<uint32_t>(method.params.size()));
    HRESULT hr = S_OK;
    for (size_t i = 0; i < method.params.size() && SUCCEEDED(hr); ++i)
        hr = writeVariant(request, frame[i], method.params[i].iid, objects);
    // From here every [out] slot of the frame is owned: empty or a value read from the reply.
    for (size_t i = 0; i < method.params.size(); ++i)
        if (method.params[i].isOut()) frame[i] = VARIANT{};
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> reply;
    if (hr = connection.transact(request.bytes(), reply); FAILED(hr)) return hr;
    Reader in(reply.data(), reply.size());
    in.u8();
    hr = static_cast<HRESULT>(in.u32());
    uint32_t outs = in.u32();
    // [out] values are read in parameter order until the reply's count is reached. A failed
    // readVariant fails the reader, which ends the loop.
    for (size_t i = 0, n = 0; i < method.params.size() && n < outs && in.ok(); ++i) {
        if (!method.params[i].isOut()) continue;
        ++n;
        if (HRESULT read = readVariant(in, frame[i], objects); FAILED(read)) {
            in.fail();
            hr = read;
        }
    }
    // A malformed reply clears every [out] slot, which releases whatever was read. The error from
    // readVariant is returned when there is one, and RPC_E_INVALID_DATA otherwise.
    if (!in.ok()) {
        for (size_t i = 0; i < method.params.size(); ++i)
            if (method.params[i].isOut()) VariantClear(&frame[i]);
        return FAILED(hr) ? hr : RPC_E_INVALID_DATA;
    }
    // After a well-formed reply, its error record is always put on the thread.
    ErrorRecord::read(in).setOnThread();
    return hr;
}

}  // namespace win::com
