// The interfaces and IPv4 addresses of the process's network namespace, read at once over netlink.
#pragma once

#include <optional>
#include <vector>

#include "link_watch.h"
#include "win/iphlp.h"

namespace win::ndis {

struct NamespaceSnapshot {
    std::vector<LinkState> links;        // in the kernel's order
    std::vector<win::iphlp::InterfaceAddress> addresses;  // in the kernel's order
};

std::optional<NamespaceSnapshot> ReadNamespaceSnapshot();

}  // namespace win::ndis
