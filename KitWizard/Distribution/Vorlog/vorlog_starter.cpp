#include "vorlog_starter.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "win/process.h"

namespace {

constexpr const char* kVariable = "VORLOG_STARTER";

}  // namespace

Starter thisProcessAsStarter() { return {getpid(), win::processStartTime(getpid())}; }

std::string starterEnvironmentEntry(const Starter& starter) {
    return std::string(kVariable) + "=" + std::to_string(starter.pid) + " " + std::to_string(starter.startTime);
}

std::optional<Starter> namedStarter() {
    const char* value = std::getenv(kVariable);
    if (!value) return std::nullopt;
    std::istringstream fields(value);
    Starter starter{};
    if (!(fields >> starter.pid >> starter.startTime) || starter.pid <= 0) return std::nullopt;
    return starter;
}
