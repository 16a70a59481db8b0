// An extension agent whose initialisation fails. It claims the test agent's view; the host must drop it and
// never query it.
#include <cstdlib>

#include "win/snmp.h"

namespace {

UINT viewIds[] = {1, 3, 6, 1, 4, 1, 99999, 1};

}  // namespace

extern "C" {

BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* firstView) {
    *trapEvent = nullptr;
    *firstView = {8, viewIds};
    return FALSE;
}

BOOL SnmpExtensionQuery(BYTE, SnmpVarBindList*, AsnInteger32*, AsnInteger32*) { std::abort(); }

void SnmpExtensionClose() { std::abort(); }

}  // extern "C"
