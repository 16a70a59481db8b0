// The driver's install and uninstall scripts, run by sh in a machine root of their own: a folder that takes no
// log file, and an installed nbr.sys that a running process has mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageBytes = 8192;

std::string readText(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

// "8192 bytes of 'n'", enough to tell the images apart.
std::string Summary(std::string_view bytes) {
    if (bytes.empty()) return "no bytes";
    if (bytes.find_first_not_of(bytes[0]) != std::string_view::npos) return "mixed bytes";
    return std::to_string(bytes.size()) + " bytes of '" + bytes[0] + "'";
}

class InstallScriptsTest : public ::testing::Test {
protected:
    InstallScriptsTest() : kit_(root_.path() / "kit"), drivers_(root_.driveC() / "WINDOWS/system32/drivers") {
        fs::create_directories(kit_);
        for (const char* script : {"NBRInstall.bat", "NBRUninstall.bat"})
            fs::copy_file(fs::path(NBR_SCRIPTS) / script, kit_ / script);
        std::ofstream(kit_ / "nbr.sys", std::ios::binary) << std::string(kImageBytes, 'n');
    }

    // The script's exit code; its output goes to the root's script.out.
    int Run(const char* script) const {
        const std::string line = "sh '" + (kit_ / script).string() + "' '" + kit_.string() + "' >>'" +
                                 (root_.path() / "script.out").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool ServiceExists() const {
        const std::string line = "'" + (root_.driveC() / "WINDOWS/system32/sc.exe").string() + "' qc NBR >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }
    std::string Output() const { return readText(root_.path() / "script.out"); }

    testsupport::ScopedMachineRoot root_;
    fs::path kit_, drivers_;
};

TEST_F(InstallScriptsTest, AFolderThatTakesNoLogStopsNeitherScript) {
    // A folder in the log file's place: the log cannot be created, as on read-only media.
    fs::create_directory(kit_ / "NBRInstall.log");
    fs::create_directory(kit_ / "NBRUninstall.log");
    EXPECT_EQ(Run("NBRInstall.bat"), 0) << Output();
    EXPECT_TRUE(ServiceExists());
    EXPECT_EQ(Summary(readText(drivers_ / "nbr.sys")), "8192 bytes of 'n'");
    EXPECT_NE(Output().find("NBR driver installed."), std::string::npos) << Output();

    EXPECT_EQ(Run("NBRUninstall.bat"), 0) << Output();
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(fs::exists(drivers_ / "nbr.sys"));
}

TEST_F(InstallScriptsTest, ANewDriverReplacesTheMappedOneWithoutWritingIntoIt) {
    fs::create_directories(drivers_);
    std::ofstream(drivers_ / "nbr.sys", std::ios::binary) << std::string(kImageBytes, 'o');
    const int fd = ::open((drivers_ / "nbr.sys").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, kImageBytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);

    EXPECT_EQ(Run("NBRInstall.bat"), 0) << Output();
    EXPECT_EQ(Summary({static_cast<const char*>(mapped), kImageBytes}), "8192 bytes of 'o'")
        << "the running copy was written into";
    EXPECT_EQ(Summary(readText(drivers_ / "nbr.sys")), "8192 bytes of 'n'");
    ::munmap(mapped, kImageBytes);
    for (const auto& entry : fs::directory_iterator(drivers_))
        EXPECT_EQ(entry.path().filename(), "nbr.sys") << "a temporary copy is left";
}

}  // namespace
