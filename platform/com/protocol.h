// Messages between a client process and a server endpoint over a Unix stream socket.
//
// Each message is a 32-bit length and that many bytes, the first of which is its kind. On accept the
// server sends one byte: 1 when it takes the caller, 0 when it refuses it (another user).
//   call      object id, IID, slot (or -1 for IDispatch::Invoke), DISPID, DISPATCH_* flags, VARIANTs
//   query     object id, IID                         (QueryInterface)
//   create    CLSID, IID                             (the class object's CreateInstance)
//   names     object id, names                       (IDispatch::GetIDsOfNames)
//   release   object id, count                       (no reply)
//   reply     HRESULT, VARIANTs, error info
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "win/base.h"

namespace win::com {

enum class MessageKind : uint8_t { call = 1, query = 2, create = 3, names = 4, release = 5, reply = 6 };

// Sends a whole message (its length prefix added here). False when the peer is gone.
bool sendMessage(int fd, const std::vector<uint8_t>& payload);
// Receives the reply to a request on a connection that carries nothing else before the next request:
// the length and the start of the payload in one read. False when the peer is gone, sent something
// malformed, or sent more.
bool receiveReply(int fd, std::vector<uint8_t>& payload);

// Reads a server connection's requests. One read takes what has arrived, which may be more than one
// message (a client's releases go out right before its next call); the rest waits here for next().
class MessageReader {
public:
    // The next whole message, reading fd as needed. False when the peer is gone or sent something malformed.
    bool next(int fd, std::vector<uint8_t>& payload);
    // A whole message (or a malformed length) has been read already: next() answers without reading,
    // however fd polls.
    bool hasMessage() const;

private:
    BufferedReader buffer_{4096};
};

// <root>/run/com, created when missing.
std::filesystem::path comRunDirectory();
// The file that names the endpoint serving a class: <root>/run/com/{CLSID}.
std::filesystem::path classFilePath(REFCLSID clsid);
// The socket a server process listens on: <root>/run/com/<pid>.sock.
std::filesystem::path endpointPath(pid_t pid);
// Removes an endpoint of the run folder that refused a connection when the process it is named for has ended
// (a zombie has): a killed server leaves its socket behind.
void removeDeadEndpoint(const std::filesystem::path& endpoint);
// Removes the endpoints of the run folder whose processes have ended (a server looks when it starts).
void removeDeadEndpoints();

// The HRESULT of a call on a server process that is gone.
constexpr HRESULT serverUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);  // 0x800706BA

}  // namespace win::com
