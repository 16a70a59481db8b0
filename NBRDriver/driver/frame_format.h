// The discovery frame: an 802.3 frame with an LLC/SNAP header, the 4-byte protocol header and six typed
// fields. Pure code over the values an adapter announces, so that it can be checked byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nbr {

constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kSnapHeaderEnd = 22;      // destination, source, length, AA AA 03, 00 00 0C, 20 00
constexpr size_t kProtocolHeaderSize = 4;  // version, time to live, checksum
constexpr size_t kChecksumOffset = 24;
constexpr size_t kMaxFrameSize = 1514;  // an 802.3 length field above 1500 would read as an EtherType
constexpr uint8_t kMulticastAddress[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};

// What one frame announces; the texts are read, not owned, while the frame is built.
struct FrameSource {
    const uint8_t* destination;  // 6 bytes
    const uint8_t* source;       // 6 bytes: the adapter's permanent address
    uint32_t holdTime;           // seconds; sent as its low 8 bits
    bool final;                  // the last frame of a stop: time to live 0
    std::string_view deviceId;   // "host.domain"
    uint32_t ipAddress;          // network order, as stored in memory
    uint32_t adapterNumber;
    uint32_t adapterCount;
    uint32_t capabilities;
    std::string_view version;
    std::string_view platform;
};

// Builds the frame into buffer, bounded by min(bufferSize, kMaxFrameSize); false when a field does not fit.
bool BuildFrame(const FrameSource& source, uint8_t* buffer, size_t bufferSize, size_t* frameSize);

// The protocol's ones'-complement sum: pairs little-endian, an odd last byte sign-extended into the high half.
uint16_t ComputeChecksum(const uint8_t* bytes, size_t length);

// Computes the checksum over length bytes from start (its own field zero) and stores it low byte first
// at start + 2.
void SetNbrChecksum(uint8_t* buffer, size_t start, size_t length);

}  // namespace nbr
