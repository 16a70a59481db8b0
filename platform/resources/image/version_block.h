// The version block: what GetFileVersionInfoW copies out and VerQueryValueW/A read.
//
// Layout (little-endian, every part 4-byte aligned):
//   u32 magic "OVB1", u32 total size
//   the 13 DWORDs of VS_FIXEDFILEINFO
//   u32 translation count, then per translation u16 language, u16 code page
//   u32 value count, then per value:
//     u16 block length, u16 key length, u16 value length, u16 narrow value length (characters, no terminators)
//     block and key (UTF-16), padding; value (UTF-16) with terminator, padding; value (UTF-8) with terminator, padding
// Both encodings of each value are kept so that the W and A queries return pointers into the block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::rsrc {

struct VersionInfo {
    std::array<uint32_t, 13> fixed{};  // VS_FIXEDFILEINFO, signature and structure version included
    struct Translation {
        uint16_t language;
        uint16_t codePage;
    };
    std::vector<Translation> translations;
    struct Value {
        std::u16string block;  // "040904B0"
        std::u16string key;
        std::u16string text;
    };
    std::vector<Value> values;
};

std::vector<uint8_t> buildVersionBlock(const VersionInfo& info);

// Size the block claims, or nullopt when the bytes do not start a version block.
std::optional<uint32_t> versionBlockSize(const void* block);

// Queries against a block of at least versionBlockSize() bytes; pointers point into the block.
const void* fixedFileInfo(const void* block);
// The translation array and its size in bytes.
std::pair<const void*, uint32_t> translationArray(const void* block);
struct FoundValue {
    const char16_t* wide;
    uint32_t wideLength;  // characters, terminator included
    const char* narrow;
    uint32_t narrowLength;  // bytes, terminator included
};
// Block and key compare without case.
std::optional<FoundValue> findVersionValue(const void* block, std::u16string_view blockName, std::u16string_view key);

}  // namespace win::rsrc
