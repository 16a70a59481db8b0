// The interfaces and IPv4 addresses of the process's network namespace, read at once over netlink.
#pragma once

#include <optional>
#include <vector>

#include "link_watch.h"

namespace win::ndis {

struct Ipv4Address {
    uint32_t index;
    uint32_t address;  // network order
    uint8_t prefixLength;
};

struct NamespaceSnapshot {
    std::vector<LinkState> links;        // in the kernel's order
    std::vector<Ipv4Address> addresses;  // in the kernel's order
};

std::optional<NamespaceSnapshot> ReadNamespaceSnapshot();

}  // namespace win::ndis
