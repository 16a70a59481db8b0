#include "trap_sender.h"

#include <cmath>

#include "agent_text.h"
#include "com_ref.h"
#include "method_trace.h"
#include "server_mib.h"
#include "trap_file.h"
#include "win/com.h"

namespace msgagent {

bool IsDisconnected(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
    case 0x80010108u:  // RPC_E_DISCONNECTED
    case 0x800401FDu:  // CO_E_OBJNOTCONNECTED
    case 0x800706BAu:  // RPC_S_SERVER_UNAVAILABLE
    case 0x800706BEu:  // RPC_S_CALL_FAILED
    case 0x800706BFu:  // RPC_S_CALL_FAILED_DNE
        return true;
    default:
        return false;
    }
}

TrapSender::TrapSender(TrapQueue& queue, std::filesystem::path dataFolder)
    : queue_(queue), dataFolder_(std::move(dataFolder)), logger_(log4cxx::Logger::getLogger("SnmpAppTrap")) {}

HRESULT TrapSender::GetTrap(BSTR* fileName) {
    HRESULT hr = queue_.GetTrap(fileName);
    if (!IsDisconnected(hr)) return hr;
    LOG4CXX_WARN(logger_, WithHr("DataSvc's SnmpTrap object is gone; connecting again", hr));
    if (FAILED(queue_.Reconnect())) return hr;
    return queue_.GetTrap(fileName);
}

BOOL TrapSender::Next(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific,
                      AsnTimeticks* stamp, SnmpVarBindList* bindings) {
    MethodTrace trace(logger_, "SnmpExtensionTrap");
    Bstr fileName;
    HRESULT hr = GetTrap(fileName.Put());
    if (FAILED(hr)) {
        LOG4CXX_ERROR(logger_, WithHr("Call to gpSnmpTrap->GetTrap(&strFileName) failed", hr));
        return FALSE;
    }
    if (fileName.Empty()) {
        LOG4CXX_DEBUG(logger_, "  No more SNMP Traps to send.");
        return FALSE;
    }
    std::time_t now = std::time(nullptr);
    TrapData data;
    ProcessTrapFile(fileName.Text(), dataFolder_, data);
    queue_.DeleteTrapFile(fileName.Get());

    *enterprise = gServerMibEnterprise;
    *generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
    *specific = data.specific;
    auto lag = static_cast<AsnTimeticks>(std::trunc(std::difftime(now, data.time) * 100.0));
    *stamp = SnmpSvcGetUptime() - lag;
    if (data.Bindings().len > 0)
        SnmpUtilVarBindListCpy(bindings, &data.Bindings());
    else
        *bindings = {nullptr, 0};
    LOG4CXX_DEBUG(logger_, "  Sending SNMP Trap.");
    return TRUE;
}

}  // namespace msgagent
