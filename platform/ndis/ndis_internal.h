// The NDIS layer's own view: the registered protocol, its open bindings and the test switches.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packet_socket.h"
#include "tcp_device.h"
#include "win/ndis.h"

namespace win::ndis {

constexpr ULONG poolTag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}
constexpr ULONG kPacketPoolTag = poolTag("NDpk");
constexpr ULONG kBufferPoolTag = poolTag("NDbp");

// ---- Test switches ---------------------------------------------------------------------------------
void readSwitchesFromEnvironment();
bool forcePending();
UINT lookaheadSize();  // 0: the packet path
bool takeShortenedRequest();
bool takeBufferQueryFailure();
bool takePacketAllocationFailure();

// Runs completions of PENDING paths one at a time, in order, on a thread of its own.
class CompletionQueue {
public:
    CompletionQueue();
    ~CompletionQueue();  // runs what is queued, then ends the thread
    void post(std::function<void()> work);

private:
    void run();
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs fn at DISPATCH_LEVEL, as NDIS calls a protocol's indication and completion handlers.
void atDispatchLevel(const std::function<void()>& fn);

class Protocol;

// An open binding: the protocol's context for one adapter and the AF_PACKET socket on its interface.
class Binding {
public:
    Binding(Protocol& protocol, NDIS_HANDLE protocolContext, std::string interfaceName);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    NDIS_STATUS open();    // the socket and the receive thread
    void stopReceiving();  // joins the receive thread: no receive indication after it returns

    NDIS_STATUS request(NDIS_REQUEST& request);
    NDIS_STATUS transmit(PNDIS_PACKET packet);

    Protocol& protocol() const { return protocol_; }
    NDIS_HANDLE context() const { return context_; }
    const std::string& interfaceName() const { return interfaceName_; }
    uint32_t interfaceIndex() const { return interfaceIndex_; }

private:
    NDIS_STATUS query(NDIS_OID oid, PVOID buffer, UINT length, UINT* written, UINT* needed);
    NDIS_STATUS set(NDIS_OID oid, PVOID buffer, UINT length, UINT* read, UINT* needed);
    void receiveLoop();
    void indicate(const uint8_t* frame, size_t length);

    Protocol& protocol_;
    NDIS_HANDLE context_;
    std::string interfaceName_;
    uint32_t interfaceIndex_ = 0;
    PacketSocket socket_;
    win::UniqueFd stop_;
    std::thread receiver_;
    std::mutex filterLock_;
    ULONG packetFilter_ = 0;
    std::vector<MacAddress> multicastList_;
};

class Protocol {
public:
    explicit Protocol(const NDIS_PROTOCOL_CHARACTERISTICS& characteristics);

    const NDIS_PROTOCOL_CHARACTERISTICS& handlers() const { return handlers_; }
    CompletionQueue& completions() { return completions_; }

    void added(Binding* binding);
    void removed(Binding* binding);  // after it returns, no status or PnP indication reaches the binding
    bool hasBindings();
    // Calls fn with the open binding of this interface under the bindings' lock; false when there is none.
    bool withBinding(const std::string& interfaceName, const std::function<void(Binding&)>& fn);

private:
    NDIS_PROTOCOL_CHARACTERISTICS handlers_;
    std::mutex lock_;
    std::vector<Binding*> bindings_;
    CompletionQueue completions_;
    TcpDevice tcp_;  // outlives the driver's worker, which ends before the protocol goes
};

// The protocol registered in this host, or NULL.
Protocol* registeredProtocol();

// An adapter's interface name from its NDIS name ("\Device\<ifname>", one byte per UTF-16 unit); false for a
// name that cannot be an interface's.
bool interfaceNameOf(PCUNICODE_STRING adapterName, std::string& interfaceName);

}  // namespace win::ndis
