// The usual failure of a service call: FALSE with the last error set.
#pragma once

#include "win/base.h"

namespace win::svc {

inline BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace win::svc
