// The test classes behind the test interfaces, shared by the test programs.
#pragma once

#include <atomic>
#include <string>

#include "test_interfaces.h"
#include "win/comobj.h"

namespace testcom {

extern std::atomic<LONG> liveItems;

class Item : public ObjectRoot, public DispatchImpl<IItem> {
public:
    using Interfaces = InterfaceList<IItem>;
    Item() { ++liveItems; }
    ~Item() { --liveItems; }
    void set(LONG number) { number_ = number; }
    HRESULT get_Label(BSTR* label) override;
    HRESULT get_Property(LONG index, LONG* value) override;

private:
    LONG number_ = 0;
};

// By value, but IItem has a call with an argument: it travels as a reference.
class ValueItem : public Item, public IMarshalByValue {
public:
    using Interfaces = InterfaceList<IItem, IMarshalByValue>;
};

// Travels as a copy. Counts among the live items.
class ValueObject : public ObjectRoot, public DispatchImpl<IValue>, public IMarshalByValue {
public:
    using Interfaces = InterfaceList<IValue, IMarshalByValue>;
    explicit ValueObject(LONG number) : number_(number) { ++liveItems; }
    ~ValueObject() { --liveItems; }
    HRESULT get_Label(BSTR* label) override;
    HRESULT get_Number(LONG* number) override;

private:
    LONG number_;
};

using ItemEnumerator = Enumerator<IEnumItems, IItem*>;

class Calc : public ObjectRoot, public DispatchImpl<ICalc>, public SupportErrorInfoImpl<ICalc> {
public:
    using Interfaces = InterfaceList<ICalc, ISupportErrorInfo>;
    HRESULT Add(LONG a, LONG b, LONG* sum) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT put_Name(BSTR name) override;
    HRESULT Echo(BSTR text, BSTR* copy) override;
    HRESULT Fail(BSTR description) override;
    HRESULT Items(LONG count, IEnumItems** items) override;
    HRESULT Names(SAFEARRAY** names) override;
    HRESULT ItemArray(LONG count, SAFEARRAY** items) override;
    HRESULT Total(SAFEARRAY* values, LONG* total) override;
    HRESULT LabelOf(IItem* item, BSTR* label) override;
    // Sleeps, counting as a call in progress meanwhile. A negative time: sets the named event
    // pausedEventName and waits (at most 30 s) for resumeEventName instead.
    HRESULT Pause(LONG milliseconds, LONG* overlapping) override;
    HRESULT get_LiveItems(LONG* count) override;
    HRESULT get_ProcessId(LONG* pid) override;
    HRESULT Increment(LONG* value) override;
    HRESULT DisconnectItem(IItem* item) override;
    // Pauses in a Remote object of another server, counting as a call in progress meanwhile.
    HRESULT CallOut(LONG milliseconds, LONG* overlapping) override;
    // As Items, with ValueItem objects.
    HRESULT ValueItems(LONG count, IEnumItems** items) override;
    HRESULT Value(LONG number, IValue** value) override;

private:
    std::u16string name_ = u"calc";
    std::atomic<LONG> counter_{0};
};

class SharedCalc : public Calc {
public:
    using Factory = SingletonClassFactory<SharedCalc>;
};

}  // namespace testcom
