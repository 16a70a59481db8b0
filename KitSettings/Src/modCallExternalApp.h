// Stopping and starting the SNMP service with the system's net tool. The tool is started by its full path
// in the system directory with an argument vector; the outcome is the service's state, not the tool's end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "win/base.h"

namespace modCallExternalApp {

constexpr std::chrono::milliseconds kServiceTimeout{30000};

// The window's way to the SNMP service, replaceable so that tests script it.
class ISnmpService {
public:
    virtual ~ISnmpService() = default;
    // True once the service has stopped (also when it was not running).
    virtual bool stop() = 0;
    // True once the service runs.
    virtual bool start() = 0;
};

// "net stop snmp" and "net start snmp", each judged by the service's state within the time-out, which
// also bounds the wait for the tool: a tool still running then is left to end on its own.
class NetSnmpService : public ISnmpService {
public:
    explicit NetSnmpService(std::chrono::milliseconds timeout = kServiceTimeout) : timeout_(timeout) {}
    bool stop() override;
    bool start() override;

private:
    bool control(const char* command, DWORD wantedState);

    std::chrono::milliseconds timeout_;
};

// The net tool's command line for a command on the SNMP service: its full path and the arguments.
std::vector<std::string> netCommand(const char* command);

}  // namespace modCallExternalApp
