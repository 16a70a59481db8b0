// A client's reply read: one read for a short reply, the rest of a long or split one read on, and a
// malformed length or anything beyond the reply refused. A server's request reader: every message of what
// one read brings, in order, split ones completed, malformed lengths refused.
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
            if (rest) {
                EXPECT_EQ(write(fds[0], c.bytes.data() + c.firstWrite, rest), static_cast<ssize_t>(rest));
            }
            close(fds[0]);
        });
        std::vector<uint8_t> payload;
        EXPECT_EQ(win::com::receiveReply(fds[1], payload), c.accepted);
        writer.join();
        if (c.accepted) {
            EXPECT_EQ(payload, std::vector<uint8_t>(c.bytes.begin() + 4, c.bytes.end()));
        }
        close(fds[1]);
    }
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t firstWrite;                   // written before the reader starts; the rest after a pause
    std::vector<uint32_t> messages;      // the lengths read, in order
    std::vector<bool> moreAlreadyRead;   // hasMessage() after each (a malformed one counts: next() fails at once)
    bool endsMalformed;                  // the read after the last message fails while the peer is still there
};

TEST(ComProtocol, MessageReaderReturnsEachMessageOfWhatOneReadBrings) {
    const StreamCase cases[] = {
        {"two in one write", Joined({Framed(13, 13), Framed(40, 40)}), 61, {13, 40}, {true, false}, false},
        {"second one split", Joined({Framed(13, 13), Framed(40, 40)}), 20, {13, 40}, {false, false}, false},
        {"length split", Framed(3, 3), 2, {3}, {false}, false},
        {"longer than a read", Joined({Framed(10000, 10000), Framed(5, 5)}), 10013, {10000, 5}, {false, false}, false},
        {"zero length after one", Joined({Framed(5, 5), Framed(0, 0)}), 13, {5}, {true}, true},
        {"length over the limit after one", Joined({Framed(5, 5), Framed(0xFFFFFFFFu, 4)}), 17, {5}, {true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[0], c.bytes.data(), c.firstWrite), static_cast<ssize_t>(c.firstWrite));
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            size_t rest = c.bytes.size() - c.firstWrite;
            if (rest) {
                EXPECT_EQ(write(fds[0], c.bytes.data() + c.firstWrite, rest), static_cast<ssize_t>(rest));
            }
        });
        win::com::MessageReader reader;
        std::vector<uint8_t> payload;
        size_t offset = 0;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            ASSERT_TRUE(reader.next(fds[1], payload)) << "message " << i;
            offset += 4;
            EXPECT_EQ(payload, std::vector<uint8_t>(c.bytes.begin() + offset, c.bytes.begin() + offset + c.messages[i]));
            offset += c.messages[i];
            EXPECT_EQ(reader.hasMessage(), c.moreAlreadyRead[i]) << "after message " << i;
        }
        writer.join();
        if (c.endsMalformed) {
            EXPECT_FALSE(reader.next(fds[1], payload));
        }
        close(fds[0]);
        EXPECT_FALSE(reader.next(fds[1], payload));  // peer gone
        close(fds[1]);
    }
}

}  // namespace
