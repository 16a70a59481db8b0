#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

class Events : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

TEST_F(Events, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(Events, AutoResetReleasesOneWaitAndCollapsesSets) {
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(Events, NamedEventIsSharedAcrossHandlesAndPrefixes) {
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Shared");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, u"Local\\Shared");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Shared");
    ASSERT_NE(opened, nullptr);

    // The existing object keeps its own kind and state: manual reset, not signalled.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    for (HANDLE h : {created, again, opened}) CloseHandle(h);
}

TEST_F(Events, NameGoesWithItsLastHandle) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Transient");
    HANDLE second = OpenEventW(SYNCHRONIZE, FALSE, u"Transient");
    ASSERT_NE(second, nullptr);
    CloseHandle(first);
    HANDLE third = OpenEventW(SYNCHRONIZE, FALSE, u"Transient");
    ASSERT_NE(third, nullptr);
    CloseHandle(second);
    CloseHandle(third);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Transient"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects"))
        EXPECT_EQ(entry.path().filename(), ".lock");
}

TEST_F(Events, NamesAreCheckedAndTypesKeptApart) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Typed");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {std::u16string(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {u"Sub\\Name", ERROR_PATH_NOT_FOUND},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"Missing", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << win::toUtf8(c.name);
    }
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

TEST_F(Events, NamedObjectsAreOwnerOnly) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Private");
    ASSERT_NE(event, nullptr);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects")) {
        struct stat status;
        ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << entry.path();
        EXPECT_EQ(status.st_uid, geteuid());
        ++files;
    }
    EXPECT_EQ(files, 3);  // the record, its FIFO and the namespace lock
    CloseHandle(event);
}

TEST_F(Events, BadHandlesFailWithInvalidHandle) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234), semaphore}) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(semaphore);
    EXPECT_FALSE(CloseHandle(semaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
