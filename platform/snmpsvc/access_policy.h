// Who may talk to the host: the communities with their rights and the permitted managers.
#pragma once

#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "host_config.h"

namespace snmpsvc {

class AccessPolicy {
public:
    // Manager names are resolved now; with none configured only the loopback address may query.
    explicit AccessPolicy(const HostConfig& config);

    // Whether a request of an SNMP version (0 v1, 1 v2c) with a community, for reading or writing, from an
    // address is served. A request its community may not even read is dropped without an answer; a SET of a
    // read-only community is answered noAccess. A request over a local socket (AF_UNIX) is not held to the
    // permitted managers: who may send one is up to the socket file's permissions.
    bool Allows(long version, const std::string& community, bool write, const sockaddr* from) const;

    // Whether requests from an address may be served at all: it is a permitted manager's, or a local socket's.
    bool Admits(const sockaddr* from) const;

    // Hooks the policy into Net-SNMP's access check of every incoming request, and unhooks it (before
    // snmp_shutdown, which would otherwise free the policy as the callback's argument).
    void Install();
    void Uninstall();

private:
    std::map<std::string, DWORD> communities_;
    std::vector<sockaddr_storage> managers_;
};

}  // namespace snmpsvc
