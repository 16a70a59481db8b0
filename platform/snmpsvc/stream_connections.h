// The connections the host keeps on its stream transports: at most a cap of them, below the process's limit of
// open descriptors, so that the host's own work always finds descriptors whatever stream peers do.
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

    explicit StreamConnections(size_t cap) : cap_(cap) {}

    // Keeps the connection just accepted on `sock`. At the cap it first ends the connection idle longest (the
    // one octets came on longest ago, or accepted longest ago when none came): its socket is shut down for
    // reading, so that Net-SNMP reads its end at its next pass and closes it.
    void Keep(int sock);
    // Octets came on the connection on `sock`.
    void Heard(int sock);
    // The socket is closed; nothing is done for one that held no connection kept.
    void Forget(int sock);

private:
    void EndIdleLongest();

    size_t cap_;
    std::list<int> idleLongestFirst_;
    std::unordered_map<int, std::list<int>::iterator> places_;
};

}  // namespace snmpsvc
