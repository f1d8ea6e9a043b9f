// K-KORVU.EXE on FAT floppy images that DOSBox attaches with imgmount: the image drive takes a
// write of 0 bytes as done and cuts nothing, so the repair must be refused, truthfully, with
// the file left byte for byte as it was; the wipe of -d empties and deletes the file there.
// On a floppy image filled from a generated tree, the scan and -a find what the Linux
// program finds on the same image as a drive of its own, and -r there is refused with the
// image left as it was. The images are made with mkfs.fat and filled and read back with
// mtools (Debian's packages dosfstools and mtools).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <map>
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

// Finding lines of an output on drive A:: the path field (blanks cut) and the finding after it.
std::map<std::string, std::string> Findings(const std::string& output) {
    std::map<std::string, std::string> findings;
    for (const std::string& line : dosbox::Lines(output)) {
        size_t at = line.find("Korvu.");
        if (at == std::string::npos || line.compare(0, 3, "A:\\") != 0) continue;
        std::string path = line.substr(0, at);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        findings[path] = line.substr(at);
    }
    return findings;
}

std::string StatisticsLine(const std::string& output) {
    for (const std::string& line : dosbox::Lines(output))
        if (line.find(" files checked. ") != std::string::npos) return line;
    return "";
}

TEST(DosImageDrive, SameFindingsAsTheLinuxProgramOnTheSameImageAndRepairsRefused) {
    std::string missing = dosbox::MissingPieces({MakeFat, MCopy});
    if (!missing.empty()) FAIL() << "missing: " << missing << "(Debian's dosfstools and mtools)";
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    std::string work = session.DriveD();
    std::string tree = work + "/TREE", image = work + "/TREE.IMG";
    ASSERT_TRUE(Shell("'" + std::string(KKORVU_TOOLS_DIR) + "/mksample' tree '" + tree +
                      "' --files 100 --seed 11 >/dev/null"));
    ASSERT_TRUE(Shell(std::string(MakeFat) + " -C '" + image + "' 1440 >/dev/null"));
    ASSERT_TRUE(Shell("cd '" + tree + "' && MTOOLS_SKIP_CHECK=1 " + MCopy + " -s -m -i '" + image + "' * ::/"));
    ASSERT_TRUE(Shell("rm -rf '" + tree + "'"));  // the session sees the image only
    std::string before = dosbox::ReadHostFile(image);

    session.Command("imgmount a \"" + image + "\" -t floppy");
    session.Record("SCAN", "K-KORVU.EXE", "A:");
    session.Record("ALL", "K-KORVU.EXE", "A: -a");
    session.Record("REPAIR", "K-KORVU.EXE", "A: -r");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::HostRun hostScan = dosbox::RunHostKKorvu("A:", "A=" + image);
    dosbox::HostRun hostAll = dosbox::RunHostKKorvu("A: -a", "A=" + image);
    ASSERT_EQ(hostScan.ExitCode, 0) << hostScan.Output;
    ASSERT_EQ(hostAll.ExitCode, 0) << hostAll.Output;

    struct Compared {
        const char* Tag;
        const dosbox::HostRun& Host;
    } compared[] = {{"SCAN", hostScan}, {"ALL", hostAll}};
    for (const Compared& c : compared) {
        SCOPED_TRACE(c.Tag);
        dosbox::RunRecord dos = session.Result(c.Tag);
        ASSERT_TRUE(dos.Recorded) << session.Log();
        EXPECT_EQ(dos.ExitCode, 0);
        EXPECT_GE(Findings(c.Host.Output).size(), 6u) << c.Host.Output;
        EXPECT_EQ(Findings(dos.Output), Findings(c.Host.Output)) << dos.Output;
        EXPECT_NE(StatisticsLine(dos.Output), "");
        EXPECT_EQ(StatisticsLine(dos.Output), StatisticsLine(c.Host.Output));
    }

    // DOSBox's image drive takes the cut as done and cuts nothing: every repair is refused.
    dosbox::RunRecord repair = session.Result("REPAIR");
    ASSERT_TRUE(repair.Recorded) << session.Log();
    EXPECT_EQ(repair.ExitCode, 0);
    std::map<std::string, std::string> repaired = Findings(repair.Output);
    EXPECT_EQ(repaired.size(), Findings(hostScan.Output).size()) << repair.Output;
    for (const auto& f : repaired)
        EXPECT_TRUE(f.second.find(" removed!") == std::string::npos || f.second.find(" not removed!") != std::string::npos)
            << f.first << ": " << f.second;
    EXPECT_NE(StatisticsLine(repair.Output).find(" 0 cleaned."), std::string::npos) << repair.Output;
    EXPECT_TRUE(dosbox::ReadHostFile(image) == before) << "the image was changed";
}

}  // namespace
