// The device socket's message stream: messages sent in one batch come out whole and in order through the
// buffered reader, whatever their sizes against its buffer; a message sent without waiting leaves the rest
// the socket did not take for a later send, and the stream stays whole; an announced body takes memory only as
// its bytes arrive.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../device_protocol.h"

namespace {

using win::device::Kind;

TEST(DeviceProtocol, BatchedMessagesOfEverySizeArriveWholeAndInOrder) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    win::UniqueFd sender(pair[0]), receiver(pair[1]);
    // Bodies around the reader's 64 KiB buffer, and one split between head and tail.
    const std::vector<size_t> sizes = {0, 1, 65536 - 16, 65536 - 15, 65536, 200000, 7, 3 * 65536 + 5};
    std::vector<std::vector<uint8_t>> bodies;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<uint8_t> body(sizes[i]);
        for (size_t at = 0; at < body.size(); ++at) body[at] = uint8_t(at * 7 + i);
        bodies.push_back(std::move(body));
    }
    std::vector<win::device::OutgoingMessage> messages;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const size_t head = bodies[i].size() / 3;
        messages.push_back(win::device::outgoing(Kind::Reply, i, bodies[i].data(), head, bodies[i].data() + head,
                                                 bodies[i].size() - head));
    }
    std::thread writer([&] {
        EXPECT_TRUE(win::device::sendMessages(sender.get(), messages.data(), messages.size()));
        EXPECT_TRUE(win::device::sendMessage(sender.get(), Kind::Cancel, 99, nullptr, 0));
        sender.reset();
    });
    win::device::MessageReader reader(receiver.get());
    win::device::Header header;
    std::vector<uint8_t> body;
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        ASSERT_TRUE(reader.next(header, body));
        EXPECT_EQ(header.id, i);
        EXPECT_EQ(header.kind, uint8_t(Kind::Reply));
        EXPECT_EQ(body, bodies[i]);
    }
    ASSERT_TRUE(reader.next(header, body));
    EXPECT_EQ(header.id, 99u);
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(reader.next(header, body)) << "the end of the stream";
    writer.join();
}

TEST(DeviceProtocol, MessagesSentWithoutWaitingLeaveWhatTheSocketDidNotTake) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    win::UniqueFd sender(pair[0]), receiver(pair[1]);
    std::vector<uint8_t> small(40, 0x11), large(1 << 20);
    for (size_t at = 0; at < large.size(); ++at) large[at] = uint8_t(at * 13);
    std::vector<uint8_t> unsent{1, 2, 3};
    const auto smallMessage = [&](uint64_t id) {
        return win::device::outgoing(Kind::Reply, id, small.data(), 16, small.data() + 16, 24);
    };
    const auto first = smallMessage(1);
    ASSERT_TRUE(win::device::sendMessagesNow(sender.get(), &first, 1, unsent));
    EXPECT_TRUE(unsent.empty()) << "a small message goes whole";
    // Together larger than the socket's buffer: taken in part, the rest left to send.
    const win::device::OutgoingMessage both[] = {
        smallMessage(2), win::device::outgoing(Kind::Reply, 3, large.data(), 10, large.data() + 10, large.size() - 10)};
    ASSERT_TRUE(win::device::sendMessagesNow(sender.get(), both, 2, unsent));
    ASSERT_FALSE(unsent.empty());
    EXPECT_LT(unsent.size(), large.size());
    EXPECT_EQ(0, std::memcmp(unsent.data(), large.data() + large.size() - unsent.size(), unsent.size()));
    std::vector<uint8_t> kept = unsent;
    const auto last = win::device::outgoing(Kind::Reply, 4, nullptr, 0);
    EXPECT_FALSE(win::device::sendMessagesNow(sender.get(), &last, 1, unsent)) << "a full socket takes nothing";
    EXPECT_EQ(unsent, kept) << "nothing taken leaves the rest as it was";
    std::thread writer([&] {
        EXPECT_TRUE(win::device::sendBytes(sender.get(), unsent.data(), unsent.size()));
        EXPECT_TRUE(win::device::sendMessage(sender.get(), Kind::Reply, 4, nullptr, 0));
        sender.reset();
    });
    win::device::MessageReader reader(receiver.get());
    win::device::Header header;
    std::vector<uint8_t> body;
    for (uint64_t id : {1, 2}) {
        ASSERT_TRUE(reader.next(header, body));
        EXPECT_EQ(header.id, id);
        EXPECT_EQ(body, small);
    }
    ASSERT_TRUE(reader.next(header, body));
    EXPECT_EQ(header.id, 3u);
    EXPECT_TRUE(body == large);
    ASSERT_TRUE(reader.next(header, body));
    EXPECT_EQ(header.id, 4u);
    EXPECT_FALSE(reader.next(header, body));
    writer.join();
}

// A header announcing the largest body commits nothing for the bytes that never come; one announcing more is
// refused before any of its body is read; the largest body itself arrives whole.
TEST(DeviceProtocol, AnnouncedBodiesAreBoundedAndTakeMemoryAsTheyArrive) {
    using win::device::Header;
    using win::device::kMaxBody;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    win::UniqueFd sender(pair[0]), receiver(pair[1]);
    win::device::MessageReader reader(receiver.get());
    Header header;
    std::vector<uint8_t> body;
    auto announce = [&](uint32_t bodySize, size_t sent) {
        const Header announced{bodySize, uint8_t(Kind::Write), {}, 1};
        const std::vector<uint8_t> part(sent, 0x5A);
        ASSERT_TRUE(win::device::sendBytes(sender.get(), &announced, sizeof announced));
        ASSERT_TRUE(win::device::sendBytes(sender.get(), part.data(), part.size()));
    };

    std::thread whole([&] { announce(kMaxBody, kMaxBody); });
    ASSERT_TRUE(reader.next(header, body));
    whole.join();
    EXPECT_EQ(body.size(), kMaxBody);

    announce(kMaxBody + 1, 0);
    EXPECT_FALSE(reader.next(header, body)) << "above the largest message, with the sender still there";

    int again[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
    sender = win::UniqueFd(again[0]);
    receiver = win::UniqueFd(again[1]);
    win::device::MessageReader fresh(receiver.get());
    std::vector<uint8_t> partial;
    announce(kMaxBody, 100);
    sender.reset();
    EXPECT_FALSE(fresh.next(header, partial)) << "the stream ends within the body";
    EXPECT_LT(partial.capacity(), size_t(1) << 20) << "memory for 100 bytes that came, not for the 16 MiB announced";
}

}  // namespace
