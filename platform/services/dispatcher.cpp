// The service process's side: StartServiceCtrlDispatcher connects to the StartService call that launched
// the process, runs ServiceMain on a thread of its own, and serves controls on the calling thread until
// the service reports SERVICE_STOPPED. A process hosts the one service it was started for.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_protocol.h"
#include "fail.h"
#include "service_deletion.h"
#include "service_files.h"
#include "status_record.h"
#include "win/base.h"
#include "win/services.h"
#include "win/text.h"

using namespace win::svc;
using win::UniqueFd;

namespace {

constexpr DWORD kStartMessageTimeout = 10000;
// This is the wait for a request after accept. A client that connects and sends nothing blocks the
// single dispatcher thread for at most this long.
constexpr DWORD kControlRequestTimeout = 5000;
// How long dispatch waits for ServiceMain to return after SERVICE_STOPPED before it detaches that
// thread.
constexpr auto kServiceMainGrace = std::chrono::seconds(5);

using ServiceMainRunner = std::function<void(const std::vector<std::u16string>& argv)>;

// Shared by the ServiceMain thread, which registers handlers and reports status, and the
// dispatcher thread, which runs controls. mutex guards status and the handler fields. Its address
// serves as the SERVICE_STATUS_HANDLE.
struct RunningService {
    std::mutex mutex;
    std::u16string name;
    SERVICE_STATUS status{};
    LPHANDLER_FUNCTION handler = nullptr;
    LPHANDLER_FUNCTION_EX handlerEx = nullptr;
    void* context = nullptr;
    // Stays false until a RegisterServiceCtrlHandler call. Controls that arrive before then get
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    bool registered = false;
    pid_t pid = 0;
    // Written beside pid into every status record whose state is not SERVICE_STOPPED.
    uint64_t startTime = 0;
    UniqueFd stoppedEvent;  // eventfd, readable once the service reported SERVICE_STOPPED
    std::filesystem::path socketPath;
};

// Set by exchange in dispatch and never reset.
std::atomic<bool> dispatcherStarted{false};
// The object is never freed, so the handle and late handler calls keep pointing at live memory.
RunningService* runningService = nullptr;  // set once, while the dispatcher runs and after

// The start channel that StartService handed to this process, if it did.
UniqueFd takeStartChannel() {
    const char* value = std::getenv(kStartChannelVariable);
    if (!value) return UniqueFd();
    char* end = nullptr;
    // The variable is removed even when its value is rejected, so programs the service runs later
    // do not see it. Only a whole decimal number from 3 to 65535 passes, which keeps stdin, stdout
    // and stderr out.
    long fd = std::strtol(value, &end, 10);
    ::unsetenv(kStartChannelVariable);
    if (*end || fd < 3 || fd > 65535) return UniqueFd();
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    // The number must name a Unix seqpacket socket, not some other descriptor that happens to be
    // open. Close-on-exec is then set on it.
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return UniqueFd();
    length = sizeof domain;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return UniqueFd();
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
}

UniqueFd listenForControls(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    // sun_path also needs room for the terminator, so a path exactly its size is rejected as well.
    if (text.size() >= sizeof address.sun_path) return UniqueFd();
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return UniqueFd();
    ::unlink(text.c_str());
    // unlink first removes a stale socket left by an earlier run. umask 0077 makes the new socket
    // file owner-only from the moment it is created. peerMayControl still checks every connection.
    mode_t previous = ::umask(0077);
    int bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(socket.get(), 16) != 0) return UniqueFd();
    return socket;
}

// Only root and the service's own user may control it.
bool peerMayControl(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    // The effective uid is the user that this service process runs as.
    return peer.uid == 0 || peer.uid == ::geteuid();
}

// Maps a control to the SERVICE_ACCEPT_ bit the service must have reported. 0 means no bit is
// needed.
DWORD acceptedFlagFor(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
        case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
        default: return 0;  // interrogate and user-defined controls always reach the handler
    }
}

// Runs one control against the service's current state; the handler runs on this (the dispatcher's)
// thread.
ControlReply runControl(RunningService& service, DWORD control) {
    ControlReply reply{kControlMagic, ERROR_SUCCESS, {}};
    LPHANDLER_FUNCTION handler;
    LPHANDLER_FUNCTION_EX handlerEx;
    void* context;
    {
        std::lock_guard lock(service.mutex);
        DWORD state = service.status.dwCurrentState;
        DWORD flag = acceptedFlagFor(control);
        // The checks run in this order: stopped, then pending or no handler registered, then a
        // control that the status does not accept. Example: STOP while dwControlsAccepted lacks
        // SERVICE_ACCEPT_STOP gives ERROR_INVALID_SERVICE_CONTROL.
        if (state == SERVICE_STOPPED) reply.result = ERROR_SERVICE_NOT_ACTIVE;
        else if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !service.registered)
            reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        else if (flag && !(service.status.dwControlsAccepted & flag)) reply.result = ERROR_INVALID_SERVICE_CONTROL;
        // The handlers are copied under the lock so that the call below runs unlocked. A handler
        // that calls SetServiceStatus takes this same mutex.
        handler = service.handler;
        handlerEx = service.handlerEx;
        context = service.context;
        if (reply.result != ERROR_SUCCESS) {
            reply.status = service.status;
            return reply;
        }
    }
    // Only the Ex handler returns a result. With the plain handler, the reply stays ERROR_SUCCESS.
    if (handlerEx) reply.result = handlerEx(control, 0, nullptr, context);
    else handler(control);
    std::lock_guard lock(service.mutex);
    // The status is read after the handler returns, so any state the handler reported is in the
    // reply.
    reply.status = service.status;
    return reply;
}

void serveConnection(RunningService& service, UniqueFd connection) {
    // Connections from other users get no reply. So do requests of the wrong size or with the
    // wrong magic.
    if (!peerMayControl(connection.get()) || !waitReadable(connection.get(), kControlRequestTimeout)) return;
    auto message = receiveMessage(connection.get());
    ControlRequest request{};
    if (!message || message->size() != sizeof request) return;
    std::memcpy(&request, message->data(), sizeof request);
    if (request.magic != kControlMagic) return;
    ControlReply reply = runControl(service, request.control);
    sendMessage(connection.get(), &reply, sizeof reply);
}

void serveControls(RunningService& service, int listener) {
    for (;;) {
        // Waits for a new connection or for the eventfd that SetServiceStatus writes on
        // SERVICE_STOPPED.
        pollfd fds[2] = {{listener, POLLIN, 0}, {service.stoppedEvent.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop wins over a pending connection. The drain loop below then serves that connection.
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) serveConnection(service, std::move(connection));
        }
    }
    // The socket's name is gone: answer the controls that reached it before (the service has stopped).
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    // With the listener nonblocking, accept4 fails once the backlog is empty, which ends the
    // drain. These late controls get ERROR_SERVICE_NOT_ACTIVE from runControl.
    for (;;) {
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) return;
        serveConnection(service, std::move(connection));
    }
}

// Service names with their main functions, in the order of the dispatch table.
using ServiceTable = std::vector<std::pair<std::u16string, ServiceMainRunner>>;

// The table's entry for the service being started; an own-process service takes the first.
const ServiceMainRunner* findEntry(const ServiceTable& entries, std::u16string_view name) {
    for (const auto& [entryName, runner] : entries)
        if (win::equalNoCase(entryName, name)) return &runner;
    // When no name matches, the first entry is used. An empty table yields
    // ERROR_SERVICE_NOT_IN_EXE.
    return entries.empty() ? nullptr : &entries.front().second;
}

BOOL dispatch(const ServiceTable& entries) {
    UniqueFd channel = takeStartChannel();
    // A process that StartService did not launch has no channel, so it fails before the dispatcher
    // is marked as started.
    if (!channel) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (dispatcherStarted.exchange(true)) return fail(ERROR_SERVICE_ALREADY_RUNNING);
    std::optional<StartMessage> start;
    if (waitReadable(channel.get(), kStartMessageTimeout))
        if (auto bytes = receiveMessage(channel.get())) start = decodeStart(*bytes);
    if (!start) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    const ServiceMainRunner* serviceMain = findEntry(entries, start->serviceName);
    if (!serviceMain) return fail(ERROR_SERVICE_NOT_IN_EXE);

    auto* service = new RunningService;  // handlers may still run on other threads after we return
    service->name = start->serviceName;
    service->status.dwServiceType = start->serviceType;
    // The state stays START_PENDING until ServiceMain reports otherwise, so controls sent in the
    // meantime are refused as not acceptable.
    service->status.dwCurrentState = SERVICE_START_PENDING;
    service->pid = ::getpid();
    service->startTime = win::processStartTime(service->pid);
    service->stoppedEvent = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    service->socketPath = controlSocketPath(service->name);
    UniqueFd listener = listenForControls(service->socketPath);
    if (!listener || !service->stoppedEvent) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // Set only after the listener is up and before the ServiceMain thread starts, so that
    // RegisterServiceCtrlHandler called from ServiceMain finds it.
    runningService = service;

    // argv[0] is the service name, followed by the StartService arguments.
    std::vector<std::u16string> argv{start->serviceName};
    argv.insert(argv.end(), start->arguments.begin(), start->arguments.end());
    // The flag and its mutex are shared with the thread, so they outlive dispatch when the thread
    // is detached.
    auto finished = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    std::thread mainThread([runner = *serviceMain, argv, finished, done] {
        runner(argv);
        std::lock_guard lock(finished->first);
        *done = true;
        finished->second.notify_all();
    });
    // The connected message is sent only after the ServiceMain thread has started. Closing the
    // channel afterwards leaves the control socket as the only way in.
    std::vector<char> connected = encodeConnected();
    sendMessage(channel.get(), connected.data(), connected.size());
    channel.reset();

    serveControls(*service, listener.get());
    listener.reset();

    // ServiceMain usually returns right after it reported SERVICE_STOPPED; give it the time to.
    std::unique_lock lock(finished->first);
    // The thread is joined if ServiceMain returns within the grace period. Otherwise it is
    // detached and still running when dispatch returns.
    if (finished->second.wait_for(lock, kServiceMainGrace, [&] { return *done; })) mainThread.join();
    else mainThread.detach();
    return TRUE;
}

// Each call replaces the previous handler. The handle returned is the RunningService address that
// SetServiceStatus compares against.
SERVICE_STATUS_HANDLE registerHandler(LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx, void* context) {
    RunningService* service = runningService;
    if (!service) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if (!handler && !handlerEx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(service->mutex);
    service->handler = handler;
    service->handlerEx = handlerEx;
    service->context = context;
    service->registered = true;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(service);
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
    ServiceTable entries;
    // The table ends at the first entry with a null name or null function. A null table gives an
    // empty list.
    for (const SERVICE_TABLE_ENTRYW* entry = table; entry && entry->lpServiceName && entry->lpServiceProc; ++entry) {
        LPSERVICE_MAIN_FUNCTIONW main = entry->lpServiceProc;
        entries.emplace_back(entry->lpServiceName, [main](const std::vector<std::u16string>& argv) {
            // The arguments are copied so that ServiceMain gets writable strings that last for the
            // whole call, ended by a null pointer.
            std::vector<std::u16string> storage = argv;
            std::vector<LPWSTR> pointers;
            for (auto& argument : storage) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            main(static_cast<DWORD>(storage.size()), pointers.data());
        });
    }
    return dispatch(entries);
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
    ServiceTable entries;
    for (const SERVICE_TABLE_ENTRYA* entry = table; entry && entry->lpServiceName && entry->lpServiceProc; ++entry) {
        LPSERVICE_MAIN_FUNCTIONA main = entry->lpServiceProc;
        entries.emplace_back(win::toUtf16(entry->lpServiceName), [main](const std::vector<std::u16string>& argv) {
            std::vector<std::string> storage;
            for (const auto& argument : argv) storage.push_back(win::toUtf8(argument));
            std::vector<LPSTR> pointers;
            for (auto& argument : storage) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            main(static_cast<DWORD>(storage.size()), pointers.data());
        });
    }
    return dispatch(entries);
}

// A process hosts one service, so the name is not checked (as for an own-process service on Windows).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR, LPHANDLER_FUNCTION handler) {
    return registerHandler(handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION handler) {
    return registerHandler(handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
    return registerHandler(nullptr, handler, context);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    RunningService* service = runningService;
    if (!service || handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(service)) return fail(ERROR_INVALID_HANDLE);
    if (!status) return fail(ERROR_INVALID_ADDRESS);
    // Only states from SERVICE_STOPPED (1) to SERVICE_PAUSED (7) are accepted.
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
        return fail(ERROR_INVALID_DATA);

    std::lock_guard lock(service->mutex);
    // This is true only for the first change into STOPPED. A repeated STOPPED report neither
    // unlinks the socket nor writes the eventfd again.
    bool stopping = status->dwCurrentState == SERVICE_STOPPED && service->status.dwCurrentState != SERVICE_STOPPED;
    service->status = *status;
    StatusRecord record;
    std::memcpy(&record.status, status, sizeof *status);
    if (status->dwCurrentState == SERVICE_STOPPED) {
        // The socket goes first: once the record says stopped, a new start may bind its own.
        if (stopping) ::unlink(service->socketPath.c_str());
    } else {
        // Only records of a live state carry this process's pid and start time. A stopped record
        // keeps the values a new StatusRecord holds.
        record.status.dwProcessId = static_cast<DWORD>(service->pid);
        record.processStartTime = service->startTime;
    }
    const bool stored = storeStatusRecord(service->name, record);
    // A service that has stopped ends its dispatcher, whether or not its record could be written.
    if (stopping) {
        // Adding 1 to the eventfd wakes the poll in serveControls, which then drains the backlog
        // and returns.
        uint64_t one = 1;
        (void)!::write(service->stoppedEvent.get(), &one, sizeof one);
        collectDeletedService(service->name);
    }
    // The in-memory status is already updated, even when the record could not be stored.
    return stored ? TRUE : fail(ERROR_CANTWRITE);
}
