#include <fstream>
#include <sstream>

#include "child_process.h"
#include "registry_test_support.h"

using namespace registry_test;
using namespace std::chrono_literals;

namespace {

const std::string success = "The operation completed successfully.\n";
const std::string notFound = "ERROR: The system was unable to find the specified registry key or value.\n";

class RegToolTest : public RegistryTest {
protected:
    Finished reg(std::vector<std::string> args) {
        args.insert(args.begin(), REG_TOOL);
        return runProcess(args, 60s);
    }
    void expectSuccess(std::vector<std::string> args) {
        Finished result = reg(args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, success);
    }
    std::string readHostFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

const std::string kitKey = "HKLM\\SOFTWARE\\Tolvex Systems, Inc.\\KitSettings";

TEST_F(RegToolTest, AddQueryExportDeleteImportRoundTrip) {
    expectSuccess({"add", kitKey, "/v", "PdhWaitTime", "/t", "REG_DWORD", "/d", "1000", "/f"});
    expectSuccess({"add", kitKey, "/v", "Path", "/d", "C:\\Program Files\\Kit \"x\"", "/f"});
    expectSuccess({"add", kitKey, "/v", "Platform", "/t", "REG_MULTI_SZ", "/d", "Linux\\0x86", "/f"});
    expectSuccess({"add", kitKey, "/ve", "/d", "Settings", "/f"});
    expectSuccess({"add", kitKey + "\\Sub", "/v", "Bin", "/t", "REG_BINARY", "/d", std::string(100, 'a'), "/f"});
    expectSuccess({"add", kitKey + "\\Sub", "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\x", "/f"});
    expectSuccess({"add", "HKLM\\SOFTWARE\\Tolvex Systems, Inc.\\Empty"});

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(bytesAsText(queryBytes(key, u"Platform", &type)), std::u16string(u"Linux\0x86\0\0", 11));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(queryBytes(key, u"PdhWaitTime", &type), (std::vector<BYTE>{0xE8, 0x03, 0, 0}));
    RegCloseKey(key);

    const std::string tree = "\n"
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.\n"
                             "\n"
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.\\Empty\n"
                             "\n"
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.\\KitSettings\n"
                             "    PdhWaitTime    REG_DWORD    0x3e8\n"
                             "    Path    REG_SZ    C:\\Program Files\\Kit \"x\"\n"
                             "    Platform    REG_MULTI_SZ    Linux\\0x86\n"
                             "    (Default)    REG_SZ    Settings\n"
                             "\n"
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.\\KitSettings\\Sub\n"
                             "    Bin    REG_BINARY    " + std::string(100, 'A') + "\n"
                             "    Exp    REG_EXPAND_SZ    %SystemRoot%\\x\n"
                             "\n";
    Finished query = reg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.", "/s"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_EQ(query.output, tree);
    Finished one = reg({"query", kitKey, "/v", "pdhwaittime"});
    EXPECT_EQ(one.output, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.\\KitSettings\n"
                          "    pdhwaittime    REG_DWORD    0x3e8\n\n");

    expectSuccess({"export", "HKLM\\SOFTWARE\\Tolvex Systems, Inc.", "C:\\TEMP\\kit.reg", "/y"});
    std::string file = readHostFile(root.driveC() / "TEMP" / "kit.reg");
    EXPECT_EQ(file.substr(0, 10), std::string("\xFF\xFEW\0i\0n\0d\0", 10));

    expectSuccess({"delete", "HKLM\\SOFTWARE\\Tolvex Systems, Inc.", "/f"});
    Finished gone = reg({"query", "HKLM\\SOFTWARE\\Tolvex Systems, Inc.", "/s"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.output, notFound);

    expectSuccess({"import", "C:\\TEMP\\kit.reg"});
    EXPECT_EQ(reg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvex Systems, Inc.", "/s"}).output, tree);
}

TEST_F(RegToolTest, ImportAppliesDeletionsAndContinuedLines) {
    expectSuccess({"add", "HKLM\\SOFTWARE\\Old\\Child", "/f"});
    expectSuccess({"add", "HKLM\\SOFTWARE\\Keep", "/v", "Drop", "/d", "x", "/f"});
    std::ofstream(root.driveC() / "TEMP" / "change.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "; a comment\r\n"
           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n"
           "\"Drop\"=-\r\n"
           "\"Count\"=dword:0000002a\r\n"
           "\"Data\"=hex:01,02,\\\r\n"
           "  03\r\n"
           "\"Quoted \\\"name\\\"\"=\"a\\\\b\"\r\n";
    expectSuccess({"import", "C:\\TEMP\\change.reg"});
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Old"}).output, notFound);
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Keep"}).output, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n"
                                                             "    Count    REG_DWORD    0x2a\n"
                                                             "    Data    REG_BINARY    010203\n"
                                                             "    Quoted \"name\"    REG_SZ    a\\b\n\n");

    // Older scripts carry hex string data in the ANSI code page.
    std::ofstream(root.driveC() / "TEMP" / "old.reg") << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
                                                         "\"Path\"=hex(2):25,54,45,4d,50,25,00\r\n";
    expectSuccess({"import", "C:\\TEMP\\old.reg"});
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\Old"}).output,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Old\n    Path    REG_EXPAND_SZ    %TEMP%\n\n");

    std::ofstream(root.driveC() / "TEMP" / "not.reg") << "hello\r\n";
    Finished refused = reg({"import", "C:\\TEMP\\not.reg"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output.substr(0, 52), "ERROR: The specified file is not a registry script.\n");
}

TEST_F(RegToolTest, DeletesValuesAndRejectsBadCommandLines) {
    expectSuccess({"add", "HKLM\\SOFTWARE\\V", "/v", "a", "/d", "1", "/f"});
    expectSuccess({"add", "HKLM\\SOFTWARE\\V", "/v", "b", "/d", "2", "/f"});
    expectSuccess({"add", "HKLM\\SOFTWARE\\V", "/v", "c", "/d", "3", "/f"});
    expectSuccess({"delete", "HKLM\\SOFTWARE\\V", "/v", "A", "/f"});
    EXPECT_EQ(reg({"delete", "HKLM\\SOFTWARE\\V", "/v", "a", "/f"}).output, notFound);
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\V", "/v", "a"}).exitCode, 1);
    expectSuccess({"delete", "HKLM\\SOFTWARE\\V", "/va", "/f"});
    EXPECT_EQ(reg({"query", "HKLM\\SOFTWARE\\V"}).output, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\V\n");
    // Without /f the tool asks, and an unanswered question cancels.
    EXPECT_EQ(reg({"delete", "HKLM\\SOFTWARE\\V"}).output,
              "Permanently delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\V (Yes/No)? "
              "The operation was cancelled by the user.\n");

    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case bad[] = {
        {{"add", "HKLM\\SOFTWARE\\V", "/v", "n", "/t", "REG_DWORD", "/d", "12x", "/f"},
         "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n"},
        {{"add", "HKLM\\SOFTWARE\\V", "/v", "n", "/t", "REG_WHATEVER", "/f"},
         "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n"},
        {{"query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
        {{"query", "HKLM\\SOFTWARE", "/bogus"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
        {{"frobnicate"}, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
    };
    for (const Case& c : bad) {
        Finished result = reg(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args[0];
        EXPECT_EQ(result.output, c.output);
    }
}

}  // namespace
