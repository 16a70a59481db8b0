// The counted string's searches, comparisons, case changes and hashes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "rw_cstring.h"

namespace linkagent {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameCharacters(const char* a, const char* b, uint32_t count, RWCString::CaseCompare compare) {
    if (compare == RWCString::exact) return std::memcmp(a, b, count) == 0;
    for (uint32_t i = 0; i < count; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

int Compare(const char* a, uint32_t aLength, const char* b, uint32_t bLength, RWCString::CaseCompare compare) {
    uint32_t common = std::min(aLength, bLength);
    for (uint32_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(compare == RWCString::exact ? a[i] : Lower(a[i]));
        auto y = static_cast<unsigned char>(compare == RWCString::exact ? b[i] : Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

std::string Transformed(const char* text) {
    std::string key(std::strxfrm(nullptr, text, 0) + 1, '\0');
    key.resize(std::strxfrm(key.data(), text, key.size()));
    return key;
}

uint32_t Fold(uint32_t hash, uint32_t value) { return value ^ ((hash << 5) | (hash >> 27)); }

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

uint32_t RWCString::first(char c) const {
    const void* found = std::memchr(data_, c, length());
    return found ? static_cast<uint32_t>(static_cast<const char*>(found) - data_) : RW_NPOS;
}

uint32_t RWCString::last(char c) const {
    for (uint32_t i = length(); i > 0; --i)
        if (data_[i - 1] == c) return i - 1;
    return RW_NPOS;
}

uint32_t RWCString::firstOf(const char* set) const {
    set = OrEmpty(set);
    for (uint32_t i = 0; i < length(); ++i)
        if (data_[i] != '\0' && std::strchr(set, data_[i])) return i;
    return RW_NPOS;
}

uint32_t RWCString::index(const char* pattern, uint32_t start, CaseCompare compare) const {
    pattern = OrEmpty(pattern);
    auto count = static_cast<uint32_t>(std::strlen(pattern));
    uint32_t size = length();
    if (start > size || count > size - start) return RW_NPOS;
    for (uint32_t i = start; i <= size - count; ++i)
        if (SameCharacters(data_ + i, pattern, count, compare)) return i;
    return RW_NPOS;
}

int RWCString::compareTo(const char* text, CaseCompare compare) const {
    text = OrEmpty(text);
    return Compare(data_, length(), text, static_cast<uint32_t>(std::strlen(text)), compare);
}

int RWCString::compareTo(const RWCString& text, CaseCompare compare) const {
    return Compare(data_, length(), text.data_, text.length(), compare);
}

int RWCString::collate(const char* text) const { return Transformed(data_).compare(Transformed(OrEmpty(text))); }

void RWCString::toLower() {
    makeOwn();
    std::transform(data_, data_ + length(), data_, Lower);
}

void RWCString::toUpper() {
    makeOwn();
    std::transform(data_, data_ + length(), data_, Upper);
}

RWCString toLower(const RWCString& text) {
    RWCString lower(text.data(), text.length());
    lower.toLower();
    return lower;
}

RWCString toUpper(const RWCString& text) {
    RWCString upper(text.data(), text.length());
    upper.toUpper();
    return upper;
}

// Starts with the length and folds each value in as value ^ (hash rotated left by 5): exact, the 32-bit words
// of the characters as a little-endian machine reads them, then the one to three bytes left packed into one value, first byte highest; ignoring
// case, each character's upper-case form.
uint32_t RWCString::hash(CaseCompare compare) const {
    uint32_t size = length();
    uint32_t h = size;
    if (compare == ignoreCase) {
        for (uint32_t i = 0; i < size; ++i) h = Fold(h, static_cast<unsigned char>(Upper(data_[i])));
        return h;
    }
    uint32_t words = size / 4;
    for (uint32_t i = 0; i < words; ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data_ + 4 * i);
        h = Fold(h, bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    }
    if (size % 4 != 0) {
        uint32_t value = 0;
        for (uint32_t i = 4 * words; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(data_[i]);
        h = Fold(h, value);
    }
    return h;
}

}  // namespace linkagent
