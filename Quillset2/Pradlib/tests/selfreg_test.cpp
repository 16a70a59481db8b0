#include <gtest/gtest.h>

#include <fstream>

#include "RegKey.h"
#include "selfreg.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"

namespace {

std::u16string fixture(const char* file) { return win::windowsPath(std::filesystem::path(REGISTRATION_FIXTURES) / file); }

TEST(SelfRegistration, ResultCodes) {
    testsupport::ScopedMachineRoot root;
    std::ofstream(root.driveC() / "junk.dll") << "not a module";
    const std::pair<std::u16string, int> cases[] = {
        {u"C:\\junk.dll", SELFREG_LOAD_FAILED},
        {u"C:\\missing.dll", SELFREG_LOAD_FAILED},
        {fixture("NoEntry.dll"), SELFREG_NO_ENTRY_POINT},
        {fixture("SFalse.dll"), SELFREG_FAILED},
        {fixture("Fail.dll"), SELFREG_FAILED},
        {fixture("Throws.dll"), SELFREG_FAILED},
        {fixture("Alpha.dll"), SELFREG_OK},
    };
    for (const auto& [library, expected] : cases)
        EXPECT_EQ(SelfRegisterLibrary(library.c_str()), expected) << std::string(library.begin(), library.end());
}

TEST(SelfRegistration, RegistersAndUnregistersTheLibrarysClass) {
    testsupport::ScopedMachineRoot root;
    std::u16string library = fixture("Beta.dll");
    const char16_t* classKey = u"CLSID\\{6A1E0001-0000-4000-8000-0000000000B2}\\InprocServer32";
    ASSERT_EQ(SelfRegisterLibrary(library.c_str()), SELFREG_OK);
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CLASSES_ROOT, classKey, KEY_READ));
        std::u16string server;
        ASSERT_TRUE(key.QueryString(u"", server));
        EXPECT_EQ(server, library);
    }
    ASSERT_EQ(SelfUnregisterLibrary(library.c_str()), SELFREG_OK);
    CRegistryKey gone;
    EXPECT_FALSE(gone.Open(HKEY_CLASSES_ROOT, classKey, KEY_READ));
}

}  // namespace
