// The installed-applications tree from "SysApplData.dat": sections, damaged files, the placeholders'
// folders and the element search.
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "FileSystemObject.h"
#include "SysApplDataFile.h"
#include "installer_fixture.h"
#include "mdlSysApplData.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesOf(const SysApplDataResult& result) {
    std::vector<std::string> names;
    if (!result.section) return names;
    for (const SysApplRecord& record : result.section->records) {
        if (auto* application = std::get_if<SysApplApplication>(&record))
            names.push_back("appl " + application->name);
        else
            names.push_back("elem " + std::get<SysApplElement>(record).name);
    }
    return names;
}

SysApplDataResult parse(const std::string& text, const std::string& server = "004.000.002.000") {
    return parseSysApplData(text, server, [](const std::string&) {});
}

TEST(SysApplDataFileTest, TheFirstSectionNotAboveTheServerApplies) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> published;
    };
    const std::string elem = "\tx\tsystem32\tapplication\t1\t0\t1\t1\t0\t0\n";
    const Case cases[] = {
        {"newer section passed over", "version\t5.0(1)\nappl\tNew\tsystem32\t\t\nversion\t4.0(2)\nappl\tOld\tsystem32\t\t\n",
         {"appl Old"}},
        {"two matching sections: the first", "version\t4.0\nappl\tA\tsystem32\t\t\nversion\t3.1(5)\nappl\tB\tsystem32\t\t\n",
         {"appl A"}},
        {"records before any version", "appl\tEarly\tsystem32\t\t\nversion\t4.0\nappl\tA\tsystem32\t\t\n", {"appl A"}},
        {"comments, blanks, labels, CR LF, BOM",
         "\xEF\xBB\xBF' note\r\n  \r\n  ' indented note\r\nLaBeL\tanything\r\nversion\t4.0\r\nappl\tA\tsystem32\t\t\r\n"
         "elem\tA" + elem,
         {"appl A", "elem x"}},
        {"fields trimmed of blanks", "version\t 4.0 \nappl\t  A  \t system32 \t\t\n", {"appl A"}},
        {"types trimmed of blanks", "version \t4.0\nLabel \tx\n appl \tA\tsystem32\t\t\nELEM  \tA" + elem, {"appl A", "elem x"}},
        {"lines of tabs and blanks", "version\t4.0\n\t\t\n \t  \t \nappl\tA\tsystem32\t\t\n", {"appl A"}},
        {"no section for this server", "version\t9.0\nappl\tA\tsystem32\t\t\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SysApplDataResult result = parse(c.text);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_EQ(namesOf(result), c.published);
    }
    EXPECT_FALSE(parse("version\t9.0\nappl\tA\tsystem32\t\t\n").section);
}

TEST(SysApplDataFileTest, DamagedLinesAreFoundAnywhereInTheFile) {
    struct Case {
        const char* what;
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"short element", "elem\tA\tx.exe\tsystem32\tapplication\t1\t0", "line 3: an \"elem\" record needs 10 fields after its type"},
        {"cut off", "elem\tA\tx.exe\tsys", "line 3: an \"elem\" record needs 10 fields after its type"},
        {"role not a number", "elem\tA\tx.exe\tsystem32\tapplication\t1\t0\tyes\t1\t0\t0",
         "line 3: role field 7 is not a whole number: \"yes\""},
        {"unknown type", "elme\tA\tx.exe", "line 3: unknown record type \"elme\""},
        {"no type", "\tA\tx.exe", "line 3: unknown record type \"\""},
        {"version unreadable", "version\t70000", "line 3: the version \"70000\" cannot be read"},
        {"short application", "appl\tB", "line 3: an \"appl\" record needs 4 fields after its type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the applying section and in a section that does not apply alike.
        for (const char* version : {"4.0", "9.0"}) {
            SysApplDataResult result = parse(std::string("version\t") + version + "\nappl\tA\tsystem32\t\t\n" + c.line + "\n");
            ASSERT_EQ(result.errors.size(), 1u);
            EXPECT_EQ(result.errors[0], c.error);
        }
    }
}

class SysApplTreeTest : public InstallerTest {
protected:
    SysApplTreeTest() {
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin\\Ferrolith Setup\\1.0\\Private");
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin\\Ferrolith Setup\\1.0\\Private", "Install Path",
                                 RegistryAPI::kText, "C:\\Program Files\\Quenta");
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin", "TempFolderName", RegistryAPI::kText,
                                 "C:\\Program Files\\Quenta");
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin", "Version Number", RegistryAPI::kLong, 0x00030001);
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin", "Build Number", RegistryAPI::kLong, 0x00050000);
        server_ = host("C:\\Program Files\\Quenta");
        fs::create_directories(server_ / "Bin" / "Deep");
        std::ofstream(server_ / "KdFlMgr.exe") << "1234567";
        std::ofstream(server_ / "Bin" / "Deep" / "Engine.DLL") << "12";
        std::ofstream(root_.driveC() / "WINDOWS" / "system32" / "probe.exe");
    }
    void writeDataFile(const std::string& text) { std::ofstream(programFolder() / "SysApplData.dat", std::ios::binary) << text; }

    fs::path server_;
};

constexpr const char* kTree = "SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent\\Installed Apps";

TEST_F(SysApplTreeTest, PublishesTheApplyingSection) {
    writeDataFile(
        "' the kit's applications\n"
        "version\t9.0\nappl\tFuture\tferrolith\t\tNobody\n"
        "version\t3.1(5)\n"
        "appl\tQuenta Server\tFERROLITH\thttp://admin\tKeldrin\n"
        "elem\tQuenta Server\tkdflmgr.exe\tferrolith\tapplication\t1\t0\t1\t1\t0\t0\n"
        "elem\tQuenta Server\tengine.dll\tFerrolith\tnonexecutable\t0\t0\t0\t1\t1\t0\n"
        "elem\tQuenta Server\tKDFLMGR.EXE\tferrolith\tapplication\t1\t1\t1\t1\t0\t0\n"
        "appl\tProbe Service\tsystem32\t\t\n"
        "elem\tProbe Service\tprobe.exe\tsystem32\tapplication\t1\t0\t1\t1\t0\t0\n"
        "version\t3.0\nappl\tPast\tferrolith\t\tNobody\n");
    // An old tree goes first.
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, std::string(kTree) + "\\Retired");
    ASSERT_TRUE(mdlSysApplData::processSysAppl()) << logText();
    const std::string date = mdlSysApplData::installDateText(*fso::folderCreationTime("C:\\Program Files\\Quenta"));
    EXPECT_EQ(registryListing(kTree),
              "\\Probe Service Name=Probe Service\n"
              "\\Probe Service AdminPage=\n"
              "\\Probe Service InstallPath=C:\\WINDOWS\\system32\n"
              "\\Probe Service InstallDate=\n"
              "\\Probe Service Version=\n"
              "\\Probe Service Serial=N/A\n"
              "\\Probe Service Manufacturer=\n"
              "\\Probe Service\\Installed Elements\\ 1 Name=probe.exe\n"
              "\\Probe Service\\Installed Elements\\ 1 Type=application\n"
              "\\Probe Service\\Installed Elements\\ 1 InstallDate=\n"
              "\\Probe Service\\Installed Elements\\ 1 InstallPath=C:\\WINDOWS\\system32\n"
              "\\Probe Service\\Installed Elements\\ 1 InstallSize=0\n"
              "\\Probe Service\\Installed Elements\\ 1 RoleExec=1\n"
              "\\Probe Service\\Installed Elements\\ 1 RoleExclusive=0\n"
              "\\Probe Service\\Installed Elements\\ 1 RolePrimary=1\n"
              "\\Probe Service\\Installed Elements\\ 1 RoleRequired=1\n"
              "\\Probe Service\\Installed Elements\\ 1 RoleDepen=0\n"
              "\\Probe Service\\Installed Elements\\ 1 RoleUnknown=0\n"
              "\\Quenta Server Name=Quenta Server\n"
              "\\Quenta Server AdminPage=http://admin\n"
              "\\Quenta Server InstallPath=C:\\Program Files\\Quenta\n"
              "\\Quenta Server InstallDate=" + date + "\n"
              "\\Quenta Server Version=3.1(5.0)\n"
              "\\Quenta Server Serial=N/A\n"
              "\\Quenta Server Manufacturer=Keldrin\n"
              "\\Quenta Server\\Installed Elements\\ 1 Name=KDFLMGR.EXE\n"
              "\\Quenta Server\\Installed Elements\\ 1 Type=application\n"
              "\\Quenta Server\\Installed Elements\\ 1 InstallDate=" + date + "\n"
              "\\Quenta Server\\Installed Elements\\ 1 InstallPath=C:\\Program Files\\Quenta\n"
              "\\Quenta Server\\Installed Elements\\ 1 InstallSize=7\n"
              "\\Quenta Server\\Installed Elements\\ 1 RoleExec=1\n"
              "\\Quenta Server\\Installed Elements\\ 1 RoleExclusive=1\n"
              "\\Quenta Server\\Installed Elements\\ 1 RolePrimary=1\n"
              "\\Quenta Server\\Installed Elements\\ 1 RoleRequired=1\n"
              "\\Quenta Server\\Installed Elements\\ 1 RoleDepen=0\n"
              "\\Quenta Server\\Installed Elements\\ 1 RoleUnknown=0\n"
              "\\Quenta Server\\Installed Elements\\ 2 Name=engine.dll\n"
              "\\Quenta Server\\Installed Elements\\ 2 Type=nonexecutable\n"
              "\\Quenta Server\\Installed Elements\\ 2 InstallDate=" + date + "\n"
              "\\Quenta Server\\Installed Elements\\ 2 InstallPath=C:\\Program Files\\Quenta\\Bin\\Deep\n"
              "\\Quenta Server\\Installed Elements\\ 2 InstallSize=2\n"
              "\\Quenta Server\\Installed Elements\\ 2 RoleExec=0\n"
              "\\Quenta Server\\Installed Elements\\ 2 RoleExclusive=0\n"
              "\\Quenta Server\\Installed Elements\\ 2 RolePrimary=0\n"
              "\\Quenta Server\\Installed Elements\\ 2 RoleRequired=1\n"
              "\\Quenta Server\\Installed Elements\\ 2 RoleDepen=1\n"
              "\\Quenta Server\\Installed Elements\\ 2 RoleUnknown=0\n");
    EXPECT_EQ(mdlSysApplData::g_strQuentaVersion, "3.1(5.0)");
    // The run log follows the file: each version compared, the procedures' entries and exits, and each
    // element's missing version.
    const std::string log = logText();
    for (const char* text : {"  Processing: g_strFormattedQuentaVersion=004.000.002.000 strVersion=009.000.000.000\n",
                             "  Processing: g_strFormattedQuentaVersion=004.000.002.000 strVersion=003.001.005.000\n",
                             "  Processing: Matching version found. Installing SysApplData to Registry\n",
                             "Entering [mdlSysApplData]readDataFile_0", "Exiting  [mdlSysApplData]readDataFile_0",
                             "Entering [mdlSysApplData]getInstallSize_0", "Exiting  [mdlSysApplData]getInstallSize_0",
                             "Entering [mdlSysApplData]getVersion_0", "Exiting  [mdlSysApplData]getVersion_0",
                             "Entering [mdlSysApplData]FindFile_0", "Exiting  [mdlSysApplData]FindFile_0"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(log.find("strVersion=003.000.000.000"), std::string::npos) << "reading stops after the section";
    size_t warnings = 0;
    for (const std::string& line : logLines())
        if (line.find("Version not found.") != std::string::npos) {
            EXPECT_NE(line.find(" Warning:("), std::string::npos) << line;
            ++warnings;
        }
    EXPECT_EQ(warnings, 4u) << "one per element";
    // Configuring again gives the same tree.
    const std::string first = registryListing(kTree);
    ASSERT_TRUE(mdlSysApplData::processSysAppl());
    EXPECT_EQ(registryListing(kTree), first);
}

TEST_F(SysApplTreeTest, ADamagedOrMissingFilePublishesNothing) {
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, std::string(kTree) + "\\Earlier");
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, std::string(kTree) + "\\Earlier", "Name", RegistryAPI::kText, "Earlier");
    const std::string earlier = registryListing(kTree);
    struct Case {
        const char* what;
        std::optional<std::string> file;
        const char* logged;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "SysApplData.dat is missing or empty"},
        {"empty", "", "SysApplData.dat is missing or empty"},
        {"truncated", "version\t3.1(5)\nappl\tQuenta Server\tferrolith\t\tKeldrin\nelem\tQuenta Server\tKdFl",
         "SysApplData.dat is damaged, line 3: an \"elem\" record needs 10 fields after its type"},
        {"no section for the server", "version\t9.0\nappl\tFuture\tferrolith\t\tNobody\n",
         "SysApplData.dat has no section for Quenta version 004.000.002.000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newRun();
        fs::remove(programFolder() / "SysApplData.dat");
        if (c.file) writeDataFile(*c.file);
        EXPECT_FALSE(mdlSysApplData::processSysAppl());
        EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
        EXPECT_EQ(registryListing(kTree), earlier);
    }
}

TEST_F(SysApplTreeTest, FindFileTakesTheFirstHolderDepthFirst) {
    const fs::path top = root_.driveC() / "Search";
    fs::create_directories(top / "a" / "b");
    fs::create_directories(top / "c");
    fs::create_directories(top / "loop");
    fs::create_directory_symlink(top, top / "loop" / "back");
    std::ofstream(top / "a" / "b" / "Target.EXE");
    std::ofstream(top / "c" / "target.exe");
    std::ofstream(top / "Direct.txt");
    // Links to files count as the files; a linked folder is not entered, a link to nothing is no file.
    fs::create_directories(root_.driveC() / "Outside");
    std::ofstream(root_.driveC() / "Outside" / "real.bin");
    std::ofstream(root_.driveC() / "Outside" / "outside.txt");
    fs::create_symlink(root_.driveC() / "Outside" / "real.bin", top / "c" / "Linked.exe");
    fs::create_symlink(root_.driveC() / "Outside" / "gone.bin", top / "c" / "dangling.exe");
    fs::create_directory_symlink(root_.driveC() / "Outside", top / "c" / "outside");
    struct Case {
        const char* name;
        const char* folder;
    };
    const Case cases[] = {
        {"direct.TXT", "C:\\Search"},
        {"target.exe", "C:\\Search\\a\\b"},
        {"t*.e?e", "C:\\Search\\a\\b"},
        {"absent.dll", ""},
        {"linked.exe", "C:\\Search\\c"},
        {"dangling.exe", ""},
        {"outside.txt", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mdlSysApplData::FindFile("C:\\Search", c.name), c.folder) << c.name;
}

TEST(InstallDateTest, MonthFirstWithTwentyFourHours) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 7;
    time.tm_mday = 12;
    time.tm_hour = 19;
    time.tm_min = 4;
    EXPECT_EQ(mdlSysApplData::installDateText(timegm(&time)), "08-12-2026 19:04:00");
}

}  // namespace
