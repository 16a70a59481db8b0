// A service program for the tests. Its behaviour comes from its command line (the service's ImagePath):
//   --slow-start=MS   stays start pending for MS before it reports running
//   --stop-delay=MS   stays stop pending for MS after a STOP
//   --pausable        accepts PAUSE and CONTINUE
//   --no-dispatcher   never connects to the manager (sleeps)
//   --exit-at-once    exits before connecting
//   --stay-unconnected  when the dispatcher cannot connect, goes on running (sleeps) as a plain program
//   --message-box     shows a box (OK and Cancel, Cancel the default) before it reports running
// It prints its ServiceMain arguments, one per line, the box's answer, and the thread its STOP handler ran
// on. User control 200 makes the process die at once.
// Run by anyone but the manager, it prints the dispatcher's error and exits with it.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "win/services.h"
#include "win/text.h"
#include "win/ui.h"

namespace {

int slowStartMs = 0;
int stopDelayMs = 0;
bool pausable = false;
bool messageBox = false;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
std::mutex mutex;
std::condition_variable stopRequested;
bool stopping = false;
std::thread::id dispatcherThread;

void report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | (pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    status.dwWin32ExitCode = NO_ERROR;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &status);
}

DWORD handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP: {
            std::printf("stop handled on the dispatcher's thread: %s\n",
                        std::this_thread::get_id() == dispatcherThread ? "yes" : "no");
            std::fflush(stdout);
            report(SERVICE_STOP_PENDING, 1, 5000);
            std::lock_guard lock(mutex);
            stopping = true;
            stopRequested.notify_all();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_PAUSE: report(SERVICE_PAUSED); return NO_ERROR;
        case SERVICE_CONTROL_CONTINUE: report(SERVICE_RUNNING); return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
        case 200: ::_exit(7);
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void serviceMain(DWORD argc, LPWSTR* argv) {
    statusHandle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
    for (DWORD i = 0; i < argc; ++i) std::printf("arg: %s\n", win::toUtf8(argv[i]).c_str());
    std::fflush(stdout);
    report(SERVICE_START_PENDING, 1, 5000);
    if (messageBox) {
        std::printf("box answered %d\n", MessageBoxW(nullptr, u"Go on?", u"Test Service", MB_OKCANCEL | MB_DEFBUTTON2));
        std::fflush(stdout);
    }
    if (slowStartMs) std::this_thread::sleep_for(std::chrono::milliseconds(slowStartMs));
    report(SERVICE_RUNNING);
    std::unique_lock lock(mutex);
    stopRequested.wait(lock, [] { return stopping; });
    lock.unlock();
    if (stopDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs));
    report(SERVICE_STOPPED);
}

int optionValue(const char* argument, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 ? std::atoi(argument + length) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    bool stayUnconnected = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stay-unconnected") == 0) stayUnconnected = true;
        if (int ms = optionValue(argv[i], "--slow-start="); ms >= 0) slowStartMs = ms;
        if (int ms = optionValue(argv[i], "--stop-delay="); ms >= 0) stopDelayMs = ms;
        if (std::strcmp(argv[i], "--pausable") == 0) pausable = true;
        if (std::strcmp(argv[i], "--message-box") == 0) messageBox = true;
        if (std::strcmp(argv[i], "--exit-at-once") == 0) return 0;
        if (std::strcmp(argv[i], "--no-dispatcher") == 0) {
            ::sleep(60);
            return 0;
        }
    }
    dispatcherThread = std::this_thread::get_id();
    WCHAR name[] = u"TestService";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        DWORD error = GetLastError();
        std::printf("dispatcher failed %u\n", error);
        if (stayUnconnected) ::sleep(60);
        return static_cast<int>(error);
    }
    return 0;
}
