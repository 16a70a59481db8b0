// The socket through which user mode reaches the devices of the drivers in this host:
// <root>/run/devices/<service name>, reachable by root and the host's own user only.
#pragma once

#include <memory>
#include <string>

namespace win::kernel {

class DeviceServer {
public:
    explicit DeviceServer(const std::u16string& serviceName);
    // Stops accepting, then ends every open client connection (cleanup, cancel of what is pending, close).
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace win::kernel
