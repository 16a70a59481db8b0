// CoRegisterClassObject and its relatives: the process's class table, published for other processes
// by a class file naming this process's endpoint.
#include "class_objects.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "protocol.h"
#include "server.h"
#include "win/text.h"

namespace win::com {
namespace {

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // one reference
    DWORD context;
    DWORD flags;
    Apartment apartment;
    bool suspended;
    bool published = false;
};

std::mutex tableMutex;
std::vector<Registration>& table() {
    static auto* registrations = new std::vector<Registration>;
    return *registrations;
}
DWORD nextCookie = 1;

// Writes <root>/run/com/{CLSID} naming the endpoint; replaced atomically.
HRESULT publish(Registration& registration) {
    HRESULT hr;
    std::filesystem::path endpoint = serverEndpoint(hr);
    if (FAILED(hr)) return hr;
    std::filesystem::path file = classFilePath(registration.clsid);
    std::filesystem::path temporary = file;
    temporary += '.';
    temporary += std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << endpoint.string() << '\n';
        if (!out) return E_FAIL;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) return E_FAIL;
    registration.published = true;
    return S_OK;
}

// Removes the class file when it still names this process's endpoint.
void unpublish(Registration& registration) {
    if (!registration.published) return;
    registration.published = false;
    HRESULT hr;
    std::filesystem::path endpoint = serverEndpoint(hr);
    std::filesystem::path file = classFilePath(registration.clsid);
    std::string named;
    std::ifstream in(file);
    if (std::getline(in, named) && named == endpoint.string()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

std::atomic<ULONG> serverProcessReferences{0};

}  // namespace

bool findClassObject(REFCLSID clsid, DWORD context, IUnknown** object, Apartment* apartment) {
    std::lock_guard lock(tableMutex);
    for (const Registration& registration : table())
        if (registration.clsid == clsid && (registration.context & context) && !registration.suspended) {
            registration.object->AddRef();
            *object = registration.object;
            if (apartment) *apartment = registration.apartment;
            return true;
        }
    return false;
}

}  // namespace win::com

using namespace win::com;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie) {
    if (!classObject || !cookie) return E_INVALIDARG;
    *cookie = 0;
    Apartment apartment = currentApartment();
    if (apartment.kind == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    std::lock_guard lock(tableMutex);
    Registration registration{nextCookie++, clsid, classObject, context, flags, apartment,
                              (flags & REGCLS_SUSPENDED) != 0};
    if ((context & CLSCTX_LOCAL_SERVER) && !registration.suspended)
        if (HRESULT hr = publish(registration); FAILED(hr)) return hr;
    classObject->AddRef();
    table().push_back(registration);
    *cookie = registration.cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(tableMutex);
        auto& registrations = table();
        for (auto it = registrations.begin(); it != registrations.end(); ++it)
            if (it->cookie == cookie) {
                unpublish(*it);
                object = it->object;
                registrations.erase(it);
                break;
            }
    }
    if (!object) return CO_E_OBJNOTREG;
    object->Release();
    return S_OK;
}

HRESULT CoResumeClassObjects() {
    std::lock_guard lock(tableMutex);
    for (Registration& registration : table()) {
        if (!registration.suspended) continue;
        registration.suspended = false;
        if (registration.context & CLSCTX_LOCAL_SERVER)
            if (HRESULT hr = publish(registration); FAILED(hr)) return hr;
    }
    return S_OK;
}

ULONG CoAddRefServerProcess() { return ++serverProcessReferences; }

ULONG CoReleaseServerProcess() {
    ULONG left = --serverProcessReferences;
    if (left == 0) {
        // The server is on its way out: new activations start another one.
        std::lock_guard lock(tableMutex);
        for (Registration& registration : table()) {
            unpublish(registration);
            registration.suspended = true;
        }
    }
    return left;
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD) {
    if (!object) return E_INVALIDARG;
    disconnectObject(object);
    return S_OK;
}

HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL) {
    if (!object) return E_INVALIDARG;
    if (lock)
        object->AddRef();
    else
        object->Release();
    return S_OK;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
