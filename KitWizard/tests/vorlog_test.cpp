// Vorlog.exe, the kit's diagnostic snapshot, run in the kit's folder with a list of its own.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"

namespace {

namespace fs = std::filesystem;

class VorlogTest : public InstallerTest {};

TEST_F(VorlogTest, WritesTheListedServicesVersionsAndSettingsIntoTheLogsFolder) {
    const fs::path kit = host(kBin);
    fs::copy_file(VORLOG_EXE, kit / "Vorlog.exe");
    std::ofstream(kit / "vorlog.ini") << "; a comment\n[Services]\nSNMP\nAbsent\n[Versions]\nVorlog.exe\nmissing.dll\n"
                                         "[Other]\nignored\n[Registry]\nSOFTWARE\\Tolvex Systems, Inc.\\Kit\nSOFTWARE\\Nowhere\n";
    ASSERT_TRUE(createService("SNMP"));
    const std::string key = "SOFTWARE\\Tolvex Systems, Inc.\\Kit";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key + "\\Sub");
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "Level", RegistryAPI::kLong, 3);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key + "\\Sub", "Path", RegistryAPI::kText, std::string("C:\\Kit"));

    ASSERT_EQ(std::system(("'" + (kit / "Vorlog.exe").string() + "'").c_str()), 0);
    std::ifstream log(kit / "Logs" / "Vorlog.log");
    std::string header, text;
    std::getline(log, header);
    EXPECT_TRUE(header.starts_with("Vorlog snapshot of " + kit.string() + " at ")) << header;
    for (std::string line; std::getline(log, line);) text += line + "\n";
    EXPECT_EQ(text, "Services\n"
                    "  SNMP: stopped\n"
                    "  Absent: not installed (error 1060)\n"
                    "Versions\n"
                    "  Vorlog.exe: " + std::to_string(fs::file_size(kit / "Vorlog.exe")) + " bytes, version unknown\n"
                    "  missing.dll: missing\n"
                    "Registry\n"
                    "[SOFTWARE\\Tolvex Systems, Inc.\\Kit]\n"
                    "  Level = 3\n"
                    "[SOFTWARE\\Tolvex Systems, Inc.\\Kit\\Sub]\n"
                    "  Path = \"C:\\Kit\"\n"
                    "[SOFTWARE\\Nowhere] missing\n");
}

}  // namespace
