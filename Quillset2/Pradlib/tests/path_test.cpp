#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DebugTrace.h"
#include "Path.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"

namespace {

struct Split {
    std::u16string text, drive, folder, name, extension;
};

TEST(PathText, SplitsAndJoinsBackToTheSameText) {
    const Split cases[] = {
        {u"d:\\a\\b.dll", u"d", u"\\a", u"b", u"dll"},
        {u"d:\\setup\\", u"d", u"\\setup", u"", u""},
        {u"d:\\setup", u"d", u"\\", u"setup", u""},
        {u"a\\b.txt", u"", u"a", u"b", u"txt"},
        {u"b.tar.gz", u"", u"", u"b.tar", u"gz"},
        {u"\\\\MYMACHINE\\MyShare\\MyDir\\MyFile.txt", u"\\\\MYMACHINE\\MyShare", u"\\MyDir", u"MyFile", u"txt"},
    };
    for (const auto& c : cases) {
        CPath path(c.text);
        std::u16string drive, folder, name, extension;
        path.GetComponents(&drive, &folder, &name, &extension);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(extension, c.extension);
        CPath joined;
        ASSERT_TRUE(joined.SetComponents(drive, folder, name, extension));
        EXPECT_EQ(joined.Text(), c.text);
    }
}

TEST(PathText, SettersKeepTheOtherComponents) {
    CPath setup(u"d:\\setup\\");
    setup.SetNameExtension(u"*.*");
    EXPECT_EQ(setup.Text(), u"d:\\setup\\*.*");
    CPath noBackslash(u"d:\\setup");
    noBackslash.SetNameExtension(u"*.*");
    EXPECT_EQ(noBackslash.Text(), u"d:\\*.*");

    CPath messaging(u"d:\\setup\\");
    messaging.AppendDirectory(u"Localize\\Messaging");
    EXPECT_EQ(messaging.Text(), u"d:\\setup\\Localize\\Messaging\\");
    CPath messagingNoBackslash(u"d:\\setup");
    messagingNoBackslash.AppendDirectory(u"Localize\\Messaging");
    EXPECT_EQ(messagingNoBackslash.Text(), u"d:\\Localize\\Messaging\\setup");

    CPath file(u"d:\\a\\b.dll");
    EXPECT_EQ(file.GetNameExtension(), u"b.dll");
    EXPECT_EQ(CPath(u"d:\\a\\b").GetNameExtension(), u"b");
    EXPECT_EQ(file.GetDriveDirectory(), u"d:\\a");
    EXPECT_EQ(CPath(u"a\\b.txt").GetDriveDirectory(), u"");
    EXPECT_EQ(CPath(u"\\\\srv\\share\\dir\\f.txt").GetDriveDirectory(), u"\\\\srv\\share\\dir");

    file.SetDriveDirectory(u"c:\\other");
    EXPECT_EQ(file.Text(), u"c:\\other\\b.dll");
    file.SetDirectory(u"x\\y");
    EXPECT_EQ(file.Text(), u"c:\\x\\y\\b.dll");
    file.SetExtension(u"exe");
    EXPECT_EQ(file.Text(), u"c:\\x\\y\\b.exe");

    std::u16string removed;
    EXPECT_TRUE(file.RemoveLastDirectory(&removed));
    EXPECT_EQ(removed, u"y");
    EXPECT_EQ(file.Text(), u"c:\\x\\b.exe");
    EXPECT_TRUE(file.RemoveLastDirectory(&removed));
    EXPECT_FALSE(file.RemoveLastDirectory(&removed));
    EXPECT_EQ(removed, u"");
    EXPECT_EQ(file.Text(), u"c:\\b.exe");
}

TEST(PathText, RefusesATextLongerThanMaxPathInsteadOfCuttingIt) {
    CPath path(u"c:\\folder\\");
    std::u16string longName(MAX_PATH, u'n');
    EXPECT_FALSE(path.SetNameExtension(longName));
    EXPECT_EQ(path.Text(), u"c:\\folder\\");
    EXPECT_FALSE(path.AppendDirectory(longName));
    EXPECT_EQ(path.Text(), u"c:\\folder\\");
}

TEST(PathText, PathsThatDifferOnlyInCaseAreEqual) {
    testsupport::ScopedMachineRoot root;
    EXPECT_TRUE(CPath(u"C:\\Program Files\\A.DLL") == CPath(u"c:\\program files\\a.dll"));
    EXPECT_TRUE(CPath(u"C:\\a\\..\\b") == CPath(u"C:\\b"));
    EXPECT_TRUE(CPath(u"C:\\a") != CPath(u"C:\\b"));
}

TEST(PathText, FullPathIsTakenAgainstTheCurrentFolder) {
    testsupport::ScopedMachineRoot root;
    std::filesystem::create_directories(root.driveC() / "work");
    ASSERT_TRUE(CPath(u"C:\\work\\").ChangeToDirectory());
    EXPECT_EQ(CPath(u"sub\\x.dll").GetFullPath(), u"C:\\work\\sub\\x.dll");
    CPath current;
    ASSERT_TRUE(current.SetToCurrentDirectory());
    EXPECT_EQ(current.Text(), u"C:\\work\\");
    ASSERT_EQ(chdir("/"), 0);
}

// A UNC drive without a server or a share is traced when it is taken apart, and refused when it would be
// put together.
TEST(PathText, BadlyFormedUncPathsAreTraced) {
    std::vector<std::string> traces;
    SetTraceSink([&](std::string_view text) { traces.emplace_back(text); });
    EXPECT_EQ(CPath(u"\\\\MYMACHINE\\MyShare\\MyDir\\MyFile.txt").GetDrive(), u"\\\\MYMACHINE\\MyShare");
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ(CPath(u"\\\\MYMACHINE").GetDrive(), u"\\\\MYMACHINE");
    CPath joined(u"d:\\kept.txt");
    EXPECT_FALSE(joined.SetComponents(u"\\\\MYMACHINE", u"\\MyDir", u"MyFile", u"txt"));
    EXPECT_EQ(joined.Text(), u"d:\\kept.txt");
    SetTraceSink({});
    EXPECT_EQ(traces, (std::vector<std::string>{"CPath::GetComponents() could not parse badly formed UNC path\n",
                                                "CPath::SetComponents() failed to set UNC drive\n"}));
}

}  // namespace
