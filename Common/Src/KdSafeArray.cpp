/*
 * Wraps SAFEARRAY calls on a VARIANT subclass. Each creation stores the array in parray with vt
 * set to VT_ARRAY plus the element type. Each checked call reaches the array through Held, which
 * throws E_INVALIDARG when no array is held, and check throws any failing HRESULT. Copies go
 * through VariantCopyInd and duplicate the array, while Detach hands the content to another
 * VARIANT and empties this one.
 */
#include "KdSafeArray.h"

#include <cstring>
#include <vector>

#include "KdVariant.h"

namespace {

void check(HRESULT hr) {
    if (FAILED(hr)) throw hr;
}

}  // namespace

CKdSafeArray::CKdSafeArray(SAFEARRAY* array, VARTYPE elementType) {
    VariantInit(this);
    SAFEARRAY* copy = nullptr;
    // The element type is taken as given, not read from the array. A failed copy throws with the
    // VARIANT still empty.
    check(SafeArrayCopy(array, &copy));
    vt = VT_ARRAY | elementType;
    parray = copy;
}

CKdSafeArray::CKdSafeArray(const VARIANT& source) {
    VariantInit(this);
    // VariantCopyInd follows a by-reference source, so the copy holds the value itself.
    check(VariantCopyInd(this, &source));
}

CKdSafeArray& CKdSafeArray::operator=(const VARIANT& source) {
    // VariantCopyInd frees this VARIANT's content first, so copying onto itself would lose the
    // source.
    if (&source != this) check(VariantCopyInd(this, &source));
    return *this;
}

void CKdSafeArray::Detach(VARIANT& target) {
    // A bitwise move: target's earlier content is overwritten without being freed. This one is
    // left empty, so its destructor frees nothing.
    std::memcpy(&target, static_cast<VARIANT*>(this), sizeof(VARIANT));
    VariantInit(this);
}

bool CKdSafeArray::operator==(SAFEARRAY* array) const { return CompareSafeArrays(GetArray(), array) == 0; }

bool CKdSafeArray::operator==(const CKdSafeArray& other) const {
    // Unlike the SAFEARRAY overload, this one also needs an equal vt.
    return vt == other.vt && CompareSafeArrays(GetArray(), other.GetArray()) == 0;
}

SAFEARRAY* CKdSafeArray::Held() const {
    SAFEARRAY* array = GetArray();
    if (!array) throw E_INVALIDARG;
    return array;
}

void CKdSafeArray::Create(VARTYPE elementType, UINT dims, SAFEARRAYBOUND* bounds) {
    check(VariantClear(this));
    SAFEARRAY* array = SafeArrayCreate(elementType, dims, bounds);
    // The VARIANT was already cleared above, so it is left empty when creation fails.
    if (!array) throw E_OUTOFMEMORY;
    vt = VT_ARRAY | elementType;
    parray = array;
}

void CKdSafeArray::Create(VARTYPE elementType, std::initializer_list<ULONG> counts) {
    std::vector<SAFEARRAYBOUND> bounds;
    // Each count gets lower bound 0: {3, 4} gives bounds {3, 0} and {4, 0}.
    for (ULONG count : counts) bounds.push_back({count, 0});
    Create(elementType, static_cast<UINT>(bounds.size()), bounds.data());
}

void CKdSafeArray::CreateOneDim(VARTYPE elementType, ULONG count, const void* data, LONG lowerBound) {
    SAFEARRAYBOUND bound{count, lowerBound};
    Create(elementType, 1, &bound);
    if (!data || !count) return;
    void* target = nullptr;
    AccessData(&target);
    // Copies count * cbElements bytes, so 5 VT_I4 elements take 20 bytes. With no data, the
    // elements stay as SafeArrayCreate made them.
    std::memcpy(target, data, static_cast<size_t>(count) * parray->cbElements);
    UnaccessData();
}

void CKdSafeArray::ResizeOneDim(ULONG count) {
    SAFEARRAYBOUND bound{count, 0};
    Redim(&bound);
}

void CKdSafeArray::AccessData(void** data) { check(SafeArrayAccessData(Held(), data)); }
void CKdSafeArray::UnaccessData() { check(SafeArrayUnaccessData(Held())); }
void CKdSafeArray::AllocData() { check(SafeArrayAllocData(Held())); }
void CKdSafeArray::Copy(SAFEARRAY** out) const { check(SafeArrayCopy(Held(), out)); }
void CKdSafeArray::GetElement(LONG* indices, void* value) const { check(SafeArrayGetElement(Held(), indices, value)); }
void CKdSafeArray::PtrOfIndex(LONG* indices, void** element) { check(SafeArrayPtrOfIndex(Held(), indices, element)); }
void CKdSafeArray::PutElement(LONG* indices, void* value) { check(SafeArrayPutElement(Held(), indices, value)); }
void CKdSafeArray::Redim(SAFEARRAYBOUND* bound) { check(SafeArrayRedim(Held(), bound)); }
void CKdSafeArray::Lock() { check(SafeArrayLock(Held())); }
void CKdSafeArray::Unlock() { check(SafeArrayUnlock(Held())); }
void CKdSafeArray::DestroyData() { check(SafeArrayDestroyData(Held())); }

LONG CKdSafeArray::GetLBound(UINT dim) const {
    LONG bound = 0;
    check(SafeArrayGetLBound(Held(), dim, &bound));
    return bound;
}

LONG CKdSafeArray::GetUBound(UINT dim) const {
    LONG bound = 0;
    check(SafeArrayGetUBound(Held(), dim, &bound));
    return bound;
}

void CKdSafeArray::AllocDescriptor(UINT dims) {
    SAFEARRAY* array = nullptr;
    check(SafeArrayAllocDescriptor(dims, &array));
    check(VariantClear(this));
    // The descriptor is allocated before the old content is cleared, so a failed allocation keeps
    // that content. vt carries no element type, and the data still needs AllocData.
    vt = VT_ARRAY;
    parray = array;
}

void CKdSafeArray::Destroy() {
    check(SafeArrayDestroy(Held()));
    // VariantInit drops the freed pointer so the destructor's VariantClear does not free it again.
    VariantInit(this);
}

void CKdSafeArray::DestroyDescriptor() {
    check(SafeArrayDestroyDescriptor(Held()));
    VariantInit(this);
}
