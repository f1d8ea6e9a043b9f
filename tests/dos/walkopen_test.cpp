// How K-KORVU.EXE's walk names files and directories to DOS, under DOSBox, driven by
// WALKOPEN.EXE (the driver with a filter on interrupt 21h): every file the check opens is
// opened by its name in the current directory, never by a path; and when DOS refuses the ".."
// that ends a subdirectory's walk (a critical error answered fail), the directory being
// listed is made current again by its full path, so that no later name of it is looked for in
// the subdirectory; when even that is refused, the rest of the directory is skipped with the
// two lines of a directory not entered, and no file is checked under another file's path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tools/samplelayout.h"

namespace {

std::string DosProgram(const std::string& name) {
    std::string path = std::string(KKORVU_DOS_EXE);
    return path.substr(0, path.rfind('/') + 1) + name;
}

const char NotEntered[] = "ERROR! Cannot enter directory, skipping!";

// The paths of the finding lines ("E:\..." and a "Korvu." finding on one line).
std::set<std::string> FindingPaths(const std::vector<std::string>& lines) {
    std::set<std::string> paths;
    for (const std::string& line : lines)
        if (line.compare(0, 3, "E:\\") == 0 && line.find("Korvu.") != std::string::npos)
            paths.insert(line.substr(0, line.find(' ')));
    return paths;
}

struct WalkCase {
    const char* Name;
    const char* Mode;  // WALKOPEN: "" for none, UP or BOTH
    int Refused;       // changes of directory DOS refuses
};

// E:\A holds two subdirectories, each with an infected Z.COM, and a clean Z.COM of its own:
// an open by name in the wrong directory would report a subdirectory's infected Z.COM under
// the path E:\A\Z.COM, and a change by name from the wrong directory would fail.
TEST(DosWalkNames, FilesOpenedByNameAndTheListedDirectoryCurrentAgainAfterARefusedParent) {
    std::string walkOpen = DosProgram("WALKOPEN.EXE");
    ASSERT_EQ(dosbox::MissingPieces({walkOpen}), "");
    sample::InfectOptions o;
    o.HowReached = sample::Kind::Com;
    o.SignatureNumber = 1;
    o.TailSize = 1644;
    std::string error;
    sample::Bytes cleanBytes = sample::CleanProgram(sample::Kind::Com, 2742);
    sample::Bytes infectedBytes = sample::Infect(cleanBytes, o, error);
    ASSERT_EQ(error, "");
    const std::string clean(cleanBytes.begin(), cleanBytes.end());
    const std::string infected(infectedBytes.begin(), infectedBytes.end());

    const WalkCase cases[] = {
        {"plain", "", 0},
        {"parent refused", "UP", 1},
        {"parent and full path refused", "BOTH", 2},
    };
    dosbox::Session session;
    ASSERT_TRUE(session.Install(walkOpen, "WALKOPEN.EXE"));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string tree = session.DriveD() + "/T" + std::to_string(i);
        for (const std::string dir : {tree, tree + "/A", tree + "/A/B", tree + "/A/C"})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        dosbox::WriteHostFile(tree + "/A/Z.COM", clean);
        dosbox::WriteHostFile(tree + "/A/B/Z.COM", infected);
        dosbox::WriteHostFile(tree + "/A/C/Z.COM", infected);
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        session.Command("MOUNT E \"" + session.DriveD() + "/T" + std::to_string(i) + "\"");
        session.Command(std::string("SET WALKOPEN=") + cases[i].Mode);
        session.Record("W" + std::to_string(i), "WALKOPEN.EXE", "E:");
        session.Command("MOUNT -u E");
    }
    ASSERT_TRUE(session.Run()) << session.Log();

    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const WalkCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        dosbox::RunRecord run = session.Result("W" + std::to_string(i));
        ASSERT_TRUE(run.Recorded) << session.Log();
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        std::vector<std::string> lines = dosbox::Lines(run.Output);
        std::set<std::string> found = FindingPaths(lines);
        EXPECT_EQ(found.count("E:\\A\\Z.COM"), 0u) << run.Output;  // the clean one, never
        EXPECT_NE(run.Output.find("files checked."), std::string::npos) << run.Output;
        const std::string counts = "BYPATH 0 FAILED " + std::to_string(c.Refused);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(counts), std::string::npos) << run.Output;
        auto notEntered = std::find(lines.begin(), lines.end(), NotEntered);
        if (c.Refused < 2) {
            EXPECT_EQ(found, (std::set<std::string>{"E:\\A\\B\\Z.COM", "E:\\A\\C\\Z.COM"})) << run.Output;
            EXPECT_EQ(notEntered, lines.end()) << run.Output;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.compare(0, 16, "3 files checked.") == 0; }))
                << run.Output;
            EXPECT_EQ(lines.back().compare(0, 8, "OPENS 3 "), 0) << run.Output;
        } else {
            // The first subdirectory was walked; then neither ".." nor E:\A could be made
            // current: the rest of E:\A is skipped and said so.
            EXPECT_EQ(found.size(), 1u) << run.Output;
            ASSERT_NE(notEntered, lines.end()) << run.Output;
            ASSERT_NE(notEntered + 1, lines.end());
            EXPECT_EQ(*(notEntered + 1), "Path=E:\\A") << run.Output;
        }
    }
}

}  // namespace
