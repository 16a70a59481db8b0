// The driver's adapter devices as LinkAgent reaches them through nbrintf: the device list and one open
// device, closed again when the object goes.
#pragma once

#include <optional>
#include <vector>

#include "nbrintf.h"
#include "rw_cstring.h"

namespace linkagent {

// The adapter device names in the driver's order; nullopt when the driver answers no name count (no
// adapters or no driver). A list of blanks alone gives no names.
std::optional<std::vector<RWCString>> ListDevices();

class AdapterDevice {
public:
    explicit AdapterDevice(const RWCString& name) : handle_(NBROpenInterfaceHandle(name.data(), &error_)) {}
    ~AdapterDevice() {
        if (handle_) NBRCloseInterfaceHandle(handle_, nullptr);
    }
    AdapterDevice(const AdapterDevice&) = delete;
    AdapterDevice& operator=(const AdapterDevice&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE handle() const { return handle_; }

private:
    int32_t error_ = 0;
    HANDLE handle_;
};

// The enable state the driver gives for an open device: 1 sending, 2 not; nullopt when the query fails.
std::optional<int32_t> AskEnableState(HANDLE device);

}  // namespace linkagent
