// CKdVariant: a VARIANT with typed construction, assignment, conversion and comparison. Failures are
// thrown as the HRESULT.
#pragma once

#include "KdString.h"
#include "win/oleaut.h"

class CKdTime;

class CKdVariant : public VARIANT {
public:
    CKdVariant() { VariantInit(this); }
    CKdVariant(const VARIANT& source);
    CKdVariant(const CKdVariant& source) : CKdVariant(static_cast<const VARIANT&>(source)) {}
    CKdVariant(const WCHAR* text);
    CKdVariant(SHORT value, VARTYPE type);
    CKdVariant(LONG value, VARTYPE type);
    explicit CKdVariant(bool value);
    ~CKdVariant() { VariantClear(this); }

    CKdVariant& operator=(const VARIANT& source);
    CKdVariant& operator=(const CKdVariant& source) { return *this = static_cast<const VARIANT&>(source); }
    CKdVariant& operator=(const WCHAR* text);
    CKdVariant& operator=(const CKdString& text);
    CKdVariant& operator=(LONG value);
    CKdVariant& operator=(IUnknown* object);
    CKdVariant& operator=(IDispatch* object);
    CKdVariant& operator=(BYTE value);
    CKdVariant& operator=(SHORT value);
    CKdVariant& operator=(bool value);
    CKdVariant& operator=(const CY& value);
    CKdVariant& operator=(float value);
    CKdVariant& operator=(double value);
    CKdVariant& operator=(const CKdTime& time);
    // VT_ARRAY|VT_UI1 holding exactly these bytes.
    void SetBytes(const void* data, ULONG size);

    // VariantChangeType from the source, or in place without one.
    void ChangeType(VARTYPE type, const VARIANT* source = nullptr);
    void Attach(VARIANT& other);
    void Detach(VARIANT& other);

    // Negative, zero or positive; a negative result means this value is the smaller.
    int Compare(const VARIANT& other) const;

private:
    void ClearTo(VARTYPE type);
};

// Negative, zero or positive, comparing SAFEARRAYs by shape (extents, not lower bounds) and elements.
int CompareSafeArrays(SAFEARRAY* a, SAFEARRAY* b);

// Routines on plain arrays of VARIANTs.
void ZeroVariants(VARIANT* variants, int count);
// The result of the routines below for an empty list: there is no last result.
inline constexpr HRESULT noVariants = -1;
HRESULT ClearVariants(VARIANT* variants, int count);  // the last VariantClear result
HRESULT CopyVariants(VARIANT* target, const VARIANT* source, int count);  // the last VariantCopyInd result; throws
