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

}  // namespace
