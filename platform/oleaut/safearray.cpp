// SAFEARRAY: descriptors, data, locking, bounds and element access with Windows' element ownership.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "variant_types.h"

namespace {

// The descriptor block keeps 16 bytes in front of the SAFEARRAY; the VARTYPE sits in the last 4.
constexpr size_t kPrefix = 16;
// Arrays with any of these flags do not own their data buffer. SafeArrayDestroyData still releases
// their elements but keeps the buffer, and SafeArrayRedim refuses to resize them.
constexpr USHORT kUnfreedData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
// The lock count is capped here, so SafeArrayLock fails with E_UNEXPECTED once 65535 locks are
// held.
constexpr ULONG kMaxLocks = 0xFFFF;

// The VARTYPE sits in the DWORD just before the descriptor, which is the last four bytes of the
// kPrefix block. It is read only when FADF_HAVEVARTYPE is set.
DWORD* vartypeSlot(SAFEARRAY* array) { return reinterpret_cast<DWORD*>(array) - 1; }

enum class ElementKind { Plain, String, Interface, Variant };

// The flags are tested in a fixed order: BSTR first, then either interface flag, then VARIANT. An
// array with several flags is handled as the first match.
ElementKind kindOf(const SAFEARRAY* array) {
    if (array->fFeatures & FADF_BSTR) return ElementKind::String;
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) return ElementKind::Interface;
    if (array->fFeatures & FADF_VARIANT) return ElementKind::Variant;
    return ElementKind::Plain;
}

// Only element types that own something get a feature flag. Every other type is copied and
// released as plain bytes.
USHORT featuresOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR: return FADF_BSTR;
        case VT_UNKNOWN: return FADF_UNKNOWN;
        case VT_DISPATCH: return FADF_DISPATCH;
        case VT_VARIANT: return FADF_VARIANT;
        default: return 0;
    }
}

// The number of elements, or nullopt-like SIZE_MAX when the size would not fit.
size_t elementCount(const SAFEARRAY* array) {
    // The count starts at 1 and is multiplied by each dimension's count. Any zero-length dimension
    // makes the total 0. For example, counts 3 and 4 give 12.
    size_t count = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        if (__builtin_mul_overflow(count, size_t{array->rgsabound[d].cElements}, &count))
            return std::numeric_limits<size_t>::max();
    }
    return count;
}

// No bounds check is made here; callers pass offsets already checked by offsetOf or by
// elementCount.
BYTE* elementAt(const SAFEARRAY* array, size_t index) {
    return static_cast<BYTE*>(array->pvData) + index * array->cbElements;
}

void releaseElements(SAFEARRAY* array, size_t first, size_t count) {
    // A descriptor with no data has nothing to release, and the memset below would otherwise write
    // through a null pointer.
    if (!array->pvData) return;
    ElementKind kind = kindOf(array);
    for (size_t i = first; i < first + count; ++i) {
        BYTE* element = elementAt(array, i);
        switch (kind) {
            case ElementKind::String: SysFreeString(*reinterpret_cast<BSTR*>(element)); break;
            case ElementKind::Interface:
                if (auto* object = *reinterpret_cast<IUnknown**>(element)) object->Release();
                break;
            case ElementKind::Variant: VariantClear(reinterpret_cast<VARIANT*>(element)); break;
            case ElementKind::Plain: break;
        }
    }
    // The released range is zeroed so the freed strings and pointers cannot be released again by a
    // later destroy or redim.
    std::memset(elementAt(array, first), 0, count * array->cbElements);
}

// Copies one element's value into uninitialised storage, duplicating what it owns.
HRESULT copyElement(ElementKind kind, const void* source, void* target, ULONG size) {
    switch (kind) {
        case ElementKind::String: {
            BSTR text = *static_cast<const BSTR*>(source);
            // A null BSTR copies as null and is not an allocation failure. The copy keeps embedded
            // nulls because it uses the stored length.
            BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
            if (text && !copy) return E_OUTOFMEMORY;
            *static_cast<BSTR*>(target) = copy;
            return S_OK;
        }
        case ElementKind::Interface: {
            IUnknown* object = *static_cast<IUnknown* const*>(source);
            if (object) object->AddRef();
            *static_cast<IUnknown**>(target) = object;
            return S_OK;
        }
        case ElementKind::Variant:
            // The target is initialised first because VariantCopy clears its destination before
            // copying, and the target storage here is uninitialised.
            VariantInit(static_cast<VARIANT*>(target));
            return VariantCopy(static_cast<VARIANT*>(target), static_cast<const VARIANT*>(source));
        case ElementKind::Plain:
            std::memcpy(target, source, size);
            return S_OK;
    }
    return E_UNEXPECTED;
}

HRESULT copyElements(const SAFEARRAY* source, SAFEARRAY* target) {
    ElementKind kind = kindOf(source);
    size_t count = elementCount(source);
    // Plain elements own nothing, so a single block copy replaces the per-element loop.
    if (kind == ElementKind::Plain) {
        std::memcpy(target->pvData, source->pvData, count * source->cbElements);
        return S_OK;
    }
    // Copying stops at the first failed element and returns its HRESULT.
    for (size_t i = 0; i < count; ++i) {
        if (HRESULT hr = copyElement(kind, elementAt(source, i), elementAt(target, i), source->cbElements);
            FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Bounds are stored in reverse order, so indices[d] is paired with rgsabound[cDims-1-d]. The first
// index therefore varies fastest. For caller counts {3, 4} with lower bounds 0, indices {2, 1}
// give cell 2 + 1×3 = 5. The difference from the lower bound is taken in 64 bits so it cannot
// wrap.
HRESULT offsetOf(const SAFEARRAY* array, const LONG* indices, size_t& offset) {
    if (!array || !indices) return E_INVALIDARG;
    size_t cell = 0;
    size_t stride = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - d];
        int64_t relative = int64_t{indices[d]} - bound.lLbound;
        if (relative < 0 || relative >= int64_t{bound.cElements}) return DISP_E_BADINDEX;
        cell += static_cast<size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    offset = cell;
    return S_OK;
}

HRESULT allocateDescriptor(UINT dims, SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (dims == 0 || dims > 0xFFFF) return E_INVALIDARG;
    // SAFEARRAY already holds one bound, so only dims-1 extra bounds are added. calloc zeroes the
    // lock count, the features and pvData.
    size_t size = kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<BYTE*>(std::calloc(1, size));
    if (!block) return E_OUTOFMEMORY;
    *out = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    (*out)->cDims = static_cast<USHORT>(dims);
    return S_OK;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out) { return allocateDescriptor(dims, out); }

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** out) {
    // A size of 0 means the VARTYPE has no element size and is rejected before any allocation.
    ULONG size = win::oleaut::elementSize(vt);
    if (size == 0) return E_INVALIDARG;
    if (HRESULT hr = allocateDescriptor(dims, out); FAILED(hr)) return hr;
    (*out)->cbElements = size;
    (*out)->fFeatures = featuresOf(vt) | FADF_HAVEVARTYPE;
    *vartypeSlot(*out) = vt;
    return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    size_t count = elementCount(array);
    size_t bytes;
    // An overflowing count (SIZE_MAX) or an overflowing byte size is reported as out of memory.
    if (count == std::numeric_limits<size_t>::max() || __builtin_mul_overflow(count, size_t{array->cbElements}, &bytes))
        return E_OUTOFMEMORY;
    // An empty array still gets a 1-byte buffer, so pvData is non-null whenever data has been
    // allocated.
    void* data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) return E_OUTOFMEMORY;
    array->pvData = data;
    return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    if (!bounds) return nullptr;
    SAFEARRAY* array;
    if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &array))) return nullptr;
    // The caller's bounds are stored reversed: the first caller dimension goes to the last slot.
    // This is the order that offsetOf and GetLBound/GetUBound expect.
    for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
    if (FAILED(SafeArrayAllocData(array))) {
        // Data allocation failed, so there is no data to release and only the descriptor is freed.
        SafeArrayDestroyDescriptor(array);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    // The brace order follows SAFEARRAYBOUND's fields: element count first, then lower bound.
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    size_t count = elementCount(array);
    // When the count overflowed, no elements are released, but the buffer is still freed below.
    releaseElements(array, 0, count == std::numeric_limits<size_t>::max() ? 0 : count);
    if (!(array->fFeatures & kUnfreedData)) {
        std::free(array->pvData);
        array->pvData = nullptr;
    }
    return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    std::free(reinterpret_cast<BYTE*>(array) - kPrefix);
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    // Unlike the other entry points, a null array is accepted here as a successful no-op.
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    if (HRESULT hr = SafeArrayDestroyData(array); FAILED(hr)) return hr;
    return SafeArrayDestroyDescriptor(array);
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// The lock taken here stays held until SafeArrayUnaccessData, so destroy and redim fail while the
// data is being accessed.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    if (HRESULT hr = SafeArrayLock(array); FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    // The stored VARTYPE takes priority. Without it the type is inferred from the flags, with
    // DISPATCH checked before UNKNOWN. An array with none of these flags reports VT_EMPTY and
    // fails.
    if (array->fFeatures & FADF_HAVEVARTYPE) {
        *vt = static_cast<VARTYPE>(*vartypeSlot(array));
    } else if (array->fFeatures & FADF_BSTR) {
        *vt = VT_BSTR;
    } else if (array->fFeatures & FADF_DISPATCH) {
        *vt = VT_DISPATCH;
    } else if (array->fFeatures & FADF_UNKNOWN) {
        *vt = VT_UNKNOWN;
    } else if (array->fFeatures & FADF_VARIANT) {
        *vt = VT_VARIANT;
    } else {
        *vt = VT_EMPTY;
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    *bound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    *bound = static_cast<LONG>(int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
    if (!element) return E_INVALIDARG;
    size_t offset;
    if (HRESULT hr = offsetOf(array, indices, offset); FAILED(hr)) return hr;
    *element = elementAt(array, offset);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
    if (!value) return E_INVALIDARG;
    size_t offset;
    if (HRESULT hr = offsetOf(array, indices, offset); FAILED(hr)) return hr;
    SafeArrayLock(array);
    // The caller receives its own copy: a new BSTR, an AddRef'd interface or a copied VARIANT. The
    // caller must release it.
    HRESULT hr = copyElement(kindOf(array), elementAt(array, offset), value, array->cbElements);
    SafeArrayUnlock(array);
    return hr;
}

// The value is the BSTR or interface pointer itself for such arrays, else a pointer to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
    size_t offset;
    if (HRESULT hr = offsetOf(array, indices, offset); FAILED(hr)) return hr;
    ElementKind kind = kindOf(array);
    // Plain elements are copied straight from the pointed-to bytes, without locking.
    if (kind == ElementKind::Plain) {
        if (!value) return E_INVALIDARG;
        std::memcpy(elementAt(array, offset), value, array->cbElements);
        return S_OK;
    }
    // The replacement is built in a VARIANT-sized stack buffer, so larger elements are rejected.
    // For BSTR and interface arrays the pointer value itself is the element, which is why its
    // address is taken below.
    if (array->cbElements > sizeof(VARIANT) || (kind == ElementKind::Variant && !value)) return E_INVALIDARG;
    BYTE replacement[sizeof(VARIANT)];
    const void* source = kind == ElementKind::Variant ? value : &value;
    SafeArrayLock(array);
    HRESULT hr = copyElement(kind, source, replacement, array->cbElements);
    // The old element is released only after the new copy succeeded. A failed copy therefore
    // leaves the array unchanged.
    if (SUCCEEDED(hr)) {
        releaseElements(array, offset, 1);
        std::memcpy(elementAt(array, offset), replacement, array->cbElements);
    }
    SafeArrayUnlock(array);
    return hr;
}

// Changes the last dimension (the one whose elements are contiguous): dropped elements are released,
// added ones are zero.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* lastDimension) {
    if (!array || !lastDimension) return E_INVALIDARG;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    if (array->fFeatures & (FADF_FIXEDSIZE | kUnfreedData)) return E_INVALIDARG;
    size_t slice = 1;
    // Slots 1 and up hold every dimension except the resized one. Their product is the size of one
    // contiguous slice. For example, caller counts {3, 4} give slice 3 and 12 old elements; a new
    // count of 2 gives 6.
    for (USHORT d = 1; d < array->cDims; ++d) slice *= array->rgsabound[d].cElements;
    size_t oldCount = slice * array->rgsabound[0].cElements;
    size_t newCount, newBytes;
    if (__builtin_mul_overflow(slice, size_t{lastDimension->cElements}, &newCount) ||
        __builtin_mul_overflow(newCount, size_t{array->cbElements}, &newBytes))
        return E_OUTOFMEMORY;
    // Dropped elements are released before realloc, because after a shrinking realloc they are no
    // longer reachable.
    if (newCount < oldCount) releaseElements(array, newCount, oldCount - newCount);
    void* data = std::realloc(array->pvData, newBytes ? newBytes : 1);
    if (!data) return E_OUTOFMEMORY;
    array->pvData = data;
    // Added elements are zeroed, which is the empty state for every element kind.
    if (newCount > oldCount) std::memset(elementAt(array, oldCount), 0, (newCount - oldCount) * array->cbElements);
    array->rgsabound[0] = *lastDimension;
    return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target) {
    // The copy requires the same rank, element size and per-dimension counts. Lower bounds may
    // differ.
    if (!source || !target || source->cDims != target->cDims || source->cbElements != target->cbElements)
        return E_INVALIDARG;
    for (USHORT d = 0; d < source->cDims; ++d)
        if (source->rgsabound[d].cElements != target->rgsabound[d].cElements) return E_INVALIDARG;
    if (target->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // Whatever the target owned is released before the source's elements are duplicated into it.
    releaseElements(target, 0, elementCount(target));
    return copyElements(source, target);
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!source) return S_OK;
    SAFEARRAY* copy;
    if (HRESULT hr = allocateDescriptor(source->cDims, &copy); FAILED(hr)) return hr;
    // The prefix is copied so the stored VARTYPE carries over.
    std::memcpy(reinterpret_cast<BYTE*>(copy) - kPrefix, reinterpret_cast<BYTE*>(source) - kPrefix, kPrefix);
    // The copy owns the heap data it allocates and can be resized, so the unfreed-data and
    // fixed-size flags are cleared.
    copy->fFeatures = source->fFeatures & ~(kUnfreedData | FADF_FIXEDSIZE);
    copy->cbElements = source->cbElements;
    std::memcpy(copy->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
    if (source->pvData) {
        HRESULT hr = SafeArrayAllocData(copy);
        if (SUCCEEDED(hr)) hr = copyElements(source, copy);
        if (FAILED(hr)) {
            // A partly copied array is destroyed. Its uncopied elements are still zero, so
            // releasing them does nothing.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}
