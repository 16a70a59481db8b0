#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace win::oleaut {

namespace {

constexpr int kMaxDigits = 36;
constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 126;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string_view trimBlanks(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    return text;
}

void appendDigit(Decimal& value, char16_t c, int& significant, bool fraction) {
    if (value.digits == 0 && c == u'0') {
        if (fraction) --value.exponent;
        return;
    }
    if (significant >= kMaxDigits) {
        if (!fraction) ++value.exponent;  // digits beyond the precision only scale the value
        return;
    }
    value.digits = value.digits * 10 + static_cast<unsigned>(c - u'0');
    ++significant;
    if (fraction) --value.exponent;
}

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::optional<Decimal> parseNumber(std::u16string_view text) {
    text = trimBlanks(text);
    Decimal value;
    size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) value.negative = text[i++] == u'-';
    int significant = 0;
    bool anyDigit = false;
    for (; i < text.size() && (isDigit(text[i]) || (text[i] == u',' && anyDigit)); ++i) {
        if (text[i] == u',') continue;
        appendDigit(value, text[i], significant, false);
        anyDigit = true;
    }
    if (i < text.size() && text[i] == u'.') {
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
            appendDigit(value, text[i], significant, true);
            anyDigit = true;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negativeExponent = text[i++] == u'-';
        if (i == text.size() || !isDigit(text[i])) return std::nullopt;
        int exponent = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - u'0'), 100000);
        value.exponent += negativeExponent ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;
    if (value.digits == 0) value.exponent = 0;
    return value;
}

std::optional<Int128> roundToInteger(const Decimal& value, int scale) {
    unsigned __int128 magnitude = value.digits;
    int exponent = value.exponent + scale;
    if (magnitude == 0) return Int128{0};
    if (exponent >= 0) {
        for (int e = 0; e < exponent; ++e) {
            if (magnitude > kLimit / 10) return std::nullopt;
            magnitude *= 10;
        }
    } else if (exponent < -38) {
        magnitude = 0;
    } else {
        unsigned __int128 divisor = 1;
        for (int e = 0; e < -exponent; ++e) divisor *= 10;
        unsigned __int128 quotient = magnitude / divisor;
        unsigned __int128 twiceRemainder = (magnitude % divisor) * 2;
        if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1))) ++quotient;
        magnitude = quotient;
    }
    if (magnitude >= kLimit) return std::nullopt;
    Int128 result = static_cast<Int128>(magnitude);
    return value.negative ? -result : result;
}

std::optional<Int128> roundToInteger(double value, int scale) {
    if (!std::isfinite(value)) return std::nullopt;
    long double scaled = std::nearbyint(static_cast<long double>(value) * std::pow(10.0L, scale));
    if (std::fabs(scaled) >= 1e37L) return std::nullopt;
    return static_cast<Int128>(scaled);
}

double toDouble(const Decimal& value) {
    std::string text = value.negative ? "-" : "";
    std::u16string digits = formatInteger(static_cast<Int128>(value.digits));
    text.append(digits.begin(), digits.end());
    text += "e" + std::to_string(value.exponent);
    double result = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), result).ec == std::errc::result_out_of_range)
        result = value.exponent > 0 ? HUGE_VAL : 0.0;  // too large, or too small to be told from zero
    return value.negative ? -std::fabs(result) : result;
}

std::u16string formatInteger(Int128 value) {
    unsigned __int128 magnitude = value < 0 ? -static_cast<unsigned __int128>(value) : value;
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    return value < 0 ? u"-" + digits : digits;
}

std::u16string formatReal(double value, int significantDigits) {
    if (value == 0) return u"0";
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits).ptr;
    std::string text(buffer, end);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return ascii(text);
}

std::u16string formatCurrency(LONGLONG scaled) {
    Int128 value = scaled;
    Int128 magnitude = value < 0 ? -value : value;
    std::u16string text = formatInteger(magnitude / 10000);
    if (int fraction = static_cast<int>(magnitude % 10000)) {
        std::u16string digits = formatInteger(fraction + 10000).substr(1);
        while (digits.back() == u'0') digits.pop_back();
        text += u"." + digits;
    }
    return value < 0 ? u"-" + text : text;
}

}  // namespace win::oleaut
