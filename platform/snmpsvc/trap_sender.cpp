#include "trap_sender.h"

#include <cstring>

#include "varbind_bridge.h"

namespace snmpsvc {
namespace {

const std::vector<oid> kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
const std::vector<oid> kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const std::vector<oid> kSnmpTrapEnterprise{1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const std::vector<oid> kStandardTraps{1, 3, 6, 1, 6, 3, 1, 1, 5};

bool AddVariable(netsnmp_pdu* pdu, const std::vector<oid>& name, const AsnAny& value) {
    netsnmp_variable_list* variable =
        snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_NULL, nullptr, 0);
    return variable && SetNetSnmpValue(*variable, value);
}

bool AddBindings(netsnmp_pdu* pdu, const SnmpVarBindList& bindings) {
    for (UINT i = 0; i < bindings.len; ++i) {
        if (!AddVariable(pdu, ToNetSnmpName(ToIds(bindings.list[i].name)), bindings.list[i].value)) return false;
    }
    return true;
}

netsnmp_pdu* BuildV1Trap(const AgentTrap& trap, in_addr_t agentAddress) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    static_assert(sizeof(pdu->agent_addr) == sizeof(agentAddress));
    std::memcpy(pdu->agent_addr, &agentAddress, sizeof(agentAddress));
    std::vector<oid> enterprise = ToNetSnmpName(trap.enterprise);
    pdu->enterprise = snmp_duplicate_objid(enterprise.data(), enterprise.size());
    pdu->enterprise_length = enterprise.size();
    pdu->trap_type = trap.generic;
    pdu->specific_type = trap.specific;
    pdu->time = trap.timestamp;
    if (!AddBindings(pdu, *trap.bindings)) {
        snmp_free_pdu(pdu);
        return nullptr;
    }
    return pdu;
}

// The SNMPv2 form of a v1 trap: sysUpTime.0, snmpTrapOID.0, the bindings, and for the generic traps
// snmpTrapEnterprise.0. An enterprise-specific trap with a negative number has no v2 form.
netsnmp_pdu* BuildV2Notification(const AgentTrap& trap) {
    std::vector<oid> trapOid;
    if (trap.generic == SNMP_GENERICTRAP_ENTERSPECIFIC) {
        if (trap.specific < 0) return nullptr;
        trapOid = ToNetSnmpName(trap.enterprise);
        trapOid.push_back(0);
        trapOid.push_back(static_cast<oid>(trap.specific));
    } else {
        trapOid = kStandardTraps;
        trapOid.push_back(static_cast<oid>(trap.generic + 1));
    }
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    AsnAny uptime{};
    uptime.asnType = ASN_TIMETICKS;
    uptime.asnValue.ticks = trap.timestamp;
    std::vector<UINT> trapOidIds(trapOid.begin(), trapOid.end());
    AsnAny trapOidValue{};
    trapOidValue.asnType = ASN_OBJECTIDENTIFIER;
    trapOidValue.asnValue.object = {static_cast<UINT>(trapOidIds.size()), trapOidIds.data()};
    bool built = AddVariable(pdu, kSysUpTime, uptime) && AddVariable(pdu, kSnmpTrapOid, trapOidValue) &&
                 AddBindings(pdu, *trap.bindings);
    if (built && trap.generic != SNMP_GENERICTRAP_ENTERSPECIFIC) {
        std::vector<UINT> enterprise = trap.enterprise;
        AsnAny enterpriseValue{};
        enterpriseValue.asnType = ASN_OBJECTIDENTIFIER;
        enterpriseValue.asnValue.object = {static_cast<UINT>(enterprise.size()), enterprise.data()};
        built = AddVariable(pdu, kSnmpTrapEnterprise, enterpriseValue);
    }
    if (!built) {
        snmp_free_pdu(pdu);
        return nullptr;
    }
    return pdu;
}

}  // namespace

TrapSender::TrapSender(const std::vector<TrapDestination>& destinations, in_addr_t agentAddress)
    : agentAddress_(agentAddress) {
    for (const auto& destination : destinations) {
        std::string peer = destination.address;
        if (peer.find(':') == std::string::npos) peer += ":162";
        netsnmp_session settings;
        snmp_sess_init(&settings);
        settings.version = destination.version == 2 ? SNMP_VERSION_2c : SNMP_VERSION_1;
        settings.peername = peer.data();
        settings.community = reinterpret_cast<u_char*>(const_cast<char*>(destination.community.c_str()));
        settings.community_len = destination.community.size();
        netsnmp_session* session = snmp_open(&settings);
        if (!session) {
            snmp_log(LOG_ERR, "trap destination %s: cannot open\n", peer.c_str());
            continue;
        }
        sinks_.push_back({session, destination.version, peer});
    }
}

TrapSender::~TrapSender() {
    for (auto& sink : sinks_) snmp_close(sink.session);
}

void TrapSender::Send(const AgentTrap& trap) {
    for (auto& sink : sinks_) {
        netsnmp_pdu* pdu = sink.version == 2 ? BuildV2Notification(trap) : BuildV1Trap(trap, agentAddress_);
        if (!pdu) {
            snmp_log(LOG_WARNING, "trap %d/%d for %s cannot be sent in this version\n", trap.generic, trap.specific,
                     sink.address.c_str());
            continue;
        }
        if (!snmp_send(sink.session, pdu)) {
            snmp_log(LOG_ERR, "trap to %s not sent\n", sink.address.c_str());
            snmp_free_pdu(pdu);
        }
    }
}

}  // namespace snmpsvc
