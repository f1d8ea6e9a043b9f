// The return to the start directory when K-KORVU.EXE is started deep in a tree: DOS
// implementations other than MS-DOS report current directories longer than 64 characters,
// and the program must take the whole path back, not a cut one (which names another
// directory) and not overrun its buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/dos/dosbox.h"

namespace {

TEST(DosStartDirectory, DeepStartDirectoryIsCurrentAgainAfterTheScan) {
    std::string missing = dosbox::MissingPieces();
    if (!missing.empty()) FAIL() << missing;
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    // 36 levels of "\A": a current directory of 74 characters ("C:\A...\A").
    const int levels = 36;
    std::string host = session.DriveC(), dos = "C:";
    for (int i = 0; i < levels; ++i) {
        host += "/A";
        dos += "\\A";
        ASSERT_EQ(0, mkdir(host.c_str(), 0755));
    }
    session.Command("CD " + dos.substr(2));
    session.Record("DEEP", "K-KORVU.EXE", "D:\\");
    session.Command("CD > D:\\CWD.TXT");
    ASSERT_TRUE(session.Run());
    dosbox::RunRecord run = session.Result("DEEP");
    ASSERT_TRUE(run.Recorded);
    EXPECT_EQ(0, run.ExitCode);
    EXPECT_NE(std::string::npos, run.Output.find("0 infected, 0 cleaned.")) << run.Output;
    EXPECT_EQ(dos + "\r\n", session.ReadD("CWD.TXT"));
}

// A start directory of 80 characters (the longest that DOSBox holds): the text cut to what
// DOS takes would name another directory ("...\\A\\BBB" cut to "...\\A\\BB", which exists
// beside it); the program goes back to the one it started in, after a scan and after a
// refusal.
TEST(DosStartDirectory, StartDirectoryOfEightyCharactersIsNeverCut) {
    std::string missing = dosbox::MissingPieces();
    if (!missing.empty()) FAIL() << missing;
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    // 37 levels of "\A": "C:\A...\A" of 76 characters; then BB (79) and BBB (80) beside each
    // other.
    std::string host = session.DriveC(), dos = "C:";
    for (int i = 0; i < 37; ++i) {
        host += "/A";
        dos += "\\A";
        ASSERT_EQ(0, mkdir(host.c_str(), 0755));
    }
    ASSERT_EQ(0, mkdir((host + "/BB").c_str(), 0755));
    ASSERT_EQ(0, mkdir((host + "/BBB").c_str(), 0755));
    const std::string eighty = dos + "\\BBB";
    ASSERT_EQ(eighty.size(), 80u);
    session.Command("CD " + eighty.substr(2));
    session.Command("CD > D:\\CWDSTART.TXT");
    session.Record("EIGHTY", "K-KORVU.EXE", "D:\\");
    session.Command("CD > D:\\CWD80.TXT");
    session.Record("REFUSED", "K-KORVU.EXE", "D:\\NOPE");
    session.Command("CD > D:\\CWDREF.TXT");
    ASSERT_TRUE(session.Run());
    // DOSBox itself must hold the directory for the test to say anything.
    ASSERT_EQ(session.ReadD("CWDSTART.TXT"), eighty + "\r\n") << "DOSBox did not enter the start directory";
    dosbox::RunRecord run = session.Result("EIGHTY");
    ASSERT_TRUE(run.Recorded);
    EXPECT_EQ(0, run.ExitCode);
    EXPECT_NE(std::string::npos, run.Output.find("0 infected, 0 cleaned.")) << run.Output;
    EXPECT_EQ(eighty + "\r\n", session.ReadD("CWD80.TXT"));
    dosbox::RunRecord refused = session.Result("REFUSED");
    ASSERT_TRUE(refused.Recorded);
    EXPECT_EQ(2, refused.ExitCode);
    EXPECT_EQ(eighty + "\r\n", session.ReadD("CWDREF.TXT"));
}

}  // namespace
