#include "conversion.h"

#include <cfloat>
#include <cmath>

#include "calendar.h"
#include "win/text.h"

namespace win::oleaut {

namespace {

constexpr Int128 kCurrencyScale = 10000;

struct IntegerRange {
    Int128 min, max;
    int bits;
    bool isUnsigned;
};

std::optional<IntegerRange> integerRange(VARTYPE vt) {
    switch (vt) {
        case VT_I1: return IntegerRange{INT8_MIN, INT8_MAX, 8, false};
        case VT_I2: return IntegerRange{INT16_MIN, INT16_MAX, 16, false};
        case VT_I4:
        case VT_INT: return IntegerRange{INT32_MIN, INT32_MAX, 32, false};
        case VT_I8: return IntegerRange{INT64_MIN, INT64_MAX, 64, false};
        case VT_UI1: return IntegerRange{0, UINT8_MAX, 8, true};
        case VT_UI2: return IntegerRange{0, UINT16_MAX, 16, true};
        case VT_UI4:
        case VT_UINT: return IntegerRange{0, UINT32_MAX, 32, true};
        case VT_UI8: return IntegerRange{0, UINT64_MAX, 64, true};
        default: return std::nullopt;
    }
}

void storeInteger(VARIANT& out, VARTYPE vt, Int128 value) {
    switch (vt) {
        case VT_I1: out.cVal = static_cast<CHAR>(value); break;
        case VT_I2: out.iVal = static_cast<SHORT>(value); break;
        case VT_I4: out.lVal = static_cast<LONG>(value); break;
        case VT_INT: out.intVal = static_cast<INT>(value); break;
        case VT_I8: out.llVal = static_cast<LONGLONG>(value); break;
        case VT_UI1: out.bVal = static_cast<BYTE>(value); break;
        case VT_UI2: out.uiVal = static_cast<USHORT>(value); break;
        case VT_UI4: out.ulVal = static_cast<ULONG>(value); break;
        case VT_UINT: out.uintVal = static_cast<UINT>(value); break;
        case VT_UI8: out.ullVal = static_cast<ULONGLONG>(value); break;
    }
    out.vt = vt;
}

// The value as an integer rounded to 10^-scale (scale 0 for integers, 4 for currency).
HRESULT scaledValue(const Scalar& value, int scale, Int128& result) {
    Int128 factor = scale == 4 ? kCurrencyScale : 1;
    std::optional<Int128> rounded;
    switch (value.kind) {
        case Scalar::Empty: rounded = 0; break;
        case Scalar::Integer:
        case Scalar::Boolean: rounded = value.integer * factor; break;
        case Scalar::Currency:
            rounded = roundToInteger(Decimal{value.integer < 0, static_cast<unsigned __int128>(
                                                                    value.integer < 0 ? -value.integer : value.integer),
                                             -4},
                                     scale);
            break;
        case Scalar::Real:
        case Scalar::Date: rounded = roundToInteger(value.real, scale); break;
        case Scalar::Text: {
            auto number = parseNumber(value.text);
            if (!number) return DISP_E_TYPEMISMATCH;
            rounded = roundToInteger(*number, scale);
            break;
        }
    }
    if (!rounded) return DISP_E_OVERFLOW;
    result = *rounded;
    return S_OK;
}

HRESULT toInteger(const Scalar& value, VARTYPE vt, const IntegerRange& range, VARIANT& out) {
    Int128 result;
    if (value.kind == Scalar::Boolean && range.isUnsigned) {
        // True becomes all bits set in an unsigned target.
        result = value.integer ? (range.bits == 64 ? Int128{UINT64_MAX} : (Int128{1} << range.bits) - 1) : 0;
    } else if (HRESULT hr = scaledValue(value, 0, result); FAILED(hr)) {
        return hr;
    }
    if (result < range.min || result > range.max) return DISP_E_OVERFLOW;
    storeInteger(out, vt, result);
    return S_OK;
}

HRESULT toReal(const Scalar& value, double& result) {
    switch (value.kind) {
        case Scalar::Empty: result = 0; break;
        case Scalar::Integer:
        case Scalar::Boolean: result = static_cast<double>(value.integer); break;
        case Scalar::Currency: result = static_cast<double>(value.integer) / 10000.0; break;
        case Scalar::Real:
        case Scalar::Date: result = value.real; break;
        case Scalar::Text: {
            auto number = parseNumber(value.text);
            if (!number) return DISP_E_TYPEMISMATCH;
            result = toDouble(*number);
            if (!std::isfinite(result)) return DISP_E_OVERFLOW;
            break;
        }
    }
    return S_OK;
}

HRESULT toBoolean(const Scalar& value, VARIANT& out) {
    bool truth;
    if (value.kind == Scalar::Text && equalNoCase(value.text, u"True")) {
        truth = true;
    } else if (value.kind == Scalar::Text && equalNoCase(value.text, u"False")) {
        truth = false;
    } else if (value.kind == Scalar::Text) {
        auto number = parseNumber(value.text);
        if (!number) return DISP_E_TYPEMISMATCH;
        truth = number->digits != 0;
    } else if (value.kind == Scalar::Real || value.kind == Scalar::Date) {
        truth = value.real != 0;
    } else {
        truth = value.integer != 0;
    }
    out.vt = VT_BOOL;
    out.boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT toText(const Scalar& value, USHORT flags, VARIANT& out) {
    std::u16string text;
    switch (value.kind) {
        case Scalar::Empty: break;
        case Scalar::Integer: text = formatInteger(value.integer); break;
        case Scalar::Boolean:
            text = flags & VARIANT_ALPHABOOL ? (value.integer ? u"True" : u"False") : formatInteger(value.integer);
            break;
        case Scalar::Currency: text = formatCurrency(static_cast<LONGLONG>(value.integer)); break;
        case Scalar::Real: text = formatReal(value.real, value.single ? 7 : 15); break;
        case Scalar::Date: {
            auto date = formatDate(value.real);
            if (!date) return DISP_E_OVERFLOW;
            text = *date;
            break;
        }
        case Scalar::Text: text = value.text; break;
    }
    BSTR result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!result) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = result;
    return S_OK;
}

HRESULT toDate(const Scalar& value, VARIANT& out) {
    double date;
    if (value.kind == Scalar::Text) {
        auto parsed = parseDate(value.text);
        if (!parsed) return DISP_E_TYPEMISMATCH;
        date = *parsed;
    } else if (HRESULT hr = toReal(value, date); FAILED(hr)) {
        return hr;
    }
    if (!isDateInRange(date)) return DISP_E_OVERFLOW;
    out.vt = VT_DATE;
    out.date = date;
    return S_OK;
}

}  // namespace

std::optional<Scalar> scalarOf(const VARIANT& v) {
    Scalar s;
    auto integer = [&](Int128 value) {
        s.kind = Scalar::Integer;
        s.integer = value;
    };
    switch (v.vt) {
        case VT_EMPTY: break;
        case VT_I1: integer(v.cVal); break;
        case VT_I2: integer(v.iVal); break;
        case VT_I4: integer(v.lVal); break;
        case VT_INT: integer(v.intVal); break;
        case VT_I8: integer(v.llVal); break;
        case VT_UI1: integer(v.bVal); break;
        case VT_UI2: integer(v.uiVal); break;
        case VT_UI4: integer(v.ulVal); break;
        case VT_UINT: integer(v.uintVal); break;
        case VT_UI8: integer(v.ullVal); break;
        case VT_BOOL:
            s.kind = Scalar::Boolean;
            s.integer = v.boolVal ? -1 : 0;
            break;
        case VT_R4:
            s.kind = Scalar::Real;
            s.real = v.fltVal;
            s.single = true;
            break;
        case VT_R8:
            s.kind = Scalar::Real;
            s.real = v.dblVal;
            break;
        case VT_DATE:
            s.kind = Scalar::Date;
            s.real = v.date;
            break;
        case VT_CY:
            s.kind = Scalar::Currency;
            s.integer = v.cyVal.int64;
            break;
        case VT_BSTR:
            s.kind = Scalar::Text;
            s.text = std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            break;
        default: return std::nullopt;
    }
    return s;
}

HRESULT convertScalar(const Scalar& value, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (auto range = integerRange(vt)) return toInteger(value, vt, *range, out);
    switch (vt) {
        case VT_BOOL: return toBoolean(value, out);
        case VT_BSTR: return toText(value, flags, out);
        case VT_DATE: return toDate(value, out);
        case VT_R4:
        case VT_R8: {
            double real;
            if (HRESULT hr = toReal(value, real); FAILED(hr)) return hr;
            if (vt == VT_R4 && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
            out.vt = vt;
            if (vt == VT_R4)
                out.fltVal = static_cast<float>(real);
            else
                out.dblVal = real;
            return S_OK;
        }
        case VT_CY: {
            Int128 scaled;
            if (HRESULT hr = scaledValue(value, 4, scaled); FAILED(hr)) return hr;
            if (scaled < INT64_MIN || scaled > INT64_MAX) return DISP_E_OVERFLOW;
            out.vt = VT_CY;
            out.cyVal.int64 = static_cast<LONGLONG>(scaled);
            return S_OK;
        }
        default: return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace win::oleaut
