#include "frame_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nbr {
namespace {

constexpr uint8_t kSnapHeader[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
constexpr uint8_t kProtocolVersion = 1;
constexpr size_t kFieldHeadSize = 4;

// Appends bytes at a running offset, never past the end it was given.
class FrameWriter {
public:
    FrameWriter(uint8_t* buffer, size_t end) : buffer_(buffer), end_(end) {}

    bool bytes(const void* data, size_t size) {
        if (size > end_ - offset_) return false;
        std::memcpy(buffer_ + offset_, data, size);
        offset_ += size;
        return true;
    }
    bool u8(uint8_t value) { return bytes(&value, 1); }
    bool u16(uint16_t value) {
        const uint8_t big[2] = {uint8_t(value >> 8), uint8_t(value)};
        return bytes(big, 2);
    }
    bool u32(uint32_t value) {
        const uint8_t big[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        return bytes(big, 4);
    }
    bool field(uint16_t type, std::string_view text) {
        if (text.size() > 0xFFFF - kFieldHeadSize) return false;
        return u16(type) && u16(uint16_t(text.size() + kFieldHeadSize)) && bytes(text.data(), text.size());
    }
    size_t offset() const { return offset_; }

private:
    uint8_t* buffer_;
    size_t end_;
    size_t offset_ = 0;
};

bool AddEthernetSnapHeader(const FrameSource& source, FrameWriter& out) {
    return out.bytes(source.destination, 6) && out.bytes(source.source, 6) && out.u16(0) &&
           out.bytes(kSnapHeader, sizeof kSnapHeader);
}

bool AddNBRHeader(const FrameSource& source, FrameWriter& out) {
    return out.u8(kProtocolVersion) && out.u8(source.final ? 0 : uint8_t(source.holdTime & 0xFF)) && out.u16(0);
}

bool AddNBRVariableLengthFields(const FrameSource& source, FrameWriter& out) {
    char port[32];
    const int portLength = std::snprintf(port, sizeof port, "Eth %u/%u", source.adapterNumber, source.adapterCount);
    constexpr uint16_t kAddressFieldLength = 17;
    return out.field(0x0001, source.deviceId) && out.u16(0x0002) && out.u16(kAddressFieldLength) &&
           out.u32(1) &&                                            // one address
           out.u8(1) && out.u8(1) && out.u8(0xCC) && out.u16(4) &&  // protocol type, length, IP
           out.bytes(&source.ipAddress, 4) && out.field(0x0003, std::string_view(port, size_t(portLength))) &&
           out.u16(0x0004) && out.u16(8) && out.u32(source.capabilities) && out.field(0x0005, source.version) &&
           out.field(0x0006, source.platform);
}

}  // namespace

uint16_t ComputeChecksum(const uint8_t* bytes, size_t length) {
    int32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += bytes[i] + 256 * bytes[i + 1];
    if (i < length) sum += int32_t(int8_t(bytes[i])) * 256;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum & 0xFFFF);
}

void SetNbrChecksum(uint8_t* buffer, size_t start, size_t length) {
    buffer[start + 2] = 0;
    buffer[start + 3] = 0;
    const uint16_t checksum = ComputeChecksum(buffer + start, length);
    buffer[start + 2] = uint8_t(checksum);
    buffer[start + 3] = uint8_t(checksum >> 8);
}

bool BuildFrame(const FrameSource& source, uint8_t* buffer, size_t bufferSize, size_t* frameSize) {
    FrameWriter out(buffer, std::min(bufferSize, kMaxFrameSize));
    if (!AddEthernetSnapHeader(source, out) || !AddNBRHeader(source, out) || !AddNBRVariableLengthFields(source, out))
        return false;
    const size_t size = out.offset();
    SetNbrChecksum(buffer, kSnapHeaderEnd, size - kSnapHeaderEnd);
    buffer[12] = uint8_t((size - kEthernetHeaderSize) >> 8);
    buffer[13] = uint8_t(size - kEthernetHeaderSize);
    *frameSize = size;
    return true;
}

}  // namespace nbr
