#include "KitError.h"
#include "RegistryAPI.h"
#include "wizard_fixture.h"

namespace {

using namespace RegistryAPI;

constexpr const char* kKey = "SOFTWARE\\Tolvex Systems, Inc.\\Test";

class RegistryApiTest : public WizardTest {
protected:
    RegistryApiTest() { CreateRegKey(HKEY_LOCAL_MACHINE, kKey); }
};

TEST_F(RegistryApiTest, ValuesReadBackAsWritten) {
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Text", kText, std::string("C:\\Program Files\\Quenta\\"));
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", kLong, int32_t{-1});
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Bytes", kBinary, RegBytes{1, 0, 255});
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "NoBytes", kBinary, RegBytes{});
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Text", kText, RegValue{}),
              RegValue(std::string("C:\\Program Files\\Quenta\\")));
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", kLong, RegValue{}), RegValue(int32_t{-1}));
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Bytes", kBinary, RegValue{}), RegValue(RegBytes{1, 0, 255}));
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "NoBytes", kBinary, RegValue{}), RegValue(RegBytes{}));
    // Key names ignore case and a trailing backslash.
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, "software\\TOLVEX Systems, Inc.\\test\\", "Long", kLong, RegValue{}),
              RegValue(int32_t{-1}));
    // Missing values and keys give the default.
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Missing", kLong, RegValue{}), RegValue{});
    EXPECT_EQ(regLong(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Missing", kLong, RegValue{})), 0);
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "Text", kText, std::string("dflt")),
              RegValue(std::string("dflt")));
}

TEST_F(RegistryApiTest, NumbersStoredShorterThanFourBytesAreZeroExtended) {
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", kLong, int32_t{-1});
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Bytes", kBinary, RegBytes{1, 0, 255});
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    const BYTE oneByte = 0x7F;
    RegSetValueExA(key, "Byte", 0, REG_DWORD, &oneByte, 1);
    RegCloseKey(key);
    // Each short read follows a read of -1, whose bytes a missing extension would show.
    for (const auto& [name, expected] : {std::pair{"Bytes", 0x00FF0001}, std::pair{"Byte", 0x7F}}) {
        ASSERT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", kLong, RegValue{}), RegValue(int32_t{-1}));
        EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, name, kLong, RegValue{}), RegValue(int32_t{expected})) << name;
    }
    auto rows = EnumRegValues(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[2].data, RegValue(int32_t{0x7F}));
}

TEST_F(RegistryApiTest, TextsUpTo1023BytesAreReadWhole) {
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Fits", kText, std::string(1023, 'a'));
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "TooLong", kText, std::string(1024, 'a'));
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Fits", kText, RegValue{}), RegValue(std::string(1023, 'a')));
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "TooLong", kText, std::string("dflt")),
              RegValue(std::string("dflt")));
}

TEST_F(RegistryApiTest, UnsupportedTypeRaisesOnlyOnAnOpenKey) {
    try {
        QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Text", 2, RegValue{});
        FAIL() << "no error";
    } catch (const KitError& e) {
        EXPECT_EQ(e.number(), 1001);
        EXPECT_STREQ(e.what(), "Unsupported value type");
    }
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "Text", 2, RegValue{}), RegValue{});
}

TEST_F(RegistryApiTest, KeysAreCreatedWithTheirParentsAndNeverByWrites) {
    const std::string deep = std::string(kKey) + "\\A\\B\\C";
    EXPECT_FALSE(CreateRegKey(HKEY_LOCAL_MACHINE, deep));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, deep));
    EXPECT_TRUE(CreateRegKey(HKEY_LOCAL_MACHINE, deep));
    SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "Text", kText, std::string("x"));
    DeleteRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "Text");
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere"));
    SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Gone", kText, std::string("x"));
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, "Gone");
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, "Gone");
    EXPECT_EQ(QueryRegValue(HKEY_LOCAL_MACHINE, kKey, "Gone", kText, RegValue{}), RegValue{});
}

TEST_F(RegistryApiTest, EnumerationListsEveryValueInOrder) {
    const std::string key = std::string(kKey) + "\\Many";
    CreateRegKey(HKEY_LOCAL_MACHINE, key);
    EXPECT_EQ(EnumRegValues(HKEY_LOCAL_MACHINE, key), std::vector<RegRow>{});
    for (int i = 0; i < 250; ++i) {
        const std::string name = "v" + std::to_string(i);
        if (i % 3 == 0) SetRegValue(HKEY_LOCAL_MACHINE, key, name, kText, std::string("t") + std::to_string(i));
        else if (i % 3 == 1) SetRegValue(HKEY_LOCAL_MACHINE, key, name, kLong, int32_t{i});
        else SetRegValue(HKEY_LOCAL_MACHINE, key, name, kBinary, RegBytes{static_cast<uint8_t>(i)});
    }
    auto rows = EnumRegValues(HKEY_LOCAL_MACHINE, key);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 250u);
    EXPECT_EQ((*rows)[0].name, "v0");
    EXPECT_EQ((*rows)[0].data, RegValue(std::string("t0")));
    EXPECT_EQ((*rows)[1].data, RegValue(int32_t{1}));
    EXPECT_EQ((*rows)[249].name, "v249");
    EXPECT_EQ((*rows)[248].data, RegValue(RegBytes{248}));
    EXPECT_FALSE(EnumRegValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere"));
}

}  // namespace
