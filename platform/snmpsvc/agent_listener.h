// The master agent's listening transports, opened by the host so that it sees each request as it arrived.
#pragma once

#include <string>

#include "varbind_bridge.h"

namespace snmpsvc {

// Opens a listening transport for each address of a Net-SNMP address list ("udp:127.0.0.1:161,udp6:[::1]:161")
// and serves it as the master agent's, each message looked at whole as it arrives, also one that a stream
// brings in pieces. A read completes one message at most. False when an address cannot be opened.
bool ListenOn(const std::string& addresses);

// Whether the varbind at `position` (from 1) of the request being answered arrived with a number outside its
// type's range (FindNumbersOutOfRange). The agent answers the message a read completes before it reads again,
// so the last message completed is the request's.
bool ArrivedOutOfRange(const netsnmp_pdu& request, int position);

}  // namespace snmpsvc
