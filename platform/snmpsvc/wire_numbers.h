// The numbers of a SET request as its message writes them. Net-SNMP's parser cuts an INTEGER, Counter32,
// Gauge32, TimeTicks or Unsigned32 beyond 32 bits down to its low 32 bits without a word, and reads a negative
// unsigned number of four octets or fewer as its 32 bits, so that the value it hands over no longer shows that
// the request asked for another.
#pragma once

#include <optional>
#include <vector>

#include "varbind_bridge.h"

namespace snmpsvc {

struct NumbersOutOfRange {
    long requestId = 0;
    std::vector<int> positions;  // of the varbinds, from 1
};

// The varbinds of an SNMPv1 or v2c SET request whose INTEGER lies outside Integer32, or whose Counter32,
// Gauge32, TimeTicks or Unsigned32 is negative or needs more than 32 bits; nullopt when there is none, and for
// any other message or one that cannot be read.
std::optional<NumbersOutOfRange> FindNumbersOutOfRange(const u_char* message, size_t length);

}  // namespace snmpsvc
