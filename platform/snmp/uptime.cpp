// The SNMP service's uptime, counted from the time this library was loaded.
#include <chrono>

#include "win/snmp.h"

namespace {

const auto serviceStart = std::chrono::steady_clock::now();

}  // namespace

DWORD SnmpSvcGetUptime() {
    auto elapsed = std::chrono::steady_clock::now() - serviceStart;
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10);
}
