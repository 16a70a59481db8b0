// SNMP requests written octet by octet, for values and forms Net-SNMP's tools will not send, and the error of
// their answers; a connection over a stream transport that writes whatever a test gives it.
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

// An answer to a request written as RawSetMessage or RawGetMessage writes it.
struct RawAnswer {
    long errorStatus;
    long errorIndex;
    std::vector<uint8_t> message;  // the answer's octets
};

// The octets of a SET of SNMP version "1" or "2c".
std::vector<uint8_t> RawSetMessage(const std::string& version, const std::string& community,
                                   const std::vector<RawVarBind>& varbinds);

// The octets of a GET of SNMP version "1" or "2c" (names dotted).
std::vector<uint8_t> RawGetMessage(const std::string& version, const std::string& community,
                                   const std::vector<std::string>& names);

// Sends a message in a datagram to 127.0.0.1:port; its answer, nullopt when none came within timeoutSeconds.
std::optional<RawAnswer> SendRawMessage(int port, const std::vector<uint8_t>& message, int timeoutSeconds = 5);

// Sends a SET of SNMP version "1" or "2c" to 127.0.0.1:port; its answer, nullopt when none came within
// timeoutSeconds.
std::optional<RawAnswer> SendRawSet(int port, const std::string& version, const std::string& community,
                                    const std::vector<RawVarBind>& varbinds, int timeoutSeconds = 5);

// Writes SETs, all with the same request id, one after the other on a TCP connection to 127.0.0.1:port: in one
// write, or cut at the given offsets (octets from the start of the first) into writes each sent once the
// service has read the one before. The errors of their answers in the order they came, as many as came with no
// pause longer than timeoutSeconds.
std::vector<RawAnswer> SendRawSetsOverTcp(int port, const std::string& version, const std::string& community,
                                          const std::vector<std::vector<RawVarBind>>& requests,
                                          const std::vector<size_t>& cuts = {}, int timeoutSeconds = 5);

// A connection to the service over a stream transport, named as Net-SNMP names its address
// ("tcp:127.0.0.1:1161", "tcp6:[::1]:1161", "unix:/path/snmp.sock"), closed when the object goes. A write or
// a wait for answers gives up after timeoutSeconds without progress.
class StreamPeer {
public:
    explicit StreamPeer(const std::string& address, int timeoutSeconds = 10);
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Writes the octets, then `filler` zero octets more, a MiB a write, until a write fails; the octets written.
    size_t Write(const std::vector<uint8_t>& octets, size_t filler = 0);
    // The answers to requests written as RawSetMessage or RawGetMessage writes them, in the order they came,
    // until `expected` came, the connection ended or timeoutSeconds passed without an answer.
    std::vector<RawAnswer> Answers(size_t expected);
    // Whether a write or a read found that the service ended the connection: a reset, a broken pipe or the end
    // of the stream (not a timeout).
    bool EndedByService() const { return ended_; }

private:
    int fd_ = -1;
    int timeoutSeconds_;
    bool ended_ = false;
};

}  // namespace snmptest
