// lpDependencies, the list that CreateService and ChangeServiceConfig take and QueryServiceConfig gives: names,
// each ended by a terminator, then one more; a load order group's name follows SC_GROUP_IDENTIFIERW.
#pragma once

#include <string>
#include <vector>

#include "service_config.h"

namespace win::svc {

// Sets the entry's services and groups from such a list. ERROR_INVALID_PARAMETER, the entry unchanged, for a
// group without a name.
DWORD setDependencies(ServiceConfig& config, LPCWSTR list);

// The entry's services, then its groups: the items of such a list, without the list's last terminator.
std::u16string dependencyItems(const ServiceConfig& config);

// Each name followed by a terminator.
std::u16string terminatedNames(const std::vector<std::u16string>& names);

}  // namespace win::svc
