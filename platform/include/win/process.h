// Processes: creation, pipes, exit codes, command lines and environment strings.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"
#include "win/sync.h"  // CREATE_SUSPENDED, shared with CreateThread

// ---- Creation ----------------------------------------------------------------------------------
constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
constexpr DWORD DETACHED_PROCESS = 0x00000008;  // the child gets a session of its own
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;  // the child leads a process group of its own
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESIZE = 0x00000002;
constexpr DWORD STARTF_USEPOSITION = 0x00000004;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The program is the application name, or else the command line's first word; a name without a
// folder is looked for in the calling program's folder, the current folder, C:\WINDOWS\system32 and
// C:\WINDOWS, and a name without an extension gets ".exe". No shell is involved: the command line is
// split into the child's argv by the C runtime's rules. A ".bat" or ".cmd" file is a POSIX shell script,
// run by /bin/sh with the command line's arguments. Only the standard handles pass to the child
// (STARTF_USESTDHANDLES; a null handle is the null device); the show state and window flags are ignored.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// ---- Pipes -------------------------------------------------------------------------------------
// Anonymous pipe ends are file handles (ReadFile, WriteFile, CloseHandle).
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);

// ---- Process handles ---------------------------------------------------------------------------
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_VM_WRITE = 0x0020;
constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
constexpr DWORD PROCESS_CREATE_PROCESS = 0x0080;
constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

// A process handle is waitable (signalled when the process has ended). Its exit code is STILL_ACTIVE
// while it runs. A child ended by a signal reports the code given to TerminateProcess, or else a
// Windows-like status (0xC0000005 for a memory fault, 3 for an abort, 1 for other signals). The exit
// code of a process that is not a child of this one cannot be read once it has ended.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);
HANDLE GetCurrentProcess();  // the pseudo handle (HANDLE)-1
DWORD GetCurrentProcessId();
[[noreturn]] void ExitProcess(UINT exitCode);

// ---- Command line ------------------------------------------------------------------------------
// This process's command line, rebuilt from its argv with the Windows quoting rules, program first
// (a host path in argv[0] is given in its Windows form).
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();

// ---- Environment strings -----------------------------------------------------------------------
// %NAME% is replaced (names are case-insensitive); an unknown name is left as it is. The machine's
// own names come first: SystemRoot and windir (C:\WINDOWS), SystemDrive (C:), ProgramFiles
// (C:\Program Files), TEMP and TMP (C:\TEMP), COMPUTERNAME; others come from the process environment.
// Returns the characters needed, terminator included (0 on failure).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
// The value's length without terminator; the size needed, terminator included, when it does not fit;
// 0 with ERROR_ENVVAR_NOT_FOUND for an unknown name.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

namespace win {

// The C runtime's splitting of a command line into argv: in the program name quotes only toggle
// quoting and a blank outside quotes ends it; later words honour quotes, 2n backslashes before a quote give n and a quote that
// toggles quoting, 2n+1 give n and a literal quote, and "" inside quotes is a literal quote.
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

// The inverse: a command line that splitCommandLine turns back into these arguments.
std::u16string joinCommandLine(const std::vector<std::u16string>& arguments);

// What becomes of a reference to a variable that does not exist: kept as written (the Windows call),
// or removed (the C runtime's way).
enum class UnknownVariable { Keep, Remove };
std::u16string expandEnvironmentStrings(std::u16string_view text, UnknownVariable unknown = UnknownVariable::Keep);

// What CreateProcess runs for a command line: the host executable and the argument vector (a ".bat" or
// ".cmd" is "/bin/sh <script> <arguments>"). The program is the application name if given, else the
// command line's first word, found as CreateProcessW finds it. nullopt with the Win32 error set when
// there is no such program.
struct Invocation {
    std::string executable;
    std::vector<std::string> argv;
};
std::optional<Invocation> resolveCommandLine(std::u16string_view commandLine,
                                             std::u16string_view applicationName = {});

// A variable by case-insensitive name: the machine's own names first, then the process environment.
std::optional<std::u16string> environmentVariable(std::u16string_view name);

// The null-terminated pointer array execve and posix_spawn take, over strings that outlive it.
std::vector<char*> execPointers(std::vector<std::string>& strings);

// The start time of a live (not zombie) process in clock ticks since boot, or 0 when it is gone.
uint64_t processStartTime(pid_t pid);

}  // namespace win
