// VARIANT lifetime: initialisation, clearing and copying with ownership of strings, interfaces and arrays.
#include <cstring>

#include "variant_types.h"

using win::oleaut::isValidVariantType;

void VariantInit(VARIANTARG* v) {
    if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
    if (!v) return E_INVALIDARG;
    if (!isValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    v->vt = VT_EMPTY;
    return S_OK;
}

namespace {

// Copies the value of a VARIANT that holds no reference into an empty destination.
HRESULT copyValue(VARIANT* dest, const VARIANT* source) {
    VARIANT copy;
    std::memcpy(&copy, source, sizeof copy);
    if (source->vt & VT_BYREF) {
        // A reference is copied as a reference.
    } else if (source->vt & VT_ARRAY) {
        if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
        source->punkVal->AddRef();
    }
    std::memcpy(dest, &copy, sizeof copy);
    return S_OK;
}

// The value a reference points to, as a new VARIANT that owns its copy.
HRESULT copyReferenced(VARIANT* out, const VARIANT* source) {
    VARTYPE vt = source->vt & ~VT_BYREF;
    if (vt == VT_VARIANT) {
        const VARIANT* inner = source->pvarVal;
        if (!inner || (inner->vt & VT_BYREF)) return E_INVALIDARG;
        return copyValue(out, inner);
    }
    VARIANT value{};
    value.vt = vt;
    if (vt & VT_ARRAY) {
        value.parray = *source->pparray;
    } else if (vt == VT_DECIMAL) {
        std::memcpy(&value.decVal, source->pdecVal, sizeof(DECIMAL));
        value.vt = VT_DECIMAL;
    } else {
        std::memcpy(&value.llVal, source->byref, win::oleaut::elementSize(vt));
    }
    return copyValue(out, &value);
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
    if (!dest || !source) return E_INVALIDARG;
    if (!isValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
    if (dest == source) return S_OK;
    if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
    return copyValue(dest, source);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* source) {
    if (!dest || !source) return E_INVALIDARG;
    if (!isValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
    if (!(source->vt & VT_BYREF)) return VariantCopy(dest, source);
    VARIANT value;
    if (HRESULT hr = copyReferenced(&value, source); FAILED(hr)) return hr;
    if (dest != source) {
        if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
            VariantClear(&value);
            return hr;
        }
    }
    std::memcpy(dest, &value, sizeof value);
    return S_OK;
}
