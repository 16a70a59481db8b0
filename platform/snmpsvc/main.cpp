// snmp.exe: the SNMP service. Run by the service manager as the service "SNMP", or from a console with
// "-console" (stopped by Ctrl+C or SIGTERM).
#include <csignal>
#include <cstring>

#include "snmp_host.h"
#include "varbind_bridge.h"

namespace {

snmpsvc::SnmpHost* runningHost = nullptr;

void StopOnSignal(int) {
    if (runningHost) runningHost->RequestStop();
}

int RunConsole() {
    snmp_enable_stderrlog();
    snmpsvc::SnmpHost host(snmpsvc::ReadHostConfig());
    if (!host.Start()) return 1;
    runningHost = &host;
    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    host.Run();
    runningHost = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-console") == 0) return RunConsole();
    return RunConsole();
}
