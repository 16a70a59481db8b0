// CKdRegKey against the registry layer: error codes, typed values with exact sizes, paths, trees, and
// another machine's registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KdRegKey.h"
#include "KdTestMachine.h"

namespace {

const WCHAR kTestPath[] = u"Software\\KdRegKeyTest";

// Uses SysStringLen instead of a terminator search, and maps a null BSTR to an empty string.
std::u16string bstrText(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

TEST(KdRegKey, MissingRootPathKeyOrFileGivesInvalidHandle) {
    KdTestMachine machine(false);
    CKdRegKey empty(HKEY_LOCAL_MACHINE, u"", false);
    EXPECT_EQ(empty.Open(), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(empty.Create(), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(empty.LoadKey(), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(empty.UnloadKey(), LONG(ERROR_INVALID_HANDLE));
    CKdRegKey key(HKEY_LOCAL_MACHINE, kTestPath, true);
    EXPECT_EQ(key.SaveKey(u""), LONG(ERROR_INVALID_HANDLE));
    // SaveKey with no file name does not quietly succeed. It returns ERROR_CALL_NOT_IMPLEMENTED.
    EXPECT_EQ(key.SaveKey(), LONG(ERROR_CALL_NOT_IMPLEMENTED)) << "never a silent success";
    // A key that cannot be opened reports -1 subkeys rather than 0.
    EXPECT_EQ(empty.SubKeyCount(), -1);
}

TEST(KdRegKey, ValuesKeepTheirSizesAndOverwriteRule) {
    KdTestMachine machine(false);
    CKdRegKey key(HKEY_LOCAL_MACHINE, kTestPath, true);
    ASSERT_EQ(key.SetDword(u"D", 7), 0);
    // With overwrite false, an existing value is left alone, yet the call still returns 0. The
    // read below gives 7.
    EXPECT_EQ(key.SetDword(u"D", 9, false), 0);
    DWORD value = 0;
    ASSERT_EQ(key.GetDword(u"D", &value), 0);
    EXPECT_EQ(value, 7u);

    ASSERT_EQ(key.SetString(u"Null", CKdString()), 0);
    DWORD type = 0, size = 64;
    BYTE raw[64];
    ASSERT_EQ(key.QueryValue(u"Null", &type, raw, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    // A null string is stored as a REG_SZ of 2 bytes: just the terminator.
    EXPECT_EQ(size, 2u);

    const BYTE shortData[] = {1, 2};
    ASSERT_EQ(key.SetBinary(u"Short", shortData, 2), 0);
    EXPECT_EQ(key.GetDword(u"Short", &value), LONG(ERROR_INVALID_DATA)) << "a 2-byte value is no DWORD";
    EXPECT_TRUE(key.ValueExists(u"Short"));
    ASSERT_EQ(key.DeleteValue(u"Short"), 0);
    EXPECT_FALSE(key.ValueExists(u"Short"));
    // Two values remain once Short is deleted: D and Null.
    EXPECT_EQ(key.ValueCount(), 2);
}

TEST(KdRegKey, StringsAreNeverCutOrOverRead) {
    KdTestMachine machine(false);
    CKdRegKey key(HKEY_LOCAL_MACHINE, kTestPath, true);
    HKEY raw = key.GetKey();

    // 1,500 bytes of REG_EXPAND_SZ: the BSTR form reads it on its second try.
    std::u16string longText(749, u'x');
    RegSetValueExW(raw, u"Long", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>((longText.size() + 1) * 2));
    BSTR text = nullptr;
    ASSERT_EQ(key.GetString(u"Long", &text, true, true), 0);
    EXPECT_EQ(bstrText(text), longText);
    SysFreeString(text);

    // Exactly 1,024 bytes without a terminator.
    std::u16string unterminated(512, u'u');
    // 512 characters stored in exactly 1,024 bytes, with no terminator.
    RegSetValueExW(raw, u"Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated.data()), 1024);
    ASSERT_EQ(key.GetString(u"Raw", &text), 0);
    EXPECT_EQ(bstrText(text), unterminated);
    SysFreeString(text);
    std::vector<WCHAR> exact(512);
    DWORD size = 1024;
    EXPECT_EQ(key.GetString(u"Raw", exact.data(), &size), LONG(ERROR_MORE_DATA)) << "no room for the terminator";
    // 1,024 data bytes plus 2 for the terminator the reader adds gives 1,026, one WCHAR more than
    // the buffer holds.
    EXPECT_EQ(size, 1026u);
    size = 100;
    EXPECT_EQ(key.GetString(u"Raw", exact.data(), &size), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(size, 1026u) << "the size asked for always has room for the terminator";
    // 1,026 / 2 = 513 WCHARs, enough for 512 characters and the terminator.
    std::vector<WCHAR> roomy(size / 2);
    ASSERT_EQ(key.GetString(u"Raw", roomy.data(), &size), 0);
    EXPECT_EQ(std::u16string(roomy.data()), unterminated);

    // An expansion longer than the raw text.
    setenv("KDLONG", std::string(300, 'e').c_str(), 1);
    ASSERT_EQ(key.SetString(u"Expand", CKdString(u"%KDLONG%")), 0);
    WCHAR buffer[64];
    size = sizeof buffer;
    EXPECT_EQ(key.GetString(u"Expand", buffer, &size, true, true), LONG(ERROR_MORE_DATA));
    // The expanded text is 300 characters: 300 × 2 + 2 = 602 bytes, while the 64-WCHAR buffer
    // holds only 128.
    EXPECT_EQ(size, 602u);
    std::vector<WCHAR> big(size / 2);
    ASSERT_EQ(key.GetString(u"Expand", big.data(), &size, true, true), 0);
    EXPECT_EQ(std::u16string(big.data()), std::u16string(300, u'e'));
    ASSERT_EQ(key.GetString(u"Expand", &text, true, true), 0);
    // The BSTR holds the 300 expanded characters, without the terminator in its length.
    EXPECT_EQ(SysStringLen(text), 300u);
    SysFreeString(text);
    unsetenv("KDLONG");
}

TEST(KdRegKey, PathsAndParents) {
    KdTestMachine machine(false);
    CKdRegKey key(HKEY_LOCAL_MACHINE, u"Software", false);
    // The trailing backslash of "A\\" is not doubled when B is appended.
    key.AppendSubKey(u"A\\", false);
    key.AppendSubKey(u"B", false);
    key.AppendSubKey(u"C", true);
    EXPECT_EQ(std::u16string(key.GetSubKey().c_str()), u"Software\\A\\B\\C");
    ASSERT_EQ(key.ToParent(), 0);
    EXPECT_EQ(std::u16string(key.GetSubKey().c_str()), u"Software\\A\\B");
    EXPECT_TRUE(key.IsOpen());
    CKdRegKey single(HKEY_LOCAL_MACHINE, u"Single", true);
    // A single-component path has no parent. ToParent leaves it unchanged and still returns 0.
    ASSERT_EQ(single.ToParent(), 0);
    EXPECT_EQ(std::u16string(single.GetSubKey().c_str()), u"Single");

    CKdRegKey vendor(true);
    vendor.SetDword(u"Marker", 1);
    // The key made from a bool alone is found again under this differently cased path, so key
    // names match without regard to case.
    CKdRegKey otherCase(HKEY_LOCAL_MACHINE, u"software\\KELDRIN", false);
    DWORD marker = 0;
    EXPECT_EQ(otherCase.GetDword(u"Marker", &marker, false), 0);
    EXPECT_EQ(marker, 1u);
}

TEST(KdRegKey, TreesDeleteAndEnumerateInOrder) {
    KdTestMachine machine(false);
    CKdRegKey tree(HKEY_LOCAL_MACHINE, u"Software\\Tree", true);
    // Each temporary creates its nested path, including any missing parents, and closes it again
    // at once.
    for (const WCHAR* path : {u"Software\\Tree\\beta\\x", u"Software\\Tree\\Alpha\\y\\z", u"Software\\Tree\\gamma"})
        CKdRegKey(HKEY_LOCAL_MACHINE, path, true);
    std::vector<std::u16string> names;
    BSTR name = nullptr;
    while (tree.NextSubKeyName(&name) == 0) {
        names.push_back(bstrText(name));
        SysFreeString(name);
    }
    // Names come back sorted, not in creation order: beta was created first but is listed second.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(tree.SubKeyNameAt(7, &name), LONG(ERROR_NO_MORE_ITEMS));
    // Past the last subkey the name comes back null, with ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(tree.SubKeyCount(), 3);

    // DeleteKey removes the whole tree, including subkeys two levels deep.
    EXPECT_EQ(tree.DeleteKey(), 0);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Tree", 0, KEY_READ, &gone), LONG(ERROR_FILE_NOT_FOUND));
    CKdRegKey missing(HKEY_LOCAL_MACHINE, u"Software\\NeverThere", false);
    // Deleting a key that does not exist is not an error.
    EXPECT_EQ(missing.DeleteKey(), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NeverThere", 0, KEY_READ, &gone),
              LONG(ERROR_FILE_NOT_FOUND));
}

TEST(KdRegKey, AnotherMachineIsTheFailurePathAndReportsEvent103) {
    KdTestMachine machine;
    CKdRegKey* remote = nullptr;
    EXPECT_EQ(CKdRegKey::ConnectRemote(u"otherhost", HKEY_LOCAL_MACHINE, &remote), LONG(ERROR_BAD_NETPATH));
    // On failure the out pointer is set to null.
    EXPECT_EQ(remote, nullptr);
    auto events = machine.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventRemoteCheckFailed);
    ASSERT_EQ(events[0].strings.size(), 3u);
    EXPECT_EQ(narrow(events[0].strings[0]), "otherhost");
    EXPECT_EQ(narrow(events[0].strings[1]), "OpenSCManager failed 0x800706ba") << "RPC_S_SERVER_UNAVAILABLE";

    // This machine by an empty name: a key on the connected root, shared by copies.
    ASSERT_EQ(CKdRegKey::ConnectRemote(u"", HKEY_LOCAL_MACHINE, &remote), 0);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->IsRemote());
    // The copy shares the connected root, so deleting the original below does not close it for the
    // copy.
    CKdRegKey copy(*remote, false);
    delete remote;
    EXPECT_TRUE(copy.IsRemote());
    EXPECT_EQ(copy.SetDword(u"Through", 3), 0) << "the copy's root outlives the original";
}

}  // namespace
