// Returning a failure value with the last error set, in one expression.
#pragma once

#include "win/base.h"

namespace win::sync {

template <class T>
T fail(DWORD error, T value) {
    SetLastError(error);
    return value;
}

}  // namespace win::sync
