// The service control manager: service entries, their start, controls and status, and the calls a
// service process makes to connect to the manager.
//
// There is no manager daemon. A service's configuration is its key under
// HKLM\SYSTEM\CurrentControlSet\Services; its run-time status is a record under <root>/services/ that the
// service process rewrites (atomically) at each SetServiceStatus; controls reach the running service over
// the Unix socket its dispatcher listens on under <root>/run/services/. A service whose process has gone
// without reporting SERVICE_STOPPED reads stopped with ERROR_PROCESS_ABORTED.
//
// Only the machine's administrator (root, or the owner of the machine root's folder) may create, delete,
// start, stop, pause or reconfigure services: asking for those rights otherwise fails with
// ERROR_ACCESS_DENIED.
//
// StartService waits for the service process to connect (call StartServiceCtrlDispatcher) for the time
// given by the DWORD value "ServicesPipeTimeout" (milliseconds) of HKLM\SYSTEM\CurrentControlSet\Control,
// 30000 when it is not set, and fails with ERROR_SERVICE_REQUEST_TIMEOUT after it (the process is then
// ended).
//
// Kernel-driver and file-system-driver services (SERVICE_KERNEL_DRIVER, SERVICE_FILE_SYSTEM_DRIVER) run
// in the driver host, the program kDriverHostProgram, which is given the driver's ImagePath as its only
// argument and connects like any service process. StartService of a driver returns once the driver's
// DriverEntry has run, failing with the error the host stopped with (ERROR_FILE_NOT_FOUND for a missing
// driver file). While the machine has no driver host, it fails with ERROR_SERVICE_DISABLED.
//
// "RPCSS", "EventLog", "LanmanWorkstation" and "Tcpip" are parts of the system: they always run, accept no
// control and cannot be created or deleted.
#pragma once

#include "win/base.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// ---- Manager access rights ---------------------------------------------------------------------
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x003F;

// ---- Service access rights ---------------------------------------------------------------------
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x01FF;

// ---- Service types, start types, error control -------------------------------------------------
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
constexpr DWORD SERVICE_DRIVER = SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_WIN32 = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_TYPE_ALL = SERVICE_DRIVER | SERVICE_WIN32 | SERVICE_INTERACTIVE_PROCESS;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFFu;

constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// ---- States, controls, accepted controls -------------------------------------------------------
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_ACTIVE = 0x1;
constexpr DWORD SERVICE_INACTIVE = 0x2;
constexpr DWORD SERVICE_STATE_ALL = SERVICE_ACTIVE | SERVICE_INACTIVE;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr DWORD SERVICE_RUNS_IN_SYSTEM_PROCESS = 0x1;

constexpr WCHAR SC_GROUP_IDENTIFIERW = u'+';
constexpr char SC_GROUP_IDENTIFIERA = '+';

constexpr DWORD ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// ---- Records -----------------------------------------------------------------------------------
struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// Strings point into the caller's buffer, after the record.
struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;  // double-terminated list
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct QUERY_SERVICE_CONFIGA {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPSTR lpBinaryPathName;
    LPSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPSTR lpDependencies;
    LPSTR lpServiceStartName;
    LPSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGA = QUERY_SERVICE_CONFIGA*;

struct ENUM_SERVICE_STATUSW {
    LPWSTR lpServiceName;
    LPWSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSW = ENUM_SERVICE_STATUSW*;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

// The table ends with an entry whose two members are null.
struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};
struct SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using LPSERVICE_TABLE_ENTRYW = SERVICE_TABLE_ENTRYW*;
using LPSERVICE_TABLE_ENTRYA = SERVICE_TABLE_ENTRYA*;

// ---- The manager -------------------------------------------------------------------------------
// Only the local machine (a null or empty name, or this computer's name with or without leading
// backslashes) is reachable; another name fails with RPC_S_SERVER_UNAVAILABLE. The database name must be
// null or "ServicesActive" (ERROR_INVALID_NAME otherwise).
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);

// Service names are case-insensitive. A missing service fails with ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);

// The binary path is kept as given, except that an unquoted program path with blanks in it is quoted.
// A null account is "LocalSystem"; the password is not kept.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                         LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password);

// Changes what is given of the entry: SERVICE_NO_CHANGE for a number, null for a text keeps its value. The
// binary path is quoted as CreateServiceW quotes it; the tag and the password are not kept. A built-in
// service is refused with ERROR_ACCESS_DENIED.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);

// Marks the service for deletion; its entry goes once it is stopped and its last handle is closed.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Starts the services it depends on first, then runs its ImagePath and returns once the process has
// connected: the service is then start pending or running.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);

// The handler's answer is awaited for the connect time-out above (ERROR_SERVICE_REQUEST_TIMEOUT after it).
// SERVICE_CONTROL_SHUTDOWN is sent by the system only: ERROR_INVALID_PARAMETER here, as on Windows.
// Controls reach the service's process for the administrator only (its control socket admits root and
// the service's own user); another caller's SERVICE_CONTROL_INTERROGATE is answered with the recorded
// status.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferBytes,
                          LPDWORD bytesNeeded);

// A buffer too small (at most 8 KB is ever needed) fails with ERROR_INSUFFICIENT_BUFFER and the size.
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferBytes,
                         LPDWORD bytesNeeded);
BOOL QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferBytes,
                         LPDWORD bytesNeeded);

// The active services that depend on this one, directly or not, dependents before what they depend on.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                            DWORD bufferBytes, LPDWORD bytesNeeded, LPDWORD servicesReturned);

// The service name for a display name and the display name for a service name. Sizes are in characters;
// a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and the length without the terminator.
BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR displayName, LPWSTR serviceName, LPDWORD chars);
BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR serviceName, LPWSTR displayName, LPDWORD chars);

// ---- In the service process --------------------------------------------------------------------
// Connects to the manager that started this process, runs each service's ServiceMain on a thread of its
// own and runs the control handlers on the calling thread; returns once every service of the table has
// reported SERVICE_STOPPED. A program that the manager did not start fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context);

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

namespace win {

// The program that hosts kernel-driver services (see above).
inline constexpr char16_t kDriverHostProgram[] = u"C:\\WINDOWS\\system32\\drvhost.exe";

}  // namespace win
