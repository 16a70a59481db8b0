#include <cstring>

#include "registry_test_support.h"

using namespace registry_test;

namespace {

using NarrowTest = RegistryTest;

TEST_F(NarrowTest, StringsConvertBetweenUtf8AndUtf16WithTheirOwnSizes) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0, nullptr, 0, 0,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\tolvex systems, inc.\\kitsettings", 0, KEY_READ | KEY_WRITE,
                            &key),
              ERROR_SUCCESS);

    const char narrow[] = "Grüße";  // 7 bytes and the terminator
    ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof narrow),
              ERROR_SUCCESS);
    EXPECT_EQ(bytesAsText(queryBytes(key, u"TEXT")), std::u16string(u"Grüße\0", 6));

    char buffer[8];
    DWORD size = 7, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buffer, narrow);

    DWORD dword = 0xFFFF8000;
    ASSERT_EQ(RegSetValueExA(key, "PdhWaitTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4),
              ERROR_SUCCESS);
    LONG read = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "PDHWAITTIME", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, -32768);

    char name[260];
    BYTE data[4096];
    DWORD nameChars = sizeof name, dataBytes = sizeof data;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, &type, data, &dataBytes), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameChars), "Text");
    EXPECT_EQ(dataBytes, sizeof narrow);

    DWORD maxName = 0, maxData = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 11u);
    EXPECT_EQ(maxData, sizeof narrow);
    RegCloseKey(key);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc.", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    nameChars = 12;
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "KitSettings");
    nameChars = 11;
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(parent);

    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc."), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc.\\KitSettings"), ERROR_SUCCESS);
}

}  // namespace
