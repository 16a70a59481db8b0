#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "spare_descriptor.h"

namespace snmpsvc {
namespace {

// The process's descriptor table filled for the life of the object, under a lowered limit restored after.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &lowered);
        Fill();
    }
    // Takes whatever descriptors were freed since.
    void Fill() {
        for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) fillers_.push_back(fd);
    }
    ~FullDescriptorTable() {
        for (int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

bool Readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

// With no descriptor left, connections waiting on a listening socket are accepted one after the other in the
// spare's place and closed, so the listening socket is no longer readable and the peers see their ends; the
// spare is held again for the next, also when whatever was freed meanwhile was taken.
TEST(SpareDescriptor, ClosesWaitingConnectionsWithTheDescriptorTableFull) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 5), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    SpareDescriptor spare;
    EXPECT_FALSE(spare.CloseWaitingConnection(listener)) << "no connection waits";

    std::vector<int> peers;
    for (int peer = 0; peer < 2; ++peer) {
        peers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(peers.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    {
        FullDescriptorTable full;
        ASSERT_TRUE(Readable(listener));
        ASSERT_LT(accept(listener, nullptr, nullptr), 0);
        ASSERT_EQ(errno, EMFILE);
        for (size_t peer = 0; peer < peers.size(); ++peer) {
            full.Fill();
            EXPECT_TRUE(spare.CloseWaitingConnection(listener)) << peer;
        }
        EXPECT_FALSE(Readable(listener));
    }
    for (int peer : peers) {
        char octet;
        pollfd end{peer, POLLIN, 0};
        EXPECT_EQ(poll(&end, 1, 5000), 1);
        ssize_t read = recv(peer, &octet, 1, MSG_DONTWAIT);
        EXPECT_TRUE(read == 0 || (read < 0 && errno == ECONNRESET)) << "a connection not ended";
        close(peer);
    }
    close(listener);
}

}  // namespace
}  // namespace snmpsvc
