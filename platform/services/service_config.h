// Service entries in the registry: HKLM\SYSTEM\CurrentControlSet\Services\<name> with "Type", "Start",
// "ErrorControl", "ImagePath", "DisplayName", "ObjectName", "DependOnService", "DependOnGroup", "Group" and,
// once the service is marked for deletion, "DeleteFlag". A key without "Type" is no service. "Environment" is
// read, never written: as on Windows, it is set in the registry itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/services.h"

namespace win::svc {

struct ServiceConfig {
    std::u16string name;  // as the caller spelled it
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::u16string imagePath;
    std::u16string loadOrderGroup;
    std::vector<std::u16string> dependencies;       // services
    std::vector<std::u16string> groupDependencies;  // load order groups, met while one of their services runs
    std::u16string objectName = u"LocalSystem";
    std::u16string displayName;
    std::vector<std::u16string> environment;  // "NAME=value" variables of the service's own
    bool markedForDelete = false;
    bool builtIn = false;  // a part of the system that always runs
};

// Windows' rules: 1 to 256 characters, no '/' or '\'.
bool isValidServiceName(std::u16string_view name);

// The entry of a service, or nullopt with ERROR_SERVICE_DOES_NOT_EXIST.
std::optional<ServiceConfig> readServiceConfig(std::u16string_view name);
// Every service: the built-in ones and each key with a "Type".
std::vector<ServiceConfig> readAllServiceConfigs();

// Writes an entry, new or changed, its ImagePath as REG_EXPAND_SZ: an empty group, list of dependencies or
// account leaves no value (the caller holds the database lock and has checked names). Win32 error.
DWORD writeServiceConfig(const ServiceConfig& config);
DWORD markServiceForDelete(std::u16string_view name);
DWORD removeServiceEntry(std::u16string_view name);

// How long StartService waits for a service process to connect (ms).
DWORD serviceConnectTimeout();

}  // namespace win::svc
