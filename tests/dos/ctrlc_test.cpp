// Ctrl-C typed during a scan run of K-KORVU.EXE under DOSBox with BREAK OFF: the program
// writes through the BIOS or to a file, so DOS itself never looks for it; the walk does,
// between files. A Ctrl-C in the BIOS keyboard buffer (put there before the run, behind
// another key or alone) ends the run with exit code 255 and without statistics; other keys
// are left in the buffer for whoever reads next. A Ctrl-C typed before the run meets the
// generic virus test first, whose bait programs print through DOS: the run ends there, with
// no bait left on C:. The walk's own look is shown with drive C: mounted again without free
// space, so that the generic test is skipped and the key is still waiting when the walk
// begins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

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
    session.Record("BAITS", "K-KORVU.EXE", "C:\\ -a");
    // Drive C: again, with no free space: the generic test is skipped without a look at C:.
    session.Command("MOUNT -u C");
    session.Command("MOUNT C \"" + session.DriveC() + "\" -freesize 0");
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

    dosbox::RunRecord baits = session.Result("BAITS");
    ASSERT_TRUE(baits.Recorded);
    EXPECT_EQ(baits.ExitCode, 255);
    EXPECT_EQ(baits.Output.find("files checked"), std::string::npos) << baits.Output;
    // Drive C: holds the tree's ten directories and nothing else: no bait stayed behind.
    int entries = 0;
    if (DIR* d = opendir(session.DriveC().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ++entries;
            EXPECT_EQ(name.rfind("DIR", 0), 0u) << name;
        }
        closedir(d);
    }
    EXPECT_EQ(entries, 10);

    for (const char* tag : {"ALONE", "BEHIND"}) {
        SCOPED_TRACE(tag);
        dosbox::RunRecord run = session.Result(tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 255);
        EXPECT_NE(run.Output.find("Generic virus test: -- ok! --"), std::string::npos) << run.Output;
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
