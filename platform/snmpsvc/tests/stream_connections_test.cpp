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
// longest ago when none came. A connection closed frees its place.
TEST(StreamConnections, ANewConnectionAtTheCapEndsTheOneIdleLongest) {
    enum Step { Keep, Heard, Forget };
    struct Case {
        const char* what;
        std::vector<std::pair<Step, size_t>> steps;  // on connections 0..3, with a cap of 3
        std::string ended;
    } cases[] = {
        {"below the cap", {{Keep, 0}, {Keep, 1}, {Keep, 2}}, ""},
        {"kept longest ago", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Keep, 3}}, "0"},
        {"heard from longest ago", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Heard, 0}, {Heard, 2}, {Keep, 3}}, "1"},
        {"a closed one's place taken", {{Keep, 0}, {Keep, 1}, {Keep, 2}, {Forget, 1}, {Keep, 3}}, ""},
    };
    for (const Case& c : cases) {
        Connections connections(4);
        StreamConnections kept(3);
        for (const auto& [step, index] : c.steps) {
            if (step == Keep) kept.Keep(connections.Host(index));
            if (step == Heard) kept.Heard(connections.Host(index));
            if (step == Forget) kept.Forget(connections.Host(index));
        }
        EXPECT_EQ(connections.Ended(), c.ended) << c.what;
    }
}

}  // namespace
}  // namespace snmpsvc
