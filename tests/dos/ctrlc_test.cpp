// Ctrl-C typed during a scan run of K-KORVU.EXE under DOSBox with BREAK OFF: the program
// writes through the BIOS or to a file, so DOS itself never looks for it; the walk does,
// between files. A Ctrl-C in the BIOS keyboard buffer (put there before the run, behind
// another key or alone) ends the run with exit code 255 and without statistics; other keys
// are left in the buffer for whoever reads next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/dos/dosbox.h"

namespace {

// A tree long enough to walk that a run which does not stop shows its statistics: 10
// directories of 30 files each.
void MakeLongTree(const std::string& root) {
    for (int d = 0; d < 10; ++d) {
        std::string dir = root + "/DIR" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 30; ++f) dosbox::WriteHostFile(dir + "/F" + std::to_string(f) + ".COM", std::string(2000, 'x'));
    }
}

TEST(DosControlC, CtrlCInTheKeyboardBufferEndsTheRunWith255) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session session;
    MakeLongTree(session.DriveC());
    ASSERT_TRUE(session.InstallKKorvu());
    session.Command("BREAK OFF");
    session.Command("D:\\KEYS.COM `");
    session.Record("ALONE", "K-KORVU.EXE", "C:\\ -a");
    session.Command("D:\\KEYS.COM x`");
    session.Record("BEHIND", "K-KORVU.EXE", "C:\\");
    session.Command("D:\\KEYS.COM `");
    session.Record("SCREEN", "K-KORVU.EXE", "C:\\", dosbox::Output::Screen);
    // Without Ctrl-C the run goes to its end, and a key typed meanwhile is still there
    // afterwards: CHOICE takes it at once (a lost key would leave CHOICE waiting).
    session.Command("D:\\KEYS.COM y");
    session.Record("NONE", "K-KORVU.EXE", "C:\\");
    session.Command("CHOICE /C:YN /N > NUL");
    session.Command("IF ERRORLEVEL 1 IF NOT ERRORLEVEL 2 ECHO KEPT> D:\\KEPT.TXT");
    ASSERT_TRUE(session.Run(120)) << session.Log();

    for (const char* tag : {"ALONE", "BEHIND"}) {
        SCOPED_TRACE(tag);
        dosbox::RunRecord run = session.Result(tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 255);
        EXPECT_NE(run.Output.find("Memory check passed"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("Statistics"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("files checked"), std::string::npos) << run.Output;
    }
    dosbox::RunRecord screen = session.Result("SCREEN");
    ASSERT_TRUE(screen.Recorded);
    EXPECT_EQ(screen.ExitCode, 255);
    ASSERT_TRUE(screen.Screen.Valid);
    EXPECT_EQ(screen.Screen.FindRow(dosbox::FramedLine("Statistics")), -1);

    dosbox::RunRecord none = session.Result("NONE");
    ASSERT_TRUE(none.Recorded);
    EXPECT_EQ(none.ExitCode, 0);
    EXPECT_NE(none.Output.find("300 files checked."), std::string::npos) << none.Output;
    EXPECT_EQ(dosbox::WithoutCarriageReturns(session.ReadD("KEPT.TXT")), "KEPT\n");
}

}  // namespace
