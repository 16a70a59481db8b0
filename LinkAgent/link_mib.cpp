#include "link_mib.h"

#include <memory>

#include "global_data.h"
#include "interface_table.h"
#include "refused_set_profile.h"

namespace linkagent {
namespace {

UINT gViewIds[] = {1, 3, 6, 1, 4, 1, 9, 9, 23, 1};

}  // namespace

AsnObjectIdentifier gLinkMibView{10, gViewIds};

const snmpfw::AgentVariant& LinkAgentVariant() {
    static const snmpfw::AgentVariant variant = [] {
        snmpfw::AgentVariant own = snmpfw::kLinkAgentVariant;
        own.refusedIntegerSet = NoteRefusedIntegerSet;
        own.traceConfigFile = "LinkAgent/entry_points.cpp";  // the agent object's source, as its report names it
        own.traceConfigLine = 61;
        return own;
    }();
    return variant;
}

int InitSnmpImpl(snmpfw::CSnmpImpl* impl) {
    impl->addSnmpEntry(std::make_unique<CSnmpNbrInterfaceMibEntry>(impl), std::make_unique<CMMNbrInterfaceTable>());
    impl->addSnmpEntry(std::make_unique<CSnmpNbrGlobalMibEntry>(impl), std::make_unique<CMMNbrGlobalData>());
    return impl->ClientData().Initialize();
}

}  // namespace linkagent
