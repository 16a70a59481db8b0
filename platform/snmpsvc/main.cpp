// snmp.exe: the SNMP service. Run by the service manager as the service "SNMP"; started any other way, or
// with "-console", it serves from the console until Ctrl+C or SIGTERM.
#include <csignal>
#include <cstring>

#include "service_main.h"
#include "snmp_host.h"
#include "varbind_bridge.h"

namespace {

snmpsvc::SnmpHost* consoleHost = nullptr;

void StopOnSignal(int) {
    if (consoleHost) consoleHost->RequestStop();
}

int RunConsole() {
    snmpsvc::SnmpHost host(snmpsvc::ReadHostConfig());
    if (!host.Start()) return 1;
    consoleHost = &host;
    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    host.Run();
    consoleHost = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    snmp_enable_stderrlog();
    if (argc > 1 && std::strcmp(argv[1], "-console") == 0) return RunConsole();
    if (snmpsvc::RunAsService()) return 0;
    return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT ? RunConsole() : 1;
}
