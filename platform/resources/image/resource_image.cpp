/*
 * Writes and reads the resource image. serializeImage lays out a fixed header, a table of
 * fixed-size entry records and then each entry's bytes at 8-byte-aligned offsets, all
 * little-endian through the put/get helpers. ImageView::parse checks the header and the bounds of
 * every record before building EntryView spans that point into the caller's bytes, so those bytes
 * must outlive the view. entryText reads a string or message entry's span as UTF-16 code units.
 */
#include "resource_image.h"

#include <cstring>

namespace win::rsrc {
namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'R', 'S', 'R', 'C', '1'};
// Header: 8 magic bytes, then the u32 entry count at offset 8, then 4 bytes left zero.
constexpr size_t kHeaderSize = 16;
// Entry record: kind at 0, id at 4, language at 8, two zero bytes at 10, data offset at 12, data
// size at 16.
constexpr size_t kEntrySize = 20;

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(std::span<const uint8_t> in, size_t at) {
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}
uint16_t get16(std::span<const uint8_t> in, size_t at) { return static_cast<uint16_t>(in[at] | (in[at + 1] << 8)); }
// Rounds up to a multiple of 8, e.g. 13 becomes 16 and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

std::vector<uint8_t> serializeImage(const std::vector<Entry>& entries) {
    // Data starts after the record table, rounded to 8: two entries give 16 + 40 = 56, already
    // aligned; three give 76, which rounds to 80.
    size_t dataStart = align8(kHeaderSize + kEntrySize * entries.size());
    size_t total = dataStart;
    // Pads after every entry, so the total matches the offsets the loop below assigns.
    for (const Entry& e : entries) total = align8(total + e.data.size());
    // Zero-filled, so the reserved header word, the reserved record bytes and all alignment
    // padding come out as zero.
    std::vector<uint8_t> out(total, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put32(out, 8, static_cast<uint32_t>(entries.size()));
    size_t offset = dataStart;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        size_t at = kHeaderSize + kEntrySize * i;
        put32(out, at, static_cast<uint32_t>(e.kind));
        put32(out, at + 4, e.id);
        put16(out, at + 8, e.language);
        put32(out, at + 12, static_cast<uint32_t>(offset));
        put32(out, at + 16, static_cast<uint32_t>(e.data.size()));
        // Empty data skips memcpy; its record still gets the current offset and size 0.
        if (!e.data.empty()) std::memcpy(out.data() + offset, e.data.data(), e.data.size());
        offset = align8(offset + e.data.size());
    }
    return out;
}

std::optional<ImageView> ImageView::parse(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    uint32_t count = get32(bytes, 8);
    // Bounds the count by how many whole records fit after the header, which keeps every get32
    // below inside the bytes; the division avoids an overflowing product.
    if (count > (bytes.size() - kHeaderSize) / kEntrySize) return std::nullopt;
    ImageView view;
    view.entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = kHeaderSize + kEntrySize * i;
        uint32_t offset = get32(bytes, at + 12);
        uint32_t size = get32(bytes, at + 16);
        // Offset is checked first and size against the remaining length, so offset + size is never
        // computed and cannot wrap.
        if (offset % 8 != 0 || offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
        auto kind = static_cast<Kind>(get32(bytes, at));
        // Text entries must hold whole UTF-16 units; an odd size rejects the whole image.
        if ((kind == Kind::String || kind == Kind::Message) && size % 2 != 0) return std::nullopt;
        // The span aliases the input bytes; nothing is copied.
        view.entries_.push_back(EntryView{kind, get32(bytes, at + 4), get16(bytes, at + 8), bytes.subspan(offset, size)});
    }
    return view;
}

std::u16string_view entryText(const EntryView& entry) {
    // The byte size is halved, so a 10-byte entry gives 5 UTF-16 units.
    return {reinterpret_cast<const char16_t*>(entry.data.data()), entry.data.size() / 2};
}

}  // namespace win::rsrc
