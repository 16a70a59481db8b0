// Conversions between the scalar automation types, shared by VariantChangeType and the Var*From* calls.
#pragma once

#include <string_view>

#include "number_text.h"
#include "win/oleaut.h"

namespace win::oleaut {

// A scalar value taken from a VARIANT or from a Var*From* argument.
struct Scalar {
    enum Kind { Empty, Integer, Real, Currency, Date, Boolean, Text } kind = Empty;
    Int128 integer = 0;      // Integer, Boolean (-1 or 0), Currency (scaled by 10000)
    double real = 0;         // Real, Date
    bool single = false;     // an R4 source: formatted with 7 digits
    std::u16string_view text;
};

// The scalar of a VARIANT holding a value (no VT_BYREF, no VT_ARRAY); nullopt for other types.
std::optional<Scalar> scalarOf(const VARIANT& v);

// Stores the scalar converted to vt in out, an empty VARIANT (left empty on failure).
// DISP_E_TYPEMISMATCH when the value cannot be read as vt, DISP_E_OVERFLOW when it does not fit.
HRESULT convertScalar(const Scalar& value, USHORT flags, VARTYPE vt, VARIANT& out);

}  // namespace win::oleaut
