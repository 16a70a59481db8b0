// The messages between the manager's side (StartService, ControlService in any process) and a service
// process, over SOCK_SEQPACKET Unix sockets: one message per send.
//
// Start channel: a socket pair made by StartService; the service process inherits one end, named by
// the environment variable kStartChannelVariable. StartService sends a StartMessage; the dispatcher
// answers with a ConnectedMessage once the service's ServiceMain runs.
//
// Control socket: the dispatcher listens on controlSocketPath(name); each connection carries one
// ControlRequest and its ControlReply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"
#include "win/services.h"

namespace win::svc {

inline constexpr char kStartChannelVariable[] = "ORVIK_SERVICE_CHANNEL";

struct StartMessage {
    std::u16string serviceName;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::vector<std::u16string> arguments;  // StartService's arguments, after the service name
};

std::vector<char> encodeStart(const StartMessage& message);
std::optional<StartMessage> decodeStart(const std::vector<char>& bytes);

std::vector<char> encodeConnected();
bool isConnected(const std::vector<char>& bytes);

struct ControlRequest {
    uint32_t magic;
    uint32_t control;
};
struct ControlReply {
    uint32_t magic;
    uint32_t result;  // Win32 error
    SERVICE_STATUS status;
};
inline constexpr uint32_t kControlMagic = 0x4F534352;  // "OSCR"

// Waits up to timeoutMs for fd to be readable (or hung up); false on time-out.
bool waitReadable(int fd, DWORD timeoutMs);
// One message of up to 64 KB; nullopt on end of stream or error.
std::optional<std::vector<char>> receiveMessage(int fd);
bool sendMessage(int fd, const void* data, size_t size);

// Sends a control to the service's dispatcher and waits up to timeoutMs for its reply. Win32 error:
// the handler's result, ERROR_PIPE_NOT_CONNECTED when nobody listens, ERROR_SERVICE_REQUEST_TIMEOUT.
DWORD sendControl(std::u16string_view serviceName, DWORD control, DWORD timeoutMs, SERVICE_STATUS& status);

}  // namespace win::svc
