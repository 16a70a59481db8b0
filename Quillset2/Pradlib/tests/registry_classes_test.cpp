#include <gtest/gtest.h>

#include <set>

#include "RegStrng.h"
#include "testsupport/scoped_machine_root.h"

namespace {

constexpr const char16_t* kKey = u"SOFTWARE\\Pradlib Test";

TEST(RegistryString, MissingValueReadsAsDefaultAndIsWrittenBackWhenChanged) {
    testsupport::ScopedMachineRoot root;
    {
        CRegistryString text(HKEY_LOCAL_MACHINE, kKey, u"Folder", u"C:\\Default", true, true);
        EXPECT_EQ(text.Get(), u"C:\\Default");
        text.Set(u"C:\\Chosen");
    }
    CRegistryString again(HKEY_LOCAL_MACHINE, kKey, u"Folder", u"C:\\Default");
    EXPECT_EQ(again.Get(), u"C:\\Chosen");
}

TEST(RegistryString, UnchangedOrNotWrittenBackLeavesNoKey) {
    testsupport::ScopedMachineRoot root;
    { CRegistryString text(HKEY_LOCAL_MACHINE, kKey, u"Folder", u"C:\\Default", true, true); }
    {
        CRegistryString text(HKEY_LOCAL_MACHINE, kKey, u"Folder", u"x", true, false);
        text.Set(u"y");
    }
    CRegistryKey key;
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, kKey));
}

TEST(RegistryKey, TypedQueriesCheckTheType) {
    testsupport::ScopedMachineRoot root;
    CRegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kKey));
    ASSERT_TRUE(key.SetNumber(u"Number", 0xFFFFFFFEu));
    ASSERT_TRUE(key.SetString(u"Text", u"abc"));
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(key.SetBinary(u"Bytes", bytes, sizeof bytes));

    std::u16string text;
    EXPECT_FALSE(key.QueryString(u"Number", text));
    EXPECT_EQ(key.GetLastResult(), static_cast<LONG>(ERROR_INVALID_DATATYPE));
    LONG signedNumber = 0;
    ASSERT_TRUE(key.QueryNumber(u"Number", signedNumber));
    EXPECT_EQ(signedNumber, -2);
    ASSERT_TRUE(key.QueryString(u"Text", text));
    EXPECT_EQ(text, u"abc");

    BYTE small[3];
    DWORD size = sizeof small;
    EXPECT_FALSE(key.QueryBinary(u"Bytes", small, size));
    EXPECT_EQ(key.GetLastResult(), static_cast<LONG>(ERROR_MORE_DATA));
    BYTE fits[8];
    size = sizeof fits;
    ASSERT_TRUE(key.QueryBinary(u"Bytes", fits, size));
    EXPECT_EQ(size, 5u);
}

TEST(RegistryKey, EnumeratesEachSubKeyAndValueOnce) {
    testsupport::ScopedMachineRoot root;
    CRegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kKey));
    for (const char16_t* name : {u"one", u"two", u"three"}) {
        CRegistryKey sub;
        ASSERT_TRUE(sub.Create(HKEY_LOCAL_MACHINE, std::u16string(kKey) + u"\\" + name));
        ASSERT_TRUE(key.SetNumber(name, 1));
    }
    std::multiset<std::u16string> keys, values;
    std::u16string name;
    for (bool more = key.GetFirstSubKey(name); more; more = key.GetNextSubKey(name)) keys.insert(name);
    DWORD type = 0;
    for (bool more = key.GetFirstValue(name, &type); more; more = key.GetNextValue(name, &type)) values.insert(name);
    std::multiset<std::u16string> expected{u"one", u"two", u"three"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(key.GetLastResult(), static_cast<LONG>(ERROR_NO_MORE_ITEMS));
}

TEST(RegistryKey, DeletesSubKeysAndTrees) {
    testsupport::ScopedMachineRoot root;
    CRegistryKey parent;
    ASSERT_TRUE(parent.Create(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_TRUE(parent.DeleteSubKey(u"missing", true, true));
    {
        CRegistryKey leaf;
        ASSERT_TRUE(leaf.Create(HKEY_LOCAL_MACHINE, std::u16string(kKey) + u"\\a\\b"));
        ASSERT_TRUE(leaf.SetString(u"v", u"x"));
    }
    // Refused, and the whole key stays: a sub-key without the flag for sub-keys, a value below without
    // the flag for values.
    for (auto [withSubKeys, withValues] : {std::pair{false, true}, {true, false}}) {
        EXPECT_FALSE(parent.DeleteSubKey(u"a", withSubKeys, withValues)) << withSubKeys << withValues;
        EXPECT_EQ(parent.GetLastResult(), static_cast<LONG>(ERROR_DIR_NOT_EMPTY));
        CRegistryKey kept;
        EXPECT_TRUE(kept.Open(HKEY_LOCAL_MACHINE, std::u16string(kKey) + u"\\a\\b"));
    }
    EXPECT_TRUE(parent.DeleteSubKey(u"a", true, true));
    EXPECT_FALSE(parent.HasSubKeys());

    {
        CRegistryKey leaf;
        ASSERT_TRUE(leaf.Create(HKEY_LOCAL_MACHINE, std::u16string(kKey) + u"\\c\\d\\e"));
        ASSERT_TRUE(leaf.SetNumber(u"n", 7));
    }
    parent.Close();
    EXPECT_TRUE(CRegistryKey::DeleteKeyTree(HKEY_LOCAL_MACHINE, kKey));
    CRegistryKey gone;
    EXPECT_FALSE(gone.Open(HKEY_LOCAL_MACHINE, kKey));
}

}  // namespace
