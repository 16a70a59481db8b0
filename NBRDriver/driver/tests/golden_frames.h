// Discovery frames written out byte for byte, independent of the driver's frame builder: device identifier
// "srv1.example.com" (or "srv12.example.com", whose protocol part has odd length), IPv4 192.0.2.10, port
// "Eth 1/1", hold time 60, capabilities 0x10 and the default version and platform texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nbrtest {

// "01 00 0c ..." as bytes.
inline std::vector<uint8_t> Bytes(std::string_view hex) {
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 3)
        bytes.push_back(uint8_t(std::stoul(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

enum class Golden { Periodic, Final, OddLength };

// The frame as sent by the adapter with this source address (bytes 6-11, outside the checksum).
inline std::vector<uint8_t> GoldenFrame(const std::vector<uint8_t>& source, Golden kind) {
    std::vector<uint8_t> frame;
    if (kind == Golden::OddLength) {
        frame = Bytes(
            "01 00 0c cc cc cc 02 00 00 00 00 01 00 63 aa aa 03 00 00 0c 20 00 01 3c bc 35 00 01 00 15 73 72 "
            "76 31 32 2e 65 78 61 6d 70 6c 65 2e 63 6f 6d 00 02 00 11 00 00 00 01 01 01 cc 00 04 c0 00 02 0a "
            "00 03 00 0b 45 74 68 20 31 2f 31 00 04 00 08 00 00 00 10 00 05 00 0c 4e 42 52 20 76 31 2e 30 00 "
            "06 00 12 57 69 6e 32 30 30 30 20 53 65 72 76 65 72");
    } else {
        frame = Bytes(
            "01 00 0c cc cc cc 02 00 00 00 00 01 00 62 aa aa 03 00 00 0c 20 00 01 3c b2 72 00 01 00 14 73 72 "
            "76 31 2e 65 78 61 6d 70 6c 65 2e 63 6f 6d 00 02 00 11 00 00 00 01 01 01 cc 00 04 c0 00 02 0a 00 "
            "03 00 0b 45 74 68 20 31 2f 31 00 04 00 08 00 00 00 10 00 05 00 0c 4e 42 52 20 76 31 2e 30 00 06 "
            "00 12 57 69 6e 32 30 30 30 20 53 65 72 76 65 72");
    }
    if (kind == Golden::Final) {  // time to live 0, checksum 0xAEB2
        frame[23] = 0x00;
        frame[24] = 0xb2;
        frame[25] = 0xae;
    }
    std::copy(source.begin(), source.end(), frame.begin() + 6);
    return frame;
}

}  // namespace nbrtest
