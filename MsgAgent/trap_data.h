// One trap as the trap sender builds it: the specific trap number and the bindings read so far, each
// allocated with the SNMP utility allocator so that the list can be copied to the host and freed.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "win/snmp.h"

namespace msgagent {

class TrapData {
public:
    TrapData();
    ~TrapData();
    TrapData(const TrapData&) = delete;
    TrapData& operator=(const TrapData&) = delete;

    AsnInteger32 specific = -1;  // 1 for a monitored event, -1 when the file did not say so
    std::time_t time;            // when the reading started

    // Binding n of the event (named view.3.n).
    void AddInteger(UINT n, AsnInteger32 value);
    void AddOctets(UINT n, std::string_view bytes);
    SnmpVarBindList& Bindings() { return bindings_; }

private:
    SnmpVarBind& Append(UINT n);

    SnmpVarBindList bindings_{};
};

}  // namespace msgagent
