// A process that uses the manager for the tests:
//   access NAME        checks what a caller that is not root may and may not do (exit 0: all as expected)
//   cycle NAME COUNT   starts and stops the service COUNT times, accepting the answers of lost races
//   query NAME COUNT   opens and queries the service COUNT times
//   start NAME [TAG]   starts the service once; TAG marks its command line, and so those of its forks
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/files.h"
#include "win/services.h"
#include "win/text.h"

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
    if (condition) return;
    std::printf("unexpected: %s (last error %u)\n", what, GetLastError());
    ++failures;
}

void checkAccess(const std::u16string& name) {
    SC_HANDLE reader = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | GENERIC_READ);
    expect(reader != nullptr, "connect");
    for (DWORD all : {SC_MANAGER_ALL_ACCESS, GENERIC_ALL})
        expect(OpenSCManagerW(nullptr, nullptr, all) == nullptr && GetLastError() == ERROR_ACCESS_DENIED,
               "all access to the manager refused");
    expect(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE) == nullptr &&
               GetLastError() == ERROR_ACCESS_DENIED,
           "create right refused");
    for (DWORD right : {SERVICE_START, SERVICE_STOP, DELETE, SERVICE_CHANGE_CONFIG, SERVICE_ALL_ACCESS, GENERIC_EXECUTE,
                        GENERIC_WRITE}) {
        SC_HANDLE service = OpenServiceW(reader, name.c_str(), right);
        expect(service == nullptr && GetLastError() == ERROR_ACCESS_DENIED, "service right refused");
    }
    // The service entries live in the registry, which only its owner may read.
    expect(OpenServiceW(reader, name.c_str(), GENERIC_READ) == nullptr && GetLastError() == ERROR_ACCESS_DENIED,
           "reading refused");

    // The control socket itself refuses a caller that is neither root nor the service's user.
    std::string path = (win::machineRoot() / "run" / "services" / win::toUtf8(win::toLower(name))).string() + ".sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int socket = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    expect(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0, "control socket refused");
    ::close(socket);
    CloseServiceHandle(reader);
}

bool oneOf(DWORD error, std::initializer_list<DWORD> accepted) {
    for (DWORD e : accepted)
        if (e == error) return true;
    return false;
}

void cycle(const std::u16string& name, int count) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    expect(service != nullptr, "open");
    for (int i = 0; i < count; ++i) {
        if (!StartServiceW(service, 0, nullptr))
            expect(oneOf(GetLastError(), {ERROR_SERVICE_ALREADY_RUNNING}), "start");
        SERVICE_STATUS status{};
        expect(QueryServiceStatus(service, &status) && status.dwCurrentState >= SERVICE_STOPPED &&
                   status.dwCurrentState <= SERVICE_PAUSED,
               "query");
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
            expect(oneOf(GetLastError(), {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_SERVICE_NOT_ACTIVE}), "stop");
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void query(const std::u16string& name, int count) {
    for (int i = 0; i < count; ++i) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), GENERIC_READ);
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        expect(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                    &needed),
               "query");
        expect(status.dwCurrentState >= SERVICE_STOPPED && status.dwCurrentState <= SERVICE_PAUSED, "a state");
        expect((status.dwCurrentState == SERVICE_STOPPED) == (status.dwProcessId == 0), "a pid while active");
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    std::u16string name = win::toUtf16(argv[2]);
    int count = argc > 3 ? std::atoi(argv[3]) : 1;
    if (mode == "access") checkAccess(name);
    else if (mode == "cycle") cycle(name, count);
    else if (mode == "query") query(name, count);
    else if (mode == "start") {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
        expect(StartServiceW(service, 0, nullptr), "start");
    }
    else return 2;
    return failures == 0 ? 0 : 1;
}
