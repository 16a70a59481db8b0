// The system-application MIB under the view 1.3.6.1.2.1.54.1: five tables, each a MIB entry with its provider.
#pragma once

#include "snmpfw/snmp_impl.h"

namespace sysappl {

class RegData;
class CJavaSubsystemInfoHolder;

extern const AsnObjectIdentifier kSysApplView;

void InitSnmpImpl(snmpfw::CSnmpImpl* impl, RegData* store, CJavaSubsystemInfoHolder* engine);

}  // namespace sysappl
