// The services that depend on a service, directly or through others.
#pragma once

#include <string_view>
#include <vector>

#include "service_config.h"

namespace win::svc {

// Each dependent once, every service before the services it depends on (the order to stop them in).
std::vector<ServiceConfig> dependentServices(std::u16string_view name);

}  // namespace win::svc
