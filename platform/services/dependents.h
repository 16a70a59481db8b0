// The services that depend on a service, directly or through others, and whether a dependency list would
// make a service depend on itself.
#pragma once

#include <string_view>
#include <vector>

#include "service_config.h"

namespace win::svc {

// Each dependent once, every service before the services it depends on (the order to stop them in).
std::vector<ServiceConfig> dependentServices(std::u16string_view name);

// True when the service, given these dependencies, would depend on itself: one of them names it, or leads back
// to it through the services' own dependencies as the entries hold them.
bool dependsOnItself(std::u16string_view name, const std::vector<std::u16string>& dependencies);

}  // namespace win::svc
