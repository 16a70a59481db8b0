// Three-way comparison of VARIANTs and SAFEARRAYs: full values, never a difference that can overflow
// or cut a pointer.
#include <cstdint>
#include <cstring>

#include "KdTime.h"
#include "KdVariant.h"
#include "win/text.h"

namespace {

template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareText(BSTR a, BSTR b) {
    int result = _wcsicmp(a ? a : u"", b ? b : u"");  // a null BSTR is the empty string
    return threeWay(result, 0);
}

// A DATE as seconds when CKdTime can hold it; dates outside its range compare as DATE values.
bool toSeconds(DATE value, LONG& seconds) {
    try {
        CKdTime time(value);
        seconds = time.GetTime();
        return seconds >= 0;
    } catch (HRESULT) {
        return false;
    }
}

int compareDates(DATE a, DATE b) {
    LONG secondsA = 0, secondsB = 0;
    if (toSeconds(a, secondsA) && toSeconds(b, secondsB)) return threeWay(secondsA, secondsB);
    return threeWay(a, b);
}

void check(HRESULT hr) {
    if (FAILED(hr)) throw hr;
}

// Holds an array's lock while its elements are read.
class ArrayLock {
public:
    explicit ArrayLock(SAFEARRAY* array) : array_(array) { check(SafeArrayLock(array)); }
    ~ArrayLock() { SafeArrayUnlock(array_); }
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;

private:
    SAFEARRAY* array_;
};

}  // namespace

int CompareSafeArrays(SAFEARRAY* a, SAFEARRAY* b) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;  // null equals only null
    if (a->cDims != b->cDims) return threeWay(a->cDims, b->cDims);
    if (a->cbElements != b->cbElements) return threeWay(a->cbElements, b->cbElements);
    uint64_t count = 1;
    for (USHORT d = 0; d < a->cDims; ++d) {
        if (a->rgsabound[d].cElements != b->rgsabound[d].cElements)
            return threeWay(a->rgsabound[d].cElements, b->rgsabound[d].cElements);
        count *= a->rgsabound[d].cElements;
    }
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(a, &type))) type = VT_EMPTY;
    ArrayLock lockA(a), lockB(b);
    if (type == VT_BSTR) {
        auto* x = static_cast<BSTR*>(a->pvData);
        auto* y = static_cast<BSTR*>(b->pvData);
        for (uint64_t i = 0; i < count; ++i)
            if (int c = compareText(x[i], y[i])) return c;
        return 0;
    }
    if (type == VT_VARIANT) {
        auto* x = static_cast<VARIANT*>(a->pvData);
        auto* y = static_cast<VARIANT*>(b->pvData);
        for (uint64_t i = 0; i < count; ++i)
            if (int c = static_cast<const CKdVariant&>(x[i]).Compare(y[i])) return c;
        return 0;
    }
    size_t bytes = static_cast<size_t>(count) * a->cbElements;
    return bytes ? threeWay(std::memcmp(a->pvData, b->pvData, bytes), 0) : 0;
}

int CKdVariant::Compare(const VARIANT& other) const {
    if (&other == this) return 0;
    if (vt == VT_ERROR) return other.vt == VT_ERROR ? 0 : -1;
    if (other.vt == VT_ERROR) return 1;
    if (vt != other.vt) return threeWay(int(vt), int(other.vt));
    if (vt & VT_ARRAY) return CompareSafeArrays(parray, other.parray);
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_I2:
        return threeWay(iVal, other.iVal);
    case VT_BOOL:
        return threeWay(boolVal, other.boolVal);
    case VT_I4:
        return threeWay(lVal, other.lVal);
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return threeWay(reinterpret_cast<uintptr_t>(punkVal), reinterpret_cast<uintptr_t>(other.punkVal));
    case VT_R4:
        return threeWay(fltVal, other.fltVal);
    case VT_R8:
        return threeWay(dblVal, other.dblVal);
    case VT_CY:
        return threeWay(cyVal.int64, other.cyVal.int64);
    case VT_DATE:
        return compareDates(date, other.date);
    case VT_BSTR:
        return compareText(bstrVal, other.bstrVal);
    case VT_UI1:
        return threeWay(bVal, other.bVal);
    default:
        return -1;
    }
}
