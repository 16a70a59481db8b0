// GETs of one name over SNMPv2c from the benchmark's own process, timed from request to answer, so that the
// figures hold no tool's start-up.
#pragma once

#include <optional>
#include <string>

namespace msgagent_bench {

class GetTimer {
public:
    // agent: "127.0.0.1:port"; name: dotted numeric ("1.3.6.1...").
    GetTimer(const std::string& agent, const std::string& community, const std::string& name);
    ~GetTimer();
    GetTimer(const GetTimer&) = delete;
    GetTimer& operator=(const GetTimer&) = delete;

    // The time of one GET in milliseconds; none when no answer with a value came within 5 s.
    std::optional<double> Time();

private:
    void* session_ = nullptr;
    std::string name_;
};

}  // namespace msgagent_bench
