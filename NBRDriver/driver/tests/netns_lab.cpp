#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace nbrtest {
namespace {

std::string Unique(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
}

}  // namespace

bool Ip(const std::string& arguments) { return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveNetnsTools() { return geteuid() == 0 && std::system("ip -V >/dev/null 2>&1") == 0; }

Netns::Netns() : name_(Unique("nbrt")) { Ip("netns add " + name_); }
Netns::~Netns() { Ip("netns delete " + name_); }

void Netns::run(const std::function<void()>& fn) const {
    std::thread thread([&] {
        win::UniqueFd ns(open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns || setns(ns.get(), CLONE_NEWNET) != 0) std::abort();
        fn();
    });
    thread.join();
}

std::string InterfaceName(const std::string& prefix) { return Unique(prefix).substr(0, 15); }

bool AddVeth(const Netns& a, const std::string& aName, const Netns& b, const std::string& bName) {
    return a.ip("link add " + aName + " type veth peer name " + bName + " netns " + b.name()) &&
           a.ip("link set " + aName + " up") && b.ip("link set " + bName + " up");
}

RawPort::RawPort(const Netns& netns, const std::string& interfaceName, Sees sees) : sees_(sees) {
    netns.run([&] {
        win::UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_ALL);
        local.sll_ifindex = int(if_nametoindex(interfaceName.c_str()));
        const int ignoreOutgoing = sees == Sees::Received;
        setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignoreOutgoing, sizeof ignoreOutgoing);
        // Every frame carries the kernel's receive time from the first one on (asked for later, the first
        // frames would get the time they are read).
        const int timestamps = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &timestamps, sizeof timestamps);
        if (fd && local.sll_ifindex && bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
            fd_ = std::move(fd);
    });
}

bool RawPort::send(const std::vector<uint8_t>& frame) const {
    return ::send(fd_.get(), frame.data(), frame.size(), 0) == ssize_t(frame.size());
}

std::optional<std::vector<uint8_t>> RawPort::nextDiscoveryFrame(std::chrono::milliseconds timeout,
                                                                std::chrono::nanoseconds* arrival) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> frame(65536);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{fd_.get(), POLLIN, 0};
        if (poll(&wait, 1, int(left.count())) <= 0) continue;
        iovec data{frame.data(), frame.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        sockaddr_ll from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(fd_.get(), &message, 0);
        if (length < 22 || frame[20] != 0x20 || frame[21] != 0x00) continue;
        if ((from.sll_pkttype == PACKET_OUTGOING) != (sees_ == Sees::Sent)) continue;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); arrival && part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
            *arrival = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
        }
        return std::vector<uint8_t>(frame.begin(), frame.begin() + length);
    }
}

std::vector<uint8_t> MacOf(const Netns& netns, const std::string& interfaceName) {
    std::vector<uint8_t> mac(6);
    netns.run([&] {
        win::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq request{};
        std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd.get(), SIOCGIFHWADDR, &request) == 0) std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, 6);
    });
    return mac;
}

}  // namespace nbrtest
