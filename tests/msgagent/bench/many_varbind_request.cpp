/*
 * Sends one SNMPv2c GETNEXT that carries every given name as a varbind, and renders the answers as
 * text. Each call sets up the library once per process, then opens its own session with a 30 s
 * timeout and no retries. It builds the request from numeric names and closes the session on every
 * path once it has opened.
 */
#include "many_varbind_request.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <mutex>

namespace msgagent_bench {
namespace {

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        setenv("MIBS", "", 1);  // numeric names only, as the tools' -m ""
        netsnmp_set_mib_directory("/dev/null");
        init_snmp("msgagent_bench");
    });
}

// Prefixes each sub-identifier with a dot, as the tools' -On output does: {1, 3, 6} gives
// ".1.3.6".
std::string Dotted(const oid* ids, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += '.';
        text += std::to_string(ids[i]);
    }
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> GetNextMany(const std::string& agent, const std::string& community,
                                                    const std::vector<std::string>& oids) {
    InitLibrary();
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = agent;
    settings.peername = peer.data();
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    settings.community_len = community.size();
    settings.timeout = 30 * 1000 * 1000;
    settings.retries = 0;
    void* session = snmp_sess_open(&settings);
    if (!session) return std::nullopt;
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETNEXT);
    for (const std::string& text : oids) {
        oid name[MAX_OID_LEN];
        size_t length = MAX_OID_LEN;
        // read_objid takes the buffer's capacity in length and leaves there the count it parsed.
        // One name that does not parse abandons the whole request, and the request and the open
        // session are freed first.
        if (!read_objid(text.c_str(), name, &length)) {
            snmp_free_pdu(request);
            snmp_sess_close(session);
            return std::nullopt;
        }
        snmp_add_null_var(request, name, length);
    }
    netsnmp_pdu* response = nullptr;
    std::optional<std::vector<std::string>> answers;
    if (snmp_sess_synch_response(session, request, &response) == STAT_SUCCESS && response &&
        response->errstat == SNMP_ERR_NOERROR) {
        // A list exists only after a successful exchange with no error status, one line per
        // returned varbind in the agent's order. A timeout or an error status returns nullopt.
        answers.emplace();
        for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
            std::string name = Dotted(v->name, v->name_length);
            answers->push_back(v->type == ASN_INTEGER ? name + " = INTEGER: " + std::to_string(*v->val.integer)
                                                      : name + " = type " + std::to_string(v->type));
        }
    }
    if (response) snmp_free_pdu(response);
    snmp_sess_close(session);
    return answers;
}

}  // namespace msgagent_bench
