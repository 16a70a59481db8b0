// Which VARTYPEs a VARIANT or a SAFEARRAY can hold, and their element sizes.
#pragma once

#include "win/oleaut.h"

namespace win::oleaut {

// A scalar type a VARIANT can hold by value (VT_EMPTY and VT_NULL included).
bool isScalarType(VARTYPE vt);

// True when vt (with its VT_ARRAY / VT_BYREF bits) is a valid VARIANT type.
bool isValidVariantType(VARTYPE vt);

// The size of one SAFEARRAY element of type vt, or 0 when arrays cannot hold it.
ULONG elementSize(VARTYPE vt);

}  // namespace win::oleaut
