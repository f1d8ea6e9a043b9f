// Ctrl-C in the middle of a repair by K-KORVU.EXE under DOSBox: the resident test double
// issues interrupt 23h, as DOS does when it sees Ctrl-C, at the repair's cut, after the saved
// start has been written. The repair is finished first (the file is the clean program), then
// the run ends with exit code 255 and without statistics. The same point met by a critical
// error (CRITCUT.EXE, K-KORVU.EXE's driver with a write-protect error raised at the cut):
// "Q" fails the cut, the repair rolls back, and only then the run ends with exit code 1; "N"
// rolls back and the scan goes on; every repair commits its writes (function 68h) before it
// reads them back. (DOSBox fakes the set-attributes and set-date calls, so only the bytes are
// looked at here; the host tests look at the rest.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tools/samplelayout.h"

namespace {

const std::string ResidentDouble = std::string(KKORVU_DOS_HELPERS_DIR) + "/RESIDENT.COM";

TEST(DosBreak, CtrlCBetweenTheSavedStartAndTheCutWaitsForTheEndOfTheRepair) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    ASSERT_TRUE(session.Install(ResidentDouble, "RESIDENT.COM"));
    sample::InfectOptions o;
    o.HowReached = sample::Kind::Com;
    o.SignatureNumber = 1;
    o.TailSize = 1644;
    std::string error;
    sample::Bytes cleanBytes = sample::CleanProgram(sample::Kind::Com, 2742);
    sample::Bytes bytes = sample::Infect(cleanBytes, o, error);
    ASSERT_EQ(error, "");
    std::string clean(cleanBytes.begin(), cleanBytes.end()), infected(bytes.begin(), bytes.end());
    std::string work = session.DriveD() + "/WORK";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    dosbox::WriteHostFile(work + "/INF.COM", infected);
    // Drive C: without free space: the generic test, whose baits write too, is skipped.
    session.Command("MOUNT -u C");
    session.Command("MOUNT C \"" + session.DriveC() + "\" -freesize 0");
    session.Command("MOUNT E \"" + work + "\"");
    session.Command("D:\\RESIDENT.COM BREAK");
    session.Record("REPAIR", "K-KORVU.EXE", "E:\\ -r");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord repair = session.Result("REPAIR");
    ASSERT_TRUE(repair.Recorded) << session.Log();
    EXPECT_EQ(repair.ExitCode, 255) << repair.Output;
    EXPECT_EQ(repair.Output.find("files checked"), std::string::npos) << repair.Output;
    EXPECT_TRUE(dosbox::ReadHostFile(work + "/INF.COM") == clean) << repair.Output;
}

// One run of CRITCUT.EXE E:\ -r over one infected program.
struct CutCase {
    const char* Name;
    const char* Keys;     // for KEYS.COM; "" for none
    const char* Mode;     // CRITCUT: "PASS" lets the cut through
    int ExitCode;
    bool Clean;           // the file is the clean program afterwards
    const char* Finding;  // 0: no finding line (the run ended before it)
    const char* Critical;
    const char* Commits;
};

TEST(DosBreak, CriticalErrorAtTheCutRollsBackBeforeAnyEnd) {
    std::string critCut = std::string(KKORVU_DOS_EXE);
    critCut = critCut.substr(0, critCut.rfind('/') + 1) + "CRITCUT.EXE";
    ASSERT_EQ(dosbox::MissingPieces({critCut}), "");
    const CutCase cases[] = {
        {"Q at the cut", "Q", "", 1, false, nullptr, "CRITICAL 1 AL 03", "COMMITS 1"},
        {"N at the cut", "n", "", 0, false, "Korvu.1644 not removed!", "CRITICAL 1 AL 03", "COMMITS 1"},
        {"no error", "", "PASS", 0, true, "Korvu.1644 removed!", "CRITICAL 0 AL 00", "COMMITS 2"},
    };
    sample::InfectOptions o;
    o.HowReached = sample::Kind::Com;
    o.SignatureNumber = 1;
    o.TailSize = 1644;
    std::string error;
    sample::Bytes cleanBytes = sample::CleanProgram(sample::Kind::Com, 2742);
    sample::Bytes bytes = sample::Infect(cleanBytes, o, error);
    ASSERT_EQ(error, "");
    std::string clean(cleanBytes.begin(), cleanBytes.end()), infected(bytes.begin(), bytes.end());
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dosbox::Session session;
        ASSERT_TRUE(session.Install(critCut, "CRITCUT.EXE"));
        std::string work = session.DriveD() + "/WORK";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        dosbox::WriteHostFile(work + "/INF.COM", infected);
        // Drive C: without free space: the generic test, whose baits write too, is skipped.
        session.Command("MOUNT -u C");
        session.Command("MOUNT C \"" + session.DriveC() + "\" -freesize 0");
        session.Command("MOUNT E \"" + work + "\"");
        if (*c.Mode) session.Command(std::string("SET CRITCUT=") + c.Mode);
        if (*c.Keys) session.Command(std::string("D:\\KEYS.COM ") + c.Keys);
        session.Record("CUT", "CRITCUT.EXE", "E:\\ -r");
        ASSERT_TRUE(session.Run()) << session.Log();

        dosbox::RunRecord run = session.Result("CUT");
        ASSERT_TRUE(run.Recorded) << session.Log();
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
        std::vector<std::string> lines = dosbox::Lines(run.Output);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.Critical), lines.end()) << run.Output;
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.Commits), lines.end()) << run.Output;
        if (c.Finding) {
            EXPECT_NE(run.Output.find(c.Finding), std::string::npos) << run.Output;
            EXPECT_NE(run.Output.find("files checked"), std::string::npos) << run.Output;
        } else {
            EXPECT_EQ(run.Output.find("files checked"), std::string::npos) << run.Output;
        }
        EXPECT_TRUE(dosbox::ReadHostFile(work + "/INF.COM") == (c.Clean ? clean : infected)) << run.Output;
    }
}

}  // namespace
