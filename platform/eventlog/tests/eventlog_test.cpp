// Records as Windows lays them out, sources and logs, clearing and backup.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "eventlog_fixture.h"
#include "eventlog_test_messages.h"
#include "win/files.h"

namespace eventlog_test {
namespace {

// Reads the null-terminated UTF-16 string that starts `offset` bytes into the record.
std::u16string textAt(const EVENTLOGRECORD* record, DWORD offset) {
    return reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(record) + offset);
}

TEST_F(EventLogTest, RecordLayout) {
    report(u"OrvikTest", TEST_EVENT_LOADED, {u"nbr", u"v1.0.0"}, {1, 2, 3, 4, 5});
    auto records = readAll(u"Application");
    ASSERT_EQ(records.size(), 1u);
    auto r = asRecord(records[0]);
    // The record's Length covers the whole copied record and is padded to a multiple of 4.
    EXPECT_EQ(r->Length, records[0].size());
    EXPECT_EQ(r->Length % 4, 0u);
    EXPECT_EQ(r->Reserved, ELF_LOG_SIGNATURE);
    // The log is fresh, so its first record is number 1.
    EXPECT_EQ(r->RecordNumber, 1u);
    EXPECT_EQ(r->EventID, 0x40070001u);
    EXPECT_EQ(r->EventType, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(r->EventCategory, 3);
    EXPECT_EQ(r->NumStrings, 2);
    EXPECT_NEAR(static_cast<double>(r->TimeGenerated), static_cast<double>(time(nullptr)), 60);
    EXPECT_EQ(r->TimeWritten, r->TimeGenerated);

    EXPECT_EQ(textAt(r, sizeof(EVENTLOGRECORD)), u"OrvikTest");
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    // "OrvikTest" plus its null is 10 UTF-16 units, or 20 bytes, so the computer name starts 20
    // bytes after the header.
    EXPECT_EQ(textAt(r, sizeof(EVENTLOGRECORD) + 20), computer);
    EXPECT_EQ(r->UserSidLength, 0u);
    EXPECT_EQ(r->UserSidOffset % 4, 0u);
    // With no SID its length is 0, so the strings begin where the SID would have been.
    EXPECT_EQ(r->StringOffset, r->UserSidOffset);
    EXPECT_EQ(textAt(r, r->StringOffset), u"nbr");
    // "nbr" plus its null is 4 units, or 8 bytes, so the second string starts 8 bytes later.
    EXPECT_EQ(textAt(r, r->StringOffset + 8), u"v1.0.0");
    // "v1.0.0" plus its null is 7 units, or 14 bytes, so the data follows directly after the
    // strings.
    EXPECT_EQ(r->DataOffset, r->StringOffset + 8 + 14);
    ASSERT_EQ(r->DataLength, 5u);
    EXPECT_EQ(std::memcmp(records[0].data() + r->DataOffset, "\1\2\3\4\5", 5), 0);
    DWORD trailing;
    std::memcpy(&trailing, records[0].data() + r->Length - 4, 4);
    // The last DWORD of a record repeats its Length.
    EXPECT_EQ(trailing, r->Length);

    // The lowercase log name still resolves to the registered Application log.
    auto text = win::eventMessageText(u"application", r);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, u"Test driver v1.0.0 is loaded\r\n");
}

TEST_F(EventLogTest, SourcesAndLogs) {
    report(u"nbr", TEST_EVENT_LOADED, {u"nbr", u"v1.0.0"});
    // A source with no registry key falls back to the Application log.
    report(u"Unregistered", 7, {u"goes to Application"});
    report(u"OrvikTest", TEST_EVENT_PLAIN, {u"here"});

    // Uppercase "SYSTEM" opens the System log through the case-insensitive name match.
    auto system = readAll(u"SYSTEM");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(textAt(asRecord(system[0]), sizeof(EVENTLOGRECORD)), u"nbr");

    auto application = readAll(u"No Such Log");  // an unknown name opens Application
    ASSERT_EQ(application.size(), 2u);
    // Records come back in write order, so the unregistered source's event, reported before
    // OrvikTest's, is first.
    EXPECT_EQ(textAt(asRecord(application[0]), sizeof(EVENTLOGRECORD)), u"Unregistered");
    EXPECT_FALSE(win::eventMessageText(u"Application", asRecord(application[0])));  // no message file
    EXPECT_EQ(win::eventMessageText(u"Application", asRecord(application[1])), u"Plain event from here\r\n");

    // A handle from OpenEventLogW reports with the name it was opened with as the source.
    HANDLE log = OpenEventLogW(nullptr, u"OrvikTest");
    ASSERT_NE(log, nullptr);
    LPCWSTR strings[] = {u"opened"};
    EXPECT_TRUE(ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, TEST_EVENT_PLAIN, nullptr, 1, 0, strings, nullptr));
    EXPECT_TRUE(CloseEventLog(log));
    application = readAll(u"Application");
    ASSERT_EQ(application.size(), 3u);
    EXPECT_EQ(asRecord(application[2])->EventType, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(win::eventMessageText(u"Application", asRecord(application[2])), u"Plain event from opened\r\n");

    // Remote machines are refused whether the server name has the "\\" prefix or not.
    EXPECT_EQ(RegisterEventSourceW(u"\\\\otherhost", u"OrvikTest"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    EXPECT_EQ(OpenEventLogW(u"otherhost", u"Application"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    // A value that was never returned as a handle is rejected.
    EXPECT_FALSE(CloseEventLog(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(EventLogTest, ClearBackupAndCounts) {
    for (int i = 0; i < 3; ++i) report(u"OrvikTest", TEST_EVENT_PLAIN, {u"x"});
    HANDLE reader = OpenEventLogW(nullptr, u"Application");
    HANDLE clearer = OpenEventLogW(nullptr, u"Application");
    ASSERT_TRUE(reader && clearer);
    DWORD count = 0, oldest = 0;
    EXPECT_TRUE(GetNumberOfEventLogRecords(reader, &count));
    EXPECT_TRUE(GetOldestEventLogRecord(reader, &oldest));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(oldest, 1u);

    std::vector<uint8_t> buffer(4096);
    DWORD read = 0, needed = 0;
    // Only 100 bytes are offered, so this reader has a read position in the old log when the other
    // handle clears it.
    EXPECT_TRUE(ReadEventLogW(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 100, &read,
                              &needed));

    std::u16string backup = win::windowsPath(root_.path() / "app-backup.db");
    EXPECT_TRUE(ClearEventLogW(clearer, backup.c_str()));
    struct stat st {};
    ASSERT_EQ(stat((root_.path() / "app-backup.db").c_str(), &st), 0);
    // Both the backup and the store are created readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root_.path() / "eventlog" / "application.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A backup never overwrites an existing file.
    EXPECT_FALSE(BackupEventLogW(clearer, backup.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(GetNumberOfEventLogRecords(clearer, &count));
    EXPECT_EQ(count, 0u);

    // The other handle learns of the clear once, then reads the new log from its start.
    EXPECT_FALSE(ReadEventLogW(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096,
                               &read, &needed));
    // The clear is reported only once; the next read after the new report succeeds.
    EXPECT_EQ(GetLastError(), ERROR_EVENTLOG_FILE_CHANGED);
    report(u"OrvikTest", TEST_EVENT_PLAIN, {u"after"});
    ASSERT_TRUE(ReadEventLogW(reader, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096, &read,
                              &needed));
    // Record numbers restart at 1 in the cleared log.
    EXPECT_EQ(asRecord(buffer)->RecordNumber, 1u);
    CloseEventLog(reader);
    CloseEventLog(clearer);
}

}  // namespace
}  // namespace eventlog_test
