// For tests: the Quenta server stand-in installed in the current machine root, with its service started and
// stopped on demand and its state file rewritten.
#pragma once

#include <chrono>
#include <string_view>

#include "win/base.h"

namespace quenta::testing {

class StandIn {
public:
    StandIn();  // installs; the service is not started
    ~StandIn();  // stops the service and uninstalls
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    HRESULT installResult() const { return installed_; }
    bool start();  // true when the service runs
    bool stop();   // true when the service has stopped
    DWORD serviceState() const;  // dwCurrentState, or 0 when it cannot be read
    bool waitForState(DWORD state, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void setState(std::string_view text);

private:
    HRESULT installed_ = E_FAIL;
};

}  // namespace quenta::testing
