// A small buffer shows each step: one read takes what fits, what is left moves to the front when a fill
// needs the room, a take larger than the buffer reads the rest straight from the stream and no further,
// and a stream ending short fails both a fill and a take.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "win/base.h"

namespace {

TEST(BufferedReader, FillsCompactsAndTakesPastItsCapacity) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    win::UniqueFd writer(pair[0]), reader(pair[1]);
    auto send = [&](const std::string& text) {
        ASSERT_EQ(write(writer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    auto buffered = [](const win::BufferedReader& buffer) {
        return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.buffered());
    };
    win::BufferedReader buffer(8);
    std::string out(16, '\0');

    send("abcdefghijkl");
    ASSERT_TRUE(buffer.fill(reader.get(), 3));
    EXPECT_EQ(buffered(buffer), "abcdefgh") << "one read takes all that fits";
    ASSERT_TRUE(buffer.take(reader.get(), out.data(), 6));
    EXPECT_EQ(out.substr(0, 6), "abcdef");

    ASSERT_TRUE(buffer.fill(reader.get(), 5));
    EXPECT_EQ(buffered(buffer), "ghijkl") << "the two left moved to the front for the four that came";

    send("mnopqrstuvwxyz");
    ASSERT_TRUE(buffer.take(reader.get(), out.data(), 16));
    EXPECT_EQ(out, "ghijklmnopqrstuv");
    EXPECT_EQ(buffer.buffered(), 0u);
    ASSERT_TRUE(buffer.fill(reader.get(), 4));
    EXPECT_EQ(buffered(buffer), "wxyz") << "a take reads no further than it needs";

    writer.reset();
    EXPECT_FALSE(buffer.take(reader.get(), out.data(), 6)) << "the stream ends within a take";
    EXPECT_FALSE(buffer.fill(reader.get(), 1)) << "the stream has ended";
}

}  // namespace
