// Proxies: one ObjectProxy per (connection, server object) or per copy of a by-value object, one
// InterfaceProxy per interface asked of it.
// An InterfaceProxy starts with a vtable pointer, so a caller sees it as the interface itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "client.h"
#include "property_values.h"
#include "win/com.h"

namespace win::com {

class InterfaceProxy {
public:
    InterfaceProxy(void* const* vtable, ObjectProxy* owner, REFIID iid, const InterfaceInfo* info)
        : vtable_(vtable), owner_(owner), iid_(iid), info_(info) {}
    ObjectProxy& owner() const { return *owner_; }
    const IID& iid() const { return iid_; }
    const InterfaceInfo* info() const { return info_; }

private:
    void* const* vtable_;  // first: the caller calls through it
    ObjectProxy* owner_;
    IID iid_;
    const InterfaceInfo* info_;  // null for IUnknown and a plain IDispatch
};

// The proxy of a server object, or the copy of a by-value object: a copy has no connection and no server
// object; it answers its interface's reads from the values it came with.
class ObjectProxy {
public:
    ObjectProxy(std::shared_ptr<Connection> connection, uint64_t id) : connection_(std::move(connection)), id_(id) {}
    ObjectProxy(REFIID iid, std::unique_ptr<PropertyValues> values) : copyIid_(iid), values_(std::move(values)) {}

    Connection& connection() const { return *connection_; }
    bool servedBy(const Connection& connection) const { return connection_.get() == &connection; }
    uint64_t id() const { return id_; }
    bool isCopy() const { return values_ != nullptr; }
    const PropertyValues& values() const { return *values_; }

    // Under the connection's proxies mutex: one more reference received from the server.
    void received() {
        ++refs_;
        ++remoteRefs_;
    }
    ULONG addRef() { return ++refs_; }
    ULONG release();

    // The proxy of an interface: known ones at once, new ones asked of the server unless `known`.
    HRESULT queryInterface(REFIID iid, void** out, bool known);

private:
    HRESULT queryCopy(REFIID iid, void** out);
    InterfaceProxy* cached(REFIID iid);
    HRESULT makeInterface(REFIID iid, InterfaceProxy** out);

    std::shared_ptr<Connection> connection_;
    uint64_t id_ = 0;
    IID copyIid_ = IID_NULL;
    std::unique_ptr<PropertyValues> values_;
    std::atomic<ULONG> refs_{0};
    ULONG remoteRefs_ = 0;
    std::mutex mutex_;
    std::vector<std::unique_ptr<InterfaceProxy>> interfaces_;
};

// A new copy of a by-value object, as its interface iid.
HRESULT createValueCopy(REFIID iid, std::unique_ptr<PropertyValues> values, void** out);

// The first vtable entries of every proxy (IUnknown's three, then IDispatch's four).
void* const* proxyBaseEntries();
constexpr int unknownSlots = 3;
constexpr int dispatchSlots = 7;

// The proxy behind an interface pointer, or null when it is no proxy.
InterfaceProxy* asProxy(IUnknown* object);
void noteProxyVtable(void* const* vtable);

}  // namespace win::com
