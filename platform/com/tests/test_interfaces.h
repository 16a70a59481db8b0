// Interfaces of the test servers: a dual calculator, items with properties, values, and an IUnknown-derived
// enumerator of items.
#pragma once

#include "win/com.h"

// A dual interface whose Label and Property are described in itemTable with dispatch IDs 1 and 2.
struct IItem : IDispatch {
    virtual HRESULT get_Label(BSTR* label) = 0;
    virtual HRESULT get_Property(LONG index, LONG* value) = 0;
};

// Every call a read of a value: travels as a copy from an IMarshalByValue object.
struct IValue : IDispatch {
    virtual HRESULT get_Label(BSTR* label) = 0;
    virtual HRESULT get_Number(LONG* number) = 0;
};

// Derives from IUnknown rather than IDispatch; enumItemsTable gives its four methods the IDs 1 to
// 4.
struct IEnumItems : IUnknown {
    virtual HRESULT Next(ULONG count, IItem** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumItems** copy) = 0;
};

// calcTable gives each method its dispatch ID in this order. get_Name and put_Name share ID 2 as
// one property.
struct ICalc : IDispatch {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;
    virtual HRESULT Fail(BSTR description) = 0;
    virtual HRESULT Items(LONG count, IEnumItems** items) = 0;
    virtual HRESULT Names(SAFEARRAY** names) = 0;
    virtual HRESULT ItemArray(LONG count, SAFEARRAY** items) = 0;
    virtual HRESULT Total(SAFEARRAY* values, LONG* total) = 0;
    virtual HRESULT LabelOf(IItem* item, BSTR* label) = 0;
    virtual HRESULT Pause(LONG milliseconds, LONG* overlapping) = 0;
    virtual HRESULT get_LiveItems(LONG* count) = 0;
    virtual HRESULT get_ProcessId(LONG* pid) = 0;
    virtual HRESULT Increment(LONG* value) = 0;
    virtual HRESULT DisconnectItem(IItem* item) = 0;
    virtual HRESULT CallOut(LONG milliseconds, LONG* overlapping) = 0;
    virtual HRESULT ValueItems(LONG count, IEnumItems** items) = 0;
    virtual HRESULT Value(LONG number, IValue** value) = 0;
};

// Each ID is bound to its interface type by ORVIK_COM_INTERFACE_ID below.
inline constexpr IID IID_IItem = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x01}};
inline constexpr IID IID_IEnumItems = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x02}};
inline constexpr IID IID_ICalc = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x03}};
inline constexpr IID IID_IValue = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x04}};
inline constexpr GUID LIBID_TestLib = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x10}};
// A class with a new object per creation, and a singleton class.
inline constexpr CLSID CLSID_Calc = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x20}};
// test_server registers it with a singleton class factory, so every client that creates one gets
// the same object.
inline constexpr CLSID CLSID_SharedCalc = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x21}};
// A class of a second server process, which the first one calls out to.
inline constexpr CLSID CLSID_Remote = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x23}};
// The in-process server's class.
inline constexpr CLSID CLSID_InprocCalc = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x22}};

// Pairs each interface type with its IID from above.
ORVIK_COM_INTERFACE_ID(IItem, IID_IItem)
ORVIK_COM_INTERFACE_ID(IValue, IID_IValue)
ORVIK_COM_INTERFACE_ID(IEnumItems, IID_IEnumItems)
ORVIK_COM_INTERFACE_ID(ICalc, IID_ICalc)

namespace testcom {

using namespace win::com;

// The named events of ICalc::Pause with a negative time.
inline constexpr const char16_t* pausedEventName = u"ComTestPaused";
// Pause with a negative time sets the paused event, then waits up to 30 s for the resume event.
inline constexpr const char16_t* resumeEventName = u"ComTestResume";

// Property takes one named parameter, index; the object accepts values from 0 to 11.
inline const InterfaceInfo& itemTable = describe<IItem>(u"IItem", dual,
    {
        propget<&IItem::get_Label>(u"Label", 1),
        propget<&IItem::get_Property>(u"Property", 2, {u"index"}),
    });

// Described as dual, like IItem, with dispatch IDs 1 and 2.
inline const InterfaceInfo& valueTable = describe<IValue>(u"IValue", dual,
    {
        propget<&IValue::get_Label>(u"Label", 1),
        propget<&IValue::get_Number>(u"Number", 2),
    });

// In Next's description, outArray ties the items array to parameters 0 and 2, count and fetched.
inline const InterfaceInfo& enumItemsTable = describe<IEnumItems>(u"IEnumItems", unknownDerived,
    {
        method<&IEnumItems::Next>(u"Next", 1, {u"count", outArray(u"items", 0, 2), u"fetched"}),
        method<&IEnumItems::Skip>(u"Skip", 2),
        method<&IEnumItems::Reset>(u"Reset", 3),
        method<&IEnumItems::Clone>(u"Clone", 4),
    });

// retval marks the last out parameter as the value a dispatch caller gets back, as with sum in
// Add.
inline const InterfaceInfo& calcTable = describe<ICalc>(u"ICalc", dual,
    {
        method<&ICalc::Add>(u"Add", 1, {u"a", u"b", retval(u"sum")}),
        propget<&ICalc::get_Name>(u"Name", 2),
        propput<&ICalc::put_Name>(u"Name", 2),
        method<&ICalc::Echo>(u"Echo", 3, {u"text", retval(u"copy")}),
        method<&ICalc::Fail>(u"Fail", 4),
        method<&ICalc::Items>(u"Items", 5, {u"count", retval(u"items")}),
        method<&ICalc::Names>(u"Names", 6, {retval(u"names")}),
        method<&ICalc::ItemArray>(u"ItemArray", 7, {u"count", retval(u"items")}),
        method<&ICalc::Total>(u"Total", 8, {u"values", retval(u"total")}),
        method<&ICalc::LabelOf>(u"LabelOf", 9, {u"item", retval(u"label")}),
        method<&ICalc::Pause>(u"Pause", 10, {u"milliseconds", retval(u"overlapping")}),
        propget<&ICalc::get_LiveItems>(u"LiveItems", 11),
        propget<&ICalc::get_ProcessId>(u"ProcessId", 12),
        method<&ICalc::Increment>(u"Increment", 13, {retval(u"value")}),
        method<&ICalc::DisconnectItem>(u"DisconnectItem", 14, {u"item"}),
        method<&ICalc::CallOut>(u"CallOut", 15, {u"milliseconds", retval(u"overlapping")}),
        method<&ICalc::ValueItems>(u"ValueItems", 16, {u"count", retval(u"items")}),
        method<&ICalc::Value>(u"Value", 17, {u"number", retval(u"value")}),
    });

// Registers the four tables under LIBID_TestLib as version 1.0.
inline const TypeLibraryInfo& testLibrary = registerTypeLibrary(
    {LIBID_TestLib, 1, 0, u"TESTLib", u"Test 1.0 Type Library", {&itemTable, &valueTable, &enumItemsTable, &calcTable}});

}  // namespace testcom
