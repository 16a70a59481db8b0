// The bridge to the telephony engine's automation server: a worker thread with a single-threaded apartment
// asks the engine for its subsystem states; callers read them from a table refreshed at most every 5 s.
// Every wait is bounded, so a slow or hanging engine never holds a caller longer than the request time-out.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win/base.h"

namespace sysappl {

using SubsystemStates = std::vector<std::pair<std::string, int>>;

// The engine's state words as numbers: INITIALIZING 0 ... OUT_OF_SERVICE 5, anything else 65535.
int SubsystemStateFromName(std::string_view word);

struct EngineBridgeSettings {
    std::string diagnosticFile;                          // Windows path of the "JavaSubsystemInfo" profile
    std::chrono::milliseconds requestTimeout{2000};      // start-up and each state request
    std::function<time_t()> clock = [] { return time(nullptr); };
};

class CJavaSubsystemInfo {
public:
    explicit CJavaSubsystemInfo(EngineBridgeSettings settings);
    ~CJavaSubsystemInfo();
    CJavaSubsystemInfo(const CJavaSubsystemInfo&) = delete;
    CJavaSubsystemInfo& operator=(const CJavaSubsystemInfo&) = delete;

    // Whether the worker created the engine's server.
    bool IsInitialized() const;
    // The last known state of a subsystem (5 until the engine reported one; 5 for a name not tracked).
    bool GetState(const std::string& name, int& state);

    struct Worker;

private:
    void Refresh();
    bool GetSubsystemStates(SubsystemStates& states);

    EngineBridgeSettings settings_;
    std::map<std::string, int> table_;
    time_t lastRefresh_;
    std::mutex lock_;
    std::shared_ptr<Worker> worker_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

// The agent-wide bridge: created on first need, dropped when the engine is not available right after
// creation so that a later request tries again.
class CJavaSubsystemInfoHolder {
public:
    explicit CJavaSubsystemInfoHolder(EngineBridgeSettings settings) : settings_(std::move(settings)) {}
    // The state of an engine subsystem, or nullopt on the request that creates the bridge or when the engine
    // is not available.
    std::optional<int> State(const std::string& name);

private:
    EngineBridgeSettings settings_;
    std::mutex lock_;
    std::unique_ptr<CJavaSubsystemInfo> bridge_;
};

}  // namespace sysappl
