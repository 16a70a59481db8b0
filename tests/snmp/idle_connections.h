// TCP connections to the SNMP service that send nothing, as a peer that only holds connections opens them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace snmptest {

// TCP connections from `source` (an IPv4 loopback address) to 127.0.0.1:port, opened one after the other: each
// is given up to a second to be established, and a millisecond more before the next is opened, so that the
// service, which takes one connection off its listening socket's queue at each pass, keeps that queue short
// (Net-SNMP listens with a backlog of 5; a connection beyond it is tried again a second later). Each writes the
// `sent` octets once established, and then nothing. None is waited for once timeoutSeconds have passed in all.
// Closed when the object goes.
class IdleConnections {
public:
    IdleConnections(const std::string& source, int port, size_t count, int timeoutSeconds = 10,
                    const std::vector<uint8_t>& sent = {});
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Which connections, in the order they were opened, the service ended (the end of the stream or a reset is
    // seen), waiting up to timeoutSeconds for all of them to end.
    std::vector<bool> Ended(int timeoutSeconds) const;

private:
    std::vector<int> fds_;
};

}  // namespace snmptest
