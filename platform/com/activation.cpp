// CoGetClassObject and CoCreateInstance: this process's class objects, in-process servers, and local
// servers (running, or started as a service or as LocalServer32 -Embedding).
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apartment.h"
#include "class_objects.h"
#include "class_registry.h"
#include "client.h"
#include "protocol.h"
#include "win/com.h"
#include "win/files.h"
#include "win/process.h"
#include "win/resources.h"
#include "win/services.h"

namespace win::com {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto startTimeout = std::chrono::seconds(30);
constexpr auto startPoll = std::chrono::milliseconds(10);

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFunction = HRESULT (*)();

template <class Function>
Function entryPoint(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// In-process server libraries, each loaded once until CoFreeUnusedLibraries lets it go.
std::mutex librariesMutex;
std::map<std::u16string, HMODULE>& libraries() {
    static auto* loaded = new std::map<std::u16string, HMODULE>;
    return *loaded;
}

HRESULT inprocClassObject(const std::u16string& library, REFCLSID clsid, REFIID iid, void** out) {
    HMODULE module;
    {
        std::lock_guard lock(librariesMutex);
        HMODULE& slot = libraries()[library];
        if (!slot) slot = LoadLibraryW(library.c_str());
        if (!slot) {
            libraries().erase(library);
            return HRESULT_FROM_WIN32(GetLastError());
        }
        module = slot;
    }
    auto entry = entryPoint<DllGetClassObjectFunction>(module, "DllGetClassObject");
    if (!entry) return CO_E_ERRORINDLL;
    return entry(clsid, iid, out);
}

// Waits until a server publishes the class, while `alive` says the starting server may still do so.
template <class Alive>
std::shared_ptr<Connection> awaitClass(REFCLSID clsid, Alive alive, HRESULT& hr) {
    const auto deadline = Clock::now() + startTimeout;
    for (;;) {
        if (auto connection = connectToClass(clsid, hr)) return connection;
        if (hr == E_ACCESSDENIED) return nullptr;
        if (!alive() || Clock::now() >= deadline) {
            hr = CO_E_SERVER_EXEC_FAILURE;
            return nullptr;
        }
        std::this_thread::sleep_for(startPoll);
    }
}

std::vector<std::u16string> splitWords(const std::u16string& text) {
    std::vector<std::u16string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(u" \t", at);
        if (start == std::u16string::npos) break;
        size_t end = text.find_first_of(u" \t", start);
        words.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        at = end == std::u16string::npos ? text.size() : end;
    }
    return words;
}

std::shared_ptr<Connection> startService(REFCLSID clsid, const ServerRegistration& registration, HRESULT& hr) {
    hr = CO_E_SERVER_EXEC_FAILURE;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return nullptr;
    SC_HANDLE service = OpenServiceW(manager, registration.localService.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    std::shared_ptr<Connection> connection;
    if (service) {
        std::vector<std::u16string> words = splitWords(registration.serviceParameters);
        std::vector<LPCWSTR> argv;
        for (const auto& word : words) argv.push_back(word.c_str());
        if (StartServiceW(service, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()) ||
            GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
            connection = awaitClass(
                clsid,
                [service] {
                    SERVICE_STATUS status{};
                    return QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
                },
                hr);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return connection;
}

// LocalServer32 as a command line. A registration script writes the program's path unquoted; when
// the whole value names a program, it is quoted, so that a path with blanks runs that program and
// nothing found at a prefix of it.
std::u16string serverCommandLine(const std::u16string& localServer) {
    if (!localServer.empty() && localServer.front() != u'"') {
        std::error_code error;
        auto host = win::hostPath(localServer);
        if (host && std::filesystem::is_regular_file(*host, error)) return u'"' + localServer + u"\" -Embedding";
    }
    return localServer + u" -Embedding";
}

std::shared_ptr<Connection> startLocalServer(REFCLSID clsid, const ServerRegistration& registration, HRESULT& hr) {
    hr = CO_E_SERVER_EXEC_FAILURE;
    std::u16string commandLine = serverCommandLine(registration.localServer);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return nullptr;
    auto connection = awaitClass(
        clsid,
        [&process] {
            DWORD exitCode = 0;
            return GetExitCodeProcess(process.hProcess, &exitCode) && exitCode == STILL_ACTIVE;
        },
        hr);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return connection;
}

HRESULT localClassObject(REFCLSID clsid, const std::optional<ServerRegistration>& registration, REFIID iid,
                         void** out) {
    HRESULT hr;
    auto connection = connectToClass(clsid, hr);
    if (!connection && hr != E_ACCESSDENIED) {
        if (!registration || (registration->localService.empty() && registration->localServer.empty()))
            return REGDB_E_CLASSNOTREG;
        // One start at a time; a caller that waited finds the server its predecessor started.
        static std::mutex starting;
        std::lock_guard lock(starting);
        connection = connectToClass(clsid, hr);
        if (!connection && hr != E_ACCESSDENIED)
            connection = registration->localService.empty() ? startLocalServer(clsid, *registration, hr)
                                                            : startService(clsid, *registration, hr);
    }
    if (!connection) return hr;
    return createRemoteClassFactory(std::move(connection), clsid, iid, out);
}

HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out) {
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

}  // namespace
}  // namespace win::com

using namespace win::com;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID iid, LPVOID* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (currentApartment().kind == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    IUnknown* registered = nullptr;
    if (findClassObject(clsid, context, &registered, nullptr)) {
        HRESULT hr = registered->QueryInterface(iid, out);
        registered->Release();
        return hr;
    }
    auto registration = readServerRegistration(clsid);
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if ((context & CLSCTX_INPROC_SERVER) && registration && !registration->inprocServer.empty()) {
        hr = inprocClassObject(registration->inprocServer, clsid, iid, out);
        if (SUCCEEDED(hr) || !(context & CLSCTX_LOCAL_SERVER)) return hr;
    }
    if (context & CLSCTX_LOCAL_SERVER) return localClassObject(clsid, registration, iid, out);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = createInstance(clsid, outer, context, iid, out);
    // The server of a connection kept from before may have ended since it was last seen alive; the first
    // use finds the connection dead, and one more activation connects anew or starts the server.
    if (hr == serverUnavailable) hr = createInstance(clsid, outer, context, iid, out);
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(librariesMutex);
    auto& loaded = libraries();
    for (auto it = loaded.begin(); it != loaded.end();) {
        auto canUnload = entryPoint<DllCanUnloadNowFunction>(it->second, "DllCanUnloadNow");
        if (canUnload && canUnload() == S_OK) {
            FreeLibrary(it->second);
            it = loaded.erase(it);
        } else {
            ++it;
        }
    }
}
