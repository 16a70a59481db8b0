// VARIANTs to bytes and back.
#include "wire.h"

#include <cstring>

#include "win/com.h"

namespace win::com {

// The string is written as a u32 count of UTF-16 code units followed by the raw units.
void Writer::text(std::u16string_view v) {
    u32(static_cast<uint32_t>(v.size()));
    raw(v.data(), v.size() * sizeof(char16_t));
}

// A null BSTR is written as length 0xFFFFFFFF, distinct from the empty string's 0. Lengths are in
// bytes, so odd byte lengths survive.
void Writer::bstr(BSTR v) {
    if (!v) {
        u32(0xFFFFFFFFu);
        return;
    }
    UINT bytes = SysStringByteLen(v);
    u32(bytes);
    raw(v, bytes);
}

// Failure is sticky: once a read fails, every later read fails and zero-fills its output, so
// callers can check ok() once after a run of reads.
bool Reader::raw(void* out, size_t size) {
    if (!ok_ || remaining() < size) {
        ok_ = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, p_, size);
    p_ += size;
    return true;
}

std::u16string Reader::text() {
    uint32_t count = u32();
    // The bound is checked by dividing the remainder rather than multiplying count, which cannot
    // overflow.
    if (!ok_ || remaining() / sizeof(char16_t) < count) {
        ok_ = false;
        return {};
    }
    std::u16string v(count, u'\0');
    raw(v.data(), count * sizeof(char16_t));
    return v;
}

BSTR Reader::bstr() {
    uint32_t bytes = u32();
    if (!ok_ || bytes == 0xFFFFFFFFu) return nullptr;
    if (remaining() < bytes) {
        ok_ = false;
        return nullptr;
    }
    BSTR v = SysAllocStringByteLen(reinterpret_cast<const char*>(p_), bytes);
    p_ += bytes;
    // An allocation failure also marks the reader failed, so the caller sees it through ok().
    if (!v) ok_ = false;
    return v;
}

namespace {

// SIZE_MAX marks types that have no fixed byte form. EMPTY and NULL take zero bytes, so only their
// type word goes on the wire.
size_t scalarSize(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return SIZE_MAX;
    }
}

// An element of an array or the value of a VARIANT, of type vt, at p.
HRESULT writeValue(Writer& out, VARTYPE vt, const void* p, REFIID hint, ObjectMarshaler& objects) {
    switch (vt) {
    case VT_BSTR: out.bstr(*static_cast<const BSTR*>(p)); return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* object = *static_cast<IUnknown* const*>(p);
        // Without an IID hint, objects export as IDispatch or IUnknown according to their type.
        const IID& iid = hint == IID_NULL ? (vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown) : hint;
        return objects.exportObject(object, iid, out);
    }
    case VT_VARIANT: return writeVariant(out, *static_cast<const VARIANT*>(p), hint, objects);
    default: {
        size_t size = scalarSize(vt);
        if (size == SIZE_MAX) return DISP_E_BADVARTYPE;
        out.raw(p, size);
        return S_OK;
    }
    }
}

// The layout is the dimension count (0 for a null array), the element type, then each dimension's
// count and lower bound, then the elements in memory order.
HRESULT writeArray(Writer& out, SAFEARRAY* array, VARTYPE element, REFIID hint, ObjectMarshaler& objects) {
    if (!array) {
        out.u16(0);
        return S_OK;
    }
    out.u16(array->cDims);
    out.u16(element);
    size_t count = 1;
    for (UINT d = 1; d <= array->cDims; ++d) {
        // d walks rgsabound from its last entry, so the wire carries dimensions in the order
        // SafeArrayCreate takes them, and readArray passes them back unchanged.
        const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - d];
        out.u32(bound.cElements);
        out.u32(static_cast<uint32_t>(bound.lLbound));
        count *= bound.cElements;
    }
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    auto bytes = static_cast<const uint8_t*>(data);
    // Writing stops at the first failing element. Bytes already written stay in out.
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = writeValue(out, element, bytes + i * array->cbElements, hint, objects);
    SafeArrayUnaccessData(array);
    return hr;
}

HRESULT readValue(Reader& in, VARTYPE vt, void* p, ObjectMarshaler& objects) {
    switch (vt) {
    case VT_BSTR: *static_cast<BSTR*>(p) = in.bstr(); return in.ok() ? S_OK : RPC_E_INVALID_DATA;
    case VT_UNKNOWN:
    case VT_DISPATCH: return objects.importObject(in, static_cast<IUnknown**>(p));
    case VT_VARIANT: return readVariant(in, *static_cast<VARIANT*>(p), objects);
    default: {
        size_t size = scalarSize(vt);
        if (size == SIZE_MAX) return DISP_E_BADVARTYPE;
        return in.raw(p, size) ? S_OK : RPC_E_INVALID_DATA;
    }
    }
}

HRESULT readArray(Reader& in, SAFEARRAY** out, ObjectMarshaler& objects) {
    *out = nullptr;
    UINT dims = in.u16();
    // A dimension count of 0 encodes a null array, which is a success as long as the count itself
    // was readable.
    if (dims == 0) return in.ok() ? S_OK : RPC_E_INVALID_DATA;
    VARTYPE element = in.u16();
    // At most 8 dimensions fit in bounds.
    if (dims > 8) return RPC_E_INVALID_DATA;
    SAFEARRAYBOUND bounds[8];
    size_t count = 1;
    // In the huge-bounds test, the first dimension's 0xFFFFFFFF elements exceed the 8 remaining
    // bytes plus one, so the read ends before any allocation.
    for (UINT d = 0; d < dims; ++d) {
        bounds[d].cElements = in.u32();
        bounds[d].lLbound = static_cast<LONG>(in.u32());
        count *= bounds[d].cElements;
        // Every element takes at least one byte on the wire, except empty variants' two.
        if (count > in.remaining() + 1) return RPC_E_INVALID_DATA;
    }
    // This catches a reader that failed while reading the bounds, and it refuses EMPTY or NULL
    // elements, which take no bytes. BSTR, interface and VARIANT elements get SIZE_MAX and pass.
    if (!in.ok() || scalarSize(element) == 0) return RPC_E_INVALID_DATA;
    SAFEARRAY* array = SafeArrayCreate(element, dims, bounds);
    if (!array) return E_OUTOFMEMORY;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    HRESULT hr = S_OK;
    auto bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = readValue(in, element, bytes + i * array->cbElements, objects);
    SafeArrayUnaccessData(array);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);  // the elements read so far go with it
        return hr;
    }
    *out = array;
    return S_OK;
}

}  // namespace

HRESULT writeVariant(Writer& out, const VARIANT& value, REFIID hint, ObjectMarshaler& objects) {
    const VARIANT* v = &value;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    VARTYPE vt = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
    const void* data = (v->vt & VT_BYREF) ? v->byref : &v->llVal;
    if (v->vt & VT_BYREF && !data) return E_POINTER;
    out.u16(vt);
    if (vt & VT_ARRAY) {
        SAFEARRAY* array = *static_cast<SAFEARRAY* const*>(data);
        return writeArray(out, array, static_cast<VARTYPE>(vt & VT_TYPEMASK), hint, objects);
    }
    // A DECIMAL fills the whole VARIANT, including the type word, so its data starts at decVal
    // rather than llVal.
    if (vt == VT_DECIMAL) data = (v->vt & VT_BYREF) ? v->byref : static_cast<const void*>(&v->decVal);
    // A bare VT_VARIANT has no value of its own outside arrays and references.
    if (vt == VT_VARIANT) return DISP_E_BADVARTYPE;
    return writeValue(out, vt, data, hint, objects);
}

HRESULT readVariant(Reader& in, VARIANT& value, ObjectMarshaler& objects) {
    // value starts empty, so a caller sees VT_EMPTY even when the type word itself is missing.
    value = VARIANT{};
    VARTYPE vt = in.u16();
    // BYREF, VECTOR and RESERVED flags never appear on the wire that writeVariant produces.
    if (!in.ok() || (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED))) return RPC_E_INVALID_DATA;
    HRESULT hr;
    if (vt & VT_ARRAY) {
        hr = readArray(in, &value.parray, objects);
    } else if (vt == VT_VARIANT) {
        hr = RPC_E_INVALID_DATA;
    } else {
        hr = readValue(in, vt, vt == VT_DECIMAL ? static_cast<void*>(&value.decVal) : &value.llVal, objects);
    }
    // On failure, the partly filled value is discarded. readArray has already destroyed its array,
    // together with the elements read so far.
    if (FAILED(hr)) {
        value = VARIANT{};
        return hr;
    }
    if (vt == VT_DECIMAL) {
        value.vt = VT_DECIMAL;  // the DECIMAL overlays the type word
    } else {
        value.vt = vt;
    }
    return S_OK;
}

}  // namespace win::com
