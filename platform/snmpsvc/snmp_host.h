// The SNMP service: Net-SNMP's master agent on the configured address, serving the extension agents.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "access_policy.h"
#include "extension_agent.h"
#include "host_config.h"
#include "trap_sender.h"

namespace snmpsvc {

class SnmpHost {
public:
    explicit SnmpHost(HostConfig config);
    // Calls each agent's SnmpExtensionClose, then shuts Net-SNMP down.
    ~SnmpHost();
    SnmpHost(const SnmpHost&) = delete;
    SnmpHost& operator=(const SnmpHost&) = delete;

    // Opens the listening address and loads the agents; false when the address cannot be opened.
    bool Start();
    // Serves requests and traps until RequestStop, which may be called from any thread or a signal handler.
    void Run();
    void RequestStop();

private:
    struct TrapWatch;
    void LoadAgents();
    void WatchTrapEvent(ExtensionAgent& agent);

    HostConfig config_;
    AccessPolicy access_;
    std::unique_ptr<TrapSender> traps_;
    std::vector<std::unique_ptr<ExtensionAgent>> agents_;
    std::vector<std::unique_ptr<TrapWatch>> trapWatches_;
    int wakeFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};  // lock-free: set from signal handlers and the control thread
    bool started_ = false;
};

}  // namespace snmpsvc
