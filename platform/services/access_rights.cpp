/*
 * grant() expands generic bits through the object's mapping, and MAXIMUM_ALLOWED adds every
 * allowed right. It then refuses the whole request if any bit lies outside what the caller may
 * have. For example, a non-administrator asking a service for GENERIC_WRITE wants
 * SERVICE_CHANGE_CONFIG, which the user set lacks, so the request is denied.
 */
#include "access_rights.h"

#include <sys/stat.h>
#include <unistd.h>

#include "win/files.h"

namespace win::svc {
namespace {

// The specific rights each generic bit stands for.
struct GenericMapping {
    DWORD read, write, execute, all;
};

constexpr GenericMapping kManagerMapping{
    STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK,
    SC_MANAGER_ALL_ACCESS,
};
constexpr DWORD kManagerUserRights =
    READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;

constexpr GenericMapping kServiceMapping{
    STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
        SERVICE_ENUMERATE_DEPENDENTS,
    STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
    STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS,
};
constexpr DWORD kServiceUserRights = READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL;

DWORD grant(DWORD desired, const GenericMapping& mapping, DWORD allRights, DWORD userRights, DWORD& granted) {
    // Asked on each request, so the answer follows the caller's current effective user.
    DWORD allowed = callerIsAdministrator() ? allRights : userRights;
    DWORD wanted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & GENERIC_READ) wanted |= mapping.read;
    if (desired & GENERIC_WRITE) wanted |= mapping.write;
    if (desired & GENERIC_EXECUTE) wanted |= mapping.execute;
    if (desired & GENERIC_ALL) wanted |= mapping.all;
    if (desired & MAXIMUM_ALLOWED) wanted |= allowed;
    // All or nothing: on denial granted is not written by grant.
    if (wanted & ~allowed) return ERROR_ACCESS_DENIED;
    granted = wanted;
    return ERROR_SUCCESS;
}

}  // namespace

bool callerIsAdministrator() {
    uid_t caller = ::geteuid();
    if (caller == 0) return true;
    struct stat root {};
    // A failed stat means no administrator, not an error.
    return ::stat(win::machineRoot().c_str(), &root) == 0 && root.st_uid == caller;
}

DWORD grantManagerAccess(DWORD desired, DWORD& granted) {
    DWORD result = grant(desired, kManagerMapping, SC_MANAGER_ALL_ACCESS, kManagerUserRights, granted);
    // Runs whatever grant returned.
    granted |= SC_MANAGER_CONNECT;  // every open manager handle may connect
    return result;
}

DWORD grantServiceAccess(DWORD desired, DWORD& granted) {
    return grant(desired, kServiceMapping, SERVICE_ALL_ACCESS, kServiceUserRights, granted);
}

}  // namespace win::svc
