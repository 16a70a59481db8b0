// An extension agent under 1.3.6.1.4.1.99997.1 with no objects, whose thread runs the agent's own code until
// the process ends, as an agent's worker does. It exports no SnmpExtensionClose: nothing can end that thread.
#include "win/snmp.h"
#include "win/sync.h"

namespace {

UINT viewIds[] = {1, 3, 6, 1, 4, 1, 99997, 1};
AsnObjectIdentifier view{8, viewIds};
volatile unsigned long rounds = 0;

DWORD Work(LPVOID) {
    for (;;) {
        rounds = rounds + 1;
        Sleep(1);
    }
}

}  // namespace

extern "C" {

BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* firstView) {
    HANDLE thread = CreateThread(nullptr, 0, Work, nullptr, 0, nullptr);
    if (!thread) return FALSE;
    CloseHandle(thread);
    *trapEvent = nullptr;
    *firstView = view;
    return TRUE;
}

BOOL SnmpExtensionQuery(BYTE, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    if (list->len) {
        *errorStatus = SNMP_ERRORSTATUS_NOSUCHNAME;
        *errorIndex = 1;
    }
    return TRUE;
}

}  // extern "C"
