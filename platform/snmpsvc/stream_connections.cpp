#include "stream_connections.h"

#include <sys/socket.h>

#include <algorithm>

#include "varbind_bridge.h"

namespace snmpsvc {

size_t StreamConnections::CapUnder(rlim_t openFiles) {
    const rlim_t room = std::max<rlim_t>(64, openFiles / 4);
    return openFiles > room ? static_cast<size_t>(openFiles - room) : 1;
}

void StreamConnections::Keep(int sock, size_t cap) {
    while (!places_.empty() && places_.size() >= cap) EndIdleLongest();
    places_[sock] = idleLongestFirst_.insert(idleLongestFirst_.end(), sock);
}

void StreamConnections::Heard(int sock) {
    auto place = places_.find(sock);
    if (place != places_.end()) idleLongestFirst_.splice(idleLongestFirst_.end(), idleLongestFirst_, place->second);
}

void StreamConnections::Forget(int sock) {
    auto place = places_.find(sock);
    if (place == places_.end()) return;
    idleLongestFirst_.erase(place->second);
    places_.erase(place);
}

void StreamConnections::EndIdleLongest() {
    int sock = idleLongestFirst_.front();
    DEBUGMSGTL(("snmpsvc:stream", "%zu stream connections kept: the one idle longest, socket %d, is ended\n",
                places_.size(), sock));
    Forget(sock);
    shutdown(sock, SHUT_RD);
}

}  // namespace snmpsvc
