// VariantChangeType(Ex): the VARIANT-level rules (references, arrays, interfaces) over the scalar
// conversions. Every locale converts with the layer's fixed en-US conventions.
#include <cstring>

#include "conversion.h"
#include "variant_types.h"

namespace {

using win::oleaut::convertScalar;
using win::oleaut::scalarOf;

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

HRESULT bytesToText(SAFEARRAY* array, VARIANT& out) {
    void* data;
    if (!array || array->cDims != 1) return DISP_E_TYPEMISMATCH;
    if (HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) return hr;
    BSTR text = SysAllocStringByteLen(static_cast<LPCSTR>(data), array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
    if (!text) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = text;
    return S_OK;
}

HRESULT textToBytes(BSTR text, VARIANT& out) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, SysStringByteLen(text));
    if (!array) return E_OUTOFMEMORY;
    if (text) std::memcpy(array->pvData, text, SysStringByteLen(text));
    out.vt = kByteArray;
    out.parray = array;
    return S_OK;
}

HRESULT queryInterface(IUnknown* object, REFIID riid, VARTYPE vt, VARIANT& out) {
    IUnknown* result = nullptr;
    if (object) {
        if (HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&result)); FAILED(hr)) return hr;
    }
    out.vt = vt;
    out.punkVal = result;
    return S_OK;
}

HRESULT convert(const VARIANT& from, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out);

// An object converts through its value property unless VARIANT_NOVALUEPROP says otherwise.
HRESULT convertValueProperty(IDispatch* object, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
    DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &noArguments, &value, nullptr,
                                nullptr);
    if (SUCCEEDED(hr)) hr = convert(value, lcid, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&value);
    return hr;
}

HRESULT convert(const VARIANT& from, LCID lcid, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (from.vt == vt) return VariantCopy(&out, &from);
    if (vt == VT_EMPTY) return S_OK;
    if (from.vt == kByteArray && vt == VT_BSTR) return bytesToText(from.parray, out);
    if (from.vt == VT_BSTR && vt == kByteArray) return textToBytes(from.bstrVal, out);
    if ((from.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    if (vt == VT_NULL) {
        if (from.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    if (from.vt == VT_DISPATCH) {
        if (vt == VT_UNKNOWN) return queryInterface(from.pdispVal, IID_IUnknown, VT_UNKNOWN, out);
        return convertValueProperty(from.pdispVal, lcid, flags, vt, out);
    }
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (from.vt == VT_EMPTY) return queryInterface(nullptr, IID_NULL, vt, out);
        if (from.vt == VT_UNKNOWN && vt == VT_DISPATCH)
            return queryInterface(from.punkVal, IID_IDispatch, VT_DISPATCH, out);
        return DISP_E_TYPEMISMATCH;
    }
    auto scalar = scalarOf(from);
    if (!scalar) return DISP_E_TYPEMISMATCH;
    return convertScalar(*scalar, flags, vt, out);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt) {
    if (!dest || !source) return E_INVALIDARG;
    if (!win::oleaut::isValidVariantType(source->vt) || !win::oleaut::isValidVariantType(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;

    VARIANT referenced;
    VariantInit(&referenced);
    const VARIANT* from = source;
    if (source->vt & VT_BYREF) {
        if (HRESULT hr = VariantCopyInd(&referenced, source); FAILED(hr)) return hr;
        from = &referenced;
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = convert(*from, lcid, flags, vt, result);
    VariantClear(&referenced);
    if (SUCCEEDED(hr)) hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    std::memcpy(dest, &result, sizeof result);
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dest, source, LOCALE_USER_DEFAULT, flags, vt);
}
