#include <gtest/gtest.h>

#include "win/base.h"

namespace {

// Whether the platform's version is at least major.minor, asked as a caller of VerifyVersionInfoA does.
bool AtLeast(DWORD major, DWORD minor) {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoA(&info, VER_MAJORVERSION | VER_MINORVERSION, mask);
}

TEST(VerifyVersionInfo, MajorAndMinorCompareHierarchically) {
    EXPECT_TRUE(AtLeast(5, 2));
    EXPECT_TRUE(AtLeast(5, 0));
    EXPECT_TRUE(AtLeast(4, 9));  // a lower major passes whatever the minor
    EXPECT_FALSE(AtLeast(5, 3));
    EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    EXPECT_FALSE(AtLeast(6, 0));
}

TEST(VerifyVersionInfo, RefusesAnEmptyQuery) {
    OSVERSIONINFOEXA info{};
    EXPECT_FALSE(VerifyVersionInfoA(&info, 0, 0));
    EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION | VER_MAJORVERSION, VER_EQUAL), 011ull);
}

}  // namespace
