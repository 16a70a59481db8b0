// VARIANT, SAFEARRAY, string list and currency classes: conversions, ownership and comparison.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>

#include "KdCurrency.h"
#include "KdSafeArray.h"
#include "KdStringList.h"
#include "KdVariant.h"
#include "KdVariantArray.h"

namespace {

std::u16string text(BSTR b) { return b ? std::u16string(b) : std::u16string(); }

// A counted object: its count is back at zero when every holder has let go.
class Counted : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    std::atomic<ULONG> refs{0};
};

template <class F>
HRESULT thrown(F f) {
    try {
        f();
    } catch (HRESULT hr) {
        return hr;
    }
    return S_OK;
}

TEST(KdVariantArray, GatewayRoundTripKeepsOwnershipBalanced) {
    CKdVariantArray<BSTR> names(2);
    *names.ElementAt(0) = SysAllocString(u"Arbiter");
    *names.ElementAt(1) = SysAllocString(u"Miu");
    EXPECT_EQ(names.GetCount(), 2u);

    Counted a, b;
    {
        CKdVariantArray<IUnknown*> components;
        VARIANT* out = components.GetAddress();
        // What a method filling an [out] VARIANT does.
        SAFEARRAYBOUND bound{2, 0};
        out->parray = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
        out->vt = VT_ARRAY | VT_UNKNOWN;
        LONG i0 = 0, i1 = 1;
        SafeArrayPutElement(out->parray, &i0, &a);
        SafeArrayPutElement(out->parray, &i1, &b);
        EXPECT_EQ(a.refs, 1u);

        EXPECT_EQ(*components.ElementAt(0), &a);
        EXPECT_EQ(*components.ElementAt(1), &b);
        EXPECT_EQ(thrown([&] { components.ElementAt(-1); }), E_INVALIDARG);
        EXPECT_EQ(thrown([&] { components.ElementAt(2); }), E_INVALIDARG);
    }
    EXPECT_EQ(a.refs, 0u);
    EXPECT_EQ(b.refs, 0u);

    VARIANT twoDims;
    VariantInit(&twoDims);
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    twoDims.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    twoDims.vt = VT_ARRAY | VT_BSTR;
    CKdVariantArray<BSTR> attached(0, &twoDims, true, false);
    EXPECT_EQ(thrown([&] { attached.ElementAt(0); }), E_INVALIDARG);
    attached.Clear();
    VariantClear(&twoDims);

    // A caller's array of VARIANTs that someone still holds locked is never forced free.
    VARIANT locked;
    VariantInit(&locked);
    SAFEARRAYBOUND one{1, 0};
    locked.parray = SafeArrayCreate(VT_VARIANT, 1, &one);
    locked.vt = VT_ARRAY | VT_VARIANT;
    SafeArrayLock(locked.parray);
    EXPECT_EQ(thrown([&] { CKdVariantArray<BSTR> replaced(2, &locked, true, true); }), DISP_E_ARRAYISLOCKED);
    SafeArrayUnlock(locked.parray);
    {
        CKdVariantArray<BSTR> replaced(2, &locked, true, true);
        EXPECT_EQ(locked.vt, VT_ARRAY | VT_BSTR);
        EXPECT_EQ(replaced.GetCount(), 2u);
    }
    VariantClear(&locked);

    VARIANT wrongType;
    VariantInit(&wrongType);
    wrongType.vt = VT_I4;
    EXPECT_EQ(thrown([&] { CKdVariantArray<BSTR> copy(1, &wrongType); }), E_INVALIDARG);
}

TEST(KdVariant, AssignmentsFollowTheTypeRules) {
    CKdVariant boolean(true);
    boolean = LONG{5};
    EXPECT_EQ(boolean.vt, VT_BOOL);
    EXPECT_EQ(boolean.boolVal, VARIANT_TRUE);

    CKdVariant error(LONG{3}, VT_ERROR);
    error = LONG{7};
    EXPECT_EQ(error.vt, VT_ERROR);
    EXPECT_EQ(error.scode, 7);

    CKdVariant wasText(u"text");
    wasText = LONG{7};
    EXPECT_EQ(wasText.vt, VT_I4);
    EXPECT_EQ(wasText.lVal, 7);

    CKdVariant fromNullString;
    fromNullString = CKdString();
    EXPECT_EQ(fromNullString.vt, VT_BSTR);
    ASSERT_NE(fromNullString.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(fromNullString.bstrVal), 0u);

    CKdVariant fromNullText(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(fromNullText.vt, VT_BSTR);
    EXPECT_EQ(fromNullText.bstrVal, nullptr);

    CKdVariant shortInBool(true);
    shortInBool = SHORT{0};
    EXPECT_EQ(shortInBool.vt, VT_BOOL);
    EXPECT_EQ(shortInBool.boolVal, VARIANT_FALSE);

    Counted object;
    {
        CKdVariant holder;
        holder = static_cast<IUnknown*>(&object);
        EXPECT_EQ(object.refs, 1u);
        CKdVariant copy(holder);
        EXPECT_EQ(object.refs, 2u);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(KdVariant, ByteBufferKeepsAnExistingLowerBound) {
    CKdVariant bytes;
    SAFEARRAYBOUND bound{3, 1};
    bytes.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    bytes.vt = VT_ARRAY | VT_UI1;
    const BYTE data[] = {9, 8, 7, 6, 5};
    bytes.SetBytes(data, 5);
    EXPECT_EQ(bytes.parray->rgsabound[0].lLbound, 1);
    EXPECT_EQ(bytes.parray->rgsabound[0].cElements, 5u);
    EXPECT_EQ(static_cast<BYTE*>(bytes.parray->pvData)[4], 5);

    CKdVariant fresh(LONG{1}, VT_I4);
    fresh.SetBytes(data, 2);
    EXPECT_EQ(fresh.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(fresh.parray->rgsabound[0].lLbound, 0);
}

TEST(KdVariant, ChangeTypeAttachAndDetachMoveOwnership) {
    CKdVariant number(LONG{42}, VT_I4);
    number.ChangeType(VT_BSTR);
    EXPECT_EQ(text(number.bstrVal), u"42");
    VARIANT out;
    VariantInit(&out);
    number.Detach(out);
    EXPECT_EQ(number.vt, VT_EMPTY);
    CKdVariant back;
    back.Attach(out);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(text(back.bstrVal), u"42");
    CKdVariant letters(u"abc");
    EXPECT_EQ(thrown([&] { letters.ChangeType(VT_I4); }), DISP_E_TYPEMISMATCH);
}

TEST(KdVariant, ComparisonTable) {
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    CKdVariant intMin(LONG{INT_MIN}, VT_I4), one(LONG{1}, VT_I4);
    EXPECT_EQ(sign(intMin.Compare(one)), -1) << "no overflowing subtraction";
    EXPECT_EQ(sign(one.Compare(intMin)), 1);

    EXPECT_EQ(CKdVariant(u"ABC").Compare(CKdVariant(u"abc")), 0);
    EXPECT_EQ(CKdVariant(static_cast<const WCHAR*>(nullptr)).Compare(CKdVariant(u"")), 0);
    EXPECT_EQ(sign(CKdVariant(u"a").Compare(CKdVariant(u"b"))), -1);
    EXPECT_EQ(sign(one.Compare(CKdVariant(u"1"))), -1) << "VT_I4 before VT_BSTR";

    CKdVariant errorA(LONG{1}, VT_ERROR), errorB(LONG{2}, VT_ERROR);
    EXPECT_EQ(errorA.Compare(errorB), 0);
    EXPECT_EQ(errorA.Compare(one), -1);
    EXPECT_EQ(one.Compare(errorA), 1);

    // Pointers compare in full: two objects 4 GiB apart are different.
    CKdVariant low, high;
    low.vt = high.vt = VT_UNKNOWN;
    low.punkVal = reinterpret_cast<IUnknown*>(uintptr_t{0x100000010});
    high.punkVal = reinterpret_cast<IUnknown*>(uintptr_t{0x200000010});
    EXPECT_EQ(sign(low.Compare(high)), -1);
    low.vt = high.vt = VT_EMPTY;  // not real objects: nothing to release

    CKdVariant dateA, dateB;
    dateA = 36526.5;  // R8 values
    dateB = 36526.25;
    dateA.vt = dateB.vt = VT_DATE;
    EXPECT_EQ(sign(dateA.Compare(dateB)), 1);
    dateA.date = -700000.0;  // outside CKdTime's range: the DATE values decide
    dateB.date = -800000.0;
    EXPECT_EQ(sign(dateA.Compare(dateB)), 1);

    CKdSafeArray a, b;
    const LONG values[] = {1, 2, 3};
    a.CreateOneDim(VT_I4, 3, values, 0);
    b.CreateOneDim(VT_I4, 3, values, 5);
    EXPECT_EQ(CKdVariant(a).Compare(b), 0) << "lower bounds are not compared";
    CKdSafeArray texts1, texts2;
    texts1.CreateOneDim(VT_BSTR, 1);
    texts2.CreateOneDim(VT_BSTR, 1);
    LONG zero = 0;
    BSTR same = SysAllocString(u"Same"), lower = SysAllocString(u"same");
    texts1.PutElement(&zero, same);
    texts2.PutElement(&zero, lower);
    SysFreeString(same);
    SysFreeString(lower);
    EXPECT_TRUE(texts1 == texts2) << "BSTR arrays compare their texts, not their pointers";
    EXPECT_FALSE(a == nullptr) << "a null array equals only a null array";
}

TEST(KdVariant, PlainArrayRoutinesGiveTheLastResultAndMinusOneForNone) {
    VARIANT source[2], target[2];
    ZeroVariants(source, 2);
    ZeroVariants(target, 2);
    source[0].vt = VT_BSTR;
    source[0].bstrVal = SysAllocString(u"copied");
    source[1].vt = VT_I4;
    source[1].lVal = 7;
    EXPECT_EQ(CopyVariants(target, source, 2), S_OK);
    EXPECT_EQ(std::u16string(target[0].bstrVal), u"copied");
    EXPECT_NE(target[0].bstrVal, source[0].bstrVal);
    EXPECT_EQ(target[1].lVal, 7);
    EXPECT_EQ(CopyVariants(target, source, 0), -1);
    EXPECT_EQ(ClearVariants(target, 0), -1);
    EXPECT_EQ(ClearVariants(target, 2), S_OK);
    EXPECT_EQ(target[0].vt, VT_EMPTY);
    ClearVariants(source, 2);
}

TEST(KdSafeArray, CreateResizeAndCheckedCalls) {
    CKdSafeArray array;
    array.Create(VT_I4, {3, 2});
    EXPECT_EQ(array.GetUBound(1), 2);
    EXPECT_EQ(array.GetUBound(2), 1);
    EXPECT_EQ(thrown([&] { array.GetUBound(3); }), DISP_E_BADINDEX);
    CKdSafeArray vector;
    vector.CreateOneDim(VT_I4, 2);
    vector.ResizeOneDim(4);
    EXPECT_EQ(vector.GetUBound(), 3);
    vector.Lock();
    EXPECT_EQ(thrown([&] { vector.Destroy(); }), DISP_E_ARRAYISLOCKED);
    vector.Unlock();
    CKdSafeArray empty;
    EXPECT_EQ(thrown([&] { empty.Lock(); }), E_INVALIDARG);
}

TEST(KdStringList, AppendReadFindBlankAndPut) {
    CKdStringList list;
    ASSERT_EQ(list.Append(u"a"), S_OK);
    ASSERT_EQ(list.Append("1"), S_OK);
    ASSERT_EQ(list.Append(u"b"), S_OK);
    ASSERT_EQ(list.Append(ULONG{2}), S_OK);
    EXPECT_EQ(list.Count(), 4);
    BSTR item = nullptr;
    std::u16string all;
    while (list.ReadNext(&item) == S_OK) all += text(item);
    EXPECT_EQ(all, u"a1b2");
    EXPECT_EQ(item, nullptr);

    BSTR value = nullptr;
    ASSERT_EQ(list.FindValue(u"b", &value), S_OK);
    EXPECT_EQ(text(value), u"2");
    SysFreeString(value);
    EXPECT_EQ(list.FindValue(u"B", &value), E_FAIL);

    EXPECT_EQ(list.Put(u"x", 4), E_FAIL);
    EXPECT_EQ(list.Put(u"x", -1), E_FAIL);
    ASSERT_EQ(list.Append(u"a"), S_OK);
    ASSERT_EQ(list.Blank(u"a"), S_OK);
    LONG position = 4;
    ASSERT_EQ(list.ReadNext(&item, &position), S_OK);
    EXPECT_EQ(text(item), u"");
    EXPECT_EQ(list.Count(), 5);
    SysFreeString(item);

    list = list;
    EXPECT_EQ(list.Count(), 5) << "assigning a list to itself keeps it";
    CKdStringList copy;
    copy = list;
    EXPECT_EQ(copy.Count(), 5);

    VARIANT target;
    VariantInit(&target);
    ASSERT_EQ(copy.CopyTo(target), S_OK);
    EXPECT_EQ(target.parray->rgsabound[0].cElements, 5u);
    VariantClear(&target);
}

TEST(KdStringList, ListFromAnArrayWithLowerBoundOneFails) {
    CKdSafeArray array;
    array.CreateOneDim(VT_BSTR, 2, nullptr, 1);
    CKdStringList list(array);
    EXPECT_FALSE(list.HasArray());
    EXPECT_EQ(list.Append(u"x"), E_FAIL);

    const WCHAR* texts[] = {u"one", u"two", nullptr};
    CKdStringList fromTexts(texts);
    EXPECT_EQ(fromTexts.Count(), 2);
    CKdStringList fromVariant(fromTexts.GetVariant());
    EXPECT_EQ(fromVariant.Count(), 2);
}

TEST(KdCurrency, ParseFormatAndNegate) {
    CKdCurrency value;
    EXPECT_TRUE(value.Parse(u"12.3456"));
    EXPECT_EQ(value.GetCY().int64, 123456);
    EXPECT_EQ(std::u16string(value.Format().c_str()), u"12.3456");

    EXPECT_FALSE(value.Parse(u"abc"));
    EXPECT_EQ(value.GetStatus(), CKdCurrency::invalid);
    EXPECT_EQ(value.GetCY().int64, 0);
    EXPECT_EQ(std::u16string(value.Format().c_str()), u"Invalid Currency");

    EXPECT_FALSE(value.Parse(u"99999999999999999999"));
    EXPECT_EQ(value.GetCY().int64, LLONG_MIN);

    CKdCurrency null;
    null.SetStatus(CKdCurrency::null);
    EXPECT_TRUE(null.Format().GetBSTR() == nullptr);

    CKdCurrency smallest(0u, LONG{INT_MIN});
    EXPECT_EQ((-smallest).GetStatus(), CKdCurrency::invalid);
    EXPECT_EQ((-CKdCurrency(LONG{2}, 0)).GetCY().int64, -20000);
    EXPECT_EQ(CKdCurrency(LONG{-1}, 5000).GetCY().int64, -15000) << "either negative part makes the amount negative";
    EXPECT_TRUE(CKdCurrency(LONG{-1}, 0) < CKdCurrency(LONG{0}, 1));

    CKdVariant text(u"2.5");
    EXPECT_EQ(CKdCurrency(text).GetCY().int64, 25000);
    CKdVariant bad(u"none");
    EXPECT_EQ(CKdCurrency(bad).GetStatus(), CKdCurrency::invalid);
}

}  // namespace
