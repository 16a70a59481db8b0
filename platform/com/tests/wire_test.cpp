// The byte form of VARIANTs: nested arrays survive a round trip, and every truncation or corruption of a
// message fails cleanly, releasing what was read.
#include <gtest/gtest.h>

#include <atomic>

#include "../wire.h"
#include "win/com.h"

namespace {

using win::com::ObjectMarshaler;
using win::com::Reader;
using win::com::Writer;

// Objects travel as a counter index; imports count the references they make.
class CountingMarshaler : public ObjectMarshaler {
public:
    // Every AddRef and Release moves the single live counter that the marshaler shares with all
    // the objects it imports, and an object deletes itself only when that shared count drops to
    // zero.
    struct Counted final : IUnknown {
        std::atomic<int>* live;
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++*live; }
        ULONG Release() override {
            ULONG left = --*live;
            if (!left) delete this;
            return left;
        }
    };
    // Only a presence byte goes on the wire: 1 for a non-null object and 0 for null. The interface
    // ID is ignored.
    HRESULT exportObject(IUnknown* object, REFIID, Writer& out) override {
        out.u8(object ? 1 : 0);
        return S_OK;
    }
    // The out pointer is cleared first, so a truncated read leaves it null. A nonzero presence
    // byte creates a Counted whose single AddRef raises live by one.
    HRESULT importObject(Reader& in, IUnknown** object) override {
        *object = nullptr;
        uint8_t present = in.u8();
        if (!in.ok()) return RPC_E_INVALID_DATA;
        if (present) {
            auto* counted = new Counted;
            counted->live = &live;
            counted->AddRef();
            *object = counted;
        }
        return S_OK;
    }
    std::atomic<int> live{0};
};

// The outer vector has lower bound 1 and the inner one has lower bound 0 with a null second
// string, so the round trip exercises both bounds and the null BSTR. The object is stored without
// an AddRef.
VARIANT sampleValue(IUnknown* object) {
    // A VARIANT array holding a string, an array of strings and an interface.
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR* text = nullptr;
    SafeArrayAccessData(strings, reinterpret_cast<void**>(&text));
    text[0] = SysAllocString(u"Arbiter");
    text[1] = nullptr;
    SafeArrayUnaccessData(strings);
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    VARIANT* items = nullptr;
    SafeArrayAccessData(outer, reinterpret_cast<void**>(&items));
    items[0].vt = VT_BSTR;
    items[0].bstrVal = SysAllocString(u"Miu");
    items[1].vt = VT_ARRAY | VT_BSTR;
    items[1].parray = strings;
    items[2].vt = VT_UNKNOWN;
    items[2].punkVal = object;
    SafeArrayUnaccessData(outer);
    VARIANT value{};
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = outer;
    return value;
}

TEST(Wire, NestedArraysRoundTripAndTruncationsFailCleanly) {
    CountingMarshaler objects;
    VARIANT value = sampleValue(nullptr);
    Writer out;
    ASSERT_EQ(writeVariant(out, value, IID_NULL, objects), S_OK);
    VariantClear(&value);
    // The interface was written absent; its presence byte is the last one: make it arrive.
    std::vector<uint8_t> bytes = out.bytes();
    // The interface is the outer array's last element, and exportObject writes a single byte for
    // it, so flipping the final byte turns the absent interface into a present one.
    bytes.back() = 1;

    VARIANT back{};
    Reader in(bytes.data(), bytes.size());
    ASSERT_EQ(readVariant(in, back, objects), S_OK);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
    LONG low = 0;
    SafeArrayGetLBound(back.parray, 1, &low);
    EXPECT_EQ(low, 1);
    VARIANT* items = static_cast<VARIANT*>(back.parray->pvData);
    EXPECT_EQ(std::u16string(items[0].bstrVal), u"Miu");
    BSTR* strings = static_cast<BSTR*>(items[1].parray->pvData);
    EXPECT_EQ(std::u16string(strings[0]), u"Arbiter");
    EXPECT_EQ(strings[1], nullptr);
    // The one reference comes from the import. VariantClear destroys the arrays and releases it,
    // bringing the count back to zero.
    EXPECT_EQ(objects.live.load(), 1);
    VariantClear(&back);
    EXPECT_EQ(objects.live.load(), 0);

    // Every proper prefix of the message must fail, leave partial as VT_EMPTY and leave no
    // imported reference alive.
    for (size_t length = 0; length < bytes.size(); ++length) {
        Reader cut(bytes.data(), length);
        VARIANT partial{};
        EXPECT_TRUE(FAILED(readVariant(cut, partial, objects))) << length;
        EXPECT_EQ(partial.vt, VT_EMPTY);
        EXPECT_EQ(objects.live.load(), 0);
    }
}

// After the first bound is read, 8 bytes remain, and 0xFFFFFFFF elements exceed that remainder
// plus one. readArray therefore rejects the message before it allocates anything.
TEST(Wire, RejectsHugeArrayBoundsAndUnknownTypes) {
    CountingMarshaler objects;
    Writer huge;
    huge.u16(VT_ARRAY | VT_I4);
    huge.u16(2);  // dimensions
    huge.u16(VT_I4);
    huge.u32(0xFFFFFFFFu);
    huge.u32(0);
    huge.u32(0xFFFFFFFFu);
    huge.u32(0);
    VARIANT value{};
    Reader in(huge.bytes().data(), huge.bytes().size());
    EXPECT_EQ(readVariant(in, value, objects), RPC_E_INVALID_DATA);

    // A BYREF flag, a type with no fixed byte form and a bare VT_VARIANT must each be refused.
    for (VARTYPE vt : {static_cast<VARTYPE>(VT_BYREF | VT_I4), static_cast<VARTYPE>(VT_RECORD),
                       static_cast<VARTYPE>(VT_VARIANT)}) {
        Writer odd;
        odd.u16(vt);
        odd.u32(0);
        Reader oddIn(odd.bytes().data(), odd.bytes().size());
        EXPECT_TRUE(FAILED(readVariant(oddIn, value, objects))) << vt;
    }
}

}  // namespace
