#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"

namespace {

std::string Read(const std::filesystem::path& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

TEST(WritePrivateProfileString, CreatesReplacesAndRemovesKeysAndSections) {
    testsupport::ScopedMachineRoot root;
    const char* file = "C:\\diag.txt";
    std::filesystem::path host = root.driveC() / "diag.txt";
    ASSERT_TRUE(WritePrivateProfileStringA("JavaSubsystemInfo", "Exception", "", file));
    EXPECT_EQ(Read(host), "[JavaSubsystemInfo]\r\nException=\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "A", "1", file));
    ASSERT_TRUE(WritePrivateProfileStringA("javasubsysteminfo", "exception", "keys failed. Error 80004005", file));
    EXPECT_EQ(Read(host), "[JavaSubsystemInfo]\r\nexception=keys failed. Error 80004005\r\n[Other]\r\nA=1\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("JavaSubsystemInfo", "Exception", nullptr, file));
    ASSERT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, file));
    EXPECT_EQ(Read(host), "[JavaSubsystemInfo]\r\n");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "A", "1", file));
}

}  // namespace
