// A GETNEXT of many varbinds in one SNMPv2c request through Net-SNMP's library (its command tools send at
// most 128).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace msgagent_bench {

// Each answer as "name = value" in the tools' -On form for integers ("name = INTEGER: 3"), "name = type n"
// for other types; none when the request fails or the agent answers an error.
std::optional<std::vector<std::string>> GetNextMany(const std::string& agent, const std::string& community,
                                                    const std::vector<std::string>& oids);

}  // namespace msgagent_bench
