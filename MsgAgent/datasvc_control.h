// Starting and stopping the DataSvc service through the service control manager, waiting for it to reach
// the wanted state.
#pragma once

#include <functional>

#include "win/base.h"

namespace msgagent {

enum class DataSvcAction { Start, Stop };

// One service as controlDataSvc drives it.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual bool Query(DWORD* state) = 0;
    // false with the Win32 error when the request is refused.
    virtual bool Start(DWORD* error) = 0;
    virtual bool Stop(DWORD* error) = 0;
};

// 1 when the service reached the wanted state within `seconds`, 0 otherwise (logged at debug level). A
// pending opposite transition is waited out before the request; a request that loses a race with another
// controller (already running, not active) counts as made.
int ControlDataSvc(ServiceControl& service, DataSvcAction action, int seconds,
                   const std::function<void(DWORD milliseconds)>& sleep);

// The same on the service "DataSvc" of this machine, with the rights to query, start and stop it only.
int ControlDataSvc(DataSvcAction action, int seconds);

}  // namespace msgagent
