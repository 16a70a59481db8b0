// Who depends on whom: a service depends on the services it names and on every service of the load order groups
// it names. The services that depend on a service, directly or through others, the services of a group, and
// whether an entry would make a service depend on itself.
#pragma once

#include <string_view>
#include <vector>

#include "service_config.h"

namespace win::svc {

// Each dependent once, every service before the services it depends on (the order to stop them in).
std::vector<ServiceConfig> dependentServices(const ServiceConfig& config);

// The services whose load order group is this one.
std::vector<ServiceConfig> groupMembers(std::u16string_view group);

// True when the service, given this entry, would depend on itself: its dependencies name it or a group of its
// own, or lead back to it through the other services' dependencies as their entries hold them.
bool dependsOnItself(const ServiceConfig& config);

}  // namespace win::svc
