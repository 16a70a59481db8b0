// The messages between a process using a device (CreateFile "\\.\NAME") and the driver host, over a
// stream Unix socket <root>/run/devices/<service name> of the host. Every message is a Header and its body:
//   Create  (client): u32 desired access, then the link name ("NAME") in UTF-16; answered by a Reply
//   Read    (client): u32 length
//   Write   (client): the data
//   Control (client): u32 control code, u32 output length, then the input
//   Cancel  (client): id names the request to cancel; no answer of its own
//   Cleanup (client): the handle is closed; answered by a Reply after every pending request's Reply
//   Reply   (host):   u32 NTSTATUS, u32 flags (kPendingReturned), u64 information, then the output data
//   Pending (host):   the driver has made the request pending (its dispatch returned STATUS_PENDING); no body
// A request's Reply and Pending carry its id, which no other request still pending on the connection has. A
// malformed message (an unknown kind, a body of the wrong size or above kMaxBody, a repeated id) ends the
// connection. Both sides accept only a peer running as root or as their own user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "win/base.h"

namespace win::device {

enum class Kind : uint8_t { Create = 1, Read, Write, Control, Cancel, Cleanup, Reply, Pending };

struct Header {
    uint32_t bodySize;
    uint8_t kind;
    uint8_t reserved[3];
    uint64_t id;
};

struct ReplyHead {
    uint32_t status;
    uint32_t flags;
    uint64_t information;
};
// The driver marked the request pending before it completed it: the caller learns the result from the
// completion, not from its request call.
constexpr uint32_t kPendingReturned = 1;

struct ControlHead {
    uint32_t code;
    uint32_t outputLength;
};

// The most data one message carries (a read's length, a write's data, a device control's input or output);
// the largest body is that with a reply's head.
constexpr uint32_t kMaxData = 16u << 20;
constexpr uint32_t kMaxBody = kMaxData + sizeof(ReplyHead);

// <root>/run/devices
std::filesystem::path socketDirectory();

// A message on its way out: the header and the body's two parts (head and tail).
struct OutgoingMessage {
    Header header;
    const void* head;
    size_t headSize;
    const void* tail;
    size_t tailSize;
};
OutgoingMessage outgoing(Kind kind, uint64_t id, const void* head, size_t headSize, const void* tail = nullptr,
                         size_t tailSize = 0);

// Sends messages with as few calls as the socket takes them in; false when the peer has gone.
bool sendMessages(int fd, const OutgoingMessage* messages, size_t count);
bool sendMessage(int fd, Kind kind, uint64_t id, const void* head, size_t headSize, const void* tail = nullptr,
                 size_t tailSize = 0);
bool sendBytes(int fd, const void* data, size_t size);
// Sends what the socket takes of the messages without waiting: false when it took nothing (or the peer has
// gone); true when they have begun, with the bytes still to send in `unsent` (empty when they went whole).
bool sendMessagesNow(int fd, const OutgoingMessage* messages, size_t count, std::vector<uint8_t>& unsent);

// Receives the messages of one stream through a buffer, so that the messages one call brought in are taken
// without another. One reader per stream: bytes it has buffered are nobody else's.
class MessageReader {
public:
    explicit MessageReader(int fd) : fd_(fd) {}
    // The next message; false at the end of the stream or on a malformed one. The body takes memory as its
    // bytes arrive, never ahead of them.
    bool next(Header& header, std::vector<uint8_t>& body);

private:
    int fd_;
    BufferedReader buffer_{64 * 1024};
};

// The threads that carry requests and replies over the device socket stand in for the system's own path between
// a caller and a driver, which no ordinary thread delays: the calling thread runs first-in first-out above
// ordinary threads (kept as it is when the process may not).
void runAsHandOverThread();

// True when the socket's peer runs as root or as this process's user.
bool peerIsTrusted(int fd);

}  // namespace win::device
