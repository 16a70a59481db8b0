// Type tables: each interface described once (name, IID, dual or IUnknown-derived, methods with their
// DISPID, vtable slot, names, parameter types and directions). One table gives an interface its
// IDispatch and ITypeInfo, its stub (VARIANT frame to a vtable call) and its typed proxy (vtable call
// to VARIANT frame), so no method is ever marshalled by hand.
//
//   struct ICalc : IDispatch { virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0; ... };
//   inline constexpr IID IID_ICalc = {...};
//   ORVIK_COM_INTERFACE_ID(ICalc, IID_ICalc)
//   inline const win::com::InterfaceInfo& ICalcTable = win::com::describe<ICalc>(u"ICalc", win::com::dual, {
//       win::com::method<&ICalc::Add>(u"Add", 1, {u"a", u"b", win::com::retval(u"sum")}),
//       win::com::propget<&ICalc::get_Name>(u"Name", 2),
//   });
//
// Parameter directions follow the C++ type unless given: values, BSTRs, interface pointers, SAFEARRAY*
// and const pointers are [in]; other pointers are [out]; the last [out] of a property get is its retval.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "win/oleaut.h"

constexpr USHORT PARAMFLAG_NONE = 0x00;
constexpr USHORT PARAMFLAG_FIN = 0x01;
constexpr USHORT PARAMFLAG_FOUT = 0x02;
constexpr USHORT PARAMFLAG_FLCID = 0x04;
constexpr USHORT PARAMFLAG_FRETVAL = 0x08;
constexpr USHORT PARAMFLAG_FOPT = 0x10;

namespace win::com {

// ---- Interface identifiers of C++ interface types ----------------------------------------------
template <class I>
struct InterfaceId;

template <>
struct InterfaceId<IUnknown> {
    static constexpr const IID& value = IID_IUnknown;
};
template <>
struct InterfaceId<IDispatch> {
    static constexpr const IID& value = IID_IDispatch;
};

template <>
struct InterfaceId<ISupportErrorInfo> {
    static constexpr const IID& value = IID_ISupportErrorInfo;
};
template <>
struct InterfaceId<IErrorInfo> {
    static constexpr const IID& value = IID_IErrorInfo;
};

template <class I>
constexpr const IID& iidOf() {
    return InterfaceId<I>::value;
}

// ---- Tables ------------------------------------------------------------------------------------
enum InterfaceKind { unknownDerived, dual };

enum class MethodKind : WORD {
    method = DISPATCH_METHOD,
    propertyGet = DISPATCH_PROPERTYGET,
    propertyPut = DISPATCH_PROPERTYPUT,
    propertyPutRef = DISPATCH_PROPERTYPUTREF,
};

// How a table names a parameter; flags 0 take the direction from the C++ type.
struct ParamSpec {
    const char16_t* name = nullptr;
    USHORT flags = 0;
    int sizeIs = -1;    // an [out] array: the parameter holding its capacity
    int lengthIs = -1;  // an [out] array: the [out] parameter receiving its element count
    ParamSpec() = default;
    ParamSpec(const char16_t* n) : name(n) {}
    ParamSpec(const char16_t* n, USHORT f, int size = -1, int length = -1)
        : name(n), flags(f), sizeIs(size), lengthIs(length) {}
};
inline ParamSpec in(const char16_t* name) { return {name, PARAMFLAG_FIN}; }
inline ParamSpec out(const char16_t* name) { return {name, PARAMFLAG_FOUT}; }
inline ParamSpec inOut(const char16_t* name) { return {name, PARAMFLAG_FIN | PARAMFLAG_FOUT}; }
inline ParamSpec retval(const char16_t* name) { return {name, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}; }
inline ParamSpec outArray(const char16_t* name, int sizeIs, int lengthIs) {
    return {name, PARAMFLAG_FOUT, sizeIs, lengthIs};
}

struct ParamInfo {
    std::u16string name;
    VARTYPE vt = VT_EMPTY;  // the value's type (VT_SAFEARRAY for any array)
    USHORT flags = 0;
    IID iid = IID_NULL;     // interface values
    int sizeIs = -1;
    int lengthIs = -1;
    bool isIn() const { return flags & PARAMFLAG_FIN; }
    bool isOut() const { return flags & PARAMFLAG_FOUT; }
    bool isRetval() const { return flags & PARAMFLAG_FRETVAL; }
    bool isArray() const { return sizeIs >= 0; }
};

struct MethodInfo;

// A call frame holds one VARIANT per parameter. On entry, [in] parameters hold their value (of the
// parameter's type, owned by the caller) and [out]-only ones VT_EMPTY, or VT_NULL for a null pointer.
// On return, [out] parameters hold their value (owned by the frame; an array as a SAFEARRAY).
using StubFunction = HRESULT (*)(void* object, const MethodInfo& method, VARIANT* frame);

struct MethodInfo {
    std::u16string name;
    DISPID dispId = DISPID_UNKNOWN;
    MethodKind kind = MethodKind::method;
    int slot = -1;  // vtable slot, QueryInterface being 0
    std::vector<ParamInfo> params;
    StubFunction stub = nullptr;
    void* proxyEntry = nullptr;  // the proxy's vtable entry for this slot
};

struct InterfaceInfo {
    std::u16string name;
    IID iid = IID_NULL;
    InterfaceKind kind = unknownDerived;
    std::vector<MethodInfo> methods;
    std::vector<const MethodInfo*> bySlot;  // index: slot
    // The proxy's vtable with the C++ ABI's prefix (offset to top, type info) in front of its entries.
    std::vector<void*> proxyVtable;
    void* const* proxyEntries() const { return proxyVtable.data() + 2; }

    const MethodInfo* atSlot(int slot) const {
        return slot >= 0 && size_t(slot) < bySlot.size() ? bySlot[slot] : nullptr;
    }
    // A method or property accessor by DISPID and the DISPATCH_* flags of a call.
    const MethodInfo* find(DISPID dispId, WORD flags) const;
    const MethodInfo* findByName(std::u16string_view name) const;  // case-insensitive
    bool isDual() const { return kind == dual; }
};

struct TypeLibraryInfo {
    GUID libId = GUID_NULL;
    WORD major = 1;
    WORD minor = 0;
    std::u16string name;        // e.g. "DATASVCLib"
    std::u16string helpString;  // e.g. "DataSvc 1.0 Type Library"
    std::vector<const InterfaceInfo*> interfaces;
};

// The table registered for an IID (by describe), or null.
const InterfaceInfo* findInterface(REFIID iid);
const TypeLibraryInfo& registerTypeLibrary(TypeLibraryInfo library);
const TypeLibraryInfo* findTypeLibrary(REFGUID libId);

// ---- Values in VARIANTs ------------------------------------------------------------------------
// For each value type: its VARTYPE, lend (a shallow VARIANT that must not be cleared), borrow (a value
// from a VARIANT already of that type, released by unborrow), give (move into a VARIANT) and take
// (move out of one), clear (free an owned value).
template <class T, class = void>
struct Marshal;

template <class T, VARTYPE VT, T VARIANT::*Field>
struct ScalarMarshal {
    static constexpr VARTYPE vt = VT;
    static void lend(const T& v, VARIANT& out) {
        out.vt = VT;
        out.*Field = v;
    }
    static HRESULT borrow(const VARIANT& in, T& v) {
        v = in.*Field;
        return S_OK;
    }
    static void unborrow(T&) {}
    static void give(T& v, VARIANT& out) { lend(v, out); }
    static void take(VARIANT& in, T& v) {
        v = in.*Field;
        in.vt = VT_EMPTY;
    }
    static void clear(T& v) { v = T{}; }
};

template <>
struct Marshal<SHORT> : ScalarMarshal<SHORT, VT_I2, &VARIANT::iVal> {};
template <>
struct Marshal<USHORT> : ScalarMarshal<USHORT, VT_UI2, &VARIANT::uiVal> {};
template <>
struct Marshal<LONG> : ScalarMarshal<LONG, VT_I4, &VARIANT::lVal> {};
template <>
struct Marshal<ULONG> : ScalarMarshal<ULONG, VT_UI4, &VARIANT::ulVal> {};
template <>
struct Marshal<LONGLONG> : ScalarMarshal<LONGLONG, VT_I8, &VARIANT::llVal> {};
template <>
struct Marshal<ULONGLONG> : ScalarMarshal<ULONGLONG, VT_UI8, &VARIANT::ullVal> {};
template <>
struct Marshal<BYTE> : ScalarMarshal<BYTE, VT_UI1, &VARIANT::bVal> {};
template <>
struct Marshal<CHAR> : ScalarMarshal<CHAR, VT_I1, &VARIANT::cVal> {};
template <>
struct Marshal<float> : ScalarMarshal<float, VT_R4, &VARIANT::fltVal> {};
template <>
struct Marshal<double> : ScalarMarshal<double, VT_R8, &VARIANT::dblVal> {};
template <>
struct Marshal<CY> : ScalarMarshal<CY, VT_CY, &VARIANT::cyVal> {};

template <>
struct Marshal<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static void lend(BSTR v, VARIANT& out) {
        out.vt = VT_BSTR;
        out.bstrVal = v;
    }
    static HRESULT borrow(const VARIANT& in, BSTR& v) {
        v = in.bstrVal;
        return S_OK;
    }
    static void unborrow(BSTR&) {}
    static void give(BSTR& v, VARIANT& out) {
        lend(v, out);
        v = nullptr;
    }
    static void take(VARIANT& in, BSTR& v) {
        v = in.bstrVal;
        in.vt = VT_EMPTY;
    }
    static void clear(BSTR& v) {
        SysFreeString(v);
        v = nullptr;
    }
};

template <>
struct Marshal<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static void lend(const VARIANT& v, VARIANT& out) { out = v; }
    static HRESULT borrow(const VARIANT& in, VARIANT& v) {
        v = in;
        return S_OK;
    }
    static void unborrow(VARIANT&) {}
    static void give(VARIANT& v, VARIANT& out) {
        out = v;
        v.vt = VT_EMPTY;
    }
    static void take(VARIANT& in, VARIANT& v) {
        v = in;
        in.vt = VT_EMPTY;
    }
    static void clear(VARIANT& v) { VariantClear(&v); }
};

template <>
struct Marshal<SAFEARRAY*> {
    static constexpr VARTYPE vt = VT_SAFEARRAY;
    static void lend(SAFEARRAY* v, VARIANT& out) {
        VARTYPE element = VT_EMPTY;
        if (v) SafeArrayGetVartype(v, &element);
        out.vt = v ? static_cast<VARTYPE>(VT_ARRAY | element) : static_cast<VARTYPE>(VT_NULL);
        out.parray = v;
    }
    static HRESULT borrow(const VARIANT& in, SAFEARRAY*& v) {
        v = (in.vt & VT_ARRAY) ? in.parray : nullptr;
        return S_OK;
    }
    static void unborrow(SAFEARRAY*&) {}
    static void give(SAFEARRAY*& v, VARIANT& out) {
        lend(v, out);
        v = nullptr;
    }
    static void take(VARIANT& in, SAFEARRAY*& v) {
        v = (in.vt & VT_ARRAY) ? in.parray : nullptr;
        in.vt = VT_EMPTY;
    }
    static void clear(SAFEARRAY*& v) {
        if (v) SafeArrayDestroy(v);
        v = nullptr;
    }
};

template <class I>
struct Marshal<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
    static constexpr VARTYPE vt = std::is_same_v<I, IDispatch> ? VT_DISPATCH : VT_UNKNOWN;
    static void lend(I* v, VARIANT& out) {
        out.vt = vt;
        out.punkVal = v;
    }
    // The VARIANT may hold any interface of the object: ask it for this one.
    static HRESULT borrow(const VARIANT& in, I*& v) {
        v = nullptr;
        if (in.vt != VT_UNKNOWN && in.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        if (!in.punkVal) return S_OK;
        return in.punkVal->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(&v));
    }
    static void unborrow(I*& v) { clear(v); }
    static void give(I*& v, VARIANT& out) {
        lend(v, out);
        v = nullptr;
    }
    // The transport hands out the interface the parameter names.
    static void take(VARIANT& in, I*& v) {
        v = reinterpret_cast<I*>(in.punkVal);
        in.vt = VT_EMPTY;
    }
    static void clear(I*& v) {
        if (v) v->Release();
        v = nullptr;
    }
};

// ---- Parameters by C++ type --------------------------------------------------------------------
template <class T>
constexpr bool isInterfacePointer = false;
template <class I>
constexpr bool isInterfacePointer<I*> = std::is_base_of_v<IUnknown, I>;

// Value: the type the VARIANT carries; indirect: passed as a pointer to it.
template <class P>
struct ParamType {
    using Value = P;
    static constexpr bool indirect = false;
    static constexpr USHORT flags = PARAMFLAG_FIN;
};
template <class X>
struct ParamType<X*> {
    static constexpr bool byValue = std::is_base_of_v<IUnknown, X> || std::is_same_v<X, OLECHAR> ||
                                    std::is_same_v<X, SAFEARRAY>;
    using Value = std::conditional_t<byValue, X*, X>;
    static constexpr bool indirect = !byValue;
    static constexpr USHORT flags = byValue ? PARAMFLAG_FIN : PARAMFLAG_FOUT;
};
template <class X>
struct ParamType<const X*> {
    static constexpr bool text = std::is_same_v<X, OLECHAR>;
    using Value = std::conditional_t<text, BSTR, X>;
    static constexpr bool indirect = !text;
    static constexpr USHORT flags = PARAMFLAG_FIN;
};

template <class V>
IID interfaceIdOf() {
    if constexpr (isInterfacePointer<V>)
        return iidOf<std::remove_pointer_t<V>>();
    else
        return IID_NULL;
}

// The vtable slot of a pointer to a virtual member function (Itanium C++ ABI).
template <class MP>
int slotOf(MP member) {
    struct Representation {
        uintptr_t ptr;
        ptrdiff_t adj;
    } r;
    static_assert(sizeof(MP) == sizeof(Representation));
    std::memcpy(&r, &member, sizeof r);
#if defined(__aarch64__) || defined(__arm__)
    return (r.adj & 1) ? static_cast<int>(r.ptr / sizeof(void*)) : -1;
#else
    return (r.ptr & 1) ? static_cast<int>((r.ptr - 1) / sizeof(void*)) : -1;
#endif
}

// ---- The runtime behind proxies (win/com.h links it) --------------------------------------------
class InterfaceProxy;
const MethodInfo& proxyMethodAt(InterfaceProxy* proxy, int slot);
// Sends the call and fills the frame's [out] parameters (interface values as proxies of the
// parameter's interface). Arrays come back as SAFEARRAYs.
HRESULT invokeRemote(InterfaceProxy* proxy, const MethodInfo& method, VARIANT* frame);

// Moves an array out of a SAFEARRAY (interface pointers or VARIANTs) into a caller's buffer.
void takeArray(VARIANT& array, void* target, ULONG capacity, bool interfaces);
// Moves count elements of a buffer into a new SAFEARRAY of VT_UNKNOWN or VT_VARIANT.
HRESULT giveArray(void* source, ULONG count, bool interfaces, VARIANT& out);

template <class P>
struct Slot {
    using Type = ParamType<P>;
    using Value = typename Type::Value;
    using M = Marshal<Value>;
    Value value{};
    bool null = false;
    std::vector<Value> array;  // [out] arrays

    HRESULT load(const ParamInfo& info, VARIANT* frame, const VARIANT& v) {
        if (info.isArray()) {
            null = v.vt == VT_NULL;
            if (null) return S_OK;
            const VARIANT& size = frame[info.sizeIs];
            ULONG capacity = size.vt == VT_UI4 || size.vt == VT_I4 ? size.ulVal : 0;
            if (capacity > (1u << 20)) return E_OUTOFMEMORY;
            array.assign(capacity, Value{});
            return S_OK;
        }
        if (info.isIn()) return M::borrow(v, value);
        null = v.vt == VT_NULL;
        return S_OK;
    }
    P arg() {
        if constexpr (Type::indirect) {
            if (null) return nullptr;
            return array.empty() ? &value : array.data();
        } else {
            return value;
        }
    }
    void store(const ParamInfo& info, HRESULT hr, VARIANT& v) {
        if (info.isArray()) return;
        if (!info.isOut()) {
            M::unborrow(value);
            return;
        }
        // An [in, out] value went to the callee, who frees or keeps it; an interface was lent through
        // a reference of its own, so the frame's goes.
        if (info.isIn()) {
            if constexpr (isInterfacePointer<Value>)
                VariantClear(&v);
            else
                v.vt = VT_EMPTY;
        }
        if (SUCCEEDED(hr) && !null)
            M::give(value, v);
        else
            M::clear(value);
    }
};

template <class I, class... A>
struct Call {
    using Member = HRESULT (I::*)(A...);

    template <Member M>
    static HRESULT stub(void* object, const MethodInfo& method, VARIANT* frame) {
        return stubImpl<M>(static_cast<I*>(object), method, frame, std::index_sequence_for<A...>{});
    }

    template <Member M, size_t... N>
    static HRESULT stubImpl(I* object, const MethodInfo& method, VARIANT* frame, std::index_sequence<N...>) {
        std::tuple<Slot<A>...> slots;
        HRESULT hr = S_OK;
        ((hr = SUCCEEDED(hr) ? std::get<N>(slots).load(method.params[N], frame, frame[N]) : hr), ...);
        if (SUCCEEDED(hr)) hr = (object->*M)(std::get<N>(slots).arg()...);
        (std::get<N>(slots).store(method.params[N], hr, frame[N]), ...);
        (storeArray(std::get<N>(slots), method.params[N], hr, frame, N), ...);
        return hr;
    }

    template <class S>
    static void storeArray(S& slot, const ParamInfo& info, HRESULT hr, VARIANT* frame, size_t index) {
        if (!info.isArray()) return;
        using Value = typename S::Value;
        if constexpr (isInterfacePointer<Value> || std::is_same_v<Value, VARIANT>) {
            ULONG count = 0;
            if (SUCCEEDED(hr)) {
                const VARIANT* length = info.lengthIs >= 0 ? &frame[info.lengthIs] : nullptr;
                count = length && length->vt == VT_UI4 ? length->ulVal
                                                       : (hr == S_OK ? static_cast<ULONG>(slot.array.size()) : 0);
            }
            if (count > slot.array.size()) count = static_cast<ULONG>(slot.array.size());
            for (size_t i = count; i < slot.array.size(); ++i) Marshal<Value>::clear(slot.array[i]);
            giveArray(slot.array.data(), count, isInterfacePointer<Value>, frame[index]);
        }
    }

    // The proxy's vtable entry: the same signature as the member, with the proxy as `this`.
    template <Member M>
    static HRESULT thunk(InterfaceProxy* self, A... args) {
        static const int slot = slotOf(M);
        const MethodInfo& method = proxyMethodAt(self, slot);
        constexpr size_t count = sizeof...(A);
        VARIANT frame[count ? count : 1] = {};
        lendAll(method, frame, std::index_sequence_for<A...>{}, args...);
        HRESULT hr = invokeRemote(self, method, frame);
        takeAll(method, hr, frame, std::index_sequence_for<A...>{}, args...);
        return hr;
    }

    template <size_t... N>
    static void lendAll(const MethodInfo& method, VARIANT* frame, std::index_sequence<N...>, A... args) {
        (void)method, (void)frame;
        (lend<A>(method.params[N], frame[N], args), ...);
    }
    template <size_t... N>
    static void takeAll(const MethodInfo& method, HRESULT hr, VARIANT* frame, std::index_sequence<N...>,
                        A... args) {
        (void)method, (void)hr, (void)frame;
        (take<A>(method.params[N], hr, frame, frame[N], args), ...);
    }

    template <class P>
    static void lend(const ParamInfo& info, VARIANT& v, P arg) {
        using Type = ParamType<P>;
        using Value = typename Type::Value;
        if constexpr (Type::indirect) {
            if (info.isIn() && arg)
                Marshal<Value>::lend(*arg, v);
            else
                v.vt = arg ? VT_EMPTY : VT_NULL;
        } else {
            if constexpr (std::is_pointer_v<P>)
                Marshal<Value>::lend(const_cast<Value>(arg), v);
            else
                Marshal<Value>::lend(arg, v);
        }
    }

    template <class P>
    static void take(const ParamInfo& info, HRESULT hr, VARIANT* frame, VARIANT& v, P arg) {
        using Type = ParamType<P>;
        using Value = typename Type::Value;
        if constexpr (Type::indirect && !std::is_const_v<std::remove_pointer_t<P>>) {
            if (!info.isOut() || !arg) return;
            if (info.isArray()) {
                const VARIANT& size = frame[info.sizeIs];
                ULONG capacity = size.vt == VT_UI4 || size.vt == VT_I4 ? size.ulVal : 0;
                if constexpr (isInterfacePointer<Value> || std::is_same_v<Value, VARIANT>) {
                    if (SUCCEEDED(hr))
                        takeArray(v, arg, capacity, isInterfacePointer<Value>);
                    else
                        for (ULONG i = 0; i < capacity; ++i) arg[i] = Value{};
                }
                VariantClear(&v);
                return;
            }
            if (SUCCEEDED(hr)) {
                if (info.isIn()) Marshal<Value>::clear(*arg);
                Marshal<Value>::take(v, *arg);
            } else if (!info.isIn()) {
                *arg = Value{};
            }
            VariantClear(&v);
        }
    }
};

template <class MP>
struct MemberTraits;
template <class I, class... A>
struct MemberTraits<HRESULT (I::*)(A...)> {
    using Interface = I;
    using CallType = Call<I, A...>;
    static constexpr size_t arity = sizeof...(A);

    static std::vector<ParamInfo> params(std::initializer_list<ParamSpec> specs, MethodKind kind) {
        std::vector<ParamInfo> out;
        (out.push_back(paramInfo<A>()), ...);
        size_t i = 0;
        for (const ParamSpec& spec : specs) {
            if (i >= out.size()) break;
            if (spec.name) out[i].name = spec.name;
            if (spec.flags) out[i].flags = spec.flags;
            out[i].sizeIs = spec.sizeIs;
            out[i].lengthIs = spec.lengthIs;
            ++i;
        }
        for (size_t n = 0; n < out.size(); ++n)
            if (out[n].name.empty()) out[n].name = u"arg" + std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
        if (kind == MethodKind::propertyGet && !out.empty() && out.back().isOut())
            out.back().flags |= PARAMFLAG_FRETVAL;
        return out;
    }

    template <class P>
    static ParamInfo paramInfo() {
        using Value = typename ParamType<P>::Value;
        ParamInfo info;
        info.vt = Marshal<Value>::vt;
        info.flags = ParamType<P>::flags;
        info.iid = interfaceIdOf<Value>();
        return info;
    }
};

template <auto M>
MethodInfo describeMethod(const char16_t* name, DISPID dispId, MethodKind kind, std::initializer_list<ParamSpec> specs) {
    using Traits = MemberTraits<decltype(M)>;
    MethodInfo info;
    info.name = name;
    info.dispId = dispId;
    info.kind = kind;
    info.slot = slotOf(M);
    info.params = Traits::params(specs, kind);
    info.stub = &Traits::CallType::template stub<M>;
    info.proxyEntry = reinterpret_cast<void*>(&Traits::CallType::template thunk<M>);
    return info;
}

template <auto M>
MethodInfo method(const char16_t* name, DISPID dispId, std::initializer_list<ParamSpec> specs = {}) {
    return describeMethod<M>(name, dispId, MethodKind::method, specs);
}
template <auto M>
MethodInfo propget(const char16_t* name, DISPID dispId, std::initializer_list<ParamSpec> specs = {}) {
    return describeMethod<M>(name, dispId, MethodKind::propertyGet, specs);
}
template <auto M>
MethodInfo propput(const char16_t* name, DISPID dispId, std::initializer_list<ParamSpec> specs = {}) {
    return describeMethod<M>(name, dispId, MethodKind::propertyPut, specs);
}

// Checks the table (every slot after IUnknown's, or IDispatch's for a dual interface, described
// once), builds its proxy vtable and registers it for its IID; the first registration of an IID wins.
const InterfaceInfo& buildInterface(const char16_t* name, REFIID iid, InterfaceKind kind,
                                    std::vector<MethodInfo> methods, const std::type_info& type);

template <class I>
const InterfaceInfo& describe(const char16_t* name, InterfaceKind kind, std::initializer_list<MethodInfo> methods) {
    static_assert(std::is_base_of_v<IUnknown, I>);
    return buildInterface(name, iidOf<I>(), kind, std::vector<MethodInfo>(methods), typeid(I));
}

}  // namespace win::com

// Names the IID of an interface type for the tables; write it at global scope.
#define ORVIK_COM_INTERFACE_ID(Interface, Iid)        \
    template <>                                       \
    struct win::com::InterfaceId<Interface> {         \
        static constexpr const IID& value = Iid;      \
    };
