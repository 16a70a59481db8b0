// A client's reply read: one read for a short reply, the rest of a long or split one read on, and a
// malformed length or anything beyond the reply refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../protocol.h"

namespace {

std::vector<uint8_t> Framed(uint32_t length, size_t payloadBytes) {
    std::vector<uint8_t> bytes(sizeof length + payloadBytes);
    std::memcpy(bytes.data(), &length, sizeof length);
    for (size_t i = 0; i < payloadBytes; ++i) bytes[sizeof length + i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

struct ReplyCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t firstWrite;  // bytes written before the reader starts; the rest follow from another write
    bool accepted;
};

TEST(ComProtocol, ReceiveReplyReadsExactlyOneMessage) {
    const ReplyCase cases[] = {
        {"short", Framed(5, 5), 9, true},
        {"longer than the first read", Framed(5000, 5000), 5004, true},
        {"length split", Framed(3, 3), 2, true},
        {"payload split", Framed(3000, 3000), 1500, true},
        {"bytes after the message", Framed(3, 4), 8, false},
        {"zero length", Framed(0, 0), 4, false},
        {"length over the limit", Framed(0xFFFFFFFFu, 4), 8, false},
        {"peer gone mid-message", Framed(10, 4), 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[0], c.bytes.data(), c.firstWrite), static_cast<ssize_t>(c.firstWrite));
        std::thread writer([&] {  // the rest, most likely after the reader's first read
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            size_t rest = c.bytes.size() - c.firstWrite;
            if (rest) EXPECT_EQ(write(fds[0], c.bytes.data() + c.firstWrite, rest), static_cast<ssize_t>(rest));
            close(fds[0]);
        });
        std::vector<uint8_t> payload;
        EXPECT_EQ(win::com::receiveReply(fds[1], payload), c.accepted);
        writer.join();
        if (c.accepted) EXPECT_EQ(payload, std::vector<uint8_t>(c.bytes.begin() + 4, c.bytes.end()));
        close(fds[1]);
    }
}

}  // namespace
