#include "win/text.h"

namespace win {
namespace {

// Ranges where a lower-case letter is its upper-case letter plus a fixed offset.
struct Shift {
    char16_t first, last;  // lower-case range
    int offset;            // lower = upper + offset
};
constexpr Shift shifts[] = {
    {u'a', u'z', 0x20},          {0x00E0, 0x00F6, 0x20},      {0x00F8, 0x00FE, 0x20},
    {0x03B1, 0x03C1, 0x20},      {0x03C3, 0x03CB, 0x20},      {0x03AC, 0x03AC, 0x26},
    {0x03AD, 0x03AF, 0x25},      {0x03CC, 0x03CC, 0x40},      {0x03CD, 0x03CE, 0x3F},
    {0x0430, 0x044F, 0x20},      {0x0450, 0x045F, 0x50},      {0xFF41, 0xFF5A, 0x20},
};

// Latin Extended-A: alternating pairs, upper-case at the even (or odd) code point.
bool inPairRange(char16_t c, bool& upperIsEven) {
    if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) {
        upperIsEven = true;
        return true;
    }
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
        upperIsEven = false;
        return true;
    }
    return false;
}

}  // namespace

WCHAR toUpper(WCHAR c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 0x20) : c;
    if (c == 0x00FF) return 0x0178;
    if (c == 0x03C2) return 0x03A3;  // final sigma
    for (const auto& s : shifts)
        if (c >= s.first && c <= s.last) return static_cast<WCHAR>(c - s.offset);
    bool upperIsEven;
    if (inPairRange(c, upperIsEven) && ((c % 2 == 1) == upperIsEven)) return static_cast<WCHAR>(c - 1);
    return c;
}

WCHAR toLower(WCHAR c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 0x20) : c;
    if (c == 0x0178) return 0x00FF;
    for (const auto& s : shifts)
        if (c >= s.first - s.offset && c <= s.last - s.offset) return static_cast<WCHAR>(c + s.offset);
    bool upperIsEven;
    if (inPairRange(c, upperIsEven) && ((c % 2 == 0) == upperIsEven)) return static_cast<WCHAR>(c + 1);
    return c;
}

std::u16string toUpper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = toUpper(c);
    return out;
}

std::u16string toLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = toLower(c);
    return out;
}

bool isSpace(WCHAR c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

int compareNoCase(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(toUpper(a[i])) - static_cast<int>(toUpper(b[i]));
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace win
