// An SNMPv2c session from the benchmark's own process over Net-SNMP's library, so that timed requests hold no
// tool's start-up, and a request may carry more varbinds than the command tools send (128 at most).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace msgagent_bench {

class SnmpClient {
public:
    // agent: "127.0.0.1:port"; a request without an answer within timeout fails.
    SnmpClient(const std::string& agent, const std::string& community, std::chrono::seconds timeout);
    ~SnmpClient();
    SnmpClient(const SnmpClient&) = delete;
    SnmpClient& operator=(const SnmpClient&) = delete;

    // The time of one GET of a dotted numeric name in milliseconds; none without an answer that has a value.
    std::optional<double> TimeGet(const std::string& name);

    // One GETNEXT of all names. Each answer as "name = INTEGER: 3" for integers (the tools' -On form),
    // "name = type n" for other types; none when the request fails or the agent answers an error.
    std::optional<std::vector<std::string>> GetNextMany(const std::vector<std::string>& names);

private:
    void* session_ = nullptr;
};

}  // namespace msgagent_bench
