// Conversions between UTF-16 (WCHAR) and UTF-8 (narrow text, the ANSI code page) used throughout the layer.
#pragma once

#include <string>
#include <string_view>

#include "win/base.h"

namespace win {

// Ill-formed input (lone surrogates, invalid UTF-8) becomes U+FFFD; nothing is truncated.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// Null-safe views of terminated strings.
inline std::u16string_view view(const WCHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
inline std::string_view view(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace win
