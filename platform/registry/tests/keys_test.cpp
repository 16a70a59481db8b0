#include "registry_test_support.h"
#include "win/files.h"

using namespace registry_test;

namespace {

using KeysTest = RegistryTest;

TEST_F(KeysTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    DWORD disposition = 0;
    HKEY created = createKey(HKEY_LOCAL_MACHINE, u"Software\\Tolvex Systems, Inc.\\KitSettings\\Ärger", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(created);

    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVEX SYSTEMS, INC.\\kitsettings\\äRGER\\", 0, KEY_READ,
                            &opened),
              ERROR_SUCCESS);
    RegCloseKey(opened);

    HKEY again = createKey(HKEY_LOCAL_MACHINE, u"software\\tolvex systems, inc.", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(subKeyNames(again), std::vector<std::u16string>{u"KitSettings"});
    RegCloseKey(again);

    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tolvex Systems, Inc.\\Missing", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opened, nullptr);
}

TEST_F(KeysTest, SubkeysEnumerateInCaseInsensitiveOrder) {
    HKEY parent = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
    for (const char16_t* name : {u"b", u"C", u"A", u"2", u"12", u"1", u"10", u" 2", u" 10", u" 1", u"_x", u"Z"})
        RegCloseKey(createKey(parent, name));
    // Upper-cased comparison puts '_' (0x5F) after the letters.
    std::vector<std::u16string> expected{u" 1", u" 10", u" 2", u"1", u"10", u"12", u"2",
                                         u"A",  u"b",   u"C",  u"Z", u"_x"};
    EXPECT_EQ(subKeyNames(parent), expected);

    char16_t name[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyW(parent, 3, name, 3), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"1");
    EXPECT_EQ(RegEnumKeyW(parent, 12, name, 3), ERROR_NO_MORE_ITEMS);
    RegCloseKey(parent);
}

TEST_F(KeysTest, KeyNamesOver255CharactersAreRefusedAndCreateNothing) {
    HKEY parent = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Long");
    const std::u16string longest(255, u'k'), tooLong(256, u'k');
    RegCloseKey(createKey(parent, longest));
    for (const std::u16string& path : {tooLong, u"On the way\\" + tooLong}) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(key, nullptr);
    }
    EXPECT_EQ(subKeyNames(parent), std::vector<std::u16string>{longest});  // a 256-character buffer lists them all
    RegCloseKey(parent);
}

TEST_F(KeysTest, DeleteKeyRefusesAKeyWithSubkeys) {
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent\\Child"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\parent\\CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(KeysTest, DeleteTreeRemovesEverythingBelow) {
    HKEY top = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\A\\B");
    setDword(top, u"x", 1);
    RegCloseKey(top);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_SUCCESS);
    HKEY software = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    EXPECT_EQ(subKeyNames(software), std::vector<std::u16string>{u"Classes"});
    RegCloseKey(software);
}

TEST_F(KeysTest, AHandleToADeletedKeyReportsKeyDeleted) {
    HKEY doomed = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed");
    ASSERT_EQ(setDword(doomed, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"), ERROR_SUCCESS);

    DWORD size = 4, value = 0;
    EXPECT_EQ(RegQueryValueExW(doomed, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(setDword(doomed, u"v", 2), ERROR_KEY_DELETED);
    char16_t name[16];
    DWORD chars = 16;
    EXPECT_EQ(RegEnumKeyExW(doomed, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(doomed, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
}

TEST_F(KeysTest, PredefinedViewsShowKeysOfTheMachine) {
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, u"AppID\\{BA2335F8-40AC-47B0-891B-5808E77591D7}"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\AppID\\{ba2335f8-40ac-47b0-891b-5808e77591d7}",
                            0, KEY_READ | KEY_WRITE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(key, nullptr, u"DataSvc"), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\{BA2335F8-40AC-47B0-891B-5808E77591D7}", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(bytesAsText(queryBytes(key, u"")), std::u16string(u"DataSvc", 8));
    RegCloseKey(key);
    EXPECT_EQ(subKeyNames(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"AppID"});

    // The current configuration's key appears when first written.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_CONFIG, u"x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(createKey(HKEY_CURRENT_CONFIG, u"Software\\Fonts"));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(KeysTest, ConnectRegistryReachesOnlyThisMachine) {
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(computer, &chars));
    std::u16string hostName(computer, chars);
    HKEY remote = nullptr;
    for (std::u16string name : {std::u16string(), u"\\\\" + hostName, hostName}) {
        ASSERT_EQ(RegConnectRegistryW(name.empty() ? nullptr : name.c_str(), HKEY_LOCAL_MACHINE, &remote),
                  ERROR_SUCCESS);
        HKEY software = nullptr;
        EXPECT_EQ(RegOpenKeyExW(remote, u"SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
        RegCloseKey(software);
        EXPECT_EQ(RegCloseKey(remote), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegConnectRegistryW(u"\\\\QSRV-ELSEWHERE", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
    EXPECT_EQ(RegConnectRegistryA("QSRV-ELSEWHERE", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
    EXPECT_EQ(remote, nullptr);
}

TEST_F(KeysTest, UnknownAndClosedHandlesAreInvalid) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Handles");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setDword(key, u"v", 1), ERROR_INVALID_HANDLE);
    HKEY bogus = reinterpret_cast<HKEY>(uintptr_t{0x7777});
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(bogus, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(KeysTest, QueryInfoReportsCountsAndLongestNames) {
    HKEY key = nullptr;
    char16_t keyClass[] = u"Keldri";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info", 0, keyClass, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(createKey(key, u"abc"));
    RegCloseKey(createKey(key, u"abcdefg"));
    setString(key, u"Name", u"twelve chars");
    setDword(key, u"LongerName", 7);

    char16_t classBuffer[16];
    DWORD classChars = 16, subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, classBuffer, &classChars, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                               &maxValueName, &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(classBuffer, classChars), u"Keldri");
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSubKey, 7u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 10u);
    EXPECT_EQ(maxData, 26u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);
}

}  // namespace
