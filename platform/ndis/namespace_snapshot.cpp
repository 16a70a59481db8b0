#include "namespace_snapshot.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

namespace win::ndis {
namespace {

// Sends one dump request and hands every answer message to take; false on a socket or netlink error.
bool Dump(int fd, uint16_t type, uint8_t family, const std::function<void(const nlmsghdr*)>& take) {
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = type;
    request.message.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) return false;
        int length = int(received);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            take(header);
        }
    }
}

}  // namespace

std::optional<NamespaceSnapshot> ReadNamespaceSnapshot() {
    win::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return std::nullopt;
    NamespaceSnapshot snapshot;
    const bool links = Dump(fd.get(), RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* header) {
        if (header->nlmsg_type == RTM_NEWLINK && header->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
            snapshot.links.push_back(ParseLinkMessage(header));
    });
    if (!links) return std::nullopt;
    auto addresses = win::iphlp::ReadInterfaceAddresses();
    if (!addresses) return std::nullopt;
    snapshot.addresses = std::move(*addresses);
    return snapshot;
}

}  // namespace win::ndis
