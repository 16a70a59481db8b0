// The usual way a Windows call hands back a string of unknown length.
#pragma once

#include <cstring>
#include <string_view>

#include "win/base.h"

namespace win {

// Copies the text and a NUL when they fit and returns the length; otherwise returns the size needed,
// NUL included, and leaves the buffer alone.
inline DWORD copyOrRequiredSize(std::u16string_view text, WCHAR* buffer, DWORD size) {
    if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

}  // namespace win
