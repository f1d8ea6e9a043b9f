// Scan runs of K-KORVU.EXE under DOSBox with standard output redirected: the memory-check line
// with the scan root as typed, the frame with the drive and the file kind, the statistics, and
// the exit code, on a small tree mounted as drive C:.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

using dosbox::FramedLine;

struct ScanCase {
    std::string Arguments;
    std::string ShownRoot;   // in the memory-check line
    std::string FrameLabel;  // the frame above the walk
    std::string Statistics;
};

// C:\EMPTY is an empty directory; C:\ONE holds one file of 100 bytes; the root holds only
// these two directories.
const std::vector<ScanCase> ScanCases = {
    {"C:\\EMPTY", "C:\\EMPTY", "C: (EXE, COM, OV?)", "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
    {"c:\\empty\\", "C:\\EMPTY", "C: (EXE, COM, OV?)", "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
    {"C:\\EMPTY -a", "C:\\EMPTY", "C: (All files)", "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
    {"C:\\ONE", "C:\\ONE", "C: (EXE, COM, OV?)", "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
    {"c:", "C:", "C: (EXE, COM, OV?)", "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
};

// The names in a host directory, sorted, without "." and "..".
std::vector<std::string> HostEntries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The index of the first line equal to `wanted` at or after `from`, or lines.size().
size_t FindLine(const std::vector<std::string>& lines, const std::string& wanted, size_t from) {
    while (from < lines.size() && lines[from] != wanted) ++from;
    return from;
}

TEST(DosScanRun, EmptyAndSmallTreesGiveFrameStatisticsAndExitCodeZero) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session tree;  // only its drive C: directory is used, as the tree
    ASSERT_EQ(mkdir((tree.DriveC() + "/EMPTY").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree.DriveC() + "/ONE").c_str(), 0755), 0);
    dosbox::WriteHostFile(tree.DriveC() + "/ONE/TEXT.TXT", std::string(100, 'x'));

    std::vector<std::string> arguments;
    for (const auto& c : ScanCases) arguments.push_back(c.Arguments);
    std::vector<dosbox::KKorvuRun> runs = dosbox::RunKKorvuOnTree(tree.DriveC(), arguments);

    for (size_t i = 0; i < ScanCases.size(); ++i) {
        const ScanCase& c = ScanCases[i];
        SCOPED_TRACE("arguments \"" + c.Arguments + "\"");
        ASSERT_TRUE(runs[i].Finished);
        EXPECT_EQ(runs[i].ExitCode, 0);
        EXPECT_TRUE(dosbox::OnlyCrLfLineEnds(runs[i].Output));
        std::vector<std::string> lines = dosbox::Lines(runs[i].Output);
        // The generic test ran its baits and found nothing; its line, an empty line, then the
        // memory-check line.
        size_t at = FindLine(lines, "Generic virus test: -- OK! --", 0);
        ASSERT_LT(at + 2, lines.size()) << runs[i].Output;
        EXPECT_EQ(lines[at + 1], "") << runs[i].Output;
        EXPECT_EQ(lines[at + 2], "\xFE Memory check passed! Now scanning \"" + c.ShownRoot + "\"") << runs[i].Output;
        at = FindLine(lines, "\xFE Memory check passed! Now scanning \"" + c.ShownRoot + "\"", at);
        EXPECT_LT(at, lines.size()) << runs[i].Output;
        at = FindLine(lines, FramedLine(c.FrameLabel), at);
        EXPECT_LT(at, lines.size()) << runs[i].Output;
        at = FindLine(lines, FramedLine("Statistics"), at);
        EXPECT_LT(at, lines.size()) << runs[i].Output;
        at = FindLine(lines, c.Statistics, at);
        EXPECT_LT(at, lines.size()) << runs[i].Output;
        EXPECT_EQ(lines.back(), FramedLine("Scanning finished! Have a virus free time!"));
    }
    // Nothing of the runs stays behind in the tree (the bait programs are deleted again).
    EXPECT_EQ(HostEntries(tree.DriveC()), (std::vector<std::string>{"EMPTY", "ONE"}));
    EXPECT_EQ(HostEntries(tree.DriveC() + "/ONE"), (std::vector<std::string>{"TEXT.TXT"}));
    EXPECT_EQ(dosbox::ReadHostFile(tree.DriveC() + "/ONE/TEXT.TXT"), std::string(100, 'x'));
}

}  // namespace
