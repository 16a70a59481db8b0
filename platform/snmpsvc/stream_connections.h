// The connections the host keeps on its stream transports: at most a cap of them, below the process's limit of
// open descriptors as it is when a connection is kept, so that the host's own work always finds descriptors
// whatever stream peers do.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <list>
#include <unordered_map>

namespace snmpsvc {

class StreamConnections {
public:
    // The cap under a limit of open descriptors (RLIMIT_NOFILE): the limit less the room kept for the host's own
    // work (its listening sockets, extension agents, registry, COM, logs), a quarter of the limit and at least 64;
    // one connection at least.
    static size_t CapUnder(rlim_t openFiles);

    // Keeps the connection just accepted on `sock` under a cap. At the cap, or past it when the cap was lowered
    // since, it first ends the connections idle longest (the ones octets came on longest ago, or accepted longest
    // ago when none came) until the new one fits: their sockets are shut down for reading, so that Net-SNMP reads
    // their ends at its next pass and closes them.
    void Keep(int sock, size_t cap);
    // Octets came on the connection on `sock`.
    void Heard(int sock);
    // The socket is closed; nothing is done for one that held no connection kept.
    void Forget(int sock);

private:
    void EndIdleLongest();

    std::list<int> idleLongestFirst_;
    std::unordered_map<int, std::list<int>::iterator> places_;
};

}  // namespace snmpsvc
