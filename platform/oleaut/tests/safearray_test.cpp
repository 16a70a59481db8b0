#include <gtest/gtest.h>

#include <string>

#include "counted_object.h"
#include "win/oleaut.h"

TEST(SafeArray, BoundsAndLayoutOfSeveralDimensions) {
    SAFEARRAYBOUND bounds[] = {{2, -1}, {3, 10}};  // dimension 1: -1..0, dimension 2: 10..12
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
    EXPECT_EQ(array->rgsabound[1].lLbound, -1);  // stored in reverse
    LONG bound;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, -1);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 12);
    EXPECT_EQ(SafeArrayGetUBound(array, 3, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(array, 0, &bound), DISP_E_BADINDEX);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);

    // Dimension 1 varies fastest.
    for (LONG j = 10; j <= 12; ++j)
        for (LONG i = -1; i <= 0; ++i) {
            LONG indices[] = {i, j};
            LONG value = j * 10 + i;
            ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
        }
    auto* data = static_cast<LONG*>(array->pvData);
    EXPECT_EQ(data[0], 99);
    EXPECT_EQ(data[1], 100);
    EXPECT_EQ(data[2], 109);
    LONG at[] = {0, 12};
    void* element;
    ASSERT_EQ(SafeArrayPtrOfIndex(array, at, &element), S_OK);
    EXPECT_EQ(element, data + 5);
    LONG outside[] = {1, 10};
    EXPECT_EQ(SafeArrayPtrOfIndex(array, outside, &element), DISP_E_BADINDEX);
    LONG value;
    EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);

    // Resizing changes the last dimension and keeps every existing element in place.
    SAFEARRAYBOUND last{4, 9};
    ASSERT_EQ(SafeArrayRedim(array, &last), S_OK);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 9);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 12);
    data = static_cast<LONG*>(array->pvData);
    EXPECT_EQ(data[5], 120);
    EXPECT_EQ(data[6], 0);
    EXPECT_EQ(data[7], 0);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
}

TEST(SafeArray, LocksGuardDestructionAndResizing) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(array->cLocks, 1u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyDescriptor(array), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND larger{8, 0};
    EXPECT_EQ(SafeArrayRedim(array, &larger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, OwnsStringsVariantsAndInterfacesItHolds) {
    CountedObject object;
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
    BSTR mine = SysAllocString(u"Arbiter");
    LONG first = 1, second = 2;
    ASSERT_EQ(SafeArrayPutElement(strings, &first, mine), S_OK);  // copied: the caller keeps its own
    ASSERT_EQ(SafeArrayPutElement(strings, &first, mine), S_OK);  // the replaced copy is freed
    SysFreeString(mine);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings, &first, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"Arbiter");
    EXPECT_NE(got, static_cast<BSTR*>(strings->pvData)[0]);
    SysFreeString(got);
    ASSERT_EQ(SafeArrayGetElement(strings, &second, &got), S_OK);
    EXPECT_EQ(got, nullptr);

    SAFEARRAY* copy;
    ASSERT_EQ(SafeArrayCopy(strings, &copy), S_OK);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(strings->pvData)[0]);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(strings), S_OK);

    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(objects, &index, static_cast<IUnknown*>(&object)), S_OK);
    index = 2;
    ASSERT_EQ(SafeArrayPutElement(objects, &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.references, 3u);
    IUnknown* fetched = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects, &index, &fetched), S_OK);
    EXPECT_EQ(object.references, 4u);
    fetched->Release();
    SAFEARRAYBOUND shorter{1, 0};
    ASSERT_EQ(SafeArrayRedim(objects, &shorter), S_OK);  // drops the third element
    EXPECT_EQ(object.references, 2u);
    SAFEARRAYBOUND longer{4, 5};
    ASSERT_EQ(SafeArrayRedim(objects, &longer), S_OK);
    LONG bound;
    SafeArrayGetLBound(objects, 1, &bound);
    EXPECT_EQ(bound, 5);
    EXPECT_EQ(static_cast<IUnknown**>(objects->pvData)[3], nullptr);
    EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
    EXPECT_EQ(object.references, 1u);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Miu");
    index = 0;
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &v), S_OK);
    VariantClear(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    index = 1;
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &v), S_OK);
    EXPECT_EQ(object.references, 2u);
    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(variants, &index, &out), S_OK);
    EXPECT_EQ(object.references, 3u);
    VariantClear(&out);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
    EXPECT_EQ(object.references, 1u);
}

TEST(SafeArray, DescriptorAndDataMadeSeparately) {
    SAFEARRAY* array;
    ASSERT_EQ(SafeArrayAllocDescriptor(1, &array), S_OK);
    array->cbElements = 2;
    array->rgsabound[0] = {5, 0};
    ASSERT_EQ(SafeArrayAllocData(array), S_OK);
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), E_INVALIDARG);  // no type recorded
    EXPECT_EQ(SafeArrayDestroyData(array), S_OK);
    EXPECT_EQ(array->pvData, nullptr);
    EXPECT_EQ(SafeArrayDestroyDescriptor(array), S_OK);

    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_BSTR, 2, &array), S_OK);
    EXPECT_TRUE(array->fFeatures & FADF_BSTR);
    EXPECT_EQ(array->cbElements, sizeof(BSTR));
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);  // no data yet
    EXPECT_EQ(SafeArrayAllocDescriptor(0, &array), E_INVALIDARG);

    SAFEARRAY* source = SafeArrayCreateVector(VT_BSTR, 0, 2);
    SAFEARRAY* target = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 0;
    BSTR one = SysAllocString(u"one"), old = SysAllocString(u"old");
    SafeArrayPutElement(source, &index, one);
    SafeArrayPutElement(target, &index, old);
    SysFreeString(one);
    SysFreeString(old);
    ASSERT_EQ(SafeArrayCopyData(source, target), S_OK);
    EXPECT_EQ(std::u16string(static_cast<BSTR*>(target->pvData)[0]), u"one");
    SAFEARRAY* other = SafeArrayCreateVector(VT_BSTR, 0, 3);
    EXPECT_EQ(SafeArrayCopyData(source, other), E_INVALIDARG);
    SafeArrayDestroy(source);
    SafeArrayDestroy(target);
    SafeArrayDestroy(other);
}
