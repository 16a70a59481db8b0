// The module lock count, error reporting, class factories and the object map of win/comobj.h.
#include <mutex>

#include "win/comobj.h"

namespace win::com {
namespace {

// This count is shared by every thread. Because it is atomic, lockModule and unlockModule need no
// mutex.
std::atomic<LONG> moduleLocks{0};
std::mutex handlerMutex;
// The handler is allocated once and never deleted. It therefore stays usable during static
// destruction.
std::function<void()>& unlockHandler() {
    static auto* handler = new std::function<void()>;
    return *handler;
}

}  // namespace

LONG lockModule() { return ++moduleLocks; }

// When the count reaches zero, the handler is copied under the mutex and called after the mutex is
// released. The handler can then call setModuleUnlockHandler without deadlocking, and the copy
// keeps it alive even if it is replaced meanwhile.
LONG unlockModule() {
    LONG left = --moduleLocks;
    if (left == 0) {
        std::function<void()> handler;
        {
            std::lock_guard lock(handlerMutex);
            handler = unlockHandler();
        }
        if (handler) handler();
    }
    return left;
}

LONG moduleLockCount() { return moduleLocks; }

void setModuleUnlockHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex);
    unlockHandler() = std::move(handler);
}

// Always returns the hr it was given, whether or not the error info could be built. The source is
// set only when a ProgID is found, and a null description becomes empty text.
HRESULT reportError(REFCLSID clsid, const OLECHAR* description, REFIID iid, HRESULT hr) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return hr;
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId))) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(description ? description : u""));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return hr;
}

// IUnknown and IClassFactory resolve to the same pointer, and each success adds a reference.
HRESULT ClassFactoryBase::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ObjectMap::~ObjectMap() { revokeClassObjects(); }

// live_ is resized to match entries_ so their indexes line up. A factory is created on its first
// request and cached. The returned pointer carries no added reference: the map owns it until
// revokeClassObjects releases it.
IClassFactory* ObjectMap::factory(REFCLSID clsid) {
    live_.resize(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        if (*entries_[i].clsid == clsid) {
            if (!live_[i].factory) live_[i].factory = entries_[i].createFactory();
            return live_[i].factory;
        }
    return nullptr;
}

// Entries that already hold a cookie are skipped, so a repeated call registers only the ones still
// missing. The first failure stops the loop and leaves earlier registrations in place.
HRESULT ObjectMap::registerClassObjects(DWORD context, DWORD flags) {
    for (const ClassEntry& entry : entries_) {
        IClassFactory* classFactory = factory(*entry.clsid);
        // The index comes from the entry's address, because the loop is range-based. live_ was
        // already resized by factory().
        Live& live = live_[static_cast<size_t>(&entry - entries_.data())];
        if (live.cookie) continue;
        if (HRESULT hr = CoRegisterClassObject(*entry.clsid, classFactory, context, flags, &live.cookie); FAILED(hr))
            return hr;
    }
    return S_OK;
}

void ObjectMap::revokeClassObjects() {
    for (Live& live : live_) {
        if (live.cookie) CoRevokeClassObject(live.cookie);
        if (live.factory) live.factory->Release();
        // The slot is reset so a later factory() call creates a fresh factory.
        live = Live{};
    }
}

HRESULT ObjectMap::getClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IClassFactory* classFactory = factory(clsid);
    return classFactory ? classFactory->QueryInterface(iid, out) : CLASS_E_CLASSNOTAVAILABLE;
}

// Scripts are registered in entry order, and the first failure stops the loop. The type library is
// registered only when one is given.
HRESULT ObjectMap::registerServer(Registrar& registrar, const TypeLibraryInfo* library,
                                  const std::u16string& modulePath) {
    for (const ClassEntry& entry : entries_)
        if (entry.script)
            if (HRESULT hr = registrar.registerScript(entry.script); FAILED(hr)) return hr;
    if (!library) return S_OK;
    ITypeLib* typeLib = nullptr;
    if (HRESULT hr = typeLibraryOf(*library, &typeLib); FAILED(hr)) return hr;
    HRESULT hr = RegisterTypeLib(typeLib, modulePath.c_str(), nullptr);
    typeLib->Release();
    return hr;
}

// Failures of unregistration are ignored, so this always returns S_OK.
HRESULT ObjectMap::unregisterServer(Registrar& registrar, const TypeLibraryInfo* library) {
    for (const ClassEntry& entry : entries_)
        if (entry.script) registrar.unregisterScript(entry.script);
    if (library) UnRegisterTypeLib(library->libId, library->major, library->minor, 0, SYS_WIN64);
    return S_OK;
}

}  // namespace win::com
