/*
 * Keeps one SNMPv2c session open through Net-SNMP's library for a client's whole lifetime. On it
 * the client sends either a timed GET of one name or a GETNEXT of many names. Library setup runs
 * once per process before the first session opens. Both requests turn numeric names into varbinds
 * with AddName and return nullopt without sending anything when a name does not parse. The
 * timeout, given in seconds, bounds each exchange, and there are no retries.
 */
#include "snmp_client.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace msgagent_bench {
namespace {

// Net-SNMP's library as a client only: no configuration, persistent or MIB files; numeric names.
void InitLibraryOnce() {
    static std::once_flag once;
    // std::call_once limits the setup to one run even when clients are built on several threads.
    // Emptying MIBS and pointing the MIB directory at /dev/null before init_snmp keeps any MIB
    // modules from being read.
    std::call_once(once, [] {
        setenv("MIBS", "", 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_set_mib_directory("/dev/null");
        init_snmp("msgagent_bench");
    });
}

bool AddName(netsnmp_pdu* request, const std::string& dotted) {
    oid name[MAX_OID_LEN];
    size_t length = MAX_OID_LEN;
    // length goes in as the buffer's capacity and comes back as the number of sub-identifiers
    // read.
    if (!read_objid(dotted.c_str(), name, &length)) return false;
    snmp_add_null_var(request, name, length);
    return true;
}

std::string Dotted(const oid* ids, size_t length) {
    std::string text;
    // Each sub-identifier gets a leading dot, the tools' -On form: {1, 3, 6} gives ".1.3.6".
    for (size_t i = 0; i < length; ++i) text += '.' + std::to_string(ids[i]);
    return text;
}

}  // namespace

SnmpClient::SnmpClient(const std::string& agent, const std::string& community, std::chrono::seconds timeout) {
    InitLibraryOnce();
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    std::string peer = agent;
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
    settings.community_len = community.size();
    // Net-SNMP's timeout is in microseconds, so 5 s becomes 5,000,000.
    settings.timeout = static_cast<long>(std::chrono::microseconds(timeout).count());
    settings.retries = 0;
    session_ = snmp_sess_open(&settings);
    if (!session_) throw std::runtime_error("cannot open a session to " + agent);
}

SnmpClient::~SnmpClient() { snmp_sess_close(session_); }

std::optional<double> SnmpClient::TimeGet(const std::string& name) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    if (!AddName(request, name)) {
        snmp_free_pdu(request);
        return std::nullopt;
    }
    netsnmp_pdu* response = nullptr;
    auto start = std::chrono::steady_clock::now();
    int status = snmp_sess_synch_response(session_, request, &response);
    double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Counts only an exchange that succeeded with no error status and whose first varbind holds a
    // value. The time measured for a failed exchange is dropped.
    bool answered = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR &&
                    response->variables && response->variables->type != SNMP_NOSUCHOBJECT &&
                    response->variables->type != SNMP_NOSUCHINSTANCE;
    if (response) snmp_free_pdu(response);
    if (!answered) return std::nullopt;
    return milliseconds;
}

std::optional<std::vector<std::string>> SnmpClient::GetNextMany(const std::vector<std::string>& names) {
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETNEXT);
    for (const std::string& name : names) {
        if (!AddName(request, name)) {
            snmp_free_pdu(request);
            return std::nullopt;
        }
    }
    netsnmp_pdu* response = nullptr;
    std::optional<std::vector<std::string>> answers;
    if (snmp_sess_synch_response(session_, request, &response) == STAT_SUCCESS && response &&
        response->errstat == SNMP_ERR_NOERROR) {
        // A list exists only after a successful exchange with no error status, one line per
        // returned varbind in the agent's order. Integers show their value; other types show only
        // their ASN.1 type number.
        answers.emplace();
        for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
            std::string name = Dotted(v->name, v->name_length);
            answers->push_back(v->type == ASN_INTEGER ? name + " = INTEGER: " + std::to_string(*v->val.integer)
                                                      : name + " = type " + std::to_string(v->type));
        }
    }
    if (response) snmp_free_pdu(response);
    return answers;
}

}  // namespace msgagent_bench
