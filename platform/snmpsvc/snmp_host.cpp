#include "snmp_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "agent_address.h"
#include "agent_listener.h"
#include "query_handler.h"
#include "varbind_bridge.h"
#include "win/files.h"

namespace snmpsvc {
namespace {

// Traps drained in one go, and the time after which a batch ends once its current trap is sent: the drain goes
// on in further batches, with requests served in between.
constexpr int kTrapsPerBatch = 25;
constexpr auto kTrapBatchTime = std::chrono::milliseconds(2);

// Net-SNMP keeps its state files in the machine's run folder, never in the system's, and reads no
// configuration or MIB files: the agents answer numeric names.
void ConfigureNetSnmp() {
    setenv("MIBS", "", 1);
    std::filesystem::path state = win::machineRoot() / "run" / "snmp";
    std::error_code ignored;
    std::filesystem::create_directories(state, ignored);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);  // master agent
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);  // alarms run by Run
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, state.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);
    // The host opens the listening address itself (ListenOn).
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, "none");
    // Only the configured address is opened: no SMUX listener, no AgentX master.
    static char noSmux[] = "-smux";
    add_to_init_list(noSmux);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
}

DWORD MillisecondsNow() {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void DrainWakeFd(int fd, void*) {
    char buffer[64];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

}  // namespace

// Drains an agent's traps a batch at a time once its event is signalled, until the agent has none left. Run
// sends the due batches after each pass of the request loop, so that a request waits for one batch at most.
struct SnmpHost::TrapWatch {
    TrapWatch(ExtensionAgent& agent, std::shared_ptr<win::Waitable> event, TrapSender& sender)
        : agent(agent), event(std::move(event)), sender(sender) {
        register_readfd(this->event->waitFd(), OnSignalled, this);
    }
    ~TrapWatch() { unregister_readfd(event->waitFd()); }
    TrapWatch(const TrapWatch&) = delete;
    TrapWatch& operator=(const TrapWatch&) = delete;

    static void OnSignalled(int, void* argument) {
        auto* watch = static_cast<TrapWatch*>(argument);
        if (watch->event->tryAcquire()) watch->due = true;
    }

    void DrainBatch() {
        due = agent.DrainTraps([this](const AgentTrap& trap) { sender.Send(trap); }, kTrapsPerBatch,
                                kTrapBatchTime);
    }

    ExtensionAgent& agent;
    std::shared_ptr<win::Waitable> event;
    TrapSender& sender;
    bool due = false;  // the event was signalled, or the last batch ended at a bound
};

SnmpHost::SnmpHost(HostConfig config) : config_(std::move(config)), access_(config_) {}

SnmpHost::~SnmpHost() {
    trapWatches_.clear();
    agents_.clear();
    traps_.reset();
    if (started_) {
        access_.Uninstall();
        snmp_shutdown("snmp");
    }
    for (int fd : wakeFds_) {
        if (fd >= 0) close(fd);
    }
}

bool SnmpHost::Start() {
    ConfigureNetSnmp();
    init_agent("snmp");
    init_snmp("snmp");
    started_ = true;
    if (init_master_agent() != 0 || !ListenOn(config_.listenAddress, access_)) {
        snmp_log(LOG_ERR, "cannot listen on %s\n", config_.listenAddress.c_str());
        return false;
    }
    access_.Install();
    if (pipe2(wakeFds_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    register_readfd(wakeFds_[0], DrainWakeFd, nullptr);
    traps_ = std::make_unique<TrapSender>(config_.trapDestinations, AgentAddressFor(config_.listenAddress));
    LoadAgents();
    return true;
}

void SnmpHost::LoadAgents() {
    DWORD uptimeReference = MillisecondsNow();
    for (const auto& path : config_.agentPaths) {
        auto agent = ExtensionAgent::Load(path, uptimeReference);
        if (!agent) continue;
        if (!RegisterAgentView(*agent)) {
            snmp_log(LOG_ERR, "extension agent %s: its view cannot be registered\n", agent->Name().c_str());
            continue;
        }
        WatchTrapEvent(*agent);
        agents_.push_back(std::move(agent));
    }
}

void SnmpHost::WatchTrapEvent(ExtensionAgent& agent) {
    if (!agent.TrapEvent()) return;
    auto event = win::lookupHandleAs<win::Waitable>(agent.TrapEvent());
    if (!event) {
        snmp_log(LOG_WARNING, "extension agent %s: its trap event cannot be waited on\n", agent.Name().c_str());
        return;
    }
    trapWatches_.push_back(std::make_unique<TrapWatch>(agent, event, *traps_));
}

void SnmpHost::Run() {
    while (!stopping_) {
        // While a batch is due the pass does not wait: it serves only the requests already in.
        bool batchDue =
            std::any_of(trapWatches_.begin(), trapWatches_.end(), [](const auto& watch) { return watch->due; });
        agent_check_and_process(batchDue ? 0 : 1);
        for (auto& watch : trapWatches_) {
            if (watch->due) watch->DrainBatch();
        }
    }
}

void SnmpHost::RequestStop() {
    stopping_ = true;
    if (wakeFds_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t written = write(wakeFds_[1], &byte, 1);
    }
}

}  // namespace snmpsvc
