// The network interfaces of the process's network namespace over netlink: one dump, then every change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "win/base.h"

struct nlmsghdr;

namespace win::ndis {

struct LinkState {
    uint32_t index = 0;
    std::string name;
    bool ethernet = false;  // ARPHRD_ETHER and not loopback
    bool carrier = false;   // IFF_LOWER_UP
    uint32_t mtu = 0;
    std::array<uint8_t, 6> address{};
    std::array<uint8_t, 6> permanentAddress{};  // the address it was made with; its current one when it has none
};

LinkState ParseLinkMessage(const nlmsghdr* header);  // an RTM_NEWLINK or RTM_DELLINK message

class LinkWatch {
public:
    // Subscribes to link changes before the dump is asked for, so no change falls between the two.
    LinkWatch();
    bool ok() const { return bool(socket_); }
    int fd() const { return socket_.get(); }

    bool requestDump();
    // Reads what is waiting and reports each link; removed is set for RTM_DELLINK. False on a socket error
    // (an overrun included: the caller then asks for a new dump).
    bool read(const std::function<void(const LinkState&, bool removed)>& report);

private:
    win::UniqueFd socket_;
};

}  // namespace win::ndis
