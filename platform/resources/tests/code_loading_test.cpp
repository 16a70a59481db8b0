// Libraries loaded as code: dlopen by translated path, GetProcAddress, FreeLibrary, errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/resources.h"

namespace {

namespace fs = std::filesystem;

TEST(CodeLoading, LoadsRunsAndResolves) {
    testsupport::ScopedMachineRoot root;
    fs::path marker = root.path() / "constructor-ran";
    ::setenv("ORVIK_TEST_MODULE_MARKER", marker.c_str(), 1);
    std::u16string file = win::windowsPath(TEST_MODULE_PATH);
    HMODULE module = LoadLibraryW(file.c_str());
    ::unsetenv("ORVIK_TEST_MODULE_MARKER");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_TRUE(fs::exists(marker));
    // Code-module handles have the low bit clear; isDataModule treats a set bit as a file mapped
    // as data.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module) & 1, 0u);

    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "testModuleAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "noSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // A code module's own resources are read from its file.
    WCHAR buffer[32];
    // Returns the length, in UTF-16 units, of string 100 from the module's own file, 7 here.
    EXPECT_EQ(LoadStringW(module, 100, buffer, 32), 7);

    // Loaded twice, freed twice.
    HMODULE again = LoadLibraryExW(file.c_str(), nullptr, 0);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(CodeLoading, TheProgramReadsItsOwnResources) {
    // Both a null handle and GetModuleHandleW(nullptr) must reach the program's own file.
    for (HMODULE program : {static_cast<HMODULE>(nullptr), GetModuleHandleW(nullptr)}) {
        WCHAR buffer[64];
        EXPECT_EQ(std::u16string(buffer, LoadStringW(program, 1, buffer, 64)), u"In the program's own file");
    }
}

TEST(CodeLoading, BareNamesAreFoundInSystem32) {
    testsupport::ScopedMachineRoot root;
    fs::path system32 = root.driveC() / "WINDOWS" / "system32";
    fs::create_directories(system32);
    fs::copy_file(TEST_MODULE_PATH, system32 / "KdTest.dll");
    HMODULE module = LoadLibraryA("kdtest");  // ".dll" added, found without regard to case
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "testModuleAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(CodeLoading, Errors) {
    testsupport::ScopedMachineRoot root;
    // A missing full path and a bare name that cannot be found both report ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW(u"C:\\no\\such.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    fs::path text = root.driveC() / "notcode.dll";
    { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("text", f); std::fclose(f); }
    EXPECT_EQ(LoadLibraryW(u"C:\\notcode.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(LoadLibraryExW(u"C:\\notcode.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

    // A handle that no load returned; it is odd, the form isDataModule treats as a data handle.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1235)));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
