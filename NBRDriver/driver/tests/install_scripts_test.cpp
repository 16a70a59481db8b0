// The driver's install and uninstall scripts, run by sh in a machine root of their own: a folder that takes no
// log file, an installed nbr.sys that a running process has mapped, and the driver's defaults in the registry.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageBytes = 8192;
constexpr char16_t kService[] = u"SYSTEM\\CurrentControlSet\\Services\\NBR";
constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters";
constexpr char kImage[] = "System32\\drivers\\nbr.sys";
constexpr DWORD kKernelDriver = 1;  // a service's Type

// A DWORD under the driver's Parameters key; nullopt when missing or of another type.
std::optional<DWORD> ReadParameter(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParameters, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

void WriteValue(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}

void WriteParameter(const char16_t* name, DWORD value) { WriteValue(kParameters, name, REG_DWORD, &value, sizeof value); }

// The driver's service key as an earlier installation or a hand may leave it: a kernel driver with this image path.
void WriteServiceKey(const std::u16string& imagePath) {
    const DWORD demand = 3;
    WriteValue(kService, u"Type", REG_DWORD, &kKernelDriver, sizeof kKernelDriver);
    WriteValue(kService, u"Start", REG_DWORD, &demand, sizeof demand);
    WriteValue(kService, u"ImagePath", REG_EXPAND_SZ, imagePath.c_str(),
               static_cast<DWORD>((imagePath.size() + 1) * sizeof(char16_t)));
}

// The service's image path and type as the registry holds them ("" and 0 when missing).
std::pair<std::string, DWORD> ServiceImage() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kService, 0, KEY_READ, &key) != ERROR_SUCCESS) return {"", 0};
    char path[512] = {};
    DWORD type = 0, bytes = sizeof path - 1, valueType = 0;
    RegQueryValueExA(key, "ImagePath", nullptr, &valueType, reinterpret_cast<BYTE*>(path), &bytes);
    bytes = sizeof type;
    RegQueryValueExA(key, "Type", nullptr, &valueType, reinterpret_cast<BYTE*>(&type), &bytes);
    RegCloseKey(key);
    return {path, type};
}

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

// A machine root of its own with the scripts and a new nbr.sys in a kit folder.
class ScriptMachine {
public:
    ScriptMachine() : kit_(root_.path() / "kit"), drivers_(root_.driveC() / "WINDOWS/system32/drivers") {
        fs::create_directories(kit_);
        for (const char* script : {"NBRInstall.bat", "NBRUninstall.bat"})
            fs::copy_file(fs::path(NBR_SCRIPTS) / script, kit_ / script);
        std::ofstream(kit_ / "nbr.sys", std::ios::binary) << std::string(kImageBytes, 'n');
    }

    // The script's exit code; its standard output goes to the root's script.out, its standard error to script.err.
    int Run(const char* script) const {
        const std::string line = "sh '" + (kit_ / script).string() + "' '" + kit_.string() + "' >>'" +
                                 (root_.path() / "script.out").string() + "' 2>>'" +
                                 (root_.path() / "script.err").string() + "'";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool ServiceExists() const {
        const std::string line = "'" + (root_.driveC() / "WINDOWS/system32/sc.exe").string() + "' qc NBR >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }
    std::string Output() const { return readText(root_.path() / "script.out"); }
    std::string Errors() const { return readText(root_.path() / "script.err"); }

    // Makes the machine's tool (reg.exe, sc.exe) run one operation ("query", "add", "create", "config") as a user
    // that may not read the machine's registry, so that the real tool refuses it with access denied.
    void Refuse(const char* tool, const std::string& operation) const {
        const fs::path program = root_.driveC() / "WINDOWS/system32" / tool;
        const std::string real = fs::read_symlink(program).string();
        fs::remove(program);
        std::ofstream(program) << "#!/bin/sh\n"
                               << "[ \"$1\" = " << operation << " ] &&\n"
                               << "    exec setpriv --reuid=65534 --regid=65534 --clear-groups '" << real << "' \"$@\"\n"
                               << "exec '" << real << "' \"$@\"\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    testsupport::ScopedMachineRoot root_;
    fs::path kit_, drivers_;
};

class InstallScriptsTest : public ::testing::Test, public ScriptMachine {
protected:
    using ScriptMachine::Run;  // not the test's own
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

TEST_F(InstallScriptsTest, TheInstallationWritesTheDriversDefaultsWhereMissing) {
    ASSERT_EQ(Run("NBRInstall.bat"), 0) << Output();
    EXPECT_EQ(ReadParameter(u"TransmitFrequency"), 60u) << Output();
    EXPECT_EQ(ReadParameter(u"HoldTime"), 60u) << Output();

    // A send interval changed since (as a SET writes it) outlives a second installation.
    WriteParameter(u"TransmitFrequency", 30);
    ASSERT_EQ(Run("NBRInstall.bat"), 0) << Output();
    EXPECT_EQ(ReadParameter(u"TransmitFrequency"), 30u);
    EXPECT_EQ(ReadParameter(u"HoldTime"), 60u);
}

// A service left with another image (a file that is not there, or none) is set to the driver, its parameters kept.
TEST_F(InstallScriptsTest, AServiceWithAnotherImageIsSetToTheDriver) {
    for (const char16_t* image : {u"System32\\drivers\\missing.sys", u""}) {
        SCOPED_TRACE(win::toUtf8(image));
        WriteServiceKey(image);
        WriteParameter(u"TransmitFrequency", 30);
        EXPECT_EQ(Run("NBRInstall.bat"), 0) << Output() << Errors();
        EXPECT_EQ(ServiceImage(), std::make_pair(std::string(kImage), kKernelDriver));
        EXPECT_EQ(ReadParameter(u"TransmitFrequency"), 30u);
    }
}

TEST_F(InstallScriptsTest, AValueWrittenBeforeTheInstallationIsKept) {
    WriteParameter(u"TransmitFrequency", 30);
    ASSERT_EQ(Run("NBRInstall.bat"), 0) << Output();
    EXPECT_EQ(ReadParameter(u"TransmitFrequency"), 30u) << Output();
    EXPECT_EQ(ReadParameter(u"HoldTime"), 60u) << Output();
}

// A step that fails ends the installation with a message on standard error and exit code 1, before anything
// after it: a value that reg cannot read (other than a missing one) is not taken for missing and overwritten.
TEST(InstallScriptFailureTest, AFailedStepEndsTheInstallation) {
    if (::geteuid() != 0) GTEST_SKIP() << "refusing the registry takes another user";
    struct Case {
        const char* what;
        std::function<void(const ScriptMachine&)> breakStep;
        std::string message;
        bool serviceAfter;
    };
    const Case cases[] = {
        {"a value's query refused", [](const ScriptMachine& m) { m.Refuse("reg.exe", "query"); },
         "The value TransmitFrequency under HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters could not be "
         "read: ERROR: Access is denied.",
         true},
        {"the registry's writes refused", [](const ScriptMachine& m) { m.Refuse("reg.exe", "add"); },
         "The key HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters could not be written.", true},
        {"a file in the drivers folder's place",
         [](const ScriptMachine& m) {
             fs::remove_all(m.drivers_);
             std::ofstream(m.drivers_) << "not a folder";
         },
         "nbr.sys could not be copied to ", false},
        {"no nbr.sys in the folder", [](const ScriptMachine& m) { fs::remove(m.kit_ / "nbr.sys"); },
         "nbr.sys could not be copied to ", false},
        {"the service's creation refused", [](const ScriptMachine& m) { m.Refuse("sc.exe", "create"); },
         "The service NBR could not be created.", false},
        // A service that is there already is no reason to pass over a refusal of another kind.
        {"the creation refused beside a service with another image",
         [](const ScriptMachine& m) {
             WriteServiceKey(u"System32\\drivers\\missing.sys");
             m.Refuse("sc.exe", "create");
         },
         "The service NBR could not be created.", true},
        {"the setting of a service with another image refused",
         [](const ScriptMachine& m) {
             WriteServiceKey(u"System32\\drivers\\missing.sys");
             m.Refuse("sc.exe", "config");
         },
         "The service NBR could not be set to System32\\drivers\\nbr.sys.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptMachine machine;
        WriteParameter(u"TransmitFrequency", 30);
        c.breakStep(machine);
        EXPECT_EQ(machine.Run("NBRInstall.bat"), 1) << machine.Output() << machine.Errors();
        EXPECT_NE(machine.Errors().find(c.message), std::string::npos) << machine.Errors();
        EXPECT_EQ(machine.Output().find("NBR driver installed."), std::string::npos) << machine.Output();
        EXPECT_EQ(ReadParameter(u"TransmitFrequency"), 30u) << machine.Output();
        EXPECT_EQ(machine.ServiceExists(), c.serviceAfter);
    }
}

}  // namespace
