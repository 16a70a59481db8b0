// An SNMP SET request written octet by octet, for values Net-SNMP's tools will not send, and the error of its
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snmptest {

struct RawVarBind {
    std::string name;            // dotted: ".1.3.6.1.4.1.99999.1.2.1.0"
    std::vector<uint8_t> value;  // its BER encoding: tag, length and contents
};

// A test case of a number written octet by octet: the request's version, the varbind with the number, and the
// error status its answer must have.
struct RawSetCase {
    const char* version;
    std::string name;
    std::vector<uint8_t> value;
    long status;
};

struct SetAnswer {
    long errorStatus;
    long errorIndex;
};

// Sends a SET of SNMP version "1" or "2c" to 127.0.0.1:port; the error of the answer, nullopt when no answer
// came within timeoutSeconds.
std::optional<SetAnswer> SendRawSet(int port, const std::string& version, const std::string& community,
                                    const std::vector<RawVarBind>& varbinds, int timeoutSeconds = 5);

// Writes SETs, all with the same request id, one after the other on a TCP connection to 127.0.0.1:port: in one
// write, or cut at the given offsets (octets from the start of the first) into writes each sent once the
// service has read the one before. The errors of their answers in the order they came, as many as came with no
// pause longer than timeoutSeconds.
std::vector<SetAnswer> SendRawSetsOverTcp(int port, const std::string& version, const std::string& community,
                                          const std::vector<std::vector<RawVarBind>>& requests,
                                          const std::vector<size_t>& cuts = {}, int timeoutSeconds = 5);

}  // namespace snmptest
