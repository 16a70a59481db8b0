// The byte form of calls between processes: scalars, text, GUIDs and VARIANTs (SAFEARRAYs and
// interface pointers included; interface pointers go through an ObjectMarshaler).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "win/oleaut.h"

namespace win::com {

class Writer {
public:
    Writer() { bytes_.reserve(256); }
    void u8(uint8_t v) { raw(&v, sizeof v); }
    void u16(uint16_t v) { raw(&v, sizeof v); }
    void u32(uint32_t v) { raw(&v, sizeof v); }
    void u64(uint64_t v) { raw(&v, sizeof v); }
    void guid(const GUID& v) { raw(&v, sizeof v); }
    void text(std::u16string_view v);
    void bstr(BSTR v);  // keeps the null BSTR apart from the empty one
    void raw(const void* data, size_t size) {
        size_t at = bytes_.size();
        bytes_.resize(at + size);
        std::memcpy(bytes_.data() + at, data, size);
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t u8() { return scalar<uint8_t>(); }
    uint16_t u16() { return scalar<uint16_t>(); }
    uint32_t u32() { return scalar<uint32_t>(); }
    uint64_t u64() { return scalar<uint64_t>(); }
    GUID guid() { return scalar<GUID>(); }
    std::u16string text();
    BSTR bstr();  // owned by the caller
    bool raw(void* out, size_t size);
    bool ok() const { return ok_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    void fail() { ok_ = false; }

private:
    template <class T>
    T scalar() {
        T v{};
        raw(&v, sizeof v);
        return v;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

// How an interface pointer is written: null; an object reference (object id, IID); or the copy of an
// IMarshalByValue object (IID, then its property values).
enum class ReferenceForm : uint8_t { none = 0, object = 1, copy = 2 };

// Interface pointers crossing: the exporting side writes a reference, the importing side reads one
// into a new reference (a proxy, or the object itself when it comes home).
class ObjectMarshaler {
public:
    virtual ~ObjectMarshaler() = default;
    virtual HRESULT exportObject(IUnknown* object, REFIID iid, Writer& out) = 0;
    virtual HRESULT importObject(Reader& in, IUnknown** object) = 0;
};

// hint: the interface an interface value (or each element of an array of them) stands for.
HRESULT writeVariant(Writer& out, const VARIANT& value, REFIID hint, ObjectMarshaler& objects);
// On failure the VARIANT is left VT_EMPTY and nothing leaks.
HRESULT readVariant(Reader& in, VARIANT& value, ObjectMarshaler& objects);

}  // namespace win::com
