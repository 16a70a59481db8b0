#include "../frame_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

nbr::FrameSource DefaultSource() {
    nbr::FrameSource source{};
    source.destination = nbr::kMulticastAddress;
    source.source = kMac;
    source.holdTime = 60;
    source.deviceId = "srv1.example.com";
    const uint8_t ip[4] = {192, 0, 2, 10};
    std::memcpy(&source.ipAddress, ip, 4);
    source.adapterNumber = 1;
    source.adapterCount = 1;
    source.capabilities = 0x10;
    source.version = "NBR v1.0";
    source.platform = "Win2000 Server";
    return source;
}

std::vector<uint8_t> Build(const nbr::FrameSource& source, size_t bufferSize = 1514) {
    std::vector<uint8_t> buffer(bufferSize, 0xEE);
    size_t size = 0;
    if (!nbr::BuildFrame(source, buffer.data(), buffer.size(), &size)) return {};
    buffer.resize(size);
    return buffer;
}

uint16_t StoredChecksum(const std::vector<uint8_t>& frame) { return uint16_t(frame[24] | frame[25] << 8); }

TEST(FrameFormat, GoldenFrameByteForByte) {
    const std::vector<uint8_t> expected = {
        0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x62, 0xaa, 0xaa,
        0x03, 0x00, 0x00, 0x0c, 0x20, 0x00, 0x01, 0x3c, 0xb2, 0x72, 0x00, 0x01, 0x00, 0x14, 0x73, 0x72,
        0x76, 0x31, 0x2e, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d, 0x00, 0x02,
        0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0xcc, 0x00, 0x04, 0xc0, 0x00, 0x02, 0x0a, 0x00,
        0x03, 0x00, 0x0b, 0x45, 0x74, 0x68, 0x20, 0x31, 0x2f, 0x31, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00,
        0x00, 0x10, 0x00, 0x05, 0x00, 0x0c, 0x4e, 0x42, 0x52, 0x20, 0x76, 0x31, 0x2e, 0x30, 0x00, 0x06,
        0x00, 0x12, 0x57, 0x69, 0x6e, 0x32, 0x30, 0x30, 0x30, 0x20, 0x53, 0x65, 0x72, 0x76, 0x65, 0x72};
    EXPECT_EQ(Build(DefaultSource()), expected);
}

// Each row changes one input of the golden frame; the checksum must verify whatever the length's parity.
struct Variant {
    const char* name;
    void (*change)(nbr::FrameSource&);
    size_t size;
    uint8_t ttl;
    uint16_t checksum;  // 0: only verified by recomputation
};

const Variant kVariants[] = {
    {"golden", [](nbr::FrameSource&) {}, 112, 60, 0x72B2},
    {"odd identifier", [](nbr::FrameSource& s) { s.deviceId = "srv1.example.co"; }, 111, 60, 0x563D},
    {"final frame", [](nbr::FrameSource& s) { s.final = true; }, 112, 0, 0xAEB2},
    {"hold time 300", [](nbr::FrameSource& s) { s.holdTime = 300; }, 112, 44, 0},
    {"hold time 256", [](nbr::FrameSource& s) { s.holdTime = 256; }, 112, 0, 0},
    {"no address", [](nbr::FrameSource& s) { s.ipAddress = 0; }, 112, 60, 0},
    {"second adapter", [](nbr::FrameSource& s) { s.adapterCount = 2; }, 112, 60, 0},
    {"all capabilities", [](nbr::FrameSource& s) { s.capabilities = 0xFFFFFFFF; }, 112, 60, 0},
    {"odd platform ending in 0xE9", [](nbr::FrameSource& s) { s.platform = "Win2000 Serv\xE9"; }, 111, 60, 0},
    {"empty domain", [](nbr::FrameSource& s) { s.deviceId = "srv1."; }, 101, 60, 0},
};

TEST(FrameFormat, VariantsCarryLengthTimeToLiveAndAVerifyingChecksum) {
    for (const Variant& row : kVariants) {
        SCOPED_TRACE(row.name);
        nbr::FrameSource source = DefaultSource();
        row.change(source);
        std::vector<uint8_t> frame = Build(source);
        ASSERT_EQ(frame.size(), row.size);
        EXPECT_EQ(frame[12] << 8 | frame[13], int(row.size - 14));
        EXPECT_EQ(frame[23], row.ttl);
        const uint16_t stored = StoredChecksum(frame);
        if (row.checksum) {
            EXPECT_EQ(stored, row.checksum);
        }
        frame[24] = frame[25] = 0;
        EXPECT_EQ(nbr::ComputeChecksum(frame.data() + 22, frame.size() - 22), stored);
    }
}

TEST(FrameFormat, PortFieldAndAddressFieldLayout) {
    nbr::FrameSource source = DefaultSource();
    source.adapterNumber = 12;
    source.adapterCount = 345;
    source.ipAddress = 0;
    const std::vector<uint8_t> frame = Build(source);
    const size_t address = 26 + 4 + source.deviceId.size();
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + address, frame.begin() + address + 17),
              (std::vector<uint8_t>{0, 2, 0, 17, 0, 0, 0, 1, 1, 1, 0xCC, 0, 4, 0, 0, 0, 0}));
    const size_t port = address + 17;
    EXPECT_EQ(std::string(frame.begin() + port + 4, frame.begin() + port + 14), "Eth 12/345");
    EXPECT_EQ(frame[port + 3], 14);
}

TEST(FrameFormat, ChecksumWorkedValues) {
    const struct {
        std::vector<uint8_t> bytes;
        uint16_t sum;
    } rows[] = {
        {{'a', 'b', 'c'}, 0x3A9E},
        {{0x61, 0x62, 0xE3}, 0xBA9E},  // a last byte of 0x80 or more lowers the sum
        {{'a', 'b', 'c', 'd'}, 0x393B},
        {{}, 0xFFFF},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},
    };
    for (const auto& row : rows) EXPECT_EQ(nbr::ComputeChecksum(row.bytes.data(), row.bytes.size()), row.sum);
}

TEST(FrameFormat, FieldsThatDoNotFitFailTheBuild) {
    nbr::FrameSource source = DefaultSource();
    const std::string platform(1500, 'p');
    source.platform = platform;
    EXPECT_TRUE(Build(source, 1514).empty());
    EXPECT_TRUE(Build(source, 9014).empty()) << "a jumbo MTU still bounds the frame at 1514 bytes";

    const std::string fits(1514 - 112 + 14, 'p');  // exactly 1514 bytes in all
    source.platform = fits;
    EXPECT_EQ(Build(source, 9014).size(), 1514u);
    EXPECT_TRUE(Build(source, 1513).empty());
    EXPECT_TRUE(Build(DefaultSource(), 111).empty());
    EXPECT_EQ(Build(DefaultSource(), 112).size(), 112u);
}

TEST(FrameFormat, NeverWritesPastTheBuffer) {
    nbr::FrameSource source = DefaultSource();
    for (size_t size = 0; size < 120; ++size) {
        std::vector<uint8_t> buffer(size + 16, 0xEE);
        size_t frameSize = 0;
        nbr::BuildFrame(source, buffer.data(), size, &frameSize);
        for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "size " << size;
    }
}

}  // namespace
