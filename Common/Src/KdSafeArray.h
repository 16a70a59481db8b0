// CKdSafeArray: a VARIANT holding a SAFEARRAY of any element type, with checked forms of the SAFEARRAY
// calls. Failures are thrown as the HRESULT.
#pragma once

#include <initializer_list>

#include "win/oleaut.h"

// Being a VARIANT, it can be passed wherever a VARIANT is taken. It owns what it holds and clears
// it when destroyed.
class CKdSafeArray : public VARIANT {
public:
    CKdSafeArray() { VariantInit(this); }
    CKdSafeArray(SAFEARRAY* array, VARTYPE elementType);  // a copy of the array
    explicit CKdSafeArray(const VARIANT& source);
    // Copies by VariantCopyInd, so the array is duplicated rather than shared.
    CKdSafeArray(const CKdSafeArray& source) : CKdSafeArray(static_cast<const VARIANT&>(source)) {}
    ~CKdSafeArray() { VariantClear(this); }

    CKdSafeArray& operator=(const VARIANT& source);
    // Forwards to the VARIANT overload, which skips self-assignment.
    CKdSafeArray& operator=(const CKdSafeArray& source) { return *this = static_cast<const VARIANT&>(source); }
    void Detach(VARIANT& target);

    bool operator==(SAFEARRAY* array) const;
    bool operator==(const CKdSafeArray& other) const;

    // Bounds with dimension 1 first.
    void Create(VARTYPE elementType, UINT dims, SAFEARRAYBOUND* bounds);
    void Create(VARTYPE elementType, std::initializer_list<ULONG> counts);
    // data, when given, must hold count elements of the element type's size.
    void CreateOneDim(VARTYPE elementType, ULONG count, const void* data = nullptr, LONG lowerBound = 0);
    void ResizeOneDim(ULONG count);

    void AccessData(void** data);
    void UnaccessData();
    void AllocData();
    void AllocDescriptor(UINT dims);
    void Copy(SAFEARRAY** out) const;
    LONG GetLBound(UINT dim = 1) const;
    LONG GetUBound(UINT dim = 1) const;
    void GetElement(LONG* indices, void* value) const;
    void PtrOfIndex(LONG* indices, void** element);
    void PutElement(LONG* indices, void* value);
    void Redim(SAFEARRAYBOUND* bound);
    void Lock();
    void Unlock();
    void Destroy();
    void DestroyData();
    void DestroyDescriptor();

    // Null for any VARIANT without the VT_ARRAY flag, such as one copied from a VT_I4.
    SAFEARRAY* GetArray() const { return (vt & VT_ARRAY) ? parray : nullptr; }

private:
    // Like GetArray, but throws E_INVALIDARG instead of returning null.
    SAFEARRAY* Held() const;
};
