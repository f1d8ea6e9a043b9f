// The deepest tree that the walk enters, under DOSBox: a chain of one-letter directories 33
// levels below the root of C: (a directory path of 68 characters) and a 34th level that the
// walk refuses, with infected programs at the deepest levels. WALKDEEP.EXE walks it in repair
// mode within its own 16 KB stack and reports the stack's high-water mark; KKSTACK.EXE (the
// driver of K-KORVU.EXE with the same mark at its end) scans a copy of it with -r; the host
// binary, whose limits are longer, walks and repairs the whole of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/pathlimits.h"
#include "tests/dos/dosbox.h"
#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

const int WalkedLevels = 33;   // the deepest level whose path (68 characters) is walked
const int ChainLevels = 34;    // the chain goes one level further
const int StackSize = 16384;
const int StackLimit = 14000;  // what the walk may use at most, leaving a margin
const int WholeRunStackLimit = 12 * 1024;  // what a whole run of the driver may use
const int SearchRecordBytes = 43;

// The programs of the chain: the level, the name, and how the infected copy is made.
struct DeepFile {
    int Level;
    std::string Name;
    std::vector<std::string> Infect;  // mksample infect options; empty: a clean program
    std::string Variant;
};

// Level 32 with a 12-character name gives a file path of exactly 79 characters; level 33 with
// the same name gives 81, longer than DOS accepts: counted, left alone, and named in the two
// lines of a file not checked.
const std::vector<DeepFile> DeepFiles = {
    {0, "CLEAN.COM", {}, ""},
    {31, "I.COM", {"--kind", "com", "--sig", "1", "--tail", "1644"}, "1644"},
    {32, "INFECTED.COM", {"--kind", "com-skip", "--sig", "2", "--at", "30", "--tail", "1691"}, "1691"},
    {33, "I.EXE", {"--kind", "exe-mz", "--sig", "2", "--at", "3", "--tail", "6000"}, "5001"},
    {33, "INFECTED.COM", {"--kind", "com", "--sig", "1", "--tail", "1644"}, "1644"},
    {34, "I.COM", {"--kind", "com", "--sig", "1", "--tail", "1644"}, "1644"},
};

// "\A" repeated: the chain's path below a drive's root down to the level.
std::string Chain(int level) {
    std::string p;
    for (int i = 0; i < level; ++i) p += "\\A";
    return p;
}

std::string HostChain(int level) {
    std::string p;
    for (int i = 0; i < level; ++i) p += "/A";
    return p;
}

// The path as the progress and finding lines show it (width 50).
std::string Shortened(const std::string& path) {
    const size_t width = 50;
    if (path.size() <= width) return path;
    return path.substr(0, 3) + ".." + path.substr(path.size() - (width - 4));
}

std::string FindingLine(const std::string& path, const std::string& finding) {
    return (Shortened(path) + std::string(43, ' ')).substr(0, 55) + finding;
}

// Makes the chain with its files below `root`, and the clean originals below `originals`.
void MakeDeepTree(const std::string& root, const std::string& originals) {
    std::string command = "mkdir -p '" + root + HostChain(ChainLevels) + "' '" + originals + HostChain(ChainLevels) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const DeepFile& f : DeepFiles) {
        std::string relative = HostChain(f.Level) + "/" + f.Name;
        std::string original = originals + relative;
        bool exe = f.Name.find(".EXE") != std::string::npos;
        e2e::RunResult made = e2e::Run(
            MkSample, {"clean", "--kind", exe ? "exe-mz" : "com", "--size", std::to_string(2000 + 100 * f.Level), original},
            root);
        ASSERT_EQ(made.ExitCode, 0) << made.Errors;
        if (f.Infect.empty()) {
            dosbox::WriteHostFile(root + relative, dosbox::ReadHostFile(original));
            continue;
        }
        std::vector<std::string> arguments{"infect"};
        arguments.insert(arguments.end(), f.Infect.begin(), f.Infect.end());
        arguments.push_back(original);
        arguments.push_back(root + relative);
        made = e2e::Run(MkSample, arguments, root);
        ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    }
}

// The value after "KEY " in the line that begins so (dots of thousands removed), or -1.
long NumberAfter(const std::vector<std::string>& lines, const std::string& key) {
    for (const auto& line : lines) {
        if (line.compare(0, key.size() + 1, key + " ") != 0) continue;
        std::string digits;
        for (char c : line.substr(key.size() + 1))
            if (c != '.') digits += c;
        return std::atol(digits.c_str());
    }
    return -1;
}

// What a walk of the chain reports on drive `drive` when DOS makes current the levels down
// to `deepest`: the finding and refusal lines (sorted) and the counts. The limits are those
// of DOS unless given: the deepest level whose directory path is walked, and the longest
// path of a file that is checked.
struct Expected {
    std::vector<std::string> Lines;
    int Checked = 0, Infected = 0;
};

Expected ExpectedWalk(char drive, int deepest, int walkedLevels = WalkedLevels, size_t pathLimit = 79) {
    Expected e;
    int entered = std::min(deepest, walkedLevels);
    for (const DeepFile& f : DeepFiles) {
        if (f.Level > entered) continue;
        ++e.Checked;
        std::string path = std::string(1, drive) + ":" + Chain(f.Level) + "\\" + f.Name;
        if (path.size() > pathLimit) {
            e.Lines.push_back("ERROR! Cannot read file, not checked!");
            e.Lines.push_back("Path=" + path);
            continue;
        }
        if (f.Infect.empty()) continue;
        ++e.Infected;
        e.Lines.push_back(FindingLine(path, "Korvu." + f.Variant + " removed!"));
    }
    if (entered == walkedLevels) {
        e.Lines.push_back("ERROR! Path is longer than internal MS-DOS structure, skipping!");
        e.Lines.push_back("Path=" + std::string(1, drive) + ":" + Chain(ChainLevels));
    }
    std::sort(e.Lines.begin(), e.Lines.end());
    return e;
}

// The finding and refusal lines of an output, sorted.
std::vector<std::string> ReportLines(const std::vector<std::string>& lines) {
    std::vector<std::string> report;
    for (const auto& line : lines)
        if (line.find("Korvu.") != std::string::npos || line.compare(0, 7, "ERROR! ") == 0 ||
            line.compare(0, 5, "Path=") == 0)
            report.push_back(line);
    std::sort(report.begin(), report.end());
    return report;
}

// The files of the chain after a repairing walk that entered the levels down to `deepest`:
// repaired ones equal their originals, all others are as they were made.
void ExpectRepairedTree(const std::string& root, const std::string& originals, int deepest,
                        int walkedLevels = WalkedLevels, size_t pathLimit = 79) {
    for (const DeepFile& f : DeepFiles) {
        std::string relative = HostChain(f.Level) + "/" + f.Name;
        SCOPED_TRACE(root + relative);
        std::string now = dosbox::ReadHostFile(root + relative);
        std::string original = dosbox::ReadHostFile(originals + relative);
        bool repaired = !f.Infect.empty() && f.Level <= std::min(deepest, walkedLevels) &&
                        2 + Chain(f.Level).size() + 1 + f.Name.size() <= pathLimit;
        if (repaired || f.Infect.empty()) {
            EXPECT_TRUE(now == original);
        } else {
            EXPECT_GT(now.size(), original.size());  // still the infected copy
        }
    }
}

TEST(DosDeepWalk, DeepestTreeIsWalkedWithinTheStackAndTheDeeperLevelIsRefused) {
    std::string walkDeep = std::string(KKORVU_DOS_EXE);
    walkDeep = walkDeep.substr(0, walkDeep.rfind('/') + 1);
    std::string kkStack = walkDeep + "KKSTACK.EXE";
    walkDeep += "WALKDEEP.EXE";
    ASSERT_EQ(dosbox::MissingPieces({walkDeep, kkStack}), "");

    e2e::TempDir temp;
    std::string treeC = temp / "c", treeE = temp / "e", originals = temp / "orig";
    MakeDeepTree(treeC, originals);
    MakeDeepTree(treeE, temp / "orig-e");
    // Drive F: holds the same files without the chain: the stack of a walk of one level.
    std::string treeF = temp / "f";
    ASSERT_EQ(mkdir(treeF.c_str(), 0755), 0);
    dosbox::WriteHostFile(treeF + "/CLEAN.COM", dosbox::ReadHostFile(treeC + "/CLEAN.COM"));
    dosbox::WriteHostFile(treeF + "/I.COM", dosbox::ReadHostFile(treeC + HostChain(31) + "/I.COM"));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    dosbox::Session session;
    session.UseTreeAsC(treeC);
    session.Mount('E', treeE);
    session.Mount('F', treeF);
    ASSERT_TRUE(session.Install(walkDeep, "WALKDEEP.EXE"));
    ASSERT_TRUE(session.Install(kkStack, "KKSTACK.EXE"));
    session.Record("WALK", "WALKDEEP.EXE", "");
    session.Record("SHALLOW", "WALKDEEP.EXE", "F:");
    session.Record("DRIVER", "KKSTACK.EXE", "E: -r");
    ASSERT_TRUE(session.Run()) << session.Log();

    // WALKDEEP.EXE: the walk alone.
    dosbox::RunRecord walk = session.Result("WALK");
    ASSERT_TRUE(walk.Recorded);
    EXPECT_EQ(walk.ExitCode, 0);
    std::vector<std::string> lines = dosbox::Lines(walk.Output);
    long deepest = NumberAfter(lines, "DEEPEST");
    std::cout << "DOS makes current the chain C:\\A... down to level " << deepest << " of " << ChainLevels
              << " (directory path of " << 2 + 2 * deepest << " characters)\n";
    ASSERT_GE(deepest, 0) << walk.Output;
    Expected expected = ExpectedWalk('C', static_cast<int>(deepest));
    EXPECT_EQ(ReportLines(lines), expected.Lines) << walk.Output;
    std::string counts = "COUNTS " + std::to_string(expected.Checked) + " " + std::to_string(expected.Infected) + " " +
                         std::to_string(expected.Infected);
    EXPECT_NE(std::find(lines.begin(), lines.end(), counts), lines.end()) << walk.Output;
    long stack = NumberAfter(lines, "STACK");
    std::cout << "WALKDEEP.EXE stack high-water mark: " << stack << " of " << StackSize << " bytes\n";
    // Each of the 35 nested calls owns at least its search record; the whole stays well
    // below the 16 KB.
    EXPECT_GT(stack, (ChainLevels + 1) * SearchRecordBytes) << walk.Output;
    EXPECT_LT(stack, StackLimit) << walk.Output;
    ExpectRepairedTree(treeC, originals, static_cast<int>(deepest));

    // The same program on drive F:, one level and a repair: what the nesting levels add.
    dosbox::RunRecord shallow = session.Result("SHALLOW");
    ASSERT_TRUE(shallow.Recorded);
    std::vector<std::string> shallowLines = dosbox::Lines(shallow.Output);
    EXPECT_NE(std::find(shallowLines.begin(), shallowLines.end(), "COUNTS 2 1 1"), shallowLines.end())
        << shallow.Output;
    long shallowStack = NumberAfter(shallowLines, "STACK");
    std::cout << "WALKDEEP.EXE stack high-water mark on a tree of one level: " << shallowStack << " bytes; "
              << "each further level adds about " << (stack - shallowStack) / (ChainLevels) << " bytes\n";
    EXPECT_LT(shallowStack, stack) << shallow.Output;

    // KKSTACK.EXE: the whole driver on drive E:, whose chain DOS treats as that of C:.
    dosbox::RunRecord driver = session.Result("DRIVER");
    ASSERT_TRUE(driver.Recorded);
    EXPECT_EQ(driver.ExitCode, 0);
    std::vector<std::string> driverLines = dosbox::Lines(driver.Output);
    Expected onE = ExpectedWalk('E', static_cast<int>(deepest));
    EXPECT_EQ(ReportLines(driverLines), onE.Lines) << driver.Output;
    std::string statistics = std::to_string(onE.Checked) + " files checked. 1 MB scanned. " +
                             std::to_string(onE.Infected) + " infected, " + std::to_string(onE.Infected) + " cleaned.";
    EXPECT_NE(std::find(driverLines.begin(), driverLines.end(), statistics), driverLines.end()) << driver.Output;
    long driverStack = NumberAfter(driverLines, "STACK");
    std::cout << "K-KORVU.EXE's driver (KKSTACK.EXE) stack high-water mark: " << driverStack << " of " << StackSize
              << " bytes\n";
    EXPECT_GE(driverStack, stack) << driver.Output;
    EXPECT_LT(driverStack, StackLimit) << driver.Output;
    // The whole run, the generic test's bait programs included, within 12 KB.
    EXPECT_LT(driverStack, WholeRunStackLimit) << driver.Output;
    ExpectRepairedTree(treeE, temp / "orig-e", static_cast<int>(deepest));
}

// The host build on the same chain as drive D:: Linux makes every level current, and its
// limits are longer (platform/pathlimits.h), so the whole chain is walked and every infected
// file repaired, the 81-character paths too.
TEST(DosDeepWalk, HostBuildWalksTheWholeChainWithinItsLongerLimits) {
    const int hostWalkedLevels = (DirectoryPathLimit - 2) / 2;
    ASSERT_GT(hostWalkedLevels, ChainLevels);
    e2e::TempDir temp;
    std::string tree = temp / "d", originals = temp / "orig";
    MakeDeepTree(tree, originals);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    e2e::RunResult run = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"KKORVU_DRIVES=D=" + tree});
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    bool converted = false;
    std::vector<std::string> lines = dosbox::Lines(dosbox::Utf8ToCp437(run.Output, converted));
    EXPECT_TRUE(converted);
    Expected expected = ExpectedWalk('D', ChainLevels, hostWalkedLevels, DosPathLimit);
    EXPECT_EQ(expected.Infected, 5);
    EXPECT_EQ(ReportLines(lines), expected.Lines) << run.Output;
    std::string statistics = std::to_string(expected.Checked) + " files checked. 1 MB scanned. " +
                             std::to_string(expected.Infected) + " infected, " + std::to_string(expected.Infected) +
                             " cleaned.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), statistics), lines.end()) << run.Output;
    ExpectRepairedTree(tree, originals, ChainLevels, hostWalkedLevels, DosPathLimit);
}

}  // namespace
