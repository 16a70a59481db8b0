#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "Path.h"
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
    ASSERT_TRUE(unique.MakeUniqueName(5));
    EXPECT_EQ(unique.GetName().size(), 8u);
    EXPECT_FALSE(unique.Exists());
}

}  // namespace
