// Ctrl-C in the middle of a repair by K-KORVU.EXE under DOSBox: the resident test double
// issues interrupt 23h, as DOS does when it sees Ctrl-C, at the repair's cut, after the saved
// start has been written. The repair is finished first (the file is the clean program), then
// the run ends with exit code 255 and without statistics. (DOSBox fakes the set-attributes
// and set-date calls, so only the bytes are looked at here; the host tests look at the rest.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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

}  // namespace
