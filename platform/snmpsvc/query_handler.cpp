#include "query_handler.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent_listener.h"
#include "varbind_bridge.h"

namespace snmpsvc {
namespace {

bool StartsWith(const std::vector<UINT>& name, const std::vector<UINT>& prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// The SNMPv2 status for an agent's status; Net-SNMP turns it back into the v1 code for v1 requests.
int ToV2Status(AsnInteger32 status, bool isSet) {
    switch (status) {
    case SNMP_ERRORSTATUS_NOSUCHNAME:
        return isSet ? SNMP_ERR_NOTWRITABLE : SNMP_ERR_GENERR;
    case SNMP_ERRORSTATUS_BADVALUE:
        return SNMP_ERR_WRONGVALUE;
    case SNMP_ERRORSTATUS_READONLY:
        return SNMP_ERR_NOTWRITABLE;
    default:
        return (status > 0 && status <= SNMP_ERRORSTATUS_INCONSISTENTNAME) ? status : SNMP_ERR_GENERR;
    }
}

std::vector<netsnmp_request_info*> Pending(netsnmp_request_info* requests) {
    std::vector<netsnmp_request_info*> pending;
    for (auto* request = requests; request; request = request->next) {
        if (!request->processed) pending.push_back(request);
    }
    return pending;
}

// The index the agent reported as failing (from 1), as a position in a list of `count`; count when invalid.
size_t FailedPosition(AsnInteger32 errorIndex, size_t count) {
    return (errorIndex >= 1 && static_cast<size_t>(errorIndex) <= count) ? static_cast<size_t>(errorIndex - 1) : count;
}

void Answer(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* request, const SnmpVarBind& varbind) {
    if (varbind.value.asnType == ASN_NULL) {
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
    } else if (!SetNetSnmpValue(*request->requestvb, varbind.value)) {
        netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    }
}

// The exception for a varbind the agent answered noSuchName: noSuchObject when the agent marked the name
// as no object, noSuchInstance otherwise.
int MissingObjectException(const SnmpVarBind& varbind) {
    return varbind.value.asnType == SNMP_EXCEPTION_NOSUCHOBJECT ? SNMP_NOSUCHOBJECT : SNMP_NOSUCHINSTANCE;
}

// GET: the agent answers the varbinds in order and stops at the first it cannot answer; that one gets its
// exception or error and the agent is asked again for the rest.
void AnswerGets(ExtensionAgent& agent, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::vector<netsnmp_request_info*> pending = Pending(requests);
    size_t start = 0;
    while (start < pending.size()) {
        size_t count = pending.size() - start;
        OwnedVarBindList list(count);
        for (size_t i = 0; i < count; ++i) {
            if (!ToAgentVarBind(*pending[start + i]->requestvb, false, list[i])) list[i].name = {};
        }
        AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
        agent.Query(SNMP_PDU_GET, list.get(), &status, &index);
        size_t failed = status == SNMP_ERRORSTATUS_NOERROR ? count : FailedPosition(index, count);
        for (size_t i = 0; i < failed; ++i) Answer(reqinfo, pending[start + i], list[i]);
        if (failed == count) {
            if (status == SNMP_ERRORSTATUS_NOERROR) return;
            netsnmp_set_request_error(reqinfo, pending[start], ToV2Status(status, false));
            return;
        }
        if (status != SNMP_ERRORSTATUS_NOSUCHNAME) {
            netsnmp_set_request_error(reqinfo, pending[start + failed], ToV2Status(status, false));
            return;
        }
        netsnmp_set_request_error(reqinfo, pending[start + failed], MissingObjectException(list[failed]));
        start += failed + 1;
    }
}

// Asks the agent for the exact name of an `inclusive` request (Net-SNMP moved the name up to the view).
bool AnswerExactName(ExtensionAgent& agent, netsnmp_request_info* request) {
    OwnedVarBindList list(1);
    if (!ToAgentVarBind(*request->requestvb, false, list[0])) return false;
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
    agent.Query(SNMP_PDU_GET, list.get(), &status, &index);
    return status == SNMP_ERRORSTATUS_NOERROR && list[0].value.asnType != ASN_NULL &&
           SetNetSnmpValue(*request->requestvb, list[0].value);
}

// One varbind of a GETNEXT on its way through the agent's view: the name to ask next and the steps taken.
struct GetNextWalk {
    netsnmp_request_info* request;
    std::vector<UINT> name;
    int steps = 0;
};

// Takes the agent's answer to one walk; true when it is a step (no value, a greater name in the view) to ask
// again from. A value is set on the varbind; an answer outside the view, a name that does not increase or a
// step past the cap leaves the varbind unanswered so that Net-SNMP moves on to the next view.
bool TakeGetNextAnswer(ExtensionAgent& agent, netsnmp_agent_request_info* reqinfo, GetNextWalk& walk,
                       SnmpVarBind& answer) {
    std::vector<UINT> answered = ToIds(answer.name);
    if (!StartsWith(answered, agent.View())) return false;
    if (answered <= walk.name) {
        snmp_log(LOG_WARNING, "extension agent %s: GETNEXT answer %s does not follow the request\n",
                 agent.Name().c_str(), SnmpUtilOidToA(&answer.name));
        return false;
    }
    if (answer.value.asnType == ASN_NULL) {
        walk.name = std::move(answered);
        if (++walk.steps < kMaxGetNextSteps) return true;
        snmp_log(LOG_WARNING, "extension agent %s: GETNEXT gave up after %d steps\n", agent.Name().c_str(),
                 kMaxGetNextSteps);
        return false;
    }
    netsnmp_variable_list& variable = *walk.request->requestvb;
    std::vector<oid> answeredName = ToNetSnmpName(answered);
    if (snmp_set_var_objid(&variable, answeredName.data(), answeredName.size()) != 0 ||
        !SetNetSnmpValue(variable, answer.value)) {
        netsnmp_set_request_error(reqinfo, walk.request, SNMP_ERR_GENERR);
    }
    return false;
}

// GETNEXT: the varbinds go to the agent together, in one call, so that the agent answers the request from one
// reading of its data. The varbinds that stepped are asked again together from their new names. The agent
// stops at a varbind it cannot answer: noSuchName ends that varbind's walk in this view, another status is its
// error, and the varbinds after it are asked again.
void AnswerGetNexts(ExtensionAgent& agent, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::vector<GetNextWalk> walks;
    for (auto* request : Pending(requests)) {
        if (request->inclusive && AnswerExactName(agent, request)) continue;
        auto name = ToAgentName(request->requestvb->name, request->requestvb->name_length);
        if (name) walks.push_back({request, std::move(*name)});
    }
    while (!walks.empty()) {
        size_t count = walks.size();
        OwnedVarBindList list(count);
        for (size_t i = 0; i < count; ++i) {
            AsnObjectIdentifier name{static_cast<UINT>(walks[i].name.size()), walks[i].name.data()};
            if (!SnmpUtilOidCpy(&list[i].name, &name)) {
                netsnmp_set_request_error(reqinfo, walks[i].request, SNMP_ERR_GENERR);
                return;
            }
            list[i].value.asnType = ASN_NULL;
        }
        AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
        agent.Query(SNMP_PDU_GETNEXT, list.get(), &status, &index);
        size_t failed = status == SNMP_ERRORSTATUS_NOERROR ? count : FailedPosition(index, count);
        if (failed == count && status != SNMP_ERRORSTATUS_NOERROR) {
            netsnmp_set_request_error(reqinfo, walks.front().request, ToV2Status(status, false));
            return;
        }
        std::vector<GetNextWalk> stepping;
        for (size_t i = 0; i < failed; ++i) {
            if (TakeGetNextAnswer(agent, reqinfo, walks[i], list[i])) stepping.push_back(std::move(walks[i]));
        }
        if (failed < count) {
            if (status != SNMP_ERRORSTATUS_NOSUCHNAME)
                netsnmp_set_request_error(reqinfo, walks[failed].request, ToV2Status(status, false));
            for (size_t i = failed + 1; i < count; ++i) stepping.push_back(std::move(walks[i]));
        }
        walks = std::move(stepping);
    }
}

// The SNMPv2 status of a SET the agent refused at `varbind`: noCreation for an instance that a writable object
// lacks (the agent marks it noSuchInstance); Net-SNMP turns it back into noSuchName for v1.
int SetRefusalStatus(AsnInteger32 status, const SnmpVarBind& varbind) {
    if (status == SNMP_ERRORSTATUS_NOSUCHNAME && varbind.value.asnType == SNMP_EXCEPTION_NOSUCHINSTANCE)
        return SNMP_ERR_NOCREATION;
    return ToV2Status(status, true);
}

// RESERVE1 of a SET, before any agent of the request writes: a number outside its type's range is wrongValue
// (badValue in SNMPv1), so that the request writes nothing under any agent. Net-SNMP hands an INTEGER up to
// 2^32 - 1 over as it came, and cuts a greater one to 32 bits, as it does any unsigned number.
void RefuseValuesOutOfRange(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    for (auto* request : Pending(requests)) {
        if (ValueFitsAgents(*request->requestvb) && !ArrivedOutOfRange(*reqinfo->asp->pdu, request->index)) continue;
        netsnmp_set_request_error(reqinfo, request, SNMP_ERR_WRONGVALUE);
        return;
    }
}

// SET: one call with every varbind of the request that falls under the view; the agent writes in one pass,
// so the write happens in the ACTION phase and there is nothing to commit or undo.
void PerformSet(ExtensionAgent& agent, netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::vector<netsnmp_request_info*> pending = Pending(requests);
    if (pending.empty()) return;
    OwnedVarBindList list(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!ToAgentVarBind(*pending[i]->requestvb, true, list[i])) {
            netsnmp_set_request_error(reqinfo, pending[i], SNMP_ERR_WRONGTYPE);
            return;
        }
    }
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR, index = 0;
    agent.Query(SNMP_PDU_SET, list.get(), &status, &index);
    if (status == SNMP_ERRORSTATUS_NOERROR) return;
    size_t failed = FailedPosition(index, pending.size());
    if (failed == pending.size()) {
        netsnmp_set_request_error(reqinfo, pending[0], ToV2Status(status, true));
        return;
    }
    netsnmp_set_request_error(reqinfo, pending[failed], SetRefusalStatus(status, list[failed]));
}

int HandleRequests(netsnmp_mib_handler* handler, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                   netsnmp_request_info* requests) {
    auto& agent = *static_cast<ExtensionAgent*>(handler->myvoid);
    switch (reqinfo->mode) {
    case MODE_GET:
        AnswerGets(agent, reqinfo, requests);
        break;
    case MODE_GETNEXT:
        AnswerGetNexts(agent, reqinfo, requests);
        break;
    case MODE_SET_RESERVE1:
        RefuseValuesOutOfRange(reqinfo, requests);
        break;
    case MODE_SET_ACTION:
        PerformSet(agent, reqinfo, requests);
        break;
    default:  // the other SET phases: the agent's write has no commit or undo
        break;
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

bool RegisterAgentView(ExtensionAgent& agent) {
    std::vector<oid> view = ToNetSnmpName(agent.View());
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        agent.Name().c_str(), HandleRequests, view.data(), view.size(), HANDLER_CAN_RWRITE);
    if (!registration) return false;
    registration->handler->myvoid = &agent;
    return netsnmp_register_handler(registration) == MIB_REGISTERED_OK;
}

}  // namespace snmpsvc
