// The Var*From* calls: one scalar conversion each, with the layer's fixed en-US conventions.
#include "conversion.h"
#include "win/text.h"

namespace {

using win::oleaut::Scalar;

HRESULT convertToVariant(const Scalar& value, ULONG flags, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    return win::oleaut::convertScalar(value, static_cast<USHORT>(flags), vt, out);
}

HRESULT toText(const Scalar& value, ULONG flags, BSTR* out) {
    if (!out) return E_INVALIDARG;
    VARIANT result;
    HRESULT hr = convertToVariant(value, flags, VT_BSTR, result);
    if (SUCCEEDED(hr)) *out = result.bstrVal;
    return hr;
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
    if (!out) return E_INVALIDARG;
    VARIANT result;
    HRESULT hr = convertToVariant(text(value), flags, VT_I4, result);
    if (SUCCEEDED(hr)) *out = result.lVal;
    return hr;
}

HRESULT VarUI4FromStr(LPCOLESTR value, LCID, ULONG flags, ULONG* out) {
    if (!out) return E_INVALIDARG;
    VARIANT result;
    HRESULT hr = convertToVariant(text(value), flags, VT_UI4, result);
    if (SUCCEEDED(hr)) *out = result.ulVal;
    return hr;
}

HRESULT VarCyFromStr(LPCOLESTR value, LCID, ULONG flags, CY* out) {
    if (!out) return E_INVALIDARG;
    VARIANT result;
    HRESULT hr = convertToVariant(text(value), flags, VT_CY, result);
    if (SUCCEEDED(hr)) *out = result.cyVal;
    return hr;
}
