// The resource image: the bytes our resource compiler writes into a binary's ".orvik_rsrc" section.
//
// Layout (little-endian):
//   header  "ORVRSRC1" (8 bytes), u32 entry count, u32 reserved
//   entries u32 kind, u32 id, u16 language, u16 reserved, u32 data offset (from the image start), u32 data size
//   data    each entry's bytes, 8-byte aligned: strings and messages are UTF-16 text without terminator,
//           version information is a version block (version_block.h)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace win::rsrc {

inline constexpr std::string_view kSectionName = ".orvik_rsrc";

enum class Kind : uint32_t { String = 1, Message = 2, Version = 3 };

struct EntryView {
    Kind kind;
    uint32_t id;
    uint16_t language;
    std::span<const uint8_t> data;
};

struct Entry {
    Kind kind;
    uint32_t id;
    uint16_t language;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> serializeImage(const std::vector<Entry>& entries);

// Validated view of an image; nullopt when the bytes are not one (bad magic, entries out of bounds).
class ImageView {
public:
    static std::optional<ImageView> parse(std::span<const uint8_t> bytes);

    const std::vector<EntryView>& entries() const { return entries_; }

private:
    std::vector<EntryView> entries_;
};

// UTF-16 text of a string or message entry (the data is 2-byte aligned by construction).
std::u16string_view entryText(const EntryView& entry);

}  // namespace win::rsrc
