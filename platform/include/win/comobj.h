// Helpers for writing COM classes: reference-counted objects, class factories (a singleton one too),
// an object map for registration, IDispatch from the type table, error reporting and an enumerator.
//
//   class CCalc : public win::com::ObjectRoot, public win::com::DispatchImpl<ICalc> {
//   public:
//       using Interfaces = win::com::InterfaceList<ICalc>;   // IUnknown and IDispatch come with it
//       HRESULT Add(LONG a, LONG b, LONG* sum) override;
//   };
//   win::com::Object<CCalc>* calc = win::com::Object<CCalc>::create();
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "win/com.h"

namespace win::com {

// ---- The module lock count ---------------------------------------------------------------------
// Live objects, locked class factories and held singletons count; the handler runs when it drops to 0.
LONG lockModule();
LONG unlockModule();
LONG moduleLockCount();
void setModuleUnlockHandler(std::function<void()> handler);

// The count a class's objects keep while they live: the program's module lock, unless the class names
// another with `using ModuleLock = ...;` (a type with static lock() and unlock()).
struct ProgramModuleLock {
    static void lock() { lockModule(); }
    static void unlock() { unlockModule(); }
};
// For the classes of an in-process server library without DllCanUnloadNow: on Windows its objects count
// in the library's own lock, never in the program's, so they do not keep a local server running.
struct NoModuleLock {
    static void lock() {}
    static void unlock() {}
};

// ---- Interface pointers ------------------------------------------------------------------------
// Holds one reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* pointer) : p_(pointer) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(other.detach()) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an [out] argument: drops the current reference and gives the slot.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (T* old = detach()) old->Release();
    }
    T* detach() {
        T* old = p_;
        p_ = nullptr;
        return old;
    }
    void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    template <class U>
    HRESULT queryInterface(ComPtr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iidOf<U>(), reinterpret_cast<void**>(out.put()));
    }

    // Creates the object for IUnknown, runs it (OleRun) and asks it for T.
    HRESULT createInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
        reset();
        IUnknown* unknown = nullptr;
        HRESULT hr = CoCreateInstance(clsid, outer, context, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (FAILED(hr)) return hr;
        hr = OleRun(unknown);
        if (SUCCEEDED(hr)) hr = unknown->QueryInterface(iidOf<T>(), reinterpret_cast<void**>(&p_));
        unknown->Release();
        return hr;
    }

private:
    T* p_ = nullptr;
};

// ---- Objects -----------------------------------------------------------------------------------
template <class... I>
struct InterfaceList {};

// The base of a class: FinalConstruct runs after construction (a failure destroys the object),
// FinalRelease before destruction.
class ObjectRoot {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
};

namespace detail {

template <class Self, class First, class... Rest>
HRESULT queryInterface(Self* self, REFIID iid, void** out, InterfaceList<First, Rest...>) {
    if (!out) return E_POINTER;
    IUnknown* found = nullptr;
    if (iid == IID_IUnknown) found = static_cast<First*>(self);
    auto match = [&](auto* tag) {
        using I = std::remove_pointer_t<decltype(tag)>;
        if (!found && iid == iidOf<I>()) found = static_cast<I*>(self);
    };
    match(static_cast<First*>(nullptr));
    (match(static_cast<Rest*>(nullptr)), ...);
    auto dispatch = [&](auto* tag) {
        using I = std::remove_pointer_t<decltype(tag)>;
        if constexpr (std::is_base_of_v<IDispatch, I>)
            if (!found && iid == IID_IDispatch) found = static_cast<IDispatch*>(static_cast<I*>(self));
    };
    dispatch(static_cast<First*>(nullptr));
    (dispatch(static_cast<Rest*>(nullptr)), ...);
    *out = found;
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

}  // namespace detail

namespace detail {
template <class T, class = void>
struct ModuleLockOf {
    using Type = ProgramModuleLock;
};
template <class T>
struct ModuleLockOf<T, std::void_t<typename T::ModuleLock>> {
    using Type = typename T::ModuleLock;
};
}  // namespace detail

// A heap object of class T: deleted at its last Release; counts in its module lock while it lives.
template <class T>
class Object final : public T {
public:
    template <class... A>
    explicit Object(A&&... args) : T(std::forward<A>(args)...) {
        detail::ModuleLockOf<T>::Type::lock();
    }
    ~Object() {
        T::FinalRelease();
        detail::ModuleLockOf<T>::Type::unlock();
    }

    // A new object with no reference yet taken (null when FinalConstruct fails).
    template <class... A>
    static Object* create(A&&... args) {
        auto* object = new Object(std::forward<A>(args)...);
        ++object->refs_;  // FinalConstruct may hand out and drop references
        HRESULT hr = object->FinalConstruct();
        --object->refs_;
        if (FAILED(hr)) {
            delete object;
            return nullptr;
        }
        return object;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return detail::queryInterface(this, iid, out, typename T::Interfaces{});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{0};
};

// The one object of a singleton class: lives as long as its factory; its references count in the module
// lock, so a client holding it keeps the server running.
template <class T>
class GlobalObject final : public T {
public:
    GlobalObject() { constructed_ = SUCCEEDED(T::FinalConstruct()); }
    ~GlobalObject() { T::FinalRelease(); }
    bool constructed() const { return constructed_; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return detail::queryInterface(this, iid, out, typename T::Interfaces{});
    }
    ULONG AddRef() override { return static_cast<ULONG>(lockModule()); }
    ULONG Release() override { return static_cast<ULONG>(unlockModule()); }

private:
    bool constructed_ = false;
};

// ---- IDispatch and error info ------------------------------------------------------------------
// IDispatch of a dual interface I, from its type table.
template <class I>
class DispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
        if (!typeInfo) return E_POINTER;
        *typeInfo = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return typeInfoOf(table(), typeInfo);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* typeInfo = nullptr;
        typeInfoOf(table(), &typeInfo);
        return DispGetIDsOfNames(typeInfo, names, count, ids);
    }
    HRESULT Invoke(DISPID dispId, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* typeInfo = nullptr;
        typeInfoOf(table(), &typeInfo);
        return DispInvoke(static_cast<I*>(this), typeInfo, dispId, flags, params, result, excepInfo, argErr);
    }

private:
    static const InterfaceInfo& table() {
        static const InterfaceInfo& info = *findInterface(iidOf<I>());
        return info;
    }
};

// ISupportErrorInfo: S_OK for the listed interfaces, S_FALSE for any other.
template <class... I>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return ((iid == iidOf<I>()) || ...) ? S_OK : S_FALSE; }
};

// Sets the thread's error info (source: the class's ProgID, GUID: the interface) and returns hr.
HRESULT reportError(REFCLSID clsid, const OLECHAR* description, REFIID iid, HRESULT hr);

// ---- Class factories ---------------------------------------------------------------------------
// The common part: reference counting and LockServer.
class ClassFactoryBase : public IClassFactory {
public:
    virtual ~ClassFactoryBase() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? lockModule() : unlockModule();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{0};
};

// A new Object<T> per CreateInstance.
template <class T>
class ClassFactory : public ClassFactoryBase {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object<T>* object = Object<T>::create();
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

// One object for the process, created with the factory (at registration); every CreateInstance
// gives that object.
template <class T>
class SingletonClassFactory : public ClassFactoryBase {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!object_.constructed()) return E_FAIL;
        return object_.QueryInterface(iid, out);
    }
    T& object() { return object_; }

private:
    GlobalObject<T> object_;
};

// ---- The object map ----------------------------------------------------------------------------
// A class T uses ClassFactory<T> unless it names another: `using Factory = SingletonClassFactory<T>;`.
template <class T, class = void>
struct FactoryOf {
    using Type = ClassFactory<T>;
};
template <class T>
struct FactoryOf<T, std::void_t<typename T::Factory>> {
    using Type = typename T::Factory;
};

struct ClassEntry {
    const CLSID* clsid;
    IClassFactory* (*createFactory)();  // a new factory with one reference
    const char16_t* script;             // its registration script, or null
};

template <class T>
ClassEntry classEntry(const CLSID& clsid, const char16_t* script = nullptr) {
    return {&clsid, [] {
                IClassFactory* factory = new typename FactoryOf<T>::Type;
                factory->AddRef();
                return factory;
            },
            script};
}

class ObjectMap {
public:
    explicit ObjectMap(std::vector<ClassEntry> entries) : entries_(std::move(entries)) {}
    ~ObjectMap();

    // Creates each class's factory (a singleton's object with it) and registers it.
    HRESULT registerClassObjects(DWORD context, DWORD flags);
    // Revokes the registrations and drops the factories.
    void revokeClassObjects();
    // The factory of a class, created on first use (DllGetClassObject).
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out);
    IClassFactory* factory(REFCLSID clsid);

    // Applies the classes' scripts and, when given, registers the type library for modulePath.
    HRESULT registerServer(Registrar& registrar, const TypeLibraryInfo* library, const std::u16string& modulePath);
    HRESULT unregisterServer(Registrar& registrar, const TypeLibraryInfo* library);

private:
    struct Live {
        IClassFactory* factory = nullptr;
        DWORD cookie = 0;
    };
    std::vector<ClassEntry> entries_;
    std::vector<Live> live_;
};

// ---- Enumerators -------------------------------------------------------------------------------
enum class EnumCopy { noCopy, copy };

// An enumerator for an interface Base with Next(ULONG, T*, ULONG*), Skip, Reset and Clone(Base**), where
// T is an interface pointer. Copied data is owned by the enumerators that share it (clones included),
// each element holding one reference; uncopied data stays the owner's, which the enumerator holds.
template <class Base, class T>
class Enumerator : public ObjectRoot, public Base {
public:
    using Interfaces = InterfaceList<Base>;

    HRESULT Init(T* begin, T* end, IUnknown* owner, EnumCopy copy) {
        auto data = std::make_shared<Data>();
        if (copy == EnumCopy::copy) {
            data->owned.assign(begin, end);
            for (T element : data->owned)
                if (element) element->AddRef();
            data->begin = data->owned.data();
            data->end = data->begin + data->owned.size();
        } else {
            data->begin = begin;
            data->end = end;
        }
        data->owner = owner;
        if (owner) owner->AddRef();
        data_ = std::move(data);
        cursor_ = 0;
        return S_OK;
    }

    HRESULT Next(ULONG count, T* out, ULONG* fetched) override {
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        if (!data_) return E_FAIL;
        ULONG n = 0;
        for (; n < count && cursor_ < data_->size(); ++n, ++cursor_) {
            out[n] = data_->begin[cursor_];
            if (out[n]) out[n]->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        if (!data_) return E_FAIL;
        size_t remaining = data_->size() - cursor_;
        if (count < remaining) {
            cursor_ += count;
            return S_OK;
        }
        cursor_ = data_->size();
        return S_FALSE;
    }
    HRESULT Reset() override {
        cursor_ = 0;
        return S_OK;
    }
    HRESULT Clone(Base** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto* clone = Object<Enumerator>::create();
        if (!clone) return E_OUTOFMEMORY;
        clone->data_ = data_;
        clone->cursor_ = cursor_;
        return clone->QueryInterface(iidOf<Base>(), reinterpret_cast<void**>(out));
    }

private:
    struct Data {
        T* begin = nullptr;
        T* end = nullptr;
        std::vector<T> owned;
        IUnknown* owner = nullptr;
        size_t size() const { return static_cast<size_t>(end - begin); }
        ~Data() {
            for (T element : owned)
                if (element) element->Release();
            if (owner) owner->Release();
        }
    };
    std::shared_ptr<Data> data_;
    size_t cursor_ = 0;
};

}  // namespace win::com
