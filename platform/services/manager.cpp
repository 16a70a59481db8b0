// Manager and service handles: open, create, change, delete, close, and the name look-ups.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_rights.h"
#include "dependency_list.h"
#include "dependents.h"
#include "fail.h"
#include "file_lock.h"
#include "sc_handles.h"
#include "service_config.h"
#include "service_deletion.h"
#include "service_files.h"
#include "status_record.h"
#include "win/files.h"
#include "win/services.h"
#include "win/text.h"

using namespace win::svc;

namespace {

// Sets the thread's last error and returns a null handle, so each handle-returning call can fail
// in one statement.
SC_HANDLE failHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Leading backslashes are dropped first, so "\\HOST" and "HOST" compare alike, and a null or empty
// name means this machine. If GetComputerNameW fails, the name counts as remote.
bool isLocalMachine(std::u16string_view machine) {
    while (!machine.empty() && machine.front() == u'\\') machine.remove_prefix(1);
    if (machine.empty()) return true;
    WCHAR name[256];
    DWORD chars = 256;
    return GetComputerNameW(name, &chars) && win::equalNoCase(machine, std::u16string_view(name, chars));
}

bool endsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
    // The size test runs first, so the subtraction cannot wrap when the suffix is longer than the
    // text.
    return text.size() >= suffix.size() && win::equalNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// An unquoted program path with blanks in it is quoted, so that no shorter prefix of it can be taken
// for the program.
std::u16string quotedBinaryPath(std::u16string_view path) {
    // An empty path, a path that already starts with a quote, or a path without a blank is
    // returned unchanged.
    if (path.empty() || path.front() == u'"' || path.find(u' ') == std::u16string_view::npos)
        return std::u16string(path);
    auto quote = [](std::u16string_view program, std::u16string_view rest) {
        return u"\"" + std::u16string(program) + u"\"" + std::u16string(rest);
    };
    // The whole path is one program when it ends in ".exe" or ".sys", or when win::hostPath gives
    // a path that exists. The error_code form of exists keeps a failed check from throwing.
    // Example: C:\Program Files\App\svc.exe comes back wrapped in quotes.
    auto whole = win::hostPath(path);
    std::error_code none;
    if (endsWithNoCase(path, u".exe") || endsWithNoCase(path, u".sys") || (whole && std::filesystem::exists(*whole, none)))
        return quote(path, u"");
    // Otherwise the first ".exe " found case-insensitively splits the program from its arguments,
    // and exe + 4 keeps ".exe" with the program. Example: C:\Program Files\App\svc.exe -k run
    // becomes the quoted program followed by " -k run".
    size_t exe = win::toLower(path).find(u".exe ");
    if (exe == std::u16string::npos) return std::u16string(path);
    std::u16string_view program = path.substr(0, exe + 4);
    // A program part without a blank, as in C:\svc.exe -k run, needs no quotes.
    if (program.find(u' ') == std::u16string_view::npos) return std::u16string(path);
    return quote(program, path.substr(exe + 4));
}

bool validServiceType(DWORD type) {
    // Only the interactive bit is stripped. A driver type must carry no other bit, so a kernel
    // driver with SERVICE_INTERACTIVE_PROCESS fails. A value with both Win32 bits set matches
    // neither Win32 type.
    DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    if (base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER) return base == type;
    return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

bool validStartType(DWORD type, DWORD startType) {
    // Start types run from boot (0) to disabled (4). Boot and system start, the values below
    // SERVICE_AUTO_START, are accepted only for types with a driver bit.
    if (startType > SERVICE_DISABLED) return false;
    return startType >= SERVICE_AUTO_START || (type & SERVICE_DRIVER);
}

// A display name may name no other service, by its name or by its display name.
bool displayNameTaken(std::u16string_view name, std::u16string_view displayName) {
    for (const ServiceConfig& other : readAllServiceConfigs()) {
        // The service's own entry is skipped, so keeping its current display name is no clash.
        if (win::equalNoCase(other.name, name)) continue;
        // A clash is another service whose name or display name equals the new display name, or
        // whose display name equals the new service name. Built-ins take part as well.
        if (win::equalNoCase(other.name, displayName) || win::equalNoCase(other.displayName, displayName) ||
            win::equalNoCase(other.displayName, name))
            return true;
    }
    return false;
}

// The entry of a service that may be changed or deleted (the caller holds the database lock); nullopt with the
// last error set, ERROR_ACCESS_DENIED for a built-in service, ERROR_SERVICE_MARKED_FOR_DELETE for one marked.
std::optional<ServiceConfig> changeableEntry(std::u16string_view name) {
    // A missing entry comes back as nullopt with the error that readServiceConfig set.
    auto config = readServiceConfig(name);
    if (config && (config->builtIn || config->markedForDelete)) {
        SetLastError(config->builtIn ? ERROR_ACCESS_DENIED : ERROR_SERVICE_MARKED_FOR_DELETE);
        return std::nullopt;
    }
    return config;
}

// The ServiceObject holds a shared lock on the service's handle lock file until CloseServiceHandle
// releases it.
SC_HANDLE openServiceHandle(std::u16string_view name, DWORD granted) {
    auto object = std::make_shared<ServiceObject>();
    object->name = name;
    object->granted = granted;
    object->holder = FileLock::acquire(handleLockPath(name), FileLock::Mode::Shared);
    return insertScHandle(std::move(object));
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    // Any machine other than this one fails as if the server could not be reached.
    if (!isLocalMachine(win::view(machineName))) return failHandle(RPC_S_SERVER_UNAVAILABLE);
    // A null database name means the active database, which is the only one accepted.
    if (databaseName && !win::equalNoCase(databaseName, u"ServicesActive"))
        return failHandle(ERROR_DATABASE_DOES_NOT_EXIST);
    auto object = std::make_shared<ManagerObject>();
    // grantManagerAccess fills in the granted rights, and a nonzero result is the error to report.
    if (DWORD error = grantManagerAccess(desiredAccess, object->granted)) return failHandle(error);
    return insertScHandle(std::move(object));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    // lookupManager has already set the last error when it returns null.
    if (!lookupManager(manager, SC_MANAGER_CONNECT)) return nullptr;
    if (!serviceName) return failHandle(ERROR_INVALID_ADDRESS);
    std::u16string_view name = serviceName;
    if (!isValidServiceName(name)) return failHandle(ERROR_INVALID_NAME);
    auto config = readServiceConfig(name);
    // An entry marked for deletion is passed to collectDeletedService and then read again. The
    // second read decides whether a handle is opened.
    if (config && config->markedForDelete) {
        collectDeletedService(name);
        config = readServiceConfig(name);
    }
    // readServiceConfig has already set the last error.
    if (!config) return nullptr;
    DWORD granted = 0;
    if (DWORD error = grantServiceAccess(desiredAccess, granted)) return failHandle(error);
    return openServiceHandle(name, granted);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR) {
    if (!lookupManager(manager, SC_MANAGER_CREATE_SERVICE)) return nullptr;
    if (!serviceName || !isValidServiceName(serviceName)) return failHandle(ERROR_INVALID_NAME);
    // All argument checks run before any lock is taken or any entry is read, so a bad call leaves
    // the database untouched.
    if (!binaryPathName || !*binaryPathName || !validServiceType(serviceType) ||
        !validStartType(serviceType, startType) || errorControl > SERVICE_ERROR_CRITICAL)
        return failHandle(ERROR_INVALID_PARAMETER);
    DWORD granted = 0;
    if (DWORD error = grantServiceAccess(desiredAccess, granted)) return failHandle(error);

    ServiceConfig config;
    config.name = serviceName;
    config.type = serviceType;
    config.startType = startType;
    config.errorControl = errorControl;
    config.imagePath = quotedBinaryPath(binaryPathName);
    config.loadOrderGroup = win::view(loadOrderGroup);
    // setDependencies fills the dependency lists from the caller's text, and its error ends the
    // call before anything is stored.
    if (DWORD error = setDependencies(config, dependencies)) return failHandle(error);
    // A null or empty display name falls back to the service name.
    config.displayName = displayName && *displayName ? displayName : serviceName;
    // An explicit account is kept, and a driver without one gets none. A Win32 service without one
    // keeps the default object name, which reads back as LocalSystem when empty.
    if (serviceStartName && *serviceStartName) config.objectName = serviceStartName;
    else if (serviceType & SERVICE_DRIVER) config.objectName.clear();

    // A marked entry is collected before the exclusive lock is taken. The existence, name and
    // cycle checks and the write then all run under that lock, so two creators cannot both pass
    // them.
    collectDeletedService(config.name);
    FileLock database = FileLock::acquire(databaseLockPath(), FileLock::Mode::Exclusive);
    if (auto existing = readServiceConfig(config.name))
        return failHandle(existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    if (displayNameTaken(config.name, config.displayName)) return failHandle(ERROR_DUPLICATE_SERVICE_NAME);
    if (dependsOnItself(config)) return failHandle(ERROR_CIRCULAR_DEPENDENCY);
    if (DWORD error = writeServiceConfig(config)) return failHandle(error);
    // A new service starts with a stopped status record and a success exit code.
    storeStatusRecord(config.name, stoppedRecord(config.type, ERROR_SUCCESS));
    // No load-order tag is assigned, so a requested tag reads 0.
    if (tagId) *tagId = 0;
    return openServiceHandle(config.name, granted);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR, LPCWSTR displayName) {
    // All edits go into a local copy of the entry that is read under the exclusive database lock.
    // Nothing is stored unless every check passes.
    auto object = lookupService(service, SERVICE_CHANGE_CONFIG);
    if (!object) return FALSE;
    FileLock database = FileLock::acquire(databaseLockPath(), FileLock::Mode::Exclusive);
    auto config = changeableEntry(object->name);
    if (!config) return FALSE;
    // A Win32 service's account is no driver's object name: a service made a driver keeps none unless given one.
    if (serviceType != SERVICE_NO_CHANGE && (serviceType & SERVICE_DRIVER) && !(config->type & SERVICE_DRIVER))
        config->objectName.clear();
    // SERVICE_NO_CHANGE keeps a numeric field as it is, and a null string pointer keeps a string
    // field.
    if (serviceType != SERVICE_NO_CHANGE) config->type = serviceType;
    if (startType != SERVICE_NO_CHANGE) config->startType = startType;
    if (errorControl != SERVICE_NO_CHANGE) config->errorControl = errorControl;
    if (binaryPathName) config->imagePath = quotedBinaryPath(binaryPathName);
    if (loadOrderGroup) config->loadOrderGroup = loadOrderGroup;
    if (dependencies) {
        if (DWORD error = setDependencies(*config, dependencies)) return fail(error);
    }
    if (serviceStartName) config->objectName = serviceStartName;
    // An empty display name resets it to the service name, as it does at creation.
    if (displayName) config->displayName = *displayName ? displayName : config->name;
    // The checks run on the merged entry, so a change is tested together with the fields it leaves
    // alone. Example: SERVICE_BOOT_START on an unchanged Win32 own-process service fails here.
    if (config->imagePath.empty() || !validServiceType(config->type) || !validStartType(config->type, config->startType) ||
        config->errorControl > SERVICE_ERROR_CRITICAL)
        return fail(ERROR_INVALID_PARAMETER);
    if (displayNameTaken(config->name, config->displayName)) return fail(ERROR_DUPLICATE_SERVICE_NAME);
    // Cycles are checked only when a dependency list or a load-order group was given.
    if ((dependencies || loadOrderGroup) && dependsOnItself(*config)) return fail(ERROR_CIRCULAR_DEPENDENCY);
    if (DWORD error = writeServiceConfig(*config)) return fail(error);
    if (tagId) *tagId = 0;
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
    // Needs the DELETE right. changeableEntry refuses built-in services and services that are
    // already marked.
    auto object = lookupService(service, DELETE);
    if (!object) return FALSE;
    FileLock database = FileLock::acquire(databaseLockPath(), FileLock::Mode::Exclusive);
    if (!changeableEntry(object->name)) return FALSE;
    // Only the mark is set here. The entry stays readable until a later collectDeletedService,
    // which close, open and create each call.
    if (DWORD error = markServiceForDelete(object->name)) return fail(error);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // The handle leaves the table first, so closing the same value again fails with
    // ERROR_INVALID_HANDLE.
    auto object = removeScHandle(handle);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    if (auto service = std::dynamic_pointer_cast<ServiceObject>(object)) {
        // The shared lock is released before collection, so this handle no longer holds back a
        // marked service. Manager handles need no such step.
        service->holder.release();
        collectDeletedService(service->name);
    }
    return TRUE;
}

namespace {

BOOL copyName(std::u16string_view name, LPWSTR buffer, LPDWORD chars) {
    if (!chars) return fail(ERROR_INVALID_ADDRESS);
    // The buffer must hold the name and its terminator: "Tcpip" has 5 units and needs *chars of at
    // least 6. A short or null buffer gets 5 in *chars and ERROR_INSUFFICIENT_BUFFER, and success
    // also reports 5.
    if (!buffer || *chars <= name.size()) {
        *chars = static_cast<DWORD>(name.size());
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = u'\0';
    *chars = static_cast<DWORD>(name.size());
    return TRUE;
}

}  // namespace

BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR displayName, LPWSTR serviceName, LPDWORD chars) {
    if (!lookupManager(manager, SC_MANAGER_CONNECT)) return FALSE;
    // The first case-insensitive display-name match wins, and built-ins are listed first.
    for (const ServiceConfig& config : readAllServiceConfigs())
        if (win::equalNoCase(config.displayName, win::view(displayName)))
            return copyName(config.name, serviceName, chars);
    return fail(ERROR_SERVICE_DOES_NOT_EXIST);
}

BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR serviceName, LPWSTR displayName, LPDWORD chars) {
    if (!lookupManager(manager, SC_MANAGER_CONNECT)) return FALSE;
    auto config = readServiceConfig(win::view(serviceName));
    // A missing service fails with the error that readServiceConfig set.
    if (!config) return FALSE;
    return copyName(config->displayName, displayName, chars);
}
