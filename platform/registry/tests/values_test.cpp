#include <cstring>

#include "registry_test_support.h"

using namespace registry_test;

namespace {

class ValuesTest : public RegistryTest {
protected:
    void SetUp() override { key = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values"); }
    void TearDown() override { RegCloseKey(key); }
    HKEY key = nullptr;
};

TEST_F(ValuesTest, NamesAreCaseInsensitiveAndEnumerateInCreationOrder) {
    ASSERT_EQ(setDword(key, u"Zeta", 1), ERROR_SUCCESS);
    ASSERT_EQ(setDword(key, u"alpha", 2), ERROR_SUCCESS);
    ASSERT_EQ(setDword(key, u"Mid", 3), ERROR_SUCCESS);
    // Rewriting through another spelling keeps the name and the place.
    ASSERT_EQ(setDword(key, u"ZETA", 4), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"}));
    auto data = queryBytes(key, u"zeta");
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0], 4);

    ASSERT_EQ(RegDeleteValueW(key, u"ALPHA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"alpha"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(setDword(key, u"Alpha", 5), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"Zeta", u"Mid", u"Alpha"}));
}

TEST_F(ValuesTest, ValueNamesOver16383CharactersAreRefused) {
    const std::u16string longest(16383, u'v'), tooLong(16384, u'v');
    EXPECT_EQ(setDword(key, longest.c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(setDword(key, tooLong.c_str(), 2), ERROR_INVALID_PARAMETER);
    std::u16string name(16384, u'\0');
    DWORD chars = 16384;
    EXPECT_EQ(RegEnumValueW(key, 0, name.data(), &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(chars, 16383u);
    EXPECT_EQ(RegEnumValueW(key, 1, name.data(), &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(ValuesTest, SmallBufferGivesMoreDataWithTheNeededSize) {
    std::u16string text(749, u'x');  // 1,500 bytes with the terminator
    ASSERT_EQ(setString(key, u"Long", text, REG_EXPAND_SZ), ERROR_SUCCESS);

    BYTE buffer[1024];
    DWORD size = sizeof buffer, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 1500u);
    EXPECT_EQ(type, REG_EXPAND_SZ);

    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1500u);

    std::vector<BYTE> exact(1500);
    EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, nullptr, exact.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(bytesAsText(exact), text + u'\0');

    char16_t name[5];
    DWORD nameChars = 5;
    size = 10;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameChars, nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 1500u);
    nameChars = 4;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(ValuesTest, DataIsKeptAsTheBytesWritten) {
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    auto utf16 = [](std::u16string_view text) {
        auto* first = reinterpret_cast<const BYTE*>(text.data());
        return std::vector<BYTE>(first, first + text.size() * 2);
    };
    const Case cases[] = {
        {u"Unterminated", REG_SZ, utf16(u"abc")},
        {u"Platform", REG_MULTI_SZ, utf16(std::u16string_view(u"Linux\0x86\0\0", 12))},
        {u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"Big", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"Blob", REG_BINARY, {0, 0xFF, 0}},
        {u"Nothing", REG_NONE, {}},
        {nullptr, REG_SZ, utf16(std::u16string_view(u"default\0", 8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "default");
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                  ERROR_SUCCESS);
        DWORD type = 99;
        EXPECT_EQ(queryBytes(key, c.name, &type), c.bytes);
        EXPECT_EQ(type, c.type);
    }
    // The empty name is the default value too.
    EXPECT_EQ(bytesAsText(queryBytes(key, u"")), std::u16string(u"default\0", 8));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(ValuesTest, AKeyOpenedForReadingRefusesWrites) {
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(setDword(readOnly, u"v", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, u"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setDword(key, u"v", 1), ERROR_SUCCESS);
    RegCloseKey(readOnly);
}

}  // namespace
