// The IPv4 addresses of the process's network namespace, read with one RTM_GETADDR netlink dump.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win/iphlp.h"

namespace win::iphlp {
namespace {

bool SendDumpRequest(int fd) {
    struct {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(sizeof(request));
}

// One RTM_NEWADDR message; the local address when the kernel gives one (point-to-point links), else the
// interface address.
std::optional<InterfaceAddress> ParseAddress(const nlmsghdr* header) {
    const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (message->ifa_family != AF_INET) return std::nullopt;
    InterfaceAddress row{message->ifa_index, 0, message->ifa_prefixlen, false};
    std::optional<uint32_t> local, address;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    for (const rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (RTA_PAYLOAD(attribute) < sizeof(uint32_t)) continue;
        uint32_t value;
        std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
        if (attribute->rta_type == IFA_LOCAL) local = value;
        else if (attribute->rta_type == IFA_ADDRESS) address = value;
        else if (attribute->rta_type == IFA_BROADCAST) row.broadcasts = true;
    }
    if (!local && !address) return std::nullopt;
    row.address = local ? *local : *address;
    return row;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> ReadInterfaceAddresses() {
    win::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd || !SendDumpRequest(fd.get())) return std::nullopt;
    std::vector<InterfaceAddress> rows;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t received = recv(fd.get(), buffer, sizeof(buffer), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        int length = static_cast<int>(received);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return rows;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                errno = error->error ? -error->error : EIO;
                return std::nullopt;
            }
            if (header->nlmsg_type != RTM_NEWADDR) continue;
            if (auto row = ParseAddress(header)) rows.push_back(*row);
        }
    }
}

}  // namespace win::iphlp
