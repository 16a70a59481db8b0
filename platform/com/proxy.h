// Proxies: one ObjectProxy per (connection, server object), one InterfaceProxy per interface asked of it.
// An InterfaceProxy starts with a vtable pointer, so a caller sees it as the interface itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "client.h"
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

class ObjectProxy {
public:
    ObjectProxy(std::shared_ptr<Connection> connection, uint64_t id) : connection_(std::move(connection)), id_(id) {}

    Connection& connection() const { return *connection_; }
    uint64_t id() const { return id_; }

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
    InterfaceProxy* cached(REFIID iid);
    HRESULT makeInterface(REFIID iid, InterfaceProxy** out);

    std::shared_ptr<Connection> connection_;
    uint64_t id_;
    std::atomic<ULONG> refs_{0};
    ULONG remoteRefs_ = 0;
    std::mutex mutex_;
    std::vector<std::unique_ptr<InterfaceProxy>> interfaces_;
};

// The first vtable entries of every proxy (IUnknown's three, then IDispatch's four).
void* const* proxyBaseEntries();
constexpr int unknownSlots = 3;
constexpr int dispatchSlots = 7;

// The proxy behind an interface pointer, or null when it is no proxy.
InterfaceProxy* asProxy(IUnknown* object);
void noteProxyVtable(void* const* vtable);

}  // namespace win::com
