#include "quenta/install.h"

#include <filesystem>

#include "quenta/onbox_cookie.h"
#include "quenta/server.h"
#include "quenta/state.h"
#include "win/services.h"

namespace quenta {

namespace {

constexpr const char* defaultState = R"(# The Quenta server stand-in's state (see platform/quenta/README.md).
ports 4
idle Idle
port 2 state Busy
port 2 caps 0x201
)";

std::u16string guidText(REFGUID guid) {
    OLECHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT lastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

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

HRESULT install(const std::u16string& kdFlMgr, const std::u16string& resLoader) {
    if (!ensureOnBoxCookie()) return E_ACCESSDENIED;
    std::error_code error;
    if (!std::filesystem::exists(statePath(), error)) writeState(defaultState);
    if (HRESULT hr = createDatabase(); FAILED(hr)) return hr;
    if (HRESULT hr = createService(kdFlMgr); FAILED(hr)) return hr;
    win::com::Registrar registrar;
    registrar.addReplacement(u"KDFLMGR", kdFlMgr);
    registrar.addReplacement(u"RESLOADER", resLoader);
    return registrar.registerScript(classScript());
}

HRESULT uninstall() {
    win::com::Registrar registrar;
    registrar.addReplacement(u"KDFLMGR", u"");
    registrar.addReplacement(u"RESLOADER", u"");
    HRESULT hr = registrar.unregisterScript(classScript());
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
