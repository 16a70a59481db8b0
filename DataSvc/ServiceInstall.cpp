// Registration of the classes and the AppID, and installation of the service.
#include "DataSvcInterfaces.h"
#include "DataSvcModule.h"
#include "Registration.h"
#include "win/registry.h"

namespace {

constexpr char16_t appIdKey[] = u"{BA2335F8-40AC-47B0-891B-5808E77591D7}";

struct ServiceManager {
    SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ~ServiceManager() {
        if (handle) CloseServiceHandle(handle);
    }
};

}  // namespace

bool CDataSvcModule::IsInstalled() {
    ServiceManager manager;
    if (!manager.handle) return false;
    SC_HANDLE service = OpenServiceW(manager.handle, serviceName_.c_str(), SERVICE_QUERY_CONFIG);
    if (!service) return false;
    CloseServiceHandle(service);
    return true;
}

bool CDataSvcModule::Install() {
    if (IsInstalled()) return true;
    ServiceManager manager;
    if (!manager.handle) {
        showMessage("Couldn't open service manager");
        return false;
    }
    // Quoted, so that a folder with blanks never names another program.
    const std::u16string binaryPath = u"\"" + modulePath() + u"\"";
    SC_HANDLE service = CreateServiceW(manager.handle, serviceName_.c_str(), serviceName_.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binaryPath.c_str(), nullptr, nullptr, u"RPCSS\0", nullptr, nullptr);
    if (!service) {
        DWORD error = GetLastError();
        showMessage("Couldn't create service");
        SetLastError(error);
        return false;
    }
    CloseServiceHandle(service);
    return true;
}

bool CDataSvcModule::Uninstall() {
    if (!IsInstalled()) return true;
    ServiceManager manager;
    if (!manager.handle) {
        showMessage("Couldn't open service manager");
        return false;
    }
    SC_HANDLE service = OpenServiceW(manager.handle, serviceName_.c_str(), SERVICE_STOP | DELETE);
    if (!service) {
        showMessage("Couldn't open service");
        return false;
    }
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    bool deleted = DeleteService(service);
    CloseServiceHandle(service);
    if (!deleted) showMessage("Service could not be deleted");
    return deleted;
}

HRESULT CDataSvcModule::RegisterServer(bool registerTypeLibrary, bool asService) {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    Uninstall();
    win::com::Registrar registrar;
    registrar.addReplacement(u"MODULE", modulePath());  // the path the program was started by
    registrar.registerScript(datasvc::appIdScript);

    HKEY appIds = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_WRITE, &appIds);
    if (status != ERROR_SUCCESS) return status;
    HKEY appId = nullptr;
    status = RegOpenKeyExW(appIds, appIdKey, 0, KEY_WRITE, &appId);
    RegCloseKey(appIds);
    if (status != ERROR_SUCCESS) return status;
    RegDeleteValueW(appId, u"LocalService");
    HRESULT installed = S_OK;
    if (asService) {
        auto setText = [&](const char16_t* name, const std::u16string& text) {
            RegSetValueExW(appId, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
        };
        setText(u"LocalService", serviceName_);
        setText(u"ServiceParameters", u"-Service");
        // A failed installation is the result, not a success with a message only.
        if (!Install()) installed = HRESULT_FROM_WIN32(GetLastError());
    }
    RegCloseKey(appId);

    hr = objects_->registerServer(registrar, registerTypeLibrary ? &datasvc::typeLibrary : nullptr, modulePath());
    CoUninitialize();
    return FAILED(hr) ? hr : installed;
}

HRESULT CDataSvcModule::UnregisterServer() {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    win::com::Registrar registrar;
    registrar.unregisterScript(datasvc::appIdScript);
    Uninstall();
    objects_->unregisterServer(registrar, &datasvc::typeLibrary);
    CoUninitialize();
    return S_OK;
}
