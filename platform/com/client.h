// The client side of the transport: connections to server endpoints and the proxies of their objects.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "message_spin.h"
#include "win/com.h"
#include "wire.h"

namespace win::com {

class ObjectProxy;

// One connection per server endpoint, shared by every thread of the process. Calls on it take turns.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Nullptr with the HRESULT when the endpoint takes no connection (gone, or refusing this user).
    static std::shared_ptr<Connection> open(const std::filesystem::path& endpoint, HRESULT& hr);
    ~Connection();

    // Sends a request and waits for its reply; a gone server fails at once with serverUnavailable.
    HRESULT transact(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    // Never waits for a call in flight: the release then goes out when that call is done.
    void sendRelease(uint64_t objectId, uint32_t count);
    // False once a call on it failed or the server closed its end (it ended, though no call failed yet).
    // While a call is in flight it answers from what is known: that call finds out itself.
    bool alive();

    // A new reference to the proxy of a server object, for the given interface.
    HRESULT importReference(uint64_t objectId, REFIID iid, IUnknown** out);
    void forget(ObjectProxy* proxy);
    std::mutex& proxiesMutex() { return proxiesMutex_; }

private:
    explicit Connection(int fd) : fd_(fd) {}
    // Sends the queued releases unless a call holds the connection (its caller sends them after it).
    void flushReleases();
    void sendQueuedReleases();  // with callMutex_ held
    // Closes the socket of a connection found dead (with callMutex_ held): its proxies fail without it.
    void closeDead();

    int fd_;  // -1 once dead; used with callMutex_ held
    std::mutex callMutex_;
    MessageSpin replySpin_;  // with callMutex_ held
    std::mutex releasesMutex_;
    std::vector<std::pair<uint64_t, uint32_t>> releases_;
    std::atomic<bool> dead_{false};
    std::mutex proxiesMutex_;
    std::unordered_map<uint64_t, ObjectProxy*> proxies_;
};

// The object marshaler of a connection's client side: server objects travel by id; only proxies of
// the same connection can be sent back.
class ClientMarshaler : public ObjectMarshaler {
public:
    explicit ClientMarshaler(Connection& connection) : connection_(connection) {}
    HRESULT exportObject(IUnknown* object, REFIID iid, Writer& out) override;
    HRESULT importObject(Reader& in, IUnknown** object) override;

private:
    Connection& connection_;
};

// The connection serving a class, from its class file; null when no live server publishes it.
std::shared_ptr<Connection> connectToClass(REFCLSID clsid, HRESULT& hr);

// A class factory in this process standing for a class object of a server process.
HRESULT createRemoteClassFactory(std::shared_ptr<Connection> connection, REFCLSID clsid, REFIID iid, void** out);

}  // namespace win::com
