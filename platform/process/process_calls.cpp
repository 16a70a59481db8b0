// Process handles: opening, exit codes, termination and the current process.
#include <unistd.h>

#include <cstdlib>

#include "process_object.h"
#include "win/process.h"

namespace {

// The pseudo-handle for this process; it is not in the handle table, so each call below tests for
// it before lookupHandleAs.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    auto state = win::openProcessState(static_cast<pid_t>(processId));
    // Access and inheritance arguments are ignored; a child started here yields its registered
    // state, so every handle to it reports the same exit code.
    return state ? win::insertHandle(std::make_shared<win::ProcessObject>(state)) : nullptr;
}

DWORD GetProcessId(HANDLE process) {
    if (process == kCurrentProcess) return GetCurrentProcessId();
    auto object = win::lookupHandleAs<win::ProcessObject>(process);
    return object ? static_cast<DWORD>(object->state().pid()) : 0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process == kCurrentProcess) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = win::lookupHandleAs<win::ProcessObject>(process);
    if (!object) return FALSE;
    auto code = object->state().exitCode();
    // nullopt comes from a process that is not our child: it has ended but was never reaped here,
    // so no code is known.
    if (!code) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exitCode = *code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    // _exit ends at once, unlike ExitProcess's std::exit, which runs atexit handlers and flushes
    // stdio first.
    if (process == kCurrentProcess) _exit(static_cast<int>(exitCode));
    auto object = win::lookupHandleAs<win::ProcessObject>(process);
    return object && object->state().terminate(exitCode);
}
