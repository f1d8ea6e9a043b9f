// K-KORVU.EXE on FAT floppy images that DOSBox attaches with imgmount: the image drive takes a
// write of 0 bytes as done and cuts nothing, so the repair must be refused, truthfully, with
// the file left byte for byte as it was; the wipe of -d empties and deletes the file there.
// The images are made with mkfs.fat and filled and read back with mtools (Debian's packages
// dosfstools and mtools).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tools/samplelayout.h"

namespace {

const char* const MakeFat = "/usr/sbin/mkfs.fat";
const char* const MCopy = "/usr/bin/mcopy";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A 1.44 MB FAT image at `image` holding the host file `file` under the name `dosName`.
bool MakeFloppyImage(const std::string& image, const std::string& file, const std::string& dosName) {
    return Shell(std::string(MakeFat) + " -C '" + image + "' 1440 >/dev/null") &&
           Shell(std::string(MCopy) + " -i '" + image + "' '" + file + "' ::" + dosName);
}

// The bytes of `dosName` in the image as mtools reads them; "missing" when it is not there.
std::string ReadFromImage(const std::string& image, const std::string& dosName, const std::string& work) {
    std::string out = work + "/" + dosName + ".BACK";
    if (!Shell(std::string(MCopy) + " -n -i '" + image + "' ::" + dosName + " '" + out + "' 2>/dev/null"))
        return "missing";
    return dosbox::ReadHostFile(out);
}

// The line of the output that begins with `prefix`, or "".
std::string LineStartingWith(const std::string& output, const std::string& prefix) {
    for (const std::string& line : dosbox::Lines(output))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

TEST(DosImageDrive, RepairIsRefusedWhereTheCutIsNotMadeAndTheWipeDeletes) {
    std::string missing = dosbox::MissingPieces({MakeFat, MCopy});
    if (!missing.empty()) FAIL() << "missing: " << missing << "(Debian's dosfstools and mtools)";
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    sample::InfectOptions o;
    o.HowReached = sample::Kind::Com;
    o.SignatureNumber = 1;
    o.TailSize = 1644;
    std::string error;
    sample::Bytes bytes = sample::Infect(sample::CleanProgram(sample::Kind::Com, 2742), o, error);
    ASSERT_EQ(error, "");
    std::string infected(bytes.begin(), bytes.end());
    ASSERT_EQ(infected.size(), 4386u);
    std::string work = session.DriveD();
    dosbox::WriteHostFile(work + "/INF.ORG", infected);
    std::string repairImage = work + "/REPAIR.IMG", wipeImage = work + "/WIPE.IMG";
    ASSERT_TRUE(MakeFloppyImage(repairImage, work + "/INF.ORG", "INF.COM"));
    ASSERT_TRUE(MakeFloppyImage(wipeImage, work + "/INF.ORG", "INF.COM"));

    session.Command("imgmount a \"" + repairImage + "\" -t floppy");
    session.Command("imgmount b \"" + wipeImage + "\" -t floppy");
    session.Record("REPAIR", "K-KORVU.EXE", "A: -r");
    session.Record("WIPE", "K-KORVU.EXE", "B: -d");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord repair = session.Result("REPAIR");
    ASSERT_TRUE(repair.Recorded) << session.Log();
    EXPECT_EQ(repair.ExitCode, 0);
    EXPECT_EQ(LineStartingWith(repair.Output, "A:\\INF.COM"),
              "A:\\INF.COM" + std::string(43, ' ') + "Korvu.1644 not removed!")
        << repair.Output;
    EXPECT_NE(LineStartingWith(repair.Output, "1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), "")
        << repair.Output;
    EXPECT_TRUE(ReadFromImage(repairImage, "INF.COM", work) == infected);

    dosbox::RunRecord wipe = session.Result("WIPE");
    ASSERT_TRUE(wipe.Recorded) << session.Log();
    EXPECT_EQ(wipe.ExitCode, 0);
    EXPECT_EQ(LineStartingWith(wipe.Output, "B:\\INF.COM"), "B:\\INF.COM" + std::string(43, ' ') + "Korvu.1644")
        << wipe.Output;
    EXPECT_EQ(LineStartingWith(wipe.Output, "ERROR!"), "") << wipe.Output;
    EXPECT_NE(LineStartingWith(wipe.Output, "1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), "")
        << wipe.Output;
    EXPECT_EQ(ReadFromImage(wipeImage, "INF.COM", work), "missing");
}

}  // namespace
