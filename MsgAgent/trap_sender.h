// SnmpExtensionTrap: each call takes the oldest trap file from DataSvc's queue, reads it, has DataSvc delete
// it and hands the host one SNMPv1 trap (enterprise 1.3.6.1.4.1.9.9.385.0, enterprise-specific).
#pragma once

#include <filesystem>

#include <log4cxx/logger.h>

#include "datasvc_link.h"
#include "win/snmp.h"

namespace msgagent {

class TrapSender {
public:
    TrapSender(TrapQueue& queue, std::filesystem::path dataFolder);

    // TRUE with a trap, FALSE when the queue is empty or DataSvc cannot be asked. After DataSvc restarted,
    // the first failing call connects to the new SnmpTrap object once and asks again.
    BOOL Next(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific, AsnTimeticks* stamp,
              SnmpVarBindList* bindings);

private:
    HRESULT GetTrap(BSTR* fileName);

    TrapQueue& queue_;
    std::filesystem::path dataFolder_;
    log4cxx::LoggerPtr logger_;
};

// Results that mean DataSvc's process is gone or the object reference is dead.
bool IsDisconnected(HRESULT hr);

}  // namespace msgagent
