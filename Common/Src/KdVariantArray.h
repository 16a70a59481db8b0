// CKdVariantArray<T>: a one-dimensional SAFEARRAY of BSTR or IUnknown* inside a VARIANT, with checked
// element access while its data is locked. Misuse is thrown as E_INVALIDARG.
#pragma once

#include "win/oleaut.h"

template <class T>
struct KdArrayElementType;
template <>
struct KdArrayElementType<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
};
template <>
struct KdArrayElementType<IUnknown*> {
    static constexpr VARTYPE vt = VT_UNKNOWN;
};

template <class T>
class CKdVariantArray {
public:
    static constexpr VARTYPE arrayType = VT_ARRAY | KdArrayElementType<T>::vt;

    // Without attach (or without a source) the object owns a new VARIANT holding `count` elements, then
    // a copy of the source. With attach it uses the caller's VARIANT, giving it a new array when `create`.
    explicit CKdVariantArray(ULONG count = 0, VARIANT* source = nullptr, bool attach = false, bool create = false);
    virtual ~CKdVariantArray();
    CKdVariantArray(const CKdVariantArray&) = delete;
    CKdVariantArray& operator=(const CKdVariantArray&) = delete;

    // Lets go of the contents and hands out the embedded VARIANT for an [out] parameter.
    VARIANT* GetAddress();
    // The element's address; the data is locked on first access until Clear.
    T* ElementAt(LONG index);
    bool IsEmpty() const;
    ULONG GetCount() const { return IsEmpty() ? 0 : m_variant->parray->rgsabound[0].cElements; }
    void Clear();

private:
    void ReplaceArray(VARIANT& target, ULONG count);
    void Lock();

    bool m_attached = false;
    VARIANT* m_variant = nullptr;
    T* m_data = nullptr;
    VARIANT m_embedded{};
};

extern template class CKdVariantArray<BSTR>;
extern template class CKdVariantArray<IUnknown*>;
