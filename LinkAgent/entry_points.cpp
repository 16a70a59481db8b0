// The three exports of LinkAgent.dll that the SNMP service host calls.
#include "interface_inventory.h"
#include "link_mib.h"
#include "snmpfw/snmp_impl.h"
#include "win/sync.h"

using namespace linkagent;

namespace {

// Built when the library is loaded, which applies the trace settings.
snmpfw::CSnmpImpl gAgent(LinkAgentVariant(), gLinkMibView);
DWORD gTimeZero = 0;

}  // namespace

extern "C" {

BOOL SnmpExtensionInit(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    CInterfaceList::Instance().Build();  // a failed build only shortens the table
    gTimeZero = timeZeroReference;
    *trapEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // never signalled: no traps
    *view = gLinkMibView;
    InitSnmpImpl(&gAgent);
    return TRUE;
}

BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* varbinds, AsnInteger32* errorStatus,
                        AsnInteger32* errorIndex) {
    return gAgent.Query(requestType, varbinds, errorStatus, errorIndex);
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*, SnmpVarBindList*) {
    return FALSE;
}

}  // extern "C"
