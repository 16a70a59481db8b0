#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "Path.h"
#include "PathErrors.h"
#include "win/text.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"

namespace {

class PathWalk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"setup/beta", "setup/Alpha", "setup/.hidden", "setup/Alpha/inner"})
            std::filesystem::create_directories(root.driveC() / folder);
        for (const char* file : {"setup/b.dll", "setup/A.DLL", "setup/c.txt", "setup/noextension"})
            std::ofstream(root.driveC() / file) << "x";
    }

    std::vector<std::u16string> walk(std::u16string pattern, DWORD filter) {
        std::vector<std::u16string> seen;
        CPath path(pattern);
        if (path.FindFirst(filter)) do seen.push_back(path.Text());
            while (path.FindNext());
        return seen;
    }

    testsupport::ScopedMachineRoot root;
};

TEST_F(PathWalk, FilesOnlyInNameOrderWithoutRegardToCase) {
    EXPECT_EQ(walk(u"C:\\setup\\*.dll", 0), (std::vector<std::u16string>{u"C:\\setup\\A.DLL", u"C:\\setup\\b.dll"}));
    EXPECT_EQ(walk(u"C:\\setup\\*.*", 0).size(), 4u);  // "*.*" also matches a name without a dot
}

TEST_F(PathWalk, FoldersOnlyNameTheFolderItselfAndPassOverDotNames) {
    EXPECT_EQ(walk(u"C:\\setup\\*.*", FILE_ATTRIBUTE_DIRECTORY),
              (std::vector<std::u16string>{u"C:\\setup\\Alpha\\", u"C:\\setup\\beta\\"}));
}

TEST_F(PathWalk, ExistsWhenAPatternMatchesAnything) {
    EXPECT_TRUE(CPath(u"C:\\setup\\*.dll").Exists());
    EXPECT_FALSE(CPath(u"C:\\setup\\*.exe").Exists());
    EXPECT_TRUE(CPath(u"C:\\setup\\beta\\").FolderExists());
    EXPECT_TRUE(CPath(u"C:\\setup\\beta\\").FolderIsEmpty());
    EXPECT_FALSE(CPath(u"C:\\setup\\").FolderIsEmpty());
}

TEST_F(PathWalk, CreatesAndRemovesFolders) {
    CPath deep(u"C:\\made\\one\\two\\");
    EXPECT_TRUE(deep.CanCreateDirectory());
    EXPECT_FALSE(CPath(u"C:\\made\\").FolderExists());
    EXPECT_TRUE(deep.CreateDirectory(true));
    EXPECT_TRUE(deep.FolderExists());
    EXPECT_TRUE(deep.RemoveDirectory());
    EXPECT_FALSE(deep.FolderExists());
}

TEST_F(PathWalk, FileOperations) {
    CPath file(u"C:\\setup\\c.txt");
    EXPECT_EQ(file.GetSize(), 1u);
    EXPECT_GT(file.GetModifiedTime(), 0);
    ASSERT_TRUE(file.SetAttributes(FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(file.Rename(u"C:\\setup\\d.txt"));
    EXPECT_EQ(file.Text(), u"C:\\setup\\d.txt");
    EXPECT_TRUE(file.Delete(true));
    EXPECT_FALSE(file.Exists());

    CPath unique(u"C:\\setup\\x.tmp");
    ASSERT_TRUE(unique.MakeUniqueName(true, 5));
    EXPECT_EQ(unique.GetName().size(), 8u);
    EXPECT_EQ(unique.GetExtension(), u"tmp");
    EXPECT_FALSE(unique.Exists());

    CPath status(u"C:\\setup\\b.dll");
    CPath::FileStatus found{};
    ASSERT_TRUE(status.GetFileStatus(found));
    EXPECT_EQ(found.size, 1u);
    EXPECT_GT(found.modified, 0);
    EXPECT_FALSE(found.attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(CPath(u"C:\\setup\\none.dll").GetFileStatus(found));
}

// A name of eight characters leaves no room for digits: it stays, and is refused only when it must be new.
TEST_F(PathWalk, UniqueNamesAfterTheCurrentNameMustBeNewOnlyWhenAsked) {
    std::ofstream(root.driveC() / "setup/eightchr.txt") << "x";
    CPath full(u"C:\\setup\\eightchr.txt");
    EXPECT_FALSE(full.MakeUniqueNameAfterCurrent(true, 3));
    EXPECT_TRUE(full.MakeUniqueNameAfterCurrent(false, 3));
    EXPECT_EQ(full.Text(), u"C:\\setup\\eightchr.txt");
    CPath shorter(u"C:\\setup\\ab.txt");
    ASSERT_TRUE(shorter.MakeUniqueNameAfterCurrent(true, 3));
    EXPECT_EQ(shorter.GetName().substr(0, 2), u"ab");
    EXPECT_EQ(shorter.GetName().size(), 8u);

    for (auto [digits, length] : {std::pair{0, 0}, {8, 8}, {19, 19}, {25, 20}}) {
        std::u16string text = CPath::GetRandomText(digits);
        EXPECT_EQ(text.size(), static_cast<size_t>(length));
        EXPECT_EQ(text.find_first_not_of(u"0123456789ABCDEF"), text.npos);
    }
    EXPECT_NE(CPath::GetRandomText(19), CPath::GetRandomText(19));
}

TEST_F(PathWalk, AFolderThatCannotBeCreatedThrowsItsError) {
    CPath underAFile(u"C:\\setup\\c.txt\\sub\\");
    try {
        underAFile.CreateDirectoryOrThrow(true);
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& error) {
        EXPECT_NE(error.errorNumber, 0);
        EXPECT_EQ(error.fileName, u"C:\\setup\\c.txt\\sub");
    }
    CPath made(u"C:\\made\\deep\\");
    EXPECT_NO_THROW(made.CreateDirectoryOrThrow(true));
    EXPECT_TRUE(made.FolderExists());
}

// The user's shell folders are the XDG ones; the others are the machine root's Windows folders.
TEST_F(PathWalk, ShellFoldersInTheirLinuxForm) {
    std::filesystem::path home = root.path() / "home";
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    auto folder = [&](const std::filesystem::path& host) { return win::windowsPath(host) + u"\\"; };
    const std::u16string user = u"C:\\Documents and Settings\\" + win::toUtf16(getpwuid(geteuid())->pw_name) + u"\\";
    const std::pair<int, std::u16string> rows[] = {
        {0, folder(home / "Bureau")},
        {16, folder(home / "Bureau")},
        {2, folder(home / ".local/share/applications")},
        {11, folder(home / ".local/share/applications")},
        {7, folder(home / ".config/autostart")},
        {6, user + u"Favorites\\"},
        {9, user + u"SendTo\\"},
        {20, u"C:\\WINDOWS\\Fonts\\"},
        {22, u"C:\\Documents and Settings\\All Users\\Start Menu\\"},
        {23, u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\"},
        {25, u"C:\\Documents and Settings\\All Users\\Desktop\\"},
    };
    for (const auto& [id, expected] : rows) {
        CPath path;
        EXPECT_TRUE(path.SetToSpecialFolder(id)) << id;
        EXPECT_EQ(path.Text(), expected) << id;
    }
    CPath unknown;
    EXPECT_THROW(unknown.SetToSpecialFolder(3), COleException);
    setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
