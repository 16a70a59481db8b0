#include "packet_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win::ndis {
namespace {

packet_mreq Membership(uint32_t index, const MacAddress& address) {
    packet_mreq request{};
    request.mr_ifindex = int(index);
    request.mr_type = PACKET_MR_MULTICAST;
    request.mr_alen = address.size();
    std::memcpy(request.mr_address, address.data(), address.size());
    return request;
}

}  // namespace

bool PacketSocket::open(uint32_t interfaceIndex) {
    win::UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL)));
    if (!fd) return false;
    const int ignoreOutgoing = 1;
    if (setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignoreOutgoing, sizeof ignoreOutgoing) != 0)
        return false;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = int(interfaceIndex);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    socket_ = std::move(fd);
    index_ = interfaceIndex;
    return true;
}

bool PacketSocket::setMulticastList(const std::vector<MacAddress>& addresses) {
    for (const MacAddress& address : joined_) {
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
        const packet_mreq request = Membership(index_, address);
        setsockopt(socket_.get(), SOL_PACKET, PACKET_DROP_MEMBERSHIP, &request, sizeof request);
    }
    std::vector<MacAddress> joined;
    for (const MacAddress& address : addresses) {
        const bool already = std::find(joined_.begin(), joined_.end(), address) != joined_.end();
        const packet_mreq request = Membership(index_, address);
        if (!already && setsockopt(socket_.get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
            joined_ = std::move(joined);
            return false;
        }
        joined.push_back(address);
    }
    joined_ = std::move(joined);
    return true;
}

bool PacketSocket::send(const uint8_t* frame, size_t length) {
    return ::send(socket_.get(), frame, length, MSG_DONTWAIT) == ssize_t(length);
}

ReceivedFrames::ReceivedFrames(size_t frames, size_t capacity)
    : capacity_(capacity), bytes_(frames * capacity), parts_(frames), senders_(frames), headers_(frames) {
    for (size_t i = 0; i < frames; ++i) {
        parts_[i] = {bytes_.data() + i * capacity, capacity};
        headers_[i].msg_hdr.msg_iov = &parts_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
        headers_[i].msg_hdr.msg_name = &senders_[i];
    }
}

FrameClass ReceivedFrames::frameClass(size_t i) const {
    switch (senders_[i].sll_pkttype) {
        case PACKET_HOST: return FrameClass::Host;
        case PACKET_BROADCAST: return FrameClass::Broadcast;
        case PACKET_MULTICAST: return FrameClass::Multicast;
        default: return FrameClass::OtherHost;
    }
}

int PacketSocket::receive(ReceivedFrames& frames) {
    for (mmsghdr& header : frames.headers_) header.msg_hdr.msg_namelen = sizeof(sockaddr_ll);  // a call sets it
    const int count = recvmmsg(socket_.get(), frames.headers_.data(), unsigned(frames.headers_.size()), MSG_TRUNC,
                               nullptr);
    if (count < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return count;
}

}  // namespace win::ndis
