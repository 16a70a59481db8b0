// The IPv4 addresses of the process's network namespace, as the kernel lists them over netlink.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace iphlp {

struct InterfaceAddress {
    uint32_t index;          // the interface's ifindex
    uint32_t address;        // network byte order
    uint8_t prefixLength;
    bool broadcasts;         // the address has a broadcast address
};

// Every IPv4 address in the kernel's order; nullopt when netlink cannot be read (errno set).
std::optional<std::vector<InterfaceAddress>> ReadInterfaceAddresses();

}  // namespace iphlp
