// The on-box cookie section: its name, the cookie compared in this and another process, its owner-only
// access, and its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>

#include "KdObcj.h"
#include "KdOnBoxCookie.h"
#include "KdTestMachine.h"

// Passed to posix_spawn so the reader runs with this process's environment.
extern char** environ;

namespace {

const BYTE kCookie[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
// The same 16 bytes as kCookie, written as the 32 hex digits the reader program parses.
const char kCookieHex[] = "1021324354657687" "98a9bacbdcedfe0f";

// Returns "<null>" for a null BSTR, so a missing name is told apart from an empty one.
std::string nameOf(CKdOnBoxCookieJar& jar) {
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(jar.GetName(&name), S_OK);
    EXPECT_EQ(name.vt, VT_BSTR);
    std::string text = name.bstrVal ? narrow(CKdString(name.bstrVal)) : "<null>";
    VariantClear(&name);
    return text;
}

// Runs the reader program; its exit code.
int runReader(const std::string& section, const char* cookieHex, const char* uid = nullptr) {
    std::string program = KDCOMMON_COOKIE_READER;
    // The argv array of posix_spawn is not const, so the strings are cast. They are not changed.
    std::vector<char*> argv = {program.data(), const_cast<char*>(section.c_str()), const_cast<char*>(cookieHex)};
    if (uid) argv.push_back(const_cast<char*>(uid));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns -1 when the spawn fails or the child did not exit normally. Otherwise it returns the
    // reader's exit code: 0 for a match, 1 for another cookie, 2 when the section cannot be
    // opened, 3 for bad arguments.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KdOnBoxCookieJar, NamesAreNewGuidsAndEmptyBeforeCreate) {
    KdTestMachine machine(false);
    CKdOnBoxCookieJar first, second;
    EXPECT_EQ(nameOf(first), "") << "an empty, non-null name before Create";
    ASSERT_EQ(first.Create(), S_OK);
    ASSERT_EQ(second.Create(), S_OK);
    std::string name = nameOf(first);
    // "Global\\" is 7 characters and a braced GUID is 38.
    ASSERT_EQ(name.size(), 7u + 38u);
    EXPECT_EQ(name.rfind("Global\\{", 0), 0u);
    // The 36 characters inside the braces are hyphens, digits and uppercase letters only.
    for (char c : name.substr(8, 36)) EXPECT_TRUE(c == '-' || std::isdigit(c) || std::isupper(c)) << name;
    EXPECT_NE(name, nameOf(second));
}

TEST(KdOnBoxCookieJar, CookieComparedInThisAndAnotherProcess) {
    KdTestMachine machine(false);
    CKdOnBoxCookieJar creator;
    EXPECT_EQ(creator.SetCookie(kCookie, 16), E_UNEXPECTED) << "no section yet";
    ASSERT_EQ(creator.Create(), S_OK);
    EXPECT_EQ(creator.SetCookie(nullptr, 16), E_INVALIDARG);
    EXPECT_EQ(creator.SetCookie(kCookie, 0), E_INVALIDARG);
    // Only a 16-byte cookie is accepted. Both 0 and 17 are refused.
    EXPECT_EQ(creator.SetCookie(kCookie, 17), E_INVALIDARG);
    ASSERT_EQ(creator.SetCookie(kCookie, 16), S_OK);

    CKdOnBoxCookieJar reader;
    ASSERT_EQ(reader.Open(CKdString(nameOf(creator).c_str()).c_str()), S_OK);
    EXPECT_EQ(reader.CompareCookie(kCookie, 16), S_OK);
    // Flipping the low bit of each byte in turn shows that every byte takes part in the compare.
    for (int i = 0; i < 16; ++i) {
        BYTE other[16];
        std::copy(kCookie, kCookie + 16, other);
        other[i] ^= 0x01;
        EXPECT_EQ(reader.CompareCookie(other, 16), E_ACCESSDENIED) << i;
    }
    EXPECT_EQ(reader.CompareCookie(nullptr, 16), E_INVALIDARG);

    EXPECT_EQ(runReader(nameOf(creator), kCookieHex), 0);
    EXPECT_EQ(runReader(nameOf(creator), "00000000000000000000000000000000"), 1);
}

TEST(KdOnBoxCookieJar, SectionIsTheOwnersOnly) {
    // The reader can switch to another uid only when started as root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the reader as another user";
    KdTestMachine machine(false);
    // The directories are opened to everyone so that the other user reaches the section itself.
    // The exit code then reflects the section's own access.
    chmod(machine.root.path().c_str(), 0755);
    chmod((machine.root.path() / "objects").c_str(), 0755);
    CKdOnBoxCookieJar creator;
    ASSERT_EQ(creator.Create(), S_OK);
    ASSERT_EQ(creator.SetCookie(kCookie, 16), S_OK);
    // Run as uid 65534, the reader cannot open the section and exits with 2. Run as the creator's
    // user, it matches.
    EXPECT_EQ(runReader(nameOf(creator), kCookieHex, "65534"), 2);
    EXPECT_EQ(runReader(nameOf(creator), kCookieHex), 0);
}

TEST(KdOnBoxCookieJar, AfterCloseTheNameIsGone) {
    KdTestMachine machine(false);
    CKdOnBoxCookieJar creator;
    ASSERT_EQ(creator.Create(), S_OK);
    std::string name = nameOf(creator);
    ASSERT_EQ(creator.Close(), S_OK);
    EXPECT_EQ(creator.CompareCookie(kCookie, 16), E_UNEXPECTED);
    CKdOnBoxCookieJar reader;
    // Once the creator closes the section, its name no longer opens, and the failure is kept for
    // GetLastErrorInfo.
    EXPECT_EQ(reader.Open(CKdString(name.c_str()).c_str()), E_UNEXPECTED);
    LONG line = 0;
    DWORD error = 0;
    BSTR file = nullptr, method = nullptr;
    ASSERT_EQ(reader.GetLastErrorInfo(&line, &error, &file, &method), S_OK);
    EXPECT_EQ(line, 172);
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(narrow(CKdString(method)), "CKdOnBoxCookieJar::Open");
    EXPECT_EQ(narrow(CKdString(file)), "Common\\Src\\KdObcj.cpp");
    // The caller owns the file and method BSTRs and frees them.
    SysFreeString(file);
    SysFreeString(method);
    CKdOnBoxCookieJar fresh;
    // A null file pointer is allowed. A jar with no failure reports line -1 and a null method.
    ASSERT_EQ(fresh.GetLastErrorInfo(&line, &error, nullptr, &method), S_OK);
    EXPECT_EQ(line, -1);
    EXPECT_EQ(method, nullptr);
}

TEST(OnBoxCookieSetting, ReadOnlyFromAnOwnerOnlyFile) {
    KdTestMachine machine(false);
    KdOnBoxCookie cookie{};
    // With no file there is no cookie to read, and the result is an access failure.
    EXPECT_EQ(ReadOnBoxCookie(cookie), E_ACCESSDENIED) << "there is no built-in value";
    auto folder = machine.root.path() / "quenta";
    std::filesystem::create_directories(folder);
    auto path = folder / "onbox.cookie";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kCookie), 16);
    chmod(path.c_str(), 0644);
    // A file readable by group or others (0644) is refused. Only 0600 is accepted.
    EXPECT_EQ(ReadOnBoxCookie(cookie), E_ACCESSDENIED) << "a cookie others can read is no secret";
    chmod(path.c_str(), 0600);
    ASSERT_EQ(ReadOnBoxCookie(cookie), S_OK);
    EXPECT_TRUE(std::equal(cookie.begin(), cookie.end(), kCookie));
}

}  // namespace
