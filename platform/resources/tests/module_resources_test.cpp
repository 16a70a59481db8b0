// Resources of a library built with a resource source, read as data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_module_messages.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/resources.h"

namespace {

namespace fs = std::filesystem;

// Turns a host path into the Windows form the API calls take.
std::u16string windowsName(const fs::path& host) { return win::windowsPath(host); }

// Each test gets its own machine root and loads the test module with LOAD_LIBRARY_AS_DATAFILE. The
// marker variable must be set before the load: the module's constructor, if it ran, would create
// that file, which is how the tests detect code being run.
class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        marker_ = root_.path() / "constructor-ran";
        ::setenv("ORVIK_TEST_MODULE_MARKER", marker_.c_str(), 1);
        module_ = LoadLibraryExW(windowsName(TEST_MODULE_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    // SetUp may stop at its assertion with a null handle, so only a loaded module is freed. The
    // variable is cleared so no later test sees it.
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        ::unsetenv("ORVIK_TEST_MODULE_MARKER");
    }

    testsupport::ScopedMachineRoot root_;
    fs::path marker_;
    // Stays null when the load fails.
    HMODULE module_ = nullptr;
};

// No marker file means the constructor did not run. The low handle bit marks a data mapping.
// testModuleAnswer is exported by the module, yet it is not found through a data handle.
TEST_F(DataModuleTest, LoadsWithoutRunningCodeAndWithTheDataBit) {
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module_) & 1, 1u);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module_, "testModuleAnswer"), nullptr);
}

TEST_F(DataModuleTest, StringTable) {
    WCHAR buffer[64];
    // The count excludes the terminator.
    EXPECT_EQ(LoadStringW(module_, 100, buffer, 64), 7);
    EXPECT_EQ(std::u16string(buffer), u"DataSvc");
    EXPECT_EQ(LoadStringW(module_, 101, buffer, 64), 21);
    EXPECT_EQ(std::u16string(buffer), u"Two literals joined \u00e9");

    // Cut to the buffer, terminated; a missing id gives 0 and an empty string.
    EXPECT_EQ(LoadStringW(module_, 100, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"Data");
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module_, 999, buffer, 64), 0);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

    // Buffer size 0: a read-only pointer to the text.
    const WCHAR* text = nullptr;
    // A size of 0 makes the buffer argument receive a pointer into the resource, so the text is
    // read by the returned length.
    EXPECT_EQ(LoadStringW(module_, 100, reinterpret_cast<LPWSTR>(&text), 0), 7);
    EXPECT_EQ(std::u16string_view(text, 7), u"DataSvc");

    // Narrow: UTF-8, never a character cut in two.
    char narrow[64];
    // é takes two bytes in UTF-8, so the 21 characters become 22 bytes.
    EXPECT_EQ(LoadStringA(module_, 101, narrow, 64), 22);
    EXPECT_STREQ(narrow, "Two literals joined \xc3\xa9");
    // A 22-byte buffer holds 21 bytes plus the terminator. Byte 21 would be the first half of é,
    // so the copy stops at 20.
    EXPECT_EQ(LoadStringA(module_, 101, narrow, 22), 20);
    EXPECT_STREQ(narrow, "Two literals joined ");
}

TEST_F(DataModuleTest, MessageTableWithInserts) {
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"nbr"), reinterpret_cast<DWORD_PTR>(u"v1.0.0")};
    WCHAR buffer[128];
    DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // Only the second argument shows in the result; "nbr" does not appear.
    DWORD n = FormatMessageW(flags, module_, TEST_MSG_LOADED, 0, buffer, 128, reinterpret_cast<va_list*>(args));
    EXPECT_EQ(std::u16string(buffer, n), u"Driver v1.0.0 is loaded\r\n");

    // LANG_USER_DEFAULT finds the same text as 0. The width mask turns the final line break into a
    // space.
    n = FormatMessageW(flags | FORMAT_MESSAGE_MAX_WIDTH_MASK, module_, TEST_MSG_LOADED, LANG_USER_DEFAULT, buffer, 128,
                       reinterpret_cast<va_list*>(args));
    EXPECT_EQ(std::u16string(buffer, n), u"Driver v1.0.0 is loaded ");

    // 0xBEEF comes out as "0000BEEF", eight uppercase hex digits.
    DWORD_PTR failure[] = {reinterpret_cast<DWORD_PTR>(u"send"), 0xBEEF};
    n = FormatMessageW(flags, module_, TEST_MSG_FAILURE, 0, buffer, 128, reinterpret_cast<va_list*>(failure));
    EXPECT_EQ(std::u16string(buffer, n), u"Failure in send (code 0000BEEF).\r\n");

    // A language of its own, a language the table lacks, an id it lacks.
    n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module_, TEST_MSG_PLAIN, 0x0407,
                       buffer, 128, nullptr);
    EXPECT_EQ(std::u16string(buffer, n), u"Schlicht %1\r\n");
    // The id exists, but not in language 0x040C, which gives a different error than a missing id.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module_, TEST_MSG_PLAIN, 0x040C, buffer, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module_, 0x12345, 0, buffer, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST_F(DataModuleTest, TooFewArgumentsLeaveTheInsertAsWritten) {
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"one")};
    // Works below FormatMessage: find the raw text, then expand it with a one-element argument
    // array, so %1 is filled and %3 has no argument.
    auto text = win::findModuleMessage(module_, TEST_MSG_PLAIN, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(win::formatMessageText(*text, args, 0), u"Plain one and %3\r\n");
}

TEST(VersionInformation, QueriedWithVerQueryValue) {
    testsupport::ScopedMachineRoot root;
    std::u16string file = windowsName(TEST_MODULE_PATH);
    // Preset to nonzero to show the call zeroes it.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    ASSERT_GT(size, 0u) << GetLastError();
    EXPECT_EQ(handle, 0u);
    // Twice the size, so the full call has room to spare. A buffer one byte short is refused
    // rather than cut.
    std::vector<uint8_t> block(size * 2);
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, size - 1, block.data()));
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));

    void* value = nullptr;
    UINT length = 0;
    // The path "\\" names the fixed information.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    auto fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // Each word holds two 16-bit parts, high then low: 0x00010002 and 0x00030004 make file version
    // 1.2.3.4.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00030001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00050000u);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    // Language 0x0409 with code page 1200 (0x04b0) forms the key "040904b0" used below.
    EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<WORD*>(value)[1], 1200);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<WCHAR*>(value)), u"3.1(5.0)");
    // The length counts the 8 characters of "3.1(5.0)" plus the terminator.
    EXPECT_EQ(length, 9u);
    // The key matches case-insensitively, and the narrow call returns narrow text.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\CompanyName", &value, &length));
    EXPECT_STREQ(static_cast<char*>(value), "Orvik test");

    // No string table has key 000004b0, so the query fails and clears the length.
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\000004b0\\ProductVersion", &value, &length));
    EXPECT_EQ(length, 0u);
}

// A module without a version resource and a file that is not a module both report
// ERROR_RESOURCE_TYPE_NOT_FOUND. Only an absent file gives ERROR_FILE_NOT_FOUND.
TEST(VersionInformation, FilesWithoutIt) {
    testsupport::ScopedMachineRoot root;
    fs::path text = root.path() / "plain.txt";
    std::ofstream(text) << "no resources here";
    struct Case {
        std::u16string file;
        DWORD error;
    } cases[] = {
        {windowsName(PLAIN_MODULE_PATH), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {windowsName(text), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {windowsName(root.path() / "missing.dll"), ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        // Preset to nonzero to show the handle is zeroed even on failure.
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(handle, 0u);
    }
}

}  // namespace
