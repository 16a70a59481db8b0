// What the LinkAgent tests share: the SNMP service's keys with LinkAgent.dll registered in them, the
// agent's view and community, and Net-SNMP tool command lines against the service.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "machine_setup.h"
#include "processes.h"
#include "win/files.h"
#include "win/text.h"

namespace linkagenttest {

using namespace std::chrono_literals;
using snmptest::BackgroundProcess;
using snmptest::BuildDir;
using snmptest::SetDword;
using snmptest::SetString;
using snmptest::ToolResult;

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";
constexpr char16_t kAgentKey[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpNBRAgent\\CurrentVersion";
inline const std::string kView = "1.3.6.1.4.1.9.9.23.1";
inline const std::string kCommunity = "nbrtest";

// LinkAgent.dll as the service's extension agent, kCommunity allowed to write, the service on 127.0.0.1:port.
inline void RegisterLinkAgent(int port) {
    SetString(kAgentKey, u"Pathname", win::windowsPath(BuildDir() + "/kit/LinkAgent.dll"));
    SetString(std::u16string(kParameters) + u"\\ExtensionAgents", u"NBR", kAgentKey);
    SetDword(std::u16string(kParameters) + u"\\ValidCommunities", win::toUtf16(kCommunity), 8);
    SetString(kParameters, u"AgentAddress", win::toUtf16("udp:127.0.0.1:" + std::to_string(port)));
}

// A Net-SNMP tool's command line against the service on 127.0.0.1:port, one try of 5 s.
inline std::vector<std::string> ToolCommand(const std::string& tool, const std::string& version, int port,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{tool, "-v", version, "-c", kCommunity, "-On", "-M", "/dev/null", "-t", "5", "-r", "0",
                                  "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

}  // namespace linkagenttest
