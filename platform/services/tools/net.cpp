// net start NAME and net stop NAME: start or stop a service, named by its service name or its display
// name, and wait until it runs or has stopped, printing what the Windows tool prints. Exit code 0 on
// success, 2 on failure, 1 for a command it does not know.
//
// Stopping a service that others depend on stops them first. Like the Windows tool it asks before doing
// so, but only when its input is a terminal: otherwise, and with /y, it goes ahead.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "win/resources.h"
#include "win/services.h"
#include "win/text.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;
constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr auto kMinimumPatience = std::chrono::seconds(10);

// Printed when the word count is wrong or the command is unknown. The return of 1 keeps bad usage
// apart from a failed start or stop, which returns 2.
int syntax() {
    std::fprintf(stderr, "The syntax of this command is:\n\nNET\n    [ START | STOP ] service [/Y]\n\n");
    return 1;
}

// Prints the message and its NET HELPMSG number to stderr. It returns kFailure so that callers can
// write return helpMessage(...).
int helpMessage(const std::string& text, int number) {
    std::fprintf(stderr, "%s\n\nMore help is available by typing NET HELPMSG %d.\n\n", text.c_str(), number);
    return kFailure;
}

// Callers pass GetLastError() read right after the call that failed, before any later call can
// overwrite it. The message is the system text for that error.
int systemError(DWORD error) {
    std::fprintf(stderr, "System error %u has occurred.\n\n%s\n\n", error, win::systemMessageText(error).c_str());
    return kFailure;
}

// Owns one service handle and closes it on destruction. Copying is deleted so the handle is closed
// only once. The display name is kept only for the messages printed about the service.
class Service {
public:
    Service(SC_HANDLE handle, std::string displayName) : handle_(handle), displayName_(std::move(displayName)) {}
    ~Service() { CloseServiceHandle(handle_); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    SC_HANDLE handle() const { return handle_; }
    const std::string& displayName() const { return displayName_; }

    // The status; nullopt with the last error set when it cannot be read.
    std::optional<SERVICE_STATUS> status() const {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(handle_, &status)) return std::nullopt;
        return status;
    }

    // Prints a dot now and then while the service stays in the pending state, as long as it keeps
    // within its wait hint or makes progress; returns the status it ended in, nullopt as status() does.
    std::optional<SERVICE_STATUS> waitWhile(DWORD pending) const {
        using Clock = std::chrono::steady_clock;
        std::optional<SERVICE_STATUS> read = status();
        if (!read) return std::nullopt;
        SERVICE_STATUS current = *read;
        DWORD checkPoint = current.dwCheckPoint;
        // The time allowed without progress is the larger of kMinimumPatience and the service's
        // current wait hint. For example, a hint of 30000 ms gives 30 s and a hint of 2000 ms
        // gives 10 s. The hint is read afresh each time the deadline is reset.
        auto patience = [&] { return std::max<Clock::duration>(kMinimumPatience, std::chrono::milliseconds(current.dwWaitHint)); };
        auto deadline = Clock::now() + patience();
        auto nextDot = Clock::now() + std::chrono::seconds(1);
        // The loop ends when the state leaves pending or when the deadline passes with no
        // checkpoint change. In the second case the returned status is still pending, and callers
        // report it as not responding.
        while (current.dwCurrentState == pending && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
            if (!(read = status())) return std::nullopt;
            current = *read;
            // A moved checkpoint counts as progress and restarts the deadline. A service that
            // keeps reporting progress can therefore take longer than any single wait hint.
            if (current.dwCheckPoint != checkPoint) {
                checkPoint = current.dwCheckPoint;
                deadline = Clock::now() + patience();
            }
            // Dots follow whole seconds from the start, not poll counts, so with 250 ms polls
            // about every fourth poll prints one.
            if (Clock::now() >= nextDot) {
                std::printf(".");
                std::fflush(stdout);
                nextDot += std::chrono::seconds(1);
            }
        }
        return current;
    }

private:
    SC_HANDLE handle_;
    std::string displayName_;
};

std::string displayNameOf(SC_HANDLE manager, const std::u16string& serviceName) {
    // The size is given in characters. If the lookup fails, the name as given is used instead, so
    // messages always have a name to show.
    WCHAR name[257];
    DWORD chars = 257;
    return GetServiceDisplayNameW(manager, serviceName.c_str(), name, &chars) ? win::toUtf8(name)
                                                                             : win::toUtf8(serviceName);
}

// Opens a service by its service name or, failing that, its display name; null with the error set.
std::unique_ptr<Service> openService(SC_HANDLE manager, const std::u16string& name, DWORD rights) {
    // serviceName follows the key name that was actually opened, so displayNameOf looks up the
    // right service when the caller gave a display name.
    std::u16string serviceName = name;
    SC_HANDLE handle = OpenServiceW(manager, name.c_str(), rights);
    // Only a "does not exist" error leads to the display-name lookup. Any other error, such as
    // access denied, is returned as it is.
    if (!handle && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
        WCHAR keyName[257];
        DWORD chars = 257;
        if (!GetServiceKeyNameW(manager, name.c_str(), keyName, &chars)) {
            // Restores the not-found error in place of the lookup's own error, so openFailure
            // prints "The service name is invalid."
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return nullptr;
        }
        serviceName = keyName;
        handle = OpenServiceW(manager, keyName, rights);
    }
    if (!handle) return nullptr;
    return std::make_unique<Service>(handle, displayNameOf(manager, serviceName));
}

// Reads the last error, so it must run directly after openService returns null.
int openFailure() {
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_INVALID_NAME)
        return helpMessage("The service name is invalid.", 2185);
    return systemError(error);
}

int startService(SC_HANDLE manager, const std::u16string& name) {
    // SERVICE_QUERY_STATUS is needed because waitWhile polls the status after the start request.
    auto service = openService(manager, name, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!service) return openFailure();
    if (!StartServiceW(service->handle(), 0, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) return helpMessage("The requested service has already been started.", 2182);
        if (error == ERROR_SERVICE_REQUEST_TIMEOUT) return helpMessage("The service is not responding to the control function.", 2186);
        return systemError(error);
    }
    // No newline here, so the dots printed by waitWhile land on the same line. The printf of "\n"
    // after the wait ends that line.
    std::printf("The %s service is starting.", service->displayName().c_str());
    std::fflush(stdout);
    std::optional<SERVICE_STATUS> status = service->waitWhile(SERVICE_START_PENDING);
    std::printf("\n");
    // Nullopt means QueryServiceStatus failed inside waitWhile, and its error is still the last
    // error.
    if (!status) return systemError(GetLastError());
    if (status->dwCurrentState == SERVICE_RUNNING) {
        std::printf("The %s service was started successfully.\n\n", service->displayName().c_str());
        return kSuccess;
    }
    std::fprintf(stderr, "The %s service could not be started.\n\n", service->displayName().c_str());
    // Any state other than stopped at this point, for example START_PENDING past the deadline, is
    // reported as not responding.
    if (status->dwCurrentState != SERVICE_STOPPED)
        return helpMessage("The service is not responding to the control function.", 2186);
    // The service-specific exit code is shown only when the Win32 exit code says a
    // service-specific error occurred.
    if (status->dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        return helpMessage("A service specific error occurred: " + std::to_string(status->dwServiceSpecificExitCode) + ".",
                           3547);
    if (status->dwWin32ExitCode != NO_ERROR) {
        std::fprintf(stderr, "A system error has occurred.\n\n");
        return systemError(status->dwWin32ExitCode);
    }
    // Reached when the service stopped with NO_ERROR as its exit code: it ended without reporting
    // why.
    return helpMessage("The service did not report an error.", 3534);
}

// Sends STOP and waits; prints the outcome. Returns the exit code.
int stopOne(const Service& service) {
    SERVICE_STATUS status{};
    if (!ControlService(service.handle(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE)
            return helpMessage("The " + service.displayName() + " service is not started.", 3521);
        if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            return helpMessage("The service could not be controlled in its present state.", 2189);
        if (error == ERROR_INVALID_SERVICE_CONTROL)
            return helpMessage("The requested pause, continue, or stop is not valid for this service.", 2191);
        return systemError(error);
    }
    std::printf("The %s service is stopping.", service.displayName().c_str());
    std::fflush(stdout);
    // ControlService fills in the status. If that status is already STOPPED, the wait is skipped.
    std::optional<SERVICE_STATUS> stopped =
        status.dwCurrentState == SERVICE_STOPPED ? status : service.waitWhile(SERVICE_STOP_PENDING);
    std::printf("\n");
    if (!stopped) return systemError(GetLastError());
    if (stopped->dwCurrentState != SERVICE_STOPPED) {
        std::fprintf(stderr, "The %s service could not be stopped.\n\n", service.displayName().c_str());
        return kFailure;
    }
    std::printf("The %s service was stopped successfully.\n\n", service.displayName().c_str());
    return kSuccess;
}

bool confirm(bool assumeYes) {
    // With /y, or when stdin is a pipe or file, no question is asked. An empty line or end of
    // input gives an empty answer, which counts as no. Only the first character is checked, so
    // "yes" and "Y" both accept.
    if (assumeYes || !::isatty(STDIN_FILENO)) return true;
    std::printf("Do you want to continue this operation? (Y/N) [N]: ");
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    std::printf("\n");
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int stopService(SC_HANDLE manager, const std::u16string& name, bool assumeYes) {
    // SERVICE_ENUMERATE_DEPENDENTS is needed to list the active dependents before stopping.
    auto service = openService(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS);
    if (!service) return openFailure();

    DWORD needed = 0, count = 0;
    std::vector<BYTE> buffer;
    // The first call, with no buffer, learns the size in bytes. ERROR_MORE_DATA means there are
    // active dependents. If the first call succeeds, count stays 0 and the buffer stays empty.
    if (!EnumDependentServicesW(service->handle(), SERVICE_ACTIVE, nullptr, 0, &needed, &count) &&
        GetLastError() == ERROR_MORE_DATA) {
        buffer.resize(needed);
        EnumDependentServicesW(service->handle(), SERVICE_ACTIVE, reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()),
                               needed, &needed, &count);
    }
    // The buffer holds the ENUM_SERVICE_STATUSW array followed by the strings it points to. It
    // must stay alive while the dependents' names are used.
    auto* dependents = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    if (count > 0) {
        std::printf("The following services are dependent on the %s service.\n", service->displayName().c_str());
        std::printf("Stopping the %s service will also stop these services.\n\n", service->displayName().c_str());
        for (DWORD i = 0; i < count; ++i) std::printf("   %s\n", win::toUtf8(dependents[i].lpDisplayName).c_str());
        std::printf("\n");
        // Declining stops nothing and returns kFailure.
        if (!confirm(assumeYes)) return kFailure;
        for (DWORD i = 0; i < count; ++i) {
            auto dependent = openService(manager, dependents[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
            if (!dependent) return systemError(GetLastError());
            // Dependents are stopped in enumeration order. The first one that fails ends the
            // command and leaves the named service running.
            if (int result = stopOne(*dependent)) return result;
        }
    }
    // The named service is stopped last, after every dependent has stopped.
    return stopOne(*service);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    bool assumeYes = false;
    for (int i = 1; i < argc; ++i) {
        // /y and /yes are matched case-insensitively anywhere among the arguments. All other words
        // are kept exactly as given.
        std::string word = win::toUtf8(win::toLower(win::toUtf16(argv[i])));
        if (word == "/y" || word == "/yes") assumeYes = true;
        else words.emplace_back(argv[i]);
    }
    // Exactly two words must remain, the command and the service name. Anything more or less
    // prints the syntax.
    if (words.size() != 2) return syntax();
    std::string command = win::toUtf8(win::toLower(win::toUtf16(words[0])));
    if (command != "start" && command != "stop") return syntax();

    // Connects to the local manager with only the connect right. The rights each service needs are
    // asked for when it is opened.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return systemError(GetLastError());
    std::u16string name = win::toUtf16(words[1]);
    // The manager handle is closed after either command, before its result is returned.
    int result = command == "start" ? startService(manager, name) : stopService(manager, name, assumeYes);
    CloseServiceHandle(manager);
    return result;
}
