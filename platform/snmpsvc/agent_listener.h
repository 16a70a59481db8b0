// The master agent's listening transports, opened by the host so that it sees each request as it arrived.
#pragma once

#include <string>

#include "access_policy.h"
#include "varbind_bridge.h"

namespace snmpsvc {

// The largest message the host serves, in octets: Net-SNMP's agent reads each datagram into a buffer of
// SNMP_MAX_RCV_MSG_SIZE octets, and a stream message is held to the same. (Net-SNMP sets no lower bound of its
// own on a stream: its sessions and stream transports take messages of up to 2^31 - 1 octets.)
inline constexpr size_t kLargestMessage = SNMP_MAX_RCV_MSG_SIZE;

// The most that the messages still coming on stream connections hold, all connections together: the host's copy
// of each and Net-SNMP's buffer of its connection (a message in progress takes up to three times the largest
// message), whatever the number of connections kept.
inline constexpr size_t kInProgressBudget = size_t{64} << 20;

// Opens a listening transport for each address of a Net-SNMP address list ("udp:127.0.0.1:161,udp6:[::1]:161")
// and serves it as the master agent's, each message looked at whole as it arrives, also one that a stream
// brings in pieces. A read completes one message at most. On a stream, a message longer than kLargestMessage,
// or whose length does not parse, ends its connection before it is read. A stream connection is kept only from
// a peer the policy admits, and within the cap of StreamConnections under the process's descriptor limit as it is
// at the accept; one that cannot be accepted is closed at once. A read that would take the messages in progress
// past kInProgressBudget, and leave its own in progress, ends its connection. False when an address cannot be
// opened.
bool ListenOn(const std::string& addresses, const AccessPolicy& policy);

// Whether the varbind at `position` (from 1) of the request being answered arrived with a number outside its
// type's range (FindNumbersOutOfRange). The agent answers the message a read completes before it reads again,
// so the last message completed is the request's.
bool ArrivedOutOfRange(const netsnmp_pdu& request, int position);

}  // namespace snmpsvc
