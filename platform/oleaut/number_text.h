// Numbers as text, with the fixed en-US conventions of the layer: '.' decimal point, ',' thousands
// separator on input only, no currency symbol; rounding half to even as automation does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/base.h"

namespace win::oleaut {

using Int128 = __int128;

// A parsed number: (negative ? -1 : 1) × digits × 10^exponent.
struct Decimal {
    bool negative = false;
    unsigned __int128 digits = 0;
    int exponent = 0;
};

// Blanks around, an optional sign, digits with optional thousands commas, an optional fraction and
// an optional exponent. nullopt when the text is not such a number.
std::optional<Decimal> parseNumber(std::u16string_view text);

// The value × 10^scale rounded half to even; nullopt when it does not fit 126 bits.
std::optional<Int128> roundToInteger(const Decimal& value, int scale);
std::optional<Int128> roundToInteger(double value, int scale);

double toDouble(const Decimal& value);

std::u16string formatInteger(Int128 value);
std::u16string formatReal(double value, int significantDigits);  // 15 for R8, 7 for R4
std::u16string formatCurrency(LONGLONG scaled);                  // up to four decimals, no trailing zeros

}  // namespace win::oleaut
