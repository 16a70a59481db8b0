#include "KdVariant.h"

#include <cstring>

#include "KdTime.h"

namespace {

void check(HRESULT hr) {
    if (FAILED(hr)) throw hr;
}

BSTR copyText(const WCHAR* text) {
    if (!text) return nullptr;
    BSTR copy = SysAllocString(text);
    if (!copy) throw E_OUTOFMEMORY;
    return copy;
}

VARIANT_BOOL toBool(LONG value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

CKdVariant::CKdVariant(const VARIANT& source) {
    VariantInit(this);
    check(VariantCopyInd(this, &source));
}

CKdVariant::CKdVariant(const WCHAR* text) {
    VariantInit(this);
    bstrVal = copyText(text);
    vt = VT_BSTR;
}

CKdVariant::CKdVariant(SHORT value, VARTYPE type) {
    VariantInit(this);
    if (type == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = toBool(value);
    } else {
        vt = VT_I2;
        iVal = value;
    }
}

CKdVariant::CKdVariant(LONG value, VARTYPE type) {
    VariantInit(this);
    if (type == VT_ERROR) {
        vt = VT_ERROR;
        scode = value;
    } else if (type == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = toBool(value);
    } else {
        vt = VT_I4;
        lVal = value;
    }
}

CKdVariant::CKdVariant(bool value) {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = toBool(value);
}

void CKdVariant::ClearTo(VARTYPE type) {
    VariantClear(this);
    VariantInit(this);
    vt = type;
}

CKdVariant& CKdVariant::operator=(const VARIANT& source) {
    if (&source != this) check(VariantCopyInd(this, &source));
    return *this;
}

CKdVariant& CKdVariant::operator=(const WCHAR* text) {
    BSTR copy = copyText(text);
    ClearTo(VT_BSTR);
    bstrVal = copy;
    return *this;
}

CKdVariant& CKdVariant::operator=(const CKdString& text) {
    BSTR copy = copyText(text.c_str());  // a null string gives an allocated ""
    ClearTo(VT_BSTR);
    bstrVal = copy;
    return *this;
}

CKdVariant& CKdVariant::operator=(LONG value) {
    if (vt == VT_I4 || vt == VT_ERROR) {
        lVal = value;
    } else if (vt == VT_BOOL) {
        boolVal = toBool(value);
    } else {
        ClearTo(VT_I4);
        lVal = value;
    }
    return *this;
}

CKdVariant& CKdVariant::operator=(IUnknown* object) {
    if (object) object->AddRef();
    ClearTo(VT_UNKNOWN);
    punkVal = object;
    return *this;
}

CKdVariant& CKdVariant::operator=(IDispatch* object) {
    if (object) object->AddRef();
    ClearTo(VT_DISPATCH);
    pdispVal = object;
    return *this;
}

CKdVariant& CKdVariant::operator=(BYTE value) {
    ClearTo(VT_UI1);
    bVal = value;
    return *this;
}

CKdVariant& CKdVariant::operator=(SHORT value) {
    if (vt == VT_BOOL) {
        boolVal = toBool(value);
    } else {
        ClearTo(VT_I2);
        iVal = value;
    }
    return *this;
}

CKdVariant& CKdVariant::operator=(bool value) {
    ClearTo(VT_BOOL);
    boolVal = toBool(value);
    return *this;
}

CKdVariant& CKdVariant::operator=(const CY& value) {
    if (vt != VT_CY) ClearTo(VT_CY);
    cyVal = value;
    return *this;
}

CKdVariant& CKdVariant::operator=(float value) {
    if (vt != VT_R4) ClearTo(VT_R4);
    fltVal = value;
    return *this;
}

CKdVariant& CKdVariant::operator=(double value) {
    if (vt != VT_R8) ClearTo(VT_R8);
    dblVal = value;
    return *this;
}

CKdVariant& CKdVariant::operator=(const CKdTime& time) {
    DATE value = time.ToDate();
    ClearTo(VT_DATE);
    date = value;
    return *this;
}

void CKdVariant::SetBytes(const void* data, ULONG size) {
    if (vt == (VT_ARRAY | VT_UI1) && parray && parray->cDims == 1) {
        SAFEARRAYBOUND bound{size, parray->rgsabound[0].lLbound};
        check(SafeArrayRedim(parray, &bound));
    } else {
        SAFEARRAYBOUND bound{size, 0};
        SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
        if (!array) throw E_OUTOFMEMORY;
        ClearTo(VT_ARRAY | VT_UI1);
        parray = array;
    }
    void* target = nullptr;
    check(SafeArrayAccessData(parray, &target));
    if (size) std::memcpy(target, data, size);
    check(SafeArrayUnaccessData(parray));
}

void CKdVariant::ChangeType(VARTYPE type, const VARIANT* source) {
    if ((!source || source == this) && vt == type) return;
    check(VariantChangeType(this, source ? source : this, 0, type));
}

void CKdVariant::Attach(VARIANT& other) {
    if (&other == this) return;
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), &other, sizeof(VARIANT));
    VariantInit(&other);
}

void CKdVariant::Detach(VARIANT& other) {
    if (&other == this) return;
    std::memcpy(&other, static_cast<VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
}

void ZeroVariants(VARIANT* variants, int count) {
    for (int i = 0; i < count; ++i) VariantInit(&variants[i]);
}

HRESULT ClearVariants(VARIANT* variants, int count) {
    HRESULT last = noVariants;
    for (int i = 0; i < count; ++i) last = VariantClear(&variants[i]);
    return last;
}

HRESULT CopyVariants(VARIANT* target, const VARIANT* source, int count) {
    HRESULT last = noVariants;
    for (int i = 0; i < count; ++i) check(last = VariantCopyInd(&target[i], &source[i]));
    return last;
}
