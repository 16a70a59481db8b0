#include "link_watch.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace win::ndis {
LinkState ParseLinkMessage(const nlmsghdr* header) {
    const auto* message = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    LinkState link;
    link.index = uint32_t(message->ifi_index);
    link.ethernet = message->ifi_type == ARPHRD_ETHER && !(message->ifi_flags & IFF_LOOPBACK);
    link.carrier = (message->ifi_flags & IFF_LOWER_UP) != 0;
    int length = int(IFLA_PAYLOAD(header));
    bool permanent = false;
    for (const rtattr* attribute = IFLA_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == IFLA_IFNAME) {
            link.name.assign(static_cast<const char*>(RTA_DATA(attribute)),
                             strnlen(static_cast<const char*>(RTA_DATA(attribute)), size));
        } else if (attribute->rta_type == IFLA_ADDRESS && size == link.address.size()) {
            std::memcpy(link.address.data(), RTA_DATA(attribute), size);
        } else if (attribute->rta_type == IFLA_PERM_ADDRESS && size == link.permanentAddress.size()) {
            std::memcpy(link.permanentAddress.data(), RTA_DATA(attribute), size);
            permanent = true;
        } else if (attribute->rta_type == IFLA_MTU && size == sizeof(uint32_t)) {
            std::memcpy(&link.mtu, RTA_DATA(attribute), sizeof(uint32_t));
        }
    }
    if (!permanent) link.permanentAddress = link.address;  // the kernel names a permanent address only when set
    return link;
}

LinkWatch::LinkWatch() {
    win::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    socket_ = std::move(fd);
}

bool LinkWatch::requestDump() {
    struct {
        nlmsghdr header;
        ifinfomsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(socket_.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           ssize_t(sizeof request);
}

bool LinkWatch::read(const std::function<void(const LinkState&, bool removed)>& report) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t received = recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) return errno == EAGAIN || errno == EINTR;
        int length = int(received);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type != RTM_NEWLINK && header->nlmsg_type != RTM_DELLINK) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
            report(ParseLinkMessage(header), header->nlmsg_type == RTM_DELLINK);
        }
    }
}

}  // namespace win::ndis
