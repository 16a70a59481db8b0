#include "access_policy.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "varbind_bridge.h"


namespace snmpsvc {
namespace {

void AddAddresses(const std::string& name, std::vector<sockaddr_storage>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        snmp_log(LOG_WARNING, "permitted manager %s: cannot resolve\n", name.c_str());
        return;
    }
    for (addrinfo* at = found; at; at = at->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, at->ai_addr, at->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
}

// An IPv6 manager named with a zone ("fe80::1%eth0") is that address on that interface only.
bool SameHost(const sockaddr_storage& permitted, const sockaddr* from) {
    if (permitted.ss_family != from->sa_family) return false;
    if (from->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(permitted).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr;
    if (from->sa_family != AF_INET6) return false;
    const auto& manager = reinterpret_cast<const sockaddr_in6&>(permitted);
    const auto* peer = reinterpret_cast<const sockaddr_in6*>(from);
    return IN6_ARE_ADDR_EQUAL(&manager.sin6_addr, &peer->sin6_addr) &&
           (manager.sin6_scope_id == 0 || manager.sin6_scope_id == peer->sin6_scope_id);
}

// The address a request came from, at the start of its transport data: the first of an address pair (UDP and
// TCP over IPv4), a bare IPv6 address (UDP and TCP over IPv6), or the local socket's own address. Null when the
// data is too short for its address family.
const sockaddr* SenderAddress(const netsnmp_pdu& pdu) {
    if (!pdu.transport_data || pdu.transport_data_length < static_cast<int>(sizeof(sa_family_t))) return nullptr;
    const auto* address = static_cast<const sockaddr*>(pdu.transport_data);
    size_t needed = 0;
    switch (address->sa_family) {
    case AF_INET:
        needed = sizeof(sockaddr_in);
        break;
    case AF_INET6:
        needed = sizeof(sockaddr_in6);
        break;
    case AF_UNIX:
        needed = sizeof(sa_family_t);
        break;
    default:
        return nullptr;
    }
    return static_cast<size_t>(pdu.transport_data_length) >= needed ? address : nullptr;
}

// Whether the request's manager and community may use the agents, reading or writing.
bool Allowed(const AccessPolicy& policy, const netsnmp_pdu* pdu, bool write) {
    const sockaddr* from = SenderAddress(*pdu);
    if (!from) return false;
    std::string community(reinterpret_cast<const char*>(pdu->community), pdu->community ? pdu->community_len : 0);
    return policy.Allows(pdu->version, community, write, from);
}

// A request is admitted when its community may read; anything else is dropped without an answer.
int CheckRequest(int, int, void* serverArgument, void* clientArgument) {
    auto* parameters = static_cast<view_parameters*>(serverArgument);
    bool allowed = Allowed(*static_cast<const AccessPolicy*>(clientArgument), parameters->pdu, false);
    parameters->errorcode = allowed ? VACM_SUCCESS : VACM_NOSECNAME;
    return SNMPERR_SUCCESS;
}

// Every object of the agents is in an admitted request's read view; a SET needs a community that may write,
// else Net-SNMP answers noAccess (noSuchName in SNMPv1).
int CheckObject(int, int, void* serverArgument, void* clientArgument) {
    auto* parameters = static_cast<view_parameters*>(serverArgument);
    bool allowed = parameters->pdu->command != SNMP_MSG_SET ||
                   Allowed(*static_cast<const AccessPolicy*>(clientArgument), parameters->pdu, true);
    parameters->errorcode = allowed ? VACM_SUCCESS : VACM_NOTINVIEW;
    return SNMPERR_SUCCESS;
}

constexpr int kObjectChecks[] = {SNMPD_CALLBACK_ACM_CHECK, SNMPD_CALLBACK_ACM_CHECK_SUBTREE};

}  // namespace

AccessPolicy::AccessPolicy(const HostConfig& config) : communities_(config.communities) {
    if (config.permittedManagers.empty()) {
        AddAddresses("127.0.0.1", managers_);
        AddAddresses("::1", managers_);
    }
    for (const auto& manager : config.permittedManagers) AddAddresses(manager, managers_);
}

bool AccessPolicy::Allows(long version, const std::string& community, bool write, const sockaddr* from) const {
    if (version != SNMP_VERSION_1 && version != SNMP_VERSION_2c) return false;
    auto rights = communities_.find(community);
    if (rights == communities_.end()) return false;
    bool allowed = write ? (rights->second == SNMP_ACCESS_READ_WRITE || rights->second == SNMP_ACCESS_READ_CREATE)
                         : (rights->second >= SNMP_ACCESS_READ_ONLY);
    return allowed && Admits(from);
}

bool AccessPolicy::Admits(const sockaddr* from) const {
    if (from->sa_family == AF_UNIX) return true;  // the socket file's permissions decide who may connect
    return std::any_of(managers_.begin(), managers_.end(),
                       [from](const sockaddr_storage& manager) { return SameHost(manager, from); });
}

// Called after any checks the agent library registered itself, so the policy has the last word.
void AccessPolicy::Install() {
    netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL, CheckRequest, this,
                              NETSNMP_CALLBACK_LOWEST_PRIORITY);
    for (int check : kObjectChecks)
        netsnmp_register_callback(SNMP_CALLBACK_APPLICATION, check, CheckObject, this,
                                  NETSNMP_CALLBACK_LOWEST_PRIORITY);
}

void AccessPolicy::Uninstall() {
    snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL, CheckRequest, this, 1);
    for (int check : kObjectChecks) snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, check, CheckObject, this, 1);
}

}  // namespace snmpsvc
