// Another machine's registry: connection, and the check of its remote registry service after a failure.
#include "KdEventLog.h"
#include "KdRegKey.h"
#include "win/services.h"
#include "win/text.h"

namespace {

// Must run right after the failing call, before another API call can change the thread's last
// error.
HRESULT lastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

}  // namespace

LONG CKdRegKey::ConnectRemote(const WCHAR* machine, HKEY root, CKdRegKey** key) {
    if (!key) return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    HKEY connected = nullptr;
    LONG result = RegConnectRegistryW(machine, root, &connected);
    if (result != ERROR_SUCCESS) {
        // Runs only for its event-log entry; its result is dropped and the connect error is
        // returned.
        CheckRemoteRegistry(machine);
        return result;
    }
    auto* remote = new CKdRegKey(false);
    remote->m_remoteRoot = std::shared_ptr<HKEY__>(connected, [](HKEY k) { RegCloseKey(k); });
    remote->m_root = connected;
    // Open's result is not checked, so success comes back even with no key open; IsOpen tells.
    remote->Open(true);
    *key = remote;
    return ERROR_SUCCESS;
}

HRESULT CKdRegKey::CheckRemoteRegistry(const WCHAR* machine) {
    static const WCHAR kService[] = u"RemoteRegistry";
    // Each step runs only when the one before succeeded. The first failure sets hr and the text,
    // and the handles close in reverse order.
    HRESULT hr = S_OK;
    CKdString text;
    bool running = false;
    // Reading one service's state needs only a connection and the query right.
    SC_HANDLE manager = OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        hr = lastErrorResult();
        text.Format(u"OpenSCManager failed 0x%8.8x", hr);
    } else {
        SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_QUERY_STATUS);
        if (!service) {
            hr = lastErrorResult();
            text.Format(u"OpenService of %s failed 0x%8.8x", kService, hr);
        } else {
            SERVICE_STATUS status{};
            if (!QueryServiceStatus(service, &status)) {
                hr = lastErrorResult();
                text.Format(u"QueryServiceStatus of %s failed 0x%8.8x", kService, hr);
            } else {
                running = status.dwCurrentState == SERVICE_RUNNING;
            }
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    // A running service logs nothing. A stopped one leaves hr at S_OK and the text empty, logs the
    // stopped event and returns S_FALSE.
    if (SUCCEEDED(hr) && running) return S_OK;
    // A null machine, meaning the local one, is logged as an empty string.
    const WCHAR* strings[] = {machine ? machine : u"", text.c_str()};
    CKdEventLog log(kKdFlSource, u"");
    log.Report(EVENTLOG_ERROR_TYPE, 0, FAILED(hr) ? kEventRemoteCheckFailed : kEventRemoteRegistryStopped, nullptr, 2,
               0, strings, nullptr);
    return FAILED(hr) ? hr : S_FALSE;
}
