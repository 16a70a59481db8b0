/*
 * Implements the test classes declared in test_objects.h. Item and ValueObject instances are
 * counted in liveItems from constructor to destructor, which get_LiveItems reports to clients.
 * Calc methods that return items build them with makeItems, which holds one reference per item.
 * They then give those references to an enumerator or a SAFEARRAY and release their own. Pause and
 * CallOut share callsInside across every object of the process, so each reports how many such
 * calls were already running when it began.
 */
#include "test_objects.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "win/sync.h"

namespace testcom {

// Raised by the Item and ValueObject constructors and lowered by their destructors, so it counts
// the objects alive in this process.
std::atomic<LONG> liveItems{0};
// Counts the Pause and CallOut calls in progress.
static std::atomic<LONG> callsInside{0};  // over every object of the process

HRESULT Item::get_Label(BSTR* label) {
    if (!label) return E_POINTER;
    // Only the last decimal digit of the number is used: item 13 is labelled "item 3".
    std::u16string text = u"item " + std::u16string(1, static_cast<char16_t>(u'0' + number_ % 10));
    *label = SysAllocString(text.c_str());
    return S_OK;
}

HRESULT Item::get_Property(LONG index, LONG* value) {
    if (!value) return E_POINTER;
    // Valid indexes are 0 to 11, and the value joins the item number and the index: item 2, index
    // 5 gives 205.
    if (index < 0 || index >= 12) return E_INVALIDARG;
    *value = number_ * 100 + index;
    return S_OK;
}

HRESULT ValueObject::get_Label(BSTR* label) {
    if (!label) return E_POINTER;
    *label = SysAllocString((u"value " + std::u16string(1, static_cast<char16_t>(u'0' + number_ % 10))).c_str());
    return S_OK;
}

HRESULT ValueObject::get_Number(LONG* number) {
    if (!number) return E_POINTER;
    *number = number_;
    return S_OK;
}

HRESULT Calc::Add(LONG a, LONG b, LONG* sum) {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
}

HRESULT Calc::get_Name(BSTR* name) {
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return S_OK;
}

HRESULT Calc::put_Name(BSTR name) {
    // A null BSTR sets an empty name.
    name_ = name ? std::u16string(name, SysStringLen(name)) : std::u16string();
    return S_OK;
}

HRESULT Calc::Echo(BSTR text, BSTR* copy) {
    if (!copy) return E_POINTER;
    *copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return S_OK;
}

HRESULT Calc::Fail(BSTR description) { return reportError(CLSID_Calc, description, IID_ICalc, E_FAIL); }

// Creates count objects numbered from 0 and adds one reference to each, which the vector owns;
// callers must release them with releaseAll. A count of zero or less gives an empty vector.
template <class T = Item>
static std::vector<IItem*> makeItems(LONG count) {
    std::vector<IItem*> items;
    for (LONG i = 0; i < count; ++i) {
        auto* item = Object<T>::create();
        item->set(i);
        item->AddRef();
        items.push_back(item);
    }
    return items;
}

static void releaseAll(std::vector<IItem*>& items) {
    for (IItem* item : items) item->Release();
}

// Takes the list by value and releases its references after Init, so the items live on only
// through what the enumerator holds.
static HRESULT enumerate(std::vector<IItem*> list, IEnumItems** items) {
    if (!items) return E_POINTER;
    *items = nullptr;
    auto* enumerator = Object<ItemEnumerator>::create();
    enumerator->Init(list.data(), list.data() + list.size(), nullptr, EnumCopy::copy);
    releaseAll(list);
    return enumerator->QueryInterface(IID_IEnumItems, reinterpret_cast<void**>(items));
}

HRESULT Calc::Items(LONG count, IEnumItems** items) { return enumerate(makeItems(count), items); }

HRESULT Calc::ValueItems(LONG count, IEnumItems** items) { return enumerate(makeItems<ValueItem>(count), items); }

HRESULT Calc::Value(LONG number, IValue** value) {
    if (!value) return E_POINTER;
    auto* object = Object<ValueObject>::create(number);
    return object->QueryInterface(IID_IValue, reinterpret_cast<void**>(value));
}

// SafeArrayPutElement stores its own copy of each BSTR, so the local strings are freed afterwards.
HRESULT Calc::Names(SAFEARRAY** names) {
    if (!names) return E_POINTER;
    *names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 0;
    BSTR arbiter = SysAllocString(u"Arbiter"), miu = SysAllocString(u"Miu");
    SafeArrayPutElement(*names, &index, arbiter);
    index = 1;
    SafeArrayPutElement(*names, &index, miu);
    SysFreeString(arbiter);
    SysFreeString(miu);
    return S_OK;
}

// Putting a VT_UNKNOWN element adds a reference, so after releaseAll each item is owned by the
// array alone.
HRESULT Calc::ItemArray(LONG count, SAFEARRAY** items) {
    if (!items) return E_POINTER;
    std::vector<IItem*> list = makeItems(count);
    *items = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(count));
    for (LONG i = 0; i < count; ++i) SafeArrayPutElement(*items, &i, list[i]);
    releaseAll(list);
    return S_OK;
}

// Sums the LONG elements of the first dimension from its lower to its upper bound: {2, 3, 4} gives
// 9. high starts at -1, so if the bounds cannot be read, the loop does not run.
HRESULT Calc::Total(SAFEARRAY* values, LONG* total) {
    if (!values || !total) return E_POINTER;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(values, 1, &low);
    SafeArrayGetUBound(values, 1, &high);
    *total = 0;
    for (LONG i = low; i <= high; ++i) {
        LONG value = 0;
        SafeArrayGetElement(values, &i, &value);
        *total += value;
    }
    return S_OK;
}

HRESULT Calc::LabelOf(IItem* item, BSTR* label) {
    if (!item || !label) return E_POINTER;
    return item->get_Label(label);
}

// overlapping is the number of such calls already inside on entry: a second call that starts while
// the first sleeps gets 1.
HRESULT Calc::Pause(LONG milliseconds, LONG* overlapping) {
    if (!overlapping) return E_POINTER;
    *overlapping = ++callsInside - 1;
    if (milliseconds >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    } else {
        // Both events are named, so another process can open them; they are manual-reset and start
        // unset.
        HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, pausedEventName);
        HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, resumeEventName);
        SetEvent(paused);
        // The result of the wait is ignored: after a 30 s timeout the call still returns S_OK.
        WaitForSingleObject(resume, 30000);
        CloseHandle(paused);
        CloseHandle(resume);
    }
    --callsInside;
    return S_OK;
}

HRESULT Calc::get_LiveItems(LONG* count) {
    if (!count) return E_POINTER;
    *count = liveItems;
    return S_OK;
}

// Tells a client which server process answered.
HRESULT Calc::get_ProcessId(LONG* pid) {
    if (!pid) return E_POINTER;
    *pid = static_cast<LONG>(::getpid());
    return S_OK;
}

// The counter is per object; through the SharedCalc singleton, every client increments the same
// one.
HRESULT Calc::Increment(LONG* value) {
    if (!value) return E_POINTER;
    *value = ++counter_;
    return S_OK;
}

HRESULT Calc::DisconnectItem(IItem* item) { return CoDisconnectObject(item, 0); }

// Counts itself in callsInside as Pause does, then calls Pause on a new Remote object. It discards
// the remote's overlapping count and returns the HRESULT of the creation, or else of that Pause.
HRESULT Calc::CallOut(LONG milliseconds, LONG* overlapping) {
    if (!overlapping) return E_POINTER;
    *overlapping = ++callsInside - 1;
    ICalc* remote = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Remote, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&remote));
    if (SUCCEEDED(hr)) {
        LONG ignored = 0;
        hr = remote->Pause(milliseconds, &ignored);
        remote->Release();
    }
    --callsInside;
    return hr;
}

}  // namespace testcom
