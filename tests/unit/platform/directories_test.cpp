// Changing and reading the current directory with its drive: drive letters are made current
// first, a letter without a drive changes nothing, and the current directory comes back in
// full however deep it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "tests/e2e/e2e_util.h"

namespace {

std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }

class DirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset();
        HostMountDrive('D', tree.Path());
    }
    void TearDown() override {
        HostTakeOutput();
        HostSetTestMode(false);
    }
    e2e::TempDir tree;
};

TEST_F(DirectoriesTest, DriveLetterIsMadeCurrentBeforeTheDirectory) {
    ASSERT_EQ(0, mkdir((tree / "SUB").c_str(), 0755));
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef("d:\\sub")));
    EXPECT_EQ(3, CurrentDisk());
    EXPECT_EQ("D:\\SUB", Str(CurrentDirectory()));
}

TEST_F(DirectoriesTest, LetterWithoutADriveLeavesDriveAndDirectory) {
    ASSERT_EQ(DosOk, ChangeDirectory(TextRef("D:\\")));
    EXPECT_NE(DosOk, ChangeDirectory(TextRef("Q:\\X")));
    EXPECT_EQ("D:\\", Str(CurrentDirectory()));
}

TEST_F(DirectoriesTest, MissingDirectoryOnAnotherDriveKeepsThatDriveSelected) {
    ASSERT_EQ(DosOk, ChangeDirectory(TextRef("C:\\")));
    EXPECT_NE(DosOk, ChangeDirectory(TextRef("D:\\NOWHERE")));
    EXPECT_EQ("D:\\", Str(CurrentDirectory()));
}

TEST_F(DirectoriesTest, DeepCurrentDirectoryComesBackWhole) {
    // 40 levels of "AB" below the host's temporary directory, made current on the host before
    // the start: far beyond the 64 characters of MS-DOS.
    std::string host = tree.Path();
    for (int i = 0; i < 40; ++i) {
        host += "/AB";
        ASSERT_EQ(0, mkdir(host.c_str(), 0755));
    }
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(host.c_str()));
    HostReset();
    Text current = CurrentDirectory();
    ASSERT_EQ(0, chdir(previous));
    std::string levels;
    for (int i = 0; i < 40; ++i) levels += "\\AB";
    std::string dos = Str(current);
    ASSERT_GT(dos.size(), levels.size());
    EXPECT_EQ("C:\\TMP\\", dos.substr(0, 7));
    EXPECT_EQ(levels, dos.substr(dos.size() - levels.size()));
}

// A full path one character longer than the platform takes (DOS: 80), whose cut text names
// a sibling ("...\\BBB" cut to "...\\BB"): the directory named is made current, never the
// sibling; a path longer still is entered name by name; a missing name stops at its parent
// and is reported.
TEST_F(DirectoriesTest, PathLongerThanDosTakesIsEnteredByStepsNeverCut) {
    std::string host = tree.Path(), dos = "D:";
    while (dos.size() + 2 <= static_cast<size_t>(DosPathLimit) - 3) {
        host += "/A";
        dos += "\\A";
        ASSERT_EQ(0, mkdir(host.c_str(), 0755));
    }
    ASSERT_EQ(dos.size(), static_cast<size_t>(DosPathLimit) - 3);
    ASSERT_EQ(0, mkdir((host + "/BB").c_str(), 0755));
    ASSERT_EQ(0, mkdir((host + "/BB/X").c_str(), 0755));
    ASSERT_EQ(0, mkdir((host + "/BBB").c_str(), 0755));
    const std::string longer = dos + "\\BBB", sibling = dos + "\\BB";
    ASSERT_EQ(longer.size(), static_cast<size_t>(DosPathLimit) + 1);
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef("C:\\")));
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef(longer.c_str())));
    EXPECT_EQ(longer, Str(CurrentDirectory()));
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef("D:\\")));
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef((sibling + "\\X").c_str())));  // two more characters
    EXPECT_EQ(sibling + "\\X", Str(CurrentDirectory()));
    EXPECT_EQ(DosOk, ChangeDirectory(TextRef("D:\\")));
    EXPECT_NE(DosOk, ChangeDirectory(TextRef((sibling + "\\Y").c_str())));
    EXPECT_EQ(sibling, Str(CurrentDirectory()));  // stopped at the parent, not a sibling
    EXPECT_NE(DosOk, ChangeDirectory(TextRef((dos + "\\BBBB").c_str())));  // cut: "...\\BBB"
    EXPECT_EQ(dos, Str(CurrentDirectory()));
}

}  // namespace
