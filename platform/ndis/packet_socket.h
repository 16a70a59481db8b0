// An AF_PACKET socket on one interface: whole Ethernet frames in and out, the socket's own sends never read
// back, and the interface's multicast filter joined for the addresses it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/base.h"

namespace win::ndis {

using MacAddress = std::array<uint8_t, 6>;

enum class FrameClass { Host, Broadcast, Multicast, OtherHost };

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
    // Reads one waiting frame into buffer; returns its full length (may exceed capacity: the frame is then
    // cut), 0 when nothing is waiting, -1 on an error.
    ssize_t receive(uint8_t* buffer, size_t capacity, FrameClass* frameClass);

private:
    win::UniqueFd socket_;
    uint32_t index_ = 0;
    std::vector<MacAddress> joined_;
};

}  // namespace win::ndis
