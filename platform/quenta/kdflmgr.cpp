// KdFlMgr: the Quenta server stand-in's service program. It serves the component gateway as a local COM
// server from its STA and applies the state file's service and database settings while it runs.
//   KdFlMgr.exe -service        run under the service manager
//   KdFlMgr.exe -install        install the stand-in in the machine root (ORVIK_ROOT)
//   KdFlMgr.exe -uninstall
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "objects.h"
#include "quenta/install.h"
#include "quenta/state.h"
#include "win/files.h"
#include "win/services.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
DWORD mainThread = 0;

void report(DWORD state) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u,
                          NO_ERROR, 0, 0, state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0u : 3000u};
    SetServiceStatus(statusHandle, &status);
}

void stop() {
    report(SERVICE_STOP_PENDING);
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
}

// Applies the state file every 100 ms: the database's reach, and a stop the file asks for.
void watchState(std::atomic<bool>& running) {
    bool databaseDown = false;
    quenta::setDatabaseReachable(true);
    while (running) {
        quenta::State state = quenta::currentState();
        if (state.fault("database") != databaseDown) {
            databaseDown = !databaseDown;
            quenta::setDatabaseReachable(!databaseDown);
        }
        if (state.serviceStopped) {
            stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int serve() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    win::com::ObjectMap objects({win::com::classEntry<quenta::FlGateway>(CLSID_KdFlGateway)});
    if (FAILED(objects.registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) {
        CoUninitialize();
        return 2;
    }
    std::atomic<bool> running{true};
    std::thread watcher(watchState, std::ref(running));
    report(SERVICE_RUNNING);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    running = false;
    watcher.join();
    objects.revokeClassObjects();
    CoUninitialize();
    return 0;
}

void serviceMain(DWORD, LPWSTR*) {
    mainThread = GetCurrentThreadId();
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before a stop can arrive
    statusHandle = RegisterServiceCtrlHandlerW(u"KdFlMgr", [](DWORD control) {
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) stop();
    });
    if (!statusHandle) return;
    report(SERVICE_START_PENDING);
    serve();
    report(SERVICE_STOPPED);
}

std::u16string programFolderPath(const char* file) {
    OLECHAR self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::u16string path(self);
    return path.substr(0, path.find_last_of(u"\\/") + 1) + win::toUtf16(file);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "-service") == 0) {
        SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"KdFlMgr"), serviceMain}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : 3;
    }
    if (std::strcmp(mode, "-install") == 0) {
        HRESULT hr = quenta::install(programFolderPath("KdFlMgr.exe"), programFolderPath("KdResLoader.dll"));
        if (FAILED(hr)) std::fprintf(stderr, "KdFlMgr: installation failed: 0x%08x\n", static_cast<unsigned>(hr));
        return FAILED(hr) ? 1 : 0;
    }
    if (std::strcmp(mode, "-uninstall") == 0) return FAILED(quenta::uninstall()) ? 1 : 0;
    std::fprintf(stderr, "usage: KdFlMgr.exe -service | -install | -uninstall\n");
    return 2;
}
