// The driver host: the program a kernel-driver service runs. Its only argument is the service's ImagePath
// (an ELF shared object). It loads the driver and runs DriverEntry, reports RUNNING when that succeeds, and
// at STOP unloads it, reports every pool allocation the driver left (per tag) and ends. A leak ends the
// service with ERROR_SERVICE_SPECIFIC_ERROR and the number of blocks left as its specific exit code.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "win/kernel.h"
#include "win/services.h"
#include "win/text.h"

namespace {

std::u16string imagePath;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::mutex stopLock;
std::condition_variable stopRequested;
bool stopping = false;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD specificCode = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_KERNEL_DRIVER;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwServiceSpecificExitCode = specificCode;
    status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 10000 : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
    report(SERVICE_STOP_PENDING);
    std::lock_guard lock(stopLock);
    stopping = true;
    stopRequested.notify_all();
    return NO_ERROR;
}

// The host path of an ImagePath: "\SystemRoot\X", "\??\C:\X", a full path, or relative to C:\WINDOWS.
std::optional<std::filesystem::path> driverFile(std::u16string path) {
    for (std::u16string_view prefix : {u"\\SystemRoot\\", u"%SystemRoot%\\"}) {
        if (path.size() > prefix.size() && win::equalNoCase(std::u16string_view(path).substr(0, prefix.size()), prefix))
            path = u"C:\\WINDOWS\\" + path.substr(prefix.size());
    }
    if (path.starts_with(u"\\??\\")) path = path.substr(4);
    bool absolute = path.size() > 2 && path[1] == u':';
    return win::hostPath(absolute ? path : u"C:\\WINDOWS\\" + path);
}

// Lines for what the unloaded driver left in the pool; the number of blocks.
size_t reportLeaks() {
    size_t blocks = 0;
    for (const auto& [tag, usage] : win::kernel::poolUsage()) {
        DbgPrint("drvhost: pool tag '%s': %zu allocation(s), %zu byte(s) not freed at unload\n", tag.c_str(),
                 usage.allocations, usage.bytes);
        blocks += usage.allocations;
    }
    return blocks;
}

void serviceMain(DWORD, LPWSTR* argv) {
    std::u16string serviceName = argv[0];
    statusHandle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
    report(SERVICE_START_PENDING);
    auto file = driverFile(imagePath);
    std::unique_ptr<win::kernel::LoadedDriver> driver;
    NTSTATUS status = file ? win::kernel::LoadedDriver::load(file->string(), serviceName, driver)
                           : STATUS_OBJECT_NAME_NOT_FOUND;
    if (!NT_SUCCESS(status)) {
        DbgPrint("drvhost: %ws did not start: status 0x%08X\n", serviceName.c_str(), static_cast<ULONG>(status));
        report(SERVICE_STOPPED, win::win32ErrorOfNtStatus(static_cast<uint32_t>(status)));
        return;
    }
    report(SERVICE_RUNNING);
    {
        std::unique_lock lock(stopLock);
        stopRequested.wait(lock, [] { return stopping; });
    }
    driver.reset();
    size_t leaked = reportLeaks();
    report(SERVICE_STOPPED, leaked ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR, static_cast<DWORD>(leaked));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drvhost.exe <driver image path>\n");
        return ERROR_INVALID_PARAMETER;
    }
    imagePath = win::toUtf16(argv[1]);
    WCHAR name[] = u"DriverHost";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "drvhost: not started by the service manager (error %u)\n", GetLastError());
        return static_cast<int>(GetLastError());
    }
    return 0;
}
