// The driver's event source and event-log entries: a later start completes an event source a failed start
// left empty; an entry is at most ERROR_LOG_MAXIMUM_SIZE (152) bytes, the string that crosses the limit is cut
// to whole characters and keeps its NUL, the strings after it are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nbr.h"
#include "nbr_messages.h"
#include "testsupport/scoped_machine_root.h"
#include "win/eventlog.h"

NbrDriverExtension* g_NbrExtension = nullptr;
BOOLEAN IsDebugLevelSet(ULONG) { return FALSE; }

namespace {

// The newest record of the System log: its strings after the first (the driver's name).
std::vector<std::u16string> NewestStrings() {
    HANDLE log = OpenEventLogW(nullptr, u"System");
    std::vector<BYTE> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    const BOOL ok = ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                                  DWORD(buffer.size()), &read, &needed);
    CloseEventLog(log);
    std::vector<std::u16string> strings;
    if (!ok) return strings;
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    const auto* text = reinterpret_cast<const char16_t*>(buffer.data() + record->StringOffset);
    for (WORD i = 0; i < record->NumStrings; ++i) {
        std::u16string string(text);
        text += string.size() + 1;
        if (i > 0) strings.push_back(string);
    }
    return strings;
}

// The driver's extension with the event log on, on a machine of its own.
class NbrEventLog : public ::testing::Test {
protected:
    void SetUp() override {
        extension_.DriverObject = win::kernel::createDriverObject(u"nbr");
        extension_.EventLog = 1;
        g_NbrExtension = &extension_;
    }
    void TearDown() override {
        g_NbrExtension = nullptr;
        win::kernel::deleteDriverObject(extension_.DriverObject);
        EXPECT_TRUE(win::kernel::poolUsage().empty());
    }

    testsupport::ScopedMachineRoot root_;
    NbrDriverExtension extension_{};
};

TEST_F(NbrEventLog, EntriesAreCutAtTheirLimit) {
    ASSERT_TRUE(CreateEventLog(u"nbr", u"nbr"));

    // Strings start after the 40-byte packet header and the dump data; the size counts the 48-byte header.
    const std::u16string x200(200, u'x'), y200(200, u'y');
    const struct {
        const char* name;
        UCHAR dumpSize;
        std::vector<std::u16string> strings;
        std::vector<std::u16string> logged;
    } rows[] = {
        {"short strings whole", 0, {u"abc", u"de"}, {u"abc", u"de"}},
        {"51 characters end at 152 bytes", 0, {std::u16string(51, u'x')}, {std::u16string(51, u'x')}},
        {"one long string cut", 0, {x200}, {std::u16string(55, u'x')}},
        {"a long string after a short one cut", 0, {u"abc", y200}, {u"abc", std::u16string(51, u'y')}},
        {"strings after the cut dropped", 0, {x200, u"tail"}, {std::u16string(55, u'x')}},
        {"dump data moves the cut", 4, {x200}, {std::u16string(53, u'x')}},
        {"odd dump data: whole characters only", 3, {x200}, {std::u16string(53, u'x')}},
    };
    const UCHAR dump[4] = {1, 2, 3, 4};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<UNICODE_STRING> strings(row.strings.size());
        for (size_t i = 0; i < strings.size(); ++i) RtlInitUnicodeString(&strings[i], row.strings[i].c_str());
        ASSERT_TRUE(WriteEventLog(DRIVER_MSG_DRIVER_LOADED, dump, row.dumpSize, strings.data(), USHORT(strings.size())));
        EXPECT_EQ(NewestStrings(), row.logged);
    }
}

// A start that could not allocate the message file's name failed with the key made but empty; the next
// start writes the values.
TEST_F(NbrEventLog, ALaterStartCompletesTheEventSource) {
    win::kernel::failPoolAllocation(TAG_EVENT_FILE, 1);
    EXPECT_FALSE(CreateEventLog(u"nbr", u"nbr"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\nbr", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"EventMessageFile", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(CreateEventLog(u"nbr", u"nbr"));
    char16_t file[128] = {};
    DWORD type = 0, size = sizeof file;
    EXPECT_EQ(RegQueryValueExW(key, u"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::u16string(file), u"%SystemRoot%\\System32\\Drivers\\nbr.sys");
    DWORD types = 0;
    size = sizeof types;
    EXPECT_EQ(RegQueryValueExW(key, u"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&types), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);
    RegCloseKey(key);
}

}  // namespace
