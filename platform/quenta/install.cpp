#include "quenta/install.h"

#include <filesystem>

#include "quenta/onbox_cookie.h"
#include "quenta/server.h"
#include "quenta/state.h"
#include "win/registry.h"
#include "win/services.h"

namespace quenta {

namespace {

// Written only when no state file exists, so an edited file survives a reinstall; its lines follow
// the grammar parseState reads.
constexpr const char* defaultState = R"(# The Quenta server stand-in's state (see platform/quenta/README.md).
ports 4
idle Idle
port 2 state Busy
port 2 caps 0x201
)";

// Braced text form of a GUID; 40 characters leave room for the 38 of the braced form plus its
// terminator.
std::u16string guidText(REFGUID guid) {
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT lastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

// Creates the demand-start KdFlMgr service, whose command line runs the given program with
// -service; the quotes keep a path with spaces as one argument. An existing service counts as
// success, so install can run again. GetLastError is read only when CreateServiceW returned null.
HRESULT createService(const std::u16string& kdFlMgr) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return lastErrorResult();
    const std::u16string command = u"\"" + kdFlMgr + u"\" -service";
    SC_HANDLE service = CreateServiceW(manager, u"KdFlMgr", u"Quenta Server Manager", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    HRESULT hr = service || GetLastError() == ERROR_SERVICE_EXISTS ? S_OK : lastErrorResult();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return hr;
}

// The server's own registration: its version (3.1(5) and later are supported by the kit), its root folder and
// its setup's install folder.
constexpr WCHAR kVersionKey[] = u"Software\\Keldrin";
constexpr WCHAR kRootKey[] = u"Software\\Keldrin\\Ferrolith\\1.0";
constexpr DWORD kVersionNumber = 0x00040000;  // 4.0
constexpr DWORD kBuildNumber = 0x00020000;    // build 2, revision 0
constexpr WCHAR kRootPath[] = u"C:\\Program Files\\Quenta\\";
// Where the server's setup says it installed, and the folder whose creation time dates the installation.
constexpr WCHAR kSetupKey[] = u"Software\\Keldrin\\Ferrolith Setup\\1.0\\Private";
constexpr WCHAR kInstallPath[] = u"C:\\Program Files\\Quenta";

// Fills three HKLM keys in turn, reusing one handle that is closed before the next key is opened;
// a key that can't be created returns its error at once and leaves the keys before it written.
HRESULT registerServer() {
    HKEY key;
    if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    RegSetValueExW(key, u"Version Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kVersionNumber), sizeof(DWORD));
    RegSetValueExW(key, u"Build Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kBuildNumber), sizeof(DWORD));
    // sizeof the array counts its terminating null, which REG_SZ data includes.
    RegSetValueExW(key, u"TempFolderName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstallPath), sizeof kInstallPath);
    RegCloseKey(key);
    if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    RegSetValueExW(key, u"Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstallPath), sizeof kInstallPath);
    RegCloseKey(key);
    if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRootKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    RegSetValueExW(key, u"Root Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kRootPath), sizeof kRootPath);
    RegCloseKey(key);
    return S_OK;
}

// Deletes only the values registerServer wrote and leaves the keys; a key that can't be opened is
// skipped without error.
void unregisterServer() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, u"Version Number");
        RegDeleteValueW(key, u"Build Number");
        RegDeleteValueW(key, u"TempFolderName");
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, u"Install Path");
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, u"Root Path");
        RegCloseKey(key);
    }
}

// The gateway class runs out of process from %KDFLMGR% and the resource loader in process from
// %RESLOADER%. The AppID's LocalService names the service createService makes, so COM starts that
// service with -service to serve the gateway.
std::u16string classScript() {
    return u"HKCR {\n"
           u" NoRemove CLSID {\n"
           u"  ForceRemove " + guidText(CLSID_KdFlGateway) + u" = s 'KdFlGateway Class' {\n"
           u"   LocalServer32 = s '%KDFLMGR%'\n"
           u"   val AppID = s '" + guidText(APPID_KdFlMgr) + u"'\n"
           u"  }\n"
           u"  ForceRemove " + guidText(CLSID_KdResLoader) + u" = s 'KdResLoader Class' {\n"
           u"   InprocServer32 = s '%RESLOADER%'\n"
           u"  }\n"
           u" }\n"
           u" NoRemove AppID {\n"
           u"  ForceRemove " + guidText(APPID_KdFlMgr) + u" = s 'KdFlMgr' {\n"
           u"   val LocalService = s 'KdFlMgr'\n"
           u"   val ServiceParameters = s '-service'\n"
           u"  }\n"
           u" }\n"
           u"}\n";
}

}  // namespace

// Without the cookie, install returns E_ACCESSDENIED before touching anything else. An error while
// checking for the state file counts as no file.
HRESULT install(const std::u16string& kdFlMgr, const std::u16string& resLoader) {
    if (!ensureOnBoxCookie()) return E_ACCESSDENIED;
    std::error_code error;
    if (!std::filesystem::exists(statePath(), error)) writeState(defaultState);
    if (HRESULT hr = createDatabase(); FAILED(hr)) return hr;
    if (HRESULT hr = createService(kdFlMgr); FAILED(hr)) return hr;
    if (HRESULT hr = registerServer(); FAILED(hr)) return hr;
    win::com::Registrar registrar;
    registrar.addReplacement(u"KDFLMGR", kdFlMgr);
    registrar.addReplacement(u"RESLOADER", resLoader);
    return registrar.registerScript(classScript());
}

// Every step runs even if an earlier one failed. The registrar's result is returned unless the
// service manager can't be opened or DeleteService fails, whose error then wins; a service that
// can't be opened leaves the result alone.
HRESULT uninstall() {
    win::com::Registrar registrar;
    // No paths are known here, so the placeholders get empty values.
    registrar.addReplacement(u"KDFLMGR", u"");
    registrar.addReplacement(u"RESLOADER", u"");
    HRESULT hr = registrar.unregisterScript(classScript());
    unregisterServer();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return lastErrorResult();
    SC_HANDLE service = OpenServiceW(manager, u"KdFlMgr", DELETE);
    if (service) {
        if (!DeleteService(service)) hr = lastErrorResult();
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return hr;
}

}  // namespace quenta
