#include <gtest/gtest.h>

#include <string>

#include "counted_object.h"
#include "win/oleaut.h"

namespace {
std::u16string text(BSTR b) { return std::u16string(b, SysStringLen(b)); }
}  // namespace

TEST(Variant, ClearReleasesWhatItOwnsAndLeavesReferencesAlone) {
    CountedObject object;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    object.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    BSTR owned = SysAllocString(u"kept");
    v.vt = VT_BSTR | VT_BYREF;
    v.pbstrVal = &owned;
    EXPECT_EQ(VariantClear(&v), S_OK);  // a reference owns nothing
    EXPECT_EQ(text(owned), u"kept");
    SysFreeString(owned);

    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    SafeArrayLock(v.parray);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    SafeArrayUnlock(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);

    v.vt = 0x7F;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyDuplicatesStringsInterfacesAndArrays) {
    CountedObject object;
    VARIANT source, copy;
    VariantInit(&copy);

    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(u"a\0b", 3);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(text(copy.bstrVal), std::u16string(u"a\0b", 3));
    VariantClear(&source);

    // The destination's old value is released first.
    source.vt = VT_UNKNOWN;
    source.punkVal = &object;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(object.references, 2u);
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
    EXPECT_EQ(object.references, 2u);
    VariantClear(&copy);
    EXPECT_EQ(object.references, 1u);

    source.vt = VT_BSTR;
    source.bstrVal = nullptr;  // a null BSTR stays null
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.bstrVal, nullptr);

    source.vt = VT_ARRAY | VT_UNKNOWN;
    source.parray = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    LONG index = 1;
    SafeArrayPutElement(source.parray, &index, static_cast<IUnknown*>(&object));
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_NE(copy.parray, source.parray);
    EXPECT_EQ(object.references, 3u);
    VariantClear(&copy);
    VariantClear(&source);
    EXPECT_EQ(object.references, 1u);
}

TEST(Variant, CopyIndTakesTheReferencedValue) {
    BSTR owned = SysAllocString(u"value");
    VARIANT reference, copy;
    VariantInit(&copy);
    reference.vt = VT_BSTR | VT_BYREF;
    reference.pbstrVal = &owned;
    ASSERT_EQ(VariantCopyInd(&copy, &reference), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, owned);
    EXPECT_EQ(text(copy.bstrVal), u"value");
    VariantClear(&copy);
    SysFreeString(owned);

    LONG number = 42;
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &number;
    ASSERT_EQ(VariantCopyInd(&reference, &reference), S_OK);  // in place
    EXPECT_EQ(reference.vt, VT_I4);
    EXPECT_EQ(reference.lVal, 42);

    VARIANT inner;
    inner.vt = VT_R8;
    inner.dblVal = 2.5;
    reference.vt = VT_VARIANT | VT_BYREF;
    reference.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&copy, &reference), S_OK);
    EXPECT_EQ(copy.vt, VT_R8);
    EXPECT_EQ(copy.dblVal, 2.5);

    VARIANT nested;
    nested.vt = VT_I4 | VT_BYREF;
    nested.plVal = &number;
    reference.pvarVal = &nested;
    EXPECT_EQ(VariantCopyInd(&copy, &reference), E_INVALIDARG);
}
