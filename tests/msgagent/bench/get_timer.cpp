/*
 * Times single SNMPv2c GETs of one fixed name through Net-SNMP's session API. The library is set
 * up once per process for client use. The constructor opens one session, with a 5 s timeout and no
 * retries, that every later GET uses. Time parses the stored name again on each call and measures
 * only the synchronous exchange.
 */
#include "get_timer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace msgagent_bench {
namespace {

// Splits on dots and skips empty parts, so a leading dot does no harm: ".1.3.6" gives {1, 3, 6}. A
// part that is not a number makes std::stoul throw.
std::vector<oid> ParseName(const std::string& dotted) {
    std::vector<oid> ids;
    std::istringstream in(dotted);
    for (std::string part; std::getline(in, part, '.');) {
        if (!part.empty()) ids.push_back(std::stoul(part));
    }
    return ids;
}

// Net-SNMP's library as a client only: no configuration or MIB files.
void InitNetSnmpOnce() {
    // The lambda initializes a function-local static, so it runs only on the first call. MIBS is
    // emptied before init_snmp so that no MIB modules are loaded.
    static bool done = [] {
        setenv("MIBS", "", 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        init_snmp("msgagent_bench");
        return true;
    }();
    (void)done;
}

}  // namespace

GetTimer::GetTimer(const std::string& agent, const std::string& community, const std::string& name) : name_(name) {
    InitNetSnmpOnce();
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    std::string peer = agent;
    // peername takes a non-const char*, hence the local copy of agent; that copy lives until the
    // constructor returns, after snmp_sess_open.
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community.c_str()));
    settings.community_len = community.size();
    settings.timeout = 5'000'000;
    settings.retries = 0;
    session_ = snmp_sess_open(&settings);
    if (!session_) throw std::runtime_error("cannot open a session to " + agent);
}

GetTimer::~GetTimer() { snmp_sess_close(session_); }

std::optional<double> GetTimer::Time() {
    std::vector<oid> name = ParseName(name_);
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(request, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    auto start = std::chrono::steady_clock::now();
    int status = snmp_sess_synch_response(session_, request, &response);
    double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // An answer counts only when the exchange succeeded with no error status and its first varbind
    // holds a value rather than noSuchObject or noSuchInstance. The time measured for a failed
    // exchange is dropped.
    bool answered = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR &&
                    response->variables && response->variables->type != SNMP_NOSUCHOBJECT &&
                    response->variables->type != SNMP_NOSUCHINSTANCE;
    if (response) snmp_free_pdu(response);
    if (!answered) return std::nullopt;
    return milliseconds;
}

}  // namespace msgagent_bench
