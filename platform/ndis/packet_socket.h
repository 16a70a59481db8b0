// An AF_PACKET socket on one interface: whole Ethernet frames in and out, the socket's own sends never read
// back, and the interface's multicast filter joined for the addresses it is given.
#pragma once

#include <linux/if_packet.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/base.h"

namespace win::ndis {

using MacAddress = std::array<uint8_t, 6>;

enum class FrameClass { Host, Broadcast, Multicast, OtherHost };

// Room for the frames one receive call takes: each frame's bytes, its full length (more than the capacity when
// the frame was cut) and its class.
class ReceivedFrames {
public:
    ReceivedFrames(size_t frames, size_t capacity);
    size_t capacity() const { return capacity_; }
    const uint8_t* frame(size_t i) const { return bytes_.data() + i * capacity_; }
    size_t length(size_t i) const { return headers_[i].msg_len; }
    FrameClass frameClass(size_t i) const;

private:
    friend class PacketSocket;
    size_t capacity_;
    std::vector<uint8_t> bytes_;
    std::vector<iovec> parts_;
    std::vector<sockaddr_ll> senders_;
    std::vector<mmsghdr> headers_;
};

class PacketSocket {
public:
    PacketSocket() = default;
    // errno is set when the socket cannot be opened or bound.
    bool open(uint32_t interfaceIndex);
    int fd() const { return socket_.get(); }

    // Replaces the joined multicast addresses; false (errno set) when the interface refuses one.
    bool setMulticastList(const std::vector<MacAddress>& addresses);
    // Sends one whole frame; errno is set on failure.
    bool send(const uint8_t* frame, size_t length);
    // Reads the frames waiting, as many as `frames` has room for, with one call: their number, 0 when nothing
    // is waiting, -1 on an error.
    int receive(ReceivedFrames& frames);

private:
    win::UniqueFd socket_;
    uint32_t index_ = 0;
    std::vector<MacAddress> joined_;
};

}  // namespace win::ndis
