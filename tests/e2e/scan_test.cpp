// The host binary scanning a generated tree, as a user runs it, in each mode: findings,
// statistics, repaired files identical to their originals, wiped files gone, every other file
// untouched. The tree comes from tools/mksample (the DOS tests can make the same one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// One manifest line. Class and NeedsAll together decide whether a scan in a given mode must report
// the file; Variant is the text expected after "Korvu." in the finding.
struct ManifestEntry {
    std::string Class;
    std::string Variant;
    bool NeedsAll;
};

// Keyed by the path relative to the tree, with '/' between directories. Each line holds four
// tab-separated fields; one that is absent reads as an empty string, so a line without the fourth
// field gets NeedsAll false.
std::map<std::string, ManifestEntry> ReadManifest(const std::string& path) {
    std::map<std::string, ManifestEntry> entries;
    std::istringstream in(e2e::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, cls, variant, all;
        std::getline(fields, file, '\t');
        std::getline(fields, cls, '\t');
        std::getline(fields, variant, '\t');
        std::getline(fields, all, '\t');
        entries[file] = {cls, variant, all == "a"};
    }
    return entries;
}

// Bytes and modification time of a file, "gone" when it does not exist.
std::string Snapshot(const std::string& path) {
    // Time and contents go into one string, so a single comparison catches a change to either. The
    // time counts whole seconds only.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "gone";
    return std::to_string(st.st_mtime) + ":" + e2e::ReadFile(path);
}

int YearOf(const std::string& path) {
    struct stat st;
    // A file that is gone gives year 0, which cannot match the year a test expects.
    if (stat(path.c_str(), &st) != 0) return 0;
    struct tm t;
    localtime_r(&st.st_mtime, &t);
    return t.tm_year + 1900;
}

// The DOS form of a manifest path below drive D:.
std::string DosPath(const std::string& relative) {
    // For example "SUB/A.COM" becomes "D:\SUB\A.COM", the form in which Findings keys its map.
    std::string p = "D:\\" + relative;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Finding lines of the output: the path field (blanks cut) and the finding after it.
std::map<std::string, std::string> Findings(const std::string& output) {
    // A map drops the order of the lines, and a second line for the same path replaces the first,
    // so comparing it shows neither order nor repeats.
    std::map<std::string, std::string> findings;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = line.find("Korvu.");
        // A line counts only if it starts with a path on D: and names a finding, which leaves out
        // the statistics line. "D:\A.COM   Korvu.1644 removed!" gives the path "D:\A.COM" and the
        // finding "Korvu.1644 removed!".
        if (at == std::string::npos || line.compare(0, 3, "D:\\") != 0) continue;
        std::string path = line.substr(0, at);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        findings[path] = line.substr(at);
    }
    return findings;
}

// Options go to the program, while the three flags tell the test what to expect of them; the two
// must be kept in step.
struct Mode {
    const char* Name;
    std::vector<std::string> Options;
    bool Repair, Delete, All;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the mode's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.Name; }

class ScanEndToEnd : public ::testing::TestWithParam<Mode> {};

TEST_P(ScanEndToEnd, GeneratedTree) {
    const Mode& mode = GetParam();
    e2e::TempDir temp;
    std::string tree = temp / "tree", originals = temp / "orig", manifestPath = temp / "manifest";
    e2e::RunResult made = e2e::Run(MkSample, {"tree", tree, "--files", "400", "--seed", "7", "--originals", originals,
                                              "--manifest", manifestPath},
                                   temp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    std::map<std::string, ManifestEntry> manifest = ReadManifest(manifestPath);
    ASSERT_GE(manifest.size(), 400u);
    std::map<std::string, std::string> before;
    // Taken before the run, since a scan with -r or -d changes the tree in place.
    for (const auto& m : manifest) before[m.first] = Snapshot(tree + "/" + m.first);

    std::vector<std::string> arguments{"D:"};
    arguments.insert(arguments.end(), mode.Options.begin(), mode.Options.end());
    e2e::RunResult run = e2e::RunKKorvu(arguments, temp.Path(), {"KKORVU_DRIVES=D=" + tree});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;

    std::map<std::string, std::string> expected;
    int infected = 0, cleaned = 0;
    for (const auto& m : manifest) {
        const ManifestEntry& e = m.second;
        // An infected entry marked "a" is expected only in the "all" mode; in the other modes it
        // must stay untouched like a file of any other class.
        bool found = (e.Class == "infected" || e.Class == "unknown") && (!e.NeedsAll || mode.All);
        std::string path = tree + "/" + m.first;
        if (!found) {
            EXPECT_EQ(Snapshot(path), before[m.first]) << m.first << " was changed";
            continue;
        }
        ++infected;
        std::string finding = "Korvu." + e.Variant;
        // Only -r adds a suffix: "Korvu.1644" alone without it, "Korvu.1644 removed!" with it. An
        // unknown variant is reported but not repaired.
        if (mode.Repair) finding += e.Class == "infected" ? " removed!" : " unknown variant!";
        expected[DosPath(m.first)] = finding;
        // With -r and -d together an infected file still counts as cleaned, although it is deleted
        // as well.
        if (mode.Repair && e.Class == "infected") ++cleaned;
        // Tested before the repair case, because with both options the file is gone and there are
        // no contents left to compare.
        if (mode.Delete) {
            EXPECT_FALSE(e2e::Exists(path)) << m.first << " was not wiped";
        } else if (mode.Repair && e.Class == "infected") {
            EXPECT_EQ(e2e::ReadFile(path), e2e::ReadFile(originals + "/" + m.first)) << m.first;
            // The contents alone would not show a wrong date, so the year is checked separately.
            EXPECT_EQ(YearOf(path), 1995) << m.first;
        } else {
            EXPECT_EQ(Snapshot(path), before[m.first]) << m.first << " was changed";
        }
    }
    // Keeps the test from passing on a tree with hardly any findings to check.
    EXPECT_GE(infected, 6);
    // Comparing whole maps fails on a missing finding and on an unexpected one alike.
    EXPECT_EQ(Findings(run.Output), expected) << run.Output;
    // Every manifest entry counts as checked in each mode, even those that only -a reports.
    std::string statistics = std::to_string(manifest.size()) + " files checked. ";
    EXPECT_NE(run.Output.find(statistics), std::string::npos) << run.Output;
    // The text starts after the number of megabytes, which is therefore not compared.
    std::string counts = " MB scanned. " + std::to_string(infected) + " infected, " + std::to_string(cleaned) +
                         " cleaned.";
    EXPECT_NE(run.Output.find(counts), std::string::npos) << run.Output;
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ScanEndToEnd,
                         ::testing::Values(Mode{"none", {}, false, false, false},
                                           Mode{"repair", {"-r"}, true, false, false},
                                           Mode{"delete", {"-d"}, false, true, false},
                                           Mode{"repair_delete", {"-r", "-d"}, true, true, false},
                                           Mode{"all", {"-a"}, false, false, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.Name); });

// LOADLIN.EXE from Debian's loadlin package, a real DOS program: its infected copy (both
// signatures, both tails) is found and repaired back to the identical file.
TEST(ScanEndToEndLoadlin, InfectedCopyIsRepairedToTheIdenticalFile) {
    const std::string source = "/usr/lib/loadlin/loadlin.exe.gz";
    if (!e2e::Exists(source)) GTEST_SKIP() << "LOADLIN.EXE is absent: install Debian's loadlin package";
    e2e::TempDir temp;
    std::string dir = temp / "drive";
    // The drive is a directory of its own, so the unpacked original beside it is not scanned and
    // only the two copies can appear in the findings.
    mkdir(dir.c_str(), 0755);
    std::string unpack = "zcat '" + source + "' > '" + (temp / "LOADLIN.EXE") + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const struct {
        const char* Name;
        const char* Sig;
        const char* Tail;
        const char* Kind;
    } copies[] = {{"LL1644.EXE", "1", "1644", "exe-mz"}, {"LL1691.EXE", "2", "1691", "exe-zm"}};
    for (const auto& c : copies) {
        e2e::RunResult made = e2e::Run(MkSample, {"infect", "--kind", c.Kind, "--sig", c.Sig, "--at", "5", "--tail",
                                                  c.Tail, "--year", "2095", temp / "LOADLIN.EXE", dir + "/" + c.Name},
                                       temp.Path());
        ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    }
    e2e::RunResult run = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"KKORVU_DRIVES=D=" + dir});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Findings(run.Output), (std::map<std::string, std::string>{
                                        {"D:\\LL1644.EXE", "Korvu.1644 removed!"},
                                        {"D:\\LL1691.EXE", "Korvu.1691 removed!"},
                                    }))
        << run.Output;
    std::string original = e2e::ReadFile(temp / "LOADLIN.EXE");
    // A plain == inside EXPECT_TRUE keeps a mismatch from printing two whole binaries; the file
    // name is enough.
    for (const auto& c : copies) EXPECT_TRUE(e2e::ReadFile(dir + "/" + c.Name) == original) << c.Name;
}

}  // namespace
