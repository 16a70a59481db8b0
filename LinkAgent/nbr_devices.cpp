#include "nbr_devices.h"

#include <cstring>

namespace linkagent {

std::optional<std::vector<RWCString>> ListDevices() {
    char names[NBR_DEVICE_NAMES_BYTES + 1] = {};
    int32_t error = 0;
    if (NBRGetDeviceNames(names, &error) == 0) return std::nullopt;
    std::vector<RWCString> devices;
    for (char *name = names, *end; *name; name = end) {
        end = name + std::strcspn(name, " ");
        bool last = *end == '\0';
        *end = '\0';
        if (end != name) devices.emplace_back(name);
        if (!last) ++end;
    }
    return devices;
}

std::optional<int32_t> AskEnableState(HANDLE device) {
    int32_t error = 0;
    int32_t enabled = NBRIsInterfaceEnabled(device, &error);
    if (error) return std::nullopt;
    return enabled ? 1 : 2;
}

}  // namespace linkagent
