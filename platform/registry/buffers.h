// How registry calls hand names and data back through callers' buffers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "win/base.h"

namespace win::registry {

// A name with its terminator into a buffer of *chars characters. On success *chars is the length
// without the terminator; a buffer too small gives ERROR_MORE_DATA and leaves it.
template <class Char>
LONG copyName(std::basic_string_view<Char> name, Char* buffer, LPDWORD chars) {
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = Char();
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Value data as the query calls return it: with a null buffer only the size; a buffer too small
// gives ERROR_MORE_DATA with the needed size in *bytes.
inline LONG copyData(const std::vector<BYTE>& value, LPBYTE data, LPDWORD bytes) {
    if (!bytes) return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(value.size());
    if (data && size > *bytes) {
        *bytes = size;
        return ERROR_MORE_DATA;
    }
    if (data && size) std::memcpy(data, value.data(), size);
    *bytes = size;
    return ERROR_SUCCESS;
}

inline void copyFileTime(uint64_t ticks, LPFILETIME time) {
    if (!time) return;
    time->dwLowDateTime = static_cast<DWORD>(ticks);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // namespace win::registry
