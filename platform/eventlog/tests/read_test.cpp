// ReadEventLogW: directions, seek reads, buffer sizes, the end of the log.
#include "eventlog_fixture.h"
#include "eventlog_test_messages.h"

namespace eventlog_test {
namespace {

class ReadTest : public EventLogTest {
protected:
    void SetUp() override {
        EventLogTest::SetUp();
        for (int i = 1; i <= 5; ++i) report(u"OrvikTest", TEST_EVENT_PLAIN, {std::u16string(static_cast<size_t>(i) * 10, u'a')});
        log_ = OpenEventLogW(nullptr, u"Application");
        ASSERT_NE(log_, nullptr);
    }
    void TearDown() override { CloseEventLog(log_); }

    // Record numbers one read returns, or the error.
    std::vector<DWORD> readOnce(DWORD flags, DWORD offset = 0, DWORD size = 8192) {
        std::vector<uint8_t> buffer(size);
        DWORD read = 0, needed = 0;
        std::vector<DWORD> numbers;
        if (!ReadEventLogW(log_, flags, offset, buffer.data(), size, &read, &needed)) {
            error_ = GetLastError();
            needed_ = needed;
            return numbers;
        }
        for (DWORD at = 0; at < read; at += reinterpret_cast<EVENTLOGRECORD*>(buffer.data() + at)->Length)
            numbers.push_back(reinterpret_cast<EVENTLOGRECORD*>(buffer.data() + at)->RecordNumber);
        return numbers;
    }

    HANDLE log_ = nullptr;
    DWORD error_ = 0;
    DWORD needed_ = 0;
};

constexpr DWORD kForwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
constexpr DWORD kSeekForwards = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kSeekBackwards = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ;

TEST_F(ReadTest, WholeLogForwardsAndBackwards) {
    EXPECT_EQ(readOnce(kForwards), (std::vector<DWORD>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(readOnce(kForwards).empty());
    EXPECT_EQ(error_, ERROR_HANDLE_EOF);

    HANDLE other = OpenEventLogW(nullptr, u"Application");
    std::swap(other, log_);
    EXPECT_EQ(readOnce(kBackwards), (std::vector<DWORD>{5, 4, 3, 2, 1}));
    EXPECT_TRUE(readOnce(kBackwards).empty());
    EXPECT_EQ(error_, ERROR_HANDLE_EOF);
    std::swap(other, log_);
    CloseEventLog(other);
}

TEST_F(ReadTest, SeekThenContinue) {
    EXPECT_EQ(readOnce(kSeekForwards, 3, 200), (std::vector<DWORD>{3}));
    EXPECT_EQ(readOnce(kForwards, 0, 200), (std::vector<DWORD>{4}));
    EXPECT_EQ(readOnce(kSeekBackwards, 2), (std::vector<DWORD>{2, 1}));
    EXPECT_TRUE(readOnce(kSeekForwards, 6).empty());
    EXPECT_EQ(error_, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(readOnce(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ).empty());
    EXPECT_EQ(error_, ERROR_INVALID_PARAMETER);
}

TEST_F(ReadTest, SmallBufferGivesTheNeededSize) {
    EXPECT_TRUE(readOnce(kForwards, 0, 16).empty());
    EXPECT_EQ(error_, ERROR_INSUFFICIENT_BUFFER);
    DWORD needed = needed_;
    ASSERT_GT(needed, sizeof(EVENTLOGRECORD));
    // The position did not move: exactly the needed size reads record 1, and only it.
    EXPECT_EQ(readOnce(kForwards, 0, needed), (std::vector<DWORD>{1}));
    // Record 2 has a longer string, so record 1's size is too small for it.
    EXPECT_TRUE(readOnce(kForwards, 0, needed).empty());
    EXPECT_EQ(error_, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed_, needed + 20);
}

}  // namespace
}  // namespace eventlog_test
