#include "ServiceRegistration.h"

#include "RegistryAPI.h"

bool serviceRegistered(const std::string& serviceName) {
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
    if (!RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, key)) return false;
    return !regText(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, "ImagePath", RegistryAPI::kText,
                                               std::string())).empty();
}
