// CKdStringList: strings in a one-dimensional SAFEARRAY of BSTR (lower bound 0) with a read position.
// Results are S_OK or E_FAIL (E_FAIL whenever the list has no array); nothing is thrown.
#pragma once

#include "win/oleaut.h"

class CKdStringList {
public:
    CKdStringList();
    explicit CKdStringList(const WCHAR* const* texts);  // ended by a null pointer
    explicit CKdStringList(const VARIANT& source);
    CKdStringList(const CKdStringList& other);
    CKdStringList& operator=(const CKdStringList& other);
    ~CKdStringList();

    HRESULT Create();
    HRESULT Append(const WCHAR* text);
    HRESULT Append(const char* text);
    HRESULT Append(ULONG number);
    HRESULT Append(const VARIANT& source);  // VT_EMPTY appends nothing
    HRESULT CopyTo(VARIANT& target) const;
    // Frees *text, then the element at *position (advanced) or at the list's own read position.
    HRESULT ReadNext(BSTR* text, LONG* position = nullptr);
    LONG Count();  // also resets the read position
    HRESULT Put(const WCHAR* text, LONG index);
    HRESULT FindValue(const WCHAR* name, BSTR* value) const;
    HRESULT Blank(const WCHAR* text);

    const VARIANT& GetVariant() const { return m_list; }
    bool HasArray() const { return m_list.vt == (VT_ARRAY | VT_BSTR) && m_list.parray; }

private:
    void Destroy();
    LONG Size() const { return HasArray() ? static_cast<LONG>(m_list.parray->rgsabound[0].cElements) : 0; }

    VARIANT m_list;
    LONG m_position = 0;
};
