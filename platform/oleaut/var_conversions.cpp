// The Var*From* calls: one scalar conversion each, with the layer's fixed en-US conventions.
#include "conversion.h"
#include "win/text.h"

namespace {

using win::oleaut::Scalar;

// The value converted to vt; take reads the result from the VARIANT into *out.
template <class T, class Take>
HRESULT convertTo(const Scalar& value, ULONG flags, VARTYPE vt, T* out, Take take) {
    if (!out) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = win::oleaut::convertScalar(value, static_cast<USHORT>(flags), vt, result);
    if (SUCCEEDED(hr)) *out = take(result);
    return hr;
}

HRESULT toText(const Scalar& value, ULONG flags, BSTR* out) {
    return convertTo(value, flags, VT_BSTR, out, [](const VARIANT& v) { return v.bstrVal; });
}

Scalar integer(LONGLONG value) {
    Scalar s;
    s.kind = Scalar::Integer;
    s.integer = value;
    return s;
}

Scalar text(LPCOLESTR value) {
    Scalar s;
    s.kind = Scalar::Text;
    s.text = win::view(value);
    return s;
}

}  // namespace

HRESULT VarBstrFromI2(SHORT value, LCID, ULONG flags, BSTR* out) { return toText(integer(value), flags, out); }

HRESULT VarBstrFromI4(LONG value, LCID, ULONG flags, BSTR* out) { return toText(integer(value), flags, out); }

HRESULT VarBstrFromCy(CY value, LCID, ULONG flags, BSTR* out) {
    Scalar s;
    s.kind = Scalar::Currency;
    s.integer = value.int64;
    return toText(s, flags, out);
}

HRESULT VarBstrFromDate(DATE value, LCID, ULONG flags, BSTR* out) {
    Scalar s;
    s.kind = Scalar::Date;
    s.real = value;
    return toText(s, flags, out);
}

HRESULT VarI4FromStr(LPCOLESTR value, LCID, ULONG flags, LONG* out) {
    return convertTo(text(value), flags, VT_I4, out, [](const VARIANT& v) { return v.lVal; });
}

HRESULT VarUI4FromStr(LPCOLESTR value, LCID, ULONG flags, ULONG* out) {
    return convertTo(text(value), flags, VT_UI4, out, [](const VARIANT& v) { return v.ulVal; });
}

HRESULT VarCyFromStr(LPCOLESTR value, LCID, ULONG flags, CY* out) {
    return convertTo(text(value), flags, VT_CY, out, [](const VARIANT& v) { return v.cyVal; });
}
