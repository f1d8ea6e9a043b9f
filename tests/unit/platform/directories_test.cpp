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

}  // namespace
