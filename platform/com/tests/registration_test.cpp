// GUID text, ProgIDs, the registrar and type-library registration against the registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_interfaces.h"
#include "testsupport/scoped_machine_root.h"
#include "win/com.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Checks GUID text conversion, the script registrar, ProgID lookup and type-library registration
// by reading the results back from HKEY_CLASSES_ROOT. readString and keyExists open keys there
// read-only. readString returns a key's default value when no name is given, and std::nullopt when
// the key or value can't be read, so a missing entry fails the EXPECT_EQ checks against a string.
// Each registration test runs in a fixture holding a testsupport::ScopedMachineRoot, creates any
// keys it needs first, then registers, checks and unregisters.
std::optional<std::u16string> readString(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buffer[512] = {};
    DWORD type = 0, bytes = sizeof buffer;
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::u16string(buffer);
}

// Only opening the key matters here; its values are not read.
bool keyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

TEST(GuidText, RoundTripsAndRejectsMalformedText) {
    const GUID guid = {0x10234B98, 0xAA4E, 0x4D1B, {0xAA, 0x6B, 0xC4, 0xED, 0x0F, 0x78, 0xA6, 0xA2}};
    OLECHAR text[39];
    // The count includes the terminator: 38 characters of braced text plus the null make 39.
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{10234B98-AA4E-4D1B-AA6B-C4ED0F78A6A2}");
    // A buffer one character short gets nothing written and a result of 0.
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
    CLSID parsed{};
    // Lowercase hex parses to the same GUID as the uppercase text.
    ASSERT_EQ(CLSIDFromString(u"{10234b98-aa4e-4d1b-aa6b-c4ed0f78a6a2}", &parsed), S_OK);
    EXPECT_TRUE(parsed == guid);
    // The three strings have a short last group, a missing hyphen and a non-hex digit, and each is
    // refused.
    for (const char16_t* bad : {u"{10234B98-AA4E-4D1B-AA6B-C4ED0F78A6A}", u"{10234B98AAA4E-4D1B-AA6B-C4ED0F78A6A2}",
                                u"{10234B98-AA4E-4D1B-AA6B-C4ED0F78A6AG}"})
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING);
    IID iid{};
    // Text that isn't a GUID at all gets the IID-specific error, not CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(u"nonsense", &iid), CO_E_IIDSTRING);

    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_FALSE(a == b);
    // The version sits in the top four bits of Data3; for the fixed GUID above, 0x4D1B >> 12 would
    // be 4.
    EXPECT_EQ(a.Data3 >> 12, 4);  // random GUIDs are version 4
}

class Registration : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test has its own root object.
    testsupport::ScopedMachineRoot root;
};

// %MODULE% and %APPID% take the registrar's replacements, 'it''s' stands for it's, d '0x10' writes
// a DWORD, ForceRemove clears the class key before writing it, and NoRemove keeps CLSID on
// unregistering.
constexpr char16_t classScript[] = uR"(
HKCR
{
    Test.Calc.1 = s 'Calc Class'
    {
        CLSID = s '{6A1C0E51-2B7D-4C3A-9E11-506B7A012220}'
    }
    Test.Calc = s 'Calc Class'
    {
        CLSID = s '{6A1C0E51-2B7D-4C3A-9E11-506B7A012220}'
        CurVer = s 'Test.Calc.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Calc Class'
        {
            ProgID = s 'Test.Calc.1'
            VersionIndependentProgID = s 'Test.Calc'
            LocalServer32 = s '%MODULE%'
            val AppID = s '%APPID%'
            val 'Quoted Name' = s 'it''s'
            val Count = d '0x10'
            'TypeLib' = s '{6A1C0E51-2B7D-4C3A-9E11-506B7A012210}'
        }
    }
    Delete Obsolete.Key
}
)";

TEST_F(Registration, RegistrarAppliesAndRemovesAScript) {
    // A stale subkey of the class goes with ForceRemove; an obsolete key goes with Delete.
    HKEY key = nullptr;
    // This subkey is not in the script, so its absence later shows that ForceRemove took effect.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1C0E51-2B7D-4C3A-9E11-506B7A012220}\\Stale", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Obsolete.Key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // This unrelated class under CLSID must survive unregistering because CLSID is marked
    // NoRemove.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    win::com::Registrar registrar;
    // Replacements are added before registerScript, since the script can't be applied with an
    // unknown %NAME%.
    registrar.addReplacement(u"MODULE", u"C:\\Program Files\\Test\\server.exe");
    registrar.addReplacement(u"APPID", u"{6A1C0E51-2B7D-4C3A-9E11-506B7A012230}");
    ASSERT_EQ(registrar.registerScript(classScript), S_OK);

    const std::u16string clsidKey = u"CLSID\\{6A1C0E51-2B7D-4C3A-9E11-506B7A012220}";
    EXPECT_EQ(readString(clsidKey), u"Calc Class");
    EXPECT_EQ(readString(clsidKey + u"\\LocalServer32"), u"C:\\Program Files\\Test\\server.exe");
    EXPECT_EQ(readString(clsidKey, u"AppID"), u"{6A1C0E51-2B7D-4C3A-9E11-506B7A012230}");
    EXPECT_EQ(readString(clsidKey, u"Quoted Name"), u"it's");
    EXPECT_EQ(readString(clsidKey + u"\\TypeLib"), u"{6A1C0E51-2B7D-4C3A-9E11-506B7A012210}");
    EXPECT_FALSE(keyExists(clsidKey + u"\\Stale"));
    EXPECT_FALSE(keyExists(u"Obsolete.Key"));
    HKEY classKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, clsidKey.c_str(), 0, KEY_READ, &classKey), ERROR_SUCCESS);
    DWORD count = 0, type = 0, bytes = sizeof count;
    EXPECT_EQ(RegQueryValueExW(classKey, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &bytes),
              ERROR_SUCCESS);
    RegCloseKey(classKey);
    EXPECT_EQ(type, REG_DWORD);
    // d '0x10' is read as hex: 0x10 is 16.
    EXPECT_EQ(count, 16u);

    // ProgIDs: the version-independent one follows CurVer.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Test.Calc", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_Calc);
    // CLSIDFromString also takes a ProgID and resolves it through its CLSID subkey.
    ASSERT_EQ(CLSIDFromString(u"Test.Calc.1", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_Calc);
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    // The class key's ProgID value gives the versioned name, and the caller frees it with
    // CoTaskMemFree.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Calc, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Test.Calc.1");
    CoTaskMemFree(progId);

    // Unregistering keeps the NoRemove key and its other classes.
    ASSERT_EQ(registrar.unregisterScript(classScript), S_OK);
    // Unregistering removes the class key and both ProgID keys.
    EXPECT_FALSE(keyExists(clsidKey));
    EXPECT_FALSE(keyExists(u"Test.Calc"));
    EXPECT_TRUE(keyExists(u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
}

TEST_F(Registration, RegistrarRejectsMalformedScripts) {
    win::com::Registrar registrar;
    // The scripts hold an unterminated string, an unknown root, an unknown value type, an unknown
    // replacement and an unclosed brace.
    for (const char16_t* script : {u"HKCR { Key = s 'unterminated }", u"HKXX { Key }", u"HKCR { Key = q 'x' }",
                                   u"HKCR { Key = s '%UNKNOWN%' }", u"HKCR { Key { }"})
        EXPECT_EQ(registrar.registerScript(script), E_INVALIDARG) << win::toUtf8(script);
}

TEST_F(Registration, TypeLibraryRegistersItsInterfaces) {
    ITypeLib* typeLib = nullptr;
    // The type library is built from testcom::testLibrary, not loaded from a file.
    ASSERT_EQ(win::com::typeLibraryOf(testcom::testLibrary, &typeLib), S_OK);
    // A null help directory makes HELPDIR the directory of the given path, C:\Test.
    ASSERT_EQ(RegisterTypeLib(typeLib, u"C:\\Test\\server.exe", nullptr), S_OK);
    const std::u16string libKey = u"TypeLib\\{6A1C0E51-2B7D-4C3A-9E11-506B7A012210}\\1.0";
    EXPECT_EQ(readString(libKey), u"Test 1.0 Type Library");
    // The 0 key is the locale and win32 the platform under which the path is stored.
    EXPECT_EQ(readString(libKey + u"\\0\\win32"), u"C:\\Test\\server.exe");
    EXPECT_EQ(readString(libKey + u"\\HELPDIR"), u"C:\\Test");
    const std::u16string interfaceKey = u"Interface\\{6A1C0E51-2B7D-4C3A-9E11-506B7A012202}";
    EXPECT_EQ(readString(interfaceKey), u"IEnumItems");
    EXPECT_EQ(readString(interfaceKey + u"\\TypeLib"), u"{6A1C0E51-2B7D-4C3A-9E11-506B7A012210}");
    // Each interface key points back to its library by GUID and version.
    EXPECT_EQ(readString(interfaceKey + u"\\TypeLib", u"Version"), u"1.0");

    ITypeLib* loaded = nullptr;
    // This load goes through the registry entries just written, for version 1.0 and locale 0.
    ASSERT_EQ(LoadRegTypeLib(LIBID_TestLib, 1, 0, 0, &loaded), S_OK);
    ITypeInfo* typeInfo = nullptr;
    ASSERT_EQ(loaded->GetTypeInfoOfGuid(IID_ICalc, &typeInfo), S_OK);
    BSTR name = nullptr;
    // DISPID_UNKNOWN asks for the name of the type itself, not of one of its members.
    ASSERT_EQ(typeInfo->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"ICalc");
    SysFreeString(name);

    ASSERT_EQ(UnRegisterTypeLib(LIBID_TestLib, 1, 0, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(keyExists(u"TypeLib\\{6A1C0E51-2B7D-4C3A-9E11-506B7A012210}"));
    EXPECT_FALSE(keyExists(interfaceKey));
    // With the library keys gone, the same load now fails with TYPE_E_LIBNOTREGISTERED.
    EXPECT_EQ(LoadRegTypeLib(LIBID_TestLib, 1, 0, 0, &loaded), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
