// The process's type tables: interfaces by IID, type libraries by LIBID, and the proxy vtable of
// each interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "proxy.h"
#include "type_tables.h"
#include "win/com.h"
#include "win/files.h"
#include "win/text.h"

namespace win::com {
namespace {

// One mutex guards both the interface and library tables.
std::mutex tablesMutex;
// A deque keeps elements in place as more are appended, so references handed out stay valid. It is
// never freed.
std::deque<InterfaceInfo>& interfaces() {
    static auto* all = new std::deque<InterfaceInfo>;
    return *all;
}
struct LibraryEntry {
    TypeLibraryInfo info;
    // This is the module that registered the library, matched by typeLibraryOfModule.
    HMODULE module;
};
std::deque<LibraryEntry>& libraries() {
    static auto* all = new std::deque<LibraryEntry>;
    return *all;
}

// Only ASCII letters are folded, so any other character must match exactly in equalNames.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// A malformed table is unrecoverable here, so the process prints the reason and aborts.
[[noreturn]] void badTable(const char16_t* name, const char* what) {
    std::fprintf(stderr, "type table %s: %s\n", win::toUtf8(win::view(name)).c_str(), what);
    std::abort();
}

}  // namespace

bool equalNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A method whose kind bit is set in flags wins. With flags 0, the first method with the dispId is
// the fallback. With nonzero flags and no kind match, the result is null.
const MethodInfo* InterfaceInfo::find(DISPID dispId, WORD flags) const {
    const MethodInfo* fallback = nullptr;
    for (const MethodInfo& method : methods) {
        if (method.dispId != dispId) continue;
        if (flags & static_cast<WORD>(method.kind)) return &method;
        if (!fallback) fallback = &method;
    }
    return flags ? nullptr : fallback;
}

const MethodInfo* InterfaceInfo::findByName(std::u16string_view name) const {
    for (const MethodInfo& method : methods)
        if (equalNames(method.name, name)) return &method;
    return nullptr;
}

// The first registration of an IID wins. Later calls get the existing entry and their methods are
// dropped.
const InterfaceInfo& buildInterface(const char16_t* name, REFIID iid, InterfaceKind kind,
                                    std::vector<MethodInfo> methods, const std::type_info& type) {
    std::lock_guard lock(tablesMutex);
    for (const InterfaceInfo& existing : interfaces())
        if (existing.iid == iid) return existing;
    InterfaceInfo info;
    info.name = name;
    info.iid = iid;
    info.kind = kind;
    info.methods = std::move(methods);
    // Table methods must sit after the base interface's slots: the IDispatch slots for dual
    // interfaces and the IUnknown slots otherwise.
    const int first = kind == dual ? dispatchSlots : unknownSlots;
    int slots = first;
    for (const MethodInfo& method : info.methods) {
        if (method.slot < first) badTable(name, "a method is no virtual member after the base interface's");
        slots = std::max(slots, method.slot + 1);
    }
    info.bySlot.assign(slots, nullptr);
    // The proxy vtable has two header entries, a null and the type_info pointer, then the base
    // entries, and then one entry per slot, so slot s lives at index 2 + s.
    info.proxyVtable = {nullptr, const_cast<std::type_info*>(&type)};
    info.proxyVtable.insert(info.proxyVtable.end(), proxyBaseEntries(), proxyBaseEntries() + first);
    // The resize fills unused slots with null. The check after the loop rejects any gap left
    // between first and slots.
    info.proxyVtable.resize(2 + slots, nullptr);
    for (const MethodInfo& method : info.methods) {
        if (info.bySlot[method.slot]) badTable(name, "two methods share a vtable slot");
        for (const ParamInfo& param : method.params)
            if (param.isArray() && (param.sizeIs >= static_cast<int>(method.params.size()) ||
                                    param.lengthIs >= static_cast<int>(method.params.size())))
                badTable(name, "an array names a parameter that does not exist");
        info.bySlot[method.slot] = &method;
        info.proxyVtable[2 + method.slot] = method.proxyEntry;
    }
    for (int slot = first; slot < slots; ++slot)
        if (!info.bySlot[slot]) badTable(name, "a vtable slot has no method");
    interfaces().push_back(std::move(info));
    InterfaceInfo& kept = interfaces().back();
    // The deque keeps elements in place, but bySlot pointed into the moved-from vector.
    for (const MethodInfo& method : kept.methods) kept.bySlot[method.slot] = &method;
    noteProxyVtable(kept.proxyEntries());
    return kept;
}

const InterfaceInfo* findInterface(REFIID iid) {
    std::lock_guard lock(tablesMutex);
    for (const InterfaceInfo& info : interfaces())
        if (info.iid == iid) return &info;
    return nullptr;
}

const TypeLibraryInfo& registerTypeLibrary(TypeLibraryInfo library) {
    // The owning module is the one containing the caller's code. Its handle is what
    // typeLibraryOfModule later matches.
    HMODULE module = win::moduleOf(__builtin_return_address(0));
    std::lock_guard lock(tablesMutex);
    for (const LibraryEntry& existing : libraries())
        if (existing.info.libId == library.libId) return existing.info;
    libraries().push_back({std::move(library), module});
    return libraries().back().info;
}

const TypeLibraryInfo* findTypeLibrary(REFGUID libId) {
    std::lock_guard lock(tablesMutex);
    for (const LibraryEntry& entry : libraries())
        if (entry.info.libId == libId) return &entry.info;
    return nullptr;
}

std::vector<const TypeLibraryInfo*> allTypeLibraries() {
    std::lock_guard lock(tablesMutex);
    std::vector<const TypeLibraryInfo*> all;
    for (const LibraryEntry& entry : libraries()) all.push_back(&entry.info);
    return all;
}

const TypeLibraryInfo* typeLibraryOfModule(HMODULE module) {
    std::lock_guard lock(tablesMutex);
    for (const LibraryEntry& entry : libraries())
        if (entry.module == module) return &entry.info;
    return nullptr;
}

// Up to capacity elements of the array's first dimension move into target. The source elements are
// zeroed, and the rest of target is filled with null or VT_EMPTY. A non-array or an array that
// cannot be accessed yields an all-empty target.
void takeArray(VARIANT& array, void* target, ULONG capacity, bool interfaces) {
    ULONG count = 0;
    void* data = nullptr;
    if ((array.vt & VT_ARRAY) && array.parray && SUCCEEDED(SafeArrayAccessData(array.parray, &data))) {
        count = std::min<ULONG>(array.parray->rgsabound[0].cElements, capacity);
        size_t size = interfaces ? sizeof(IUnknown*) : sizeof(VARIANT);
        std::memcpy(target, data, count * size);
        std::memset(data, 0, count * size);  // moved: the array must not free them
        SafeArrayUnaccessData(array.parray);
    }
    if (interfaces)
        std::fill(static_cast<IUnknown**>(target) + count, static_cast<IUnknown**>(target) + capacity, nullptr);
    else
        std::fill(static_cast<VARIANT*>(target) + count, static_cast<VARIANT*>(target) + capacity, VARIANT{});
}

// The elements move into a new zero-based vector. If allocation fails, they are released instead,
// so the caller gives up ownership either way. The source is not zeroed, and its elements must not
// be released again.
HRESULT giveArray(void* source, ULONG count, bool interfaces, VARIANT& out) {
    SAFEARRAY* array = SafeArrayCreateVector(interfaces ? VT_UNKNOWN : VT_VARIANT, 0, count);
    size_t size = interfaces ? sizeof(IUnknown*) : sizeof(VARIANT);
    if (!array) {
        for (ULONG i = 0; i < count; ++i) {
            if (interfaces) {
                if (auto* p = static_cast<IUnknown**>(source)[i]) p->Release();
            } else {
                VariantClear(&static_cast<VARIANT*>(source)[i]);
            }
        }
        return E_OUTOFMEMORY;
    }
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::memcpy(data, source, count * size);
    SafeArrayUnaccessData(array);
    out = VARIANT{};
    out.vt = static_cast<VARTYPE>(VT_ARRAY | (interfaces ? VT_UNKNOWN : VT_VARIANT));
    out.parray = array;
    return S_OK;
}

}  // namespace win::com
