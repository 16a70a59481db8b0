// The driver's event-log entries: an entry is at most ERROR_LOG_MAXIMUM_SIZE (152) bytes; the string that
// crosses the limit is cut to whole characters and keeps its NUL, the strings after it are dropped.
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

TEST(NbrEventLog, EntriesAreCutAtTheirLimit) {
    testsupport::ScopedMachineRoot root;
    PDRIVER_OBJECT driver = win::kernel::createDriverObject(u"nbr");
    NbrDriverExtension extension{};
    extension.DriverObject = driver;
    extension.EventLog = 1;
    g_NbrExtension = &extension;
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
    g_NbrExtension = nullptr;
    win::kernel::deleteDriverObject(driver);
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

}  // namespace
