#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream_connections.h"

namespace snmpsvc {
namespace {

// Connections as the host holds them: the host's ends of socket pairs, the peers' ends beside them.
class Connections {
public:
    explicit Connections(size_t count) : pairs_(count) {
        for (auto& pair : pairs_) {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0)
                throw std::runtime_error("no socket pair");
        }
    }
    ~Connections() {
        for (auto& pair : pairs_) {
            close(pair[0]);
            close(pair[1]);
        }
    }
    int Host(size_t index) const { return pairs_[index][0]; }
    // Which connections the host's end was shut down for reading on, as "0 1 ...": a read finds the end at once.
    std::string Ended() const {
        std::string ended;
        for (size_t index = 0; index < pairs_.size(); ++index) {
            char octet;
            if (recv(Host(index), &octet, 1, MSG_DONTWAIT) == 0)
                ended += (ended.empty() ? "" : " ") + std::to_string(index);
        }
        return ended;
    }

private:
    std::vector<std::array<int, 2>> pairs_;
};

// At the cap a new connection ends the one idle longest: the one octets came on longest ago, or that was kept
// longest ago when none came. A connection closed frees its place. The cap is the one given with each new
// connection: lowered, as many are ended as the new one needs to fit; raised, more are kept.
TEST(StreamConnections, ANewConnectionAtTheCapEndsTheOneIdleLongest) {
    enum Kind { Keep, Heard, Forget };
    struct Step {
        Kind kind;
        size_t index;
        size_t cap = 3;  // of a Keep
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // on connections 0..4
        std::string ended;
    } cases[] = {
        {"below the cap", {{Keep, 0}, {Keep, 1}, {Keep, 2}}, ""},
        {"kept longest ago", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Keep, 3}}, "0"},
        {"heard from longest ago", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Heard, 0}, {Heard, 2}, {Keep, 3}}, "1"},
        {"a closed one's place taken", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Forget, 1}, {Keep, 3}}, ""},
        {"a cap lowered", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Heard, 0}, {Keep, 3, 2}}, "1 2"},
        {"a cap raised", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Keep, 3, 5}, {Keep, 4, 5}}, ""},
    };
    for (const Case& c : cases) {
        Connections connections(5);
        StreamConnections kept;
        for (const Step& step : c.steps) {
            if (step.kind == Keep) kept.Keep(connections.Host(step.index), step.cap);
            if (step.kind == Heard) kept.Heard(connections.Host(step.index));
            if (step.kind == Forget) kept.Forget(connections.Host(step.index));
        }
        EXPECT_EQ(connections.Ended(), c.ended) << c.what;
    }
}

}  // namespace
}  // namespace snmpsvc
