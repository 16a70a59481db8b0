/*
 * Keeps strings in a VARIANT holding a one-dimensional BSTR SAFEARRAY with lower bound 0, starting
 * as an empty array. Appends grow the array by one element with SafeArrayRedim and store copies. A
 * failure while filling a new list destroys the array, after which every method that needs it
 * returns E_FAIL. ReadNext advances either the caller's position or the list's own m_position,
 * which Count and assignment reset to 0.
 */
#include "KdStringList.h"

#include <string>
#include <utility>
#include <vector>

#include "win/text.h"

CKdStringList::CKdStringList() {
    VariantInit(&m_list);
    Create();
}

// The first failed append destroys the whole array rather than leaving a partial list.
CKdStringList::CKdStringList(const WCHAR* const* texts) : CKdStringList() {
    for (; texts && *texts; ++texts) {
        if (FAILED(Append(*texts))) {
            Destroy();
            return;
        }
    }
}

CKdStringList::CKdStringList(const VARIANT& source) : CKdStringList() {
    if (FAILED(Append(source))) Destroy();
}

// An arrayless source has vt VT_EMPTY, which appends nothing, so its copy is an empty list that
// does have an array.
CKdStringList::CKdStringList(const CKdStringList& other) : CKdStringList(other.m_list) {}

CKdStringList& CKdStringList::operator=(const CKdStringList& other) {
    if (&other == this) return *this;
    // The old array moves into copy and is freed when copy is destroyed. A failed copy leaves this
    // list without an array.
    CKdStringList copy(other);
    std::swap(m_list, copy.m_list);
    m_position = 0;
    return *this;
}

CKdStringList::~CKdStringList() { Destroy(); }

void CKdStringList::Destroy() {
    VariantClear(&m_list);
    // VariantClear frees the array, and VariantInit sets vt back to VT_EMPTY.
    VariantInit(&m_list);
    m_position = 0;
}

HRESULT CKdStringList::Create() {
    Destroy();
    // Zero elements, lower bound 0.
    SAFEARRAYBOUND bound{0, 0};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
    if (!array) return E_FAIL;
    m_list.vt = VT_ARRAY | VT_BSTR;
    m_list.parray = array;
    return S_OK;
}

HRESULT CKdStringList::Append(const WCHAR* text) {
    if (!HasArray()) return E_FAIL;
    // A null text is stored as "".
    BSTR copy = SysAllocString(text ? text : u"");
    if (!copy) return E_FAIL;
    LONG index = Size();
    // With 3 elements, the array is redimensioned to 4 and the text is stored at index 3.
    SAFEARRAYBOUND bound{static_cast<ULONG>(index) + 1, 0};
    HRESULT hr = SafeArrayRedim(m_list.parray, &bound);
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(m_list.parray, &index, copy);  // stores its own copy
    // The array keeps its own copy, so the temporary is freed on success and on failure alike.
    SysFreeString(copy);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT CKdStringList::Append(const char* text) {
    try {
        // Conversion failures are caught and returned as E_FAIL.
        return Append(win::toUtf16(win::view(text)).c_str());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CKdStringList::Append(ULONG number) {
    WCHAR digits[16];
    // 16 characters are enough for the 10 decimal digits of a 32-bit ULONG plus the terminator.
    return Append(_ultow(number, digits, 10));
}

HRESULT CKdStringList::Append(const VARIANT& source) {
    if (source.vt == VT_EMPTY) return S_OK;
    // Only a one-dimensional BSTR array with lower bound 0 is accepted.
    if (source.vt != (VT_ARRAY | VT_BSTR) || !source.parray || source.parray->cDims != 1) return E_FAIL;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(source.parray, 1, &lower)) || lower != 0) return E_FAIL;
    if (FAILED(SafeArrayGetUBound(source.parray, 1, &upper))) return E_FAIL;
    // The elements are read before appending, so a list can append its own array.
    std::vector<std::u16string> texts;
    try {
        auto* elements = static_cast<BSTR*>(source.parray->pvData);
        for (LONG i = 0; i <= upper; ++i) texts.emplace_back(win::view(elements[i]));
    } catch (...) {
        return E_FAIL;
    }
    // If an append fails, the strings appended before it stay in the list.
    for (const auto& text : texts)
        if (FAILED(Append(text.c_str()))) return E_FAIL;
    return S_OK;
}

HRESULT CKdStringList::CopyTo(VARIANT& target) const {
    if (!HasArray()) return E_FAIL;
    // A target without an array is cleared and given a new empty BSTR array. An array of another
    // type fails the next check.
    if (!(target.vt & VT_ARRAY) || !target.parray) {
        VariantClear(&target);
        SAFEARRAYBOUND bound{0, 0};
        target.parray = SafeArrayCreate(VT_BSTR, 1, &bound);
        if (!target.parray) return E_FAIL;
        target.vt = VT_ARRAY | VT_BSTR;
    }
    if (target.vt != (VT_ARRAY | VT_BSTR)) return E_FAIL;
    for (LONG i = 0; i < Size(); ++i) {
        BSTR element = static_cast<BSTR*>(m_list.parray->pvData)[i];
        LONG index = static_cast<LONG>(target.parray->rgsabound[0].cElements);
        // Keeps the target's lower bound. For a target with lower bound 1 and 2 elements, it grows
        // to 3 and the string goes to index 2 + 1 = 3.
        SAFEARRAYBOUND bound{static_cast<ULONG>(index) + 1, target.parray->rgsabound[0].lLbound};
        if (FAILED(SafeArrayRedim(target.parray, &bound))) return E_FAIL;
        index += bound.lLbound;
        if (FAILED(SafeArrayPutElement(target.parray, &index, element))) return E_FAIL;
    }
    return S_OK;
}

HRESULT CKdStringList::ReadNext(BSTR* text, LONG* position) {
    if (!text) return E_FAIL;
    // *text must be null or a BSTR the caller owns, because it is freed here; on failure it is
    // left null.
    SysFreeString(*text);
    *text = nullptr;
    LONG& at = position ? *position : m_position;
    if (!HasArray() || at < 0 || at >= Size()) return E_FAIL;
    // SafeArrayGetElement hands back a new BSTR copy that the caller frees.
    if (FAILED(SafeArrayGetElement(m_list.parray, &at, text))) return E_FAIL;
    ++at;
    return S_OK;
}

LONG CKdStringList::Count() {
    m_position = 0;
    return Size();
}

HRESULT CKdStringList::Put(const WCHAR* text, LONG index) {
    // The index must already exist; Put never grows the list.
    if (!HasArray() || index < 0 || index >= Size()) return E_FAIL;
    BSTR copy = SysAllocString(text ? text : u"");
    if (!copy) return E_FAIL;
    HRESULT hr = SafeArrayPutElement(m_list.parray, &index, copy);
    SysFreeString(copy);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT CKdStringList::FindValue(const WCHAR* name, BSTR* value) const {
    if (!HasArray() || !value) return E_FAIL;
    auto* elements = static_cast<BSTR*>(m_list.parray->pvData);
    // Elements are read as name/value pairs at even/odd indexes, and a trailing unpaired element
    // is ignored. In ["a","1","b","2"], "b" gives "2".
    for (LONG i = 0; i + 1 < Size(); i += 2) {
        if (win::view(elements[i]) == win::view(name)) {
            *value = SysAllocString(elements[i + 1] ? elements[i + 1] : u"");
            return *value ? S_OK : E_FAIL;
        }
    }
    return E_FAIL;
}

HRESULT CKdStringList::Blank(const WCHAR* text) {
    if (!HasArray()) return E_FAIL;
    for (LONG i = 0; i < Size(); ++i) {
        BSTR element = static_cast<BSTR*>(m_list.parray->pvData)[i];
        // Every element equal to text becomes "", and the element count stays the same.
        if (win::view(element) == win::view(text) && FAILED(Put(u"", i))) return E_FAIL;
    }
    return S_OK;
}
