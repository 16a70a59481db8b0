/*
 * Builds and queries the version block. buildVersionBlock appends every field through Writer in
 * host byte order, pads each value's parts to 4 bytes, and only then patches the total size at
 * offset 4. The query functions take a pointer to a built block: fixed info and the translation
 * array sit at constant offsets, and findVersionValue walks the value records after the
 * translations, bounded by the stored total size. Every pointer they return points into the block.
 */
#include "version_block.h"

#include <cstring>

#include "win/text.h"

namespace win::rsrc {
namespace {

constexpr uint32_t kMagic = 0x3142564F;  // "OVB1"
constexpr size_t kFixedOffset = 8;
// The translation count follows the magic, the size word and the 13 fixed words: 8 + 52 = 60.
constexpr size_t kTranslationsOffset = kFixedOffset + 13 * 4;

class Writer {
public:
    // Copies the value's in-memory bytes, so the output is little-endian only on a little-endian
    // host.
    void u32(uint32_t v) { append(&v, 4); }
    void u16(uint16_t v) { append(&v, 2); }
    void text(std::u16string_view s, bool terminate) {
        append(s.data(), s.size() * 2);
        // The terminator is one more 16-bit zero after the text.
        if (terminate) u16(0);
    }
    void narrow(std::string_view s) {
        append(s.data(), s.size());
        // The narrow text always gets a single zero byte.
        bytes.push_back(0);
    }
    // Pads with zeros to a multiple of 4; does nothing when already aligned.
    void pad() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    std::vector<uint8_t> bytes;

private:
    void append(const void* p, size_t n) {
        auto b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

// memcpy lets reads happen at any alignment.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// Only ASCII a to z are folded to upper case; every other character must match exactly.
bool equalNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> buildVersionBlock(const VersionInfo& info) {
    Writer w;
    w.u32(kMagic);
    w.u32(0);  // total size, patched below
    // All 13 fixed words are written exactly as given.
    for (uint32_t v : info.fixed) w.u32(v);
    w.u32(static_cast<uint32_t>(info.translations.size()));
    for (const auto& t : info.translations) {
        w.u16(t.language);
        w.u16(t.codePage);
    }
    w.u32(static_cast<uint32_t>(info.values.size()));
    for (const auto& v : info.values) {
        std::string narrow = win::toUtf8(v.text);
        // Lengths are cut to 16 bits; they count characters without terminators, and the narrow
        // one counts UTF-8 bytes.
        w.u16(static_cast<uint16_t>(v.block.size()));
        w.u16(static_cast<uint16_t>(v.key.size()));
        w.u16(static_cast<uint16_t>(v.text.size()));
        w.u16(static_cast<uint16_t>(narrow.size()));
        w.text(v.block, false);
        w.text(v.key, false);
        // Block and key share one padded run, which findVersionValue mirrors by padding their
        // combined byte length.
        w.pad();
        w.text(v.text, true);
        w.pad();
        w.narrow(narrow);
        w.pad();
    }
    // Taken after all values, so the size includes the final padding.
    uint32_t total = static_cast<uint32_t>(w.bytes.size());
    std::memcpy(w.bytes.data() + 4, &total, 4);
    return std::move(w.bytes);
}

std::optional<uint32_t> versionBlockSize(const void* block) {
    auto p = static_cast<const uint8_t*>(block);
    // Only the magic is checked; the size is returned as stored.
    if (read32(p) != kMagic) return std::nullopt;
    return read32(p + 4);
}

const void* fixedFileInfo(const void* block) { return static_cast<const uint8_t*>(block) + kFixedOffset; }

std::pair<const void*, uint32_t> translationArray(const void* block) {
    auto p = static_cast<const uint8_t*>(block) + kTranslationsOffset;
    // Each translation takes 4 bytes, so 3 translations give 12 bytes starting right after the
    // count.
    return {p + 4, read32(p) * 4};
}

std::optional<FoundValue> findVersionValue(const void* block, std::u16string_view blockName, std::u16string_view key) {
    auto base = static_cast<const uint8_t*>(block);
    auto [translations, translationBytes] = translationArray(block);
    // The value count sits directly after the translation array.
    const uint8_t* p = static_cast<const uint8_t*>(translations) + translationBytes;
    uint32_t count = read32(p);
    p += 4;
    const uint8_t* end = base + read32(base + 4);
    // A record's 8-byte length header must lie within the stored size before it is read.
    for (uint32_t i = 0; i < count && p + 8 <= end; ++i) {
        uint16_t blockLen = read16(p), keyLen = read16(p + 2), textLen = read16(p + 4), narrowLen = read16(p + 6);
        const uint8_t* names = p + 8;
        // Offsets follow the writer's padding: block length 8 and key length 7 give 30 bytes,
        // padded to 32; a 5-character text plus terminator gives 12; 5 narrow bytes plus zero give
        // 6, padded to 8.
        const uint8_t* wide = names + pad4((blockLen + keyLen) * 2u);
        const uint8_t* narrow = wide + pad4((textLen + 1u) * 2u);
        const uint8_t* next = narrow + pad4(narrowLen + 1u);
        // A record running past the stored size ends the search with no result, even if a later
        // record would have matched.
        if (next > end) return std::nullopt;
        auto text = reinterpret_cast<const char16_t*>(names);
        if (equalNoCase({text, blockLen}, blockName) && equalNoCase({text + blockLen, keyLen}, key)) {
            // Both lengths include the terminator.
            return FoundValue{reinterpret_cast<const char16_t*>(wide), textLen + 1u,
                              reinterpret_cast<const char*>(narrow), narrowLen + 1u};
        }
        p = next;
    }
    return std::nullopt;
}

}  // namespace win::rsrc
