// Both builds on the same generated tree in each mode (none, -r, -d, -r -d, -a): the host
// binary with the tree as drive D:, K-KORVU.EXE under DOSBox with it as drive C:. They must
// report the same findings and statistics and leave identical trees: repaired files equal to
// their clean originals, wiped files gone, every other file untouched. Dates are asserted on
// the host build only (DOSBox keeps no date that a program sets). One clean original is
// LOADLIN.EXE from Debian's loadlin package, a real DOS program.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/e2e/e2e_util.h"
#include "tools/samplelayout.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
const std::string LoadlinPackageFile = "/usr/lib/loadlin/loadlin.exe.gz";
const char* const LoadlinName = "LOADLIN.EXE";

const int RepairedYear = 1995;  // the infected copies carry 2095
const int CleanYear = 2001;
const size_t DisplayWidth = 50;
const size_t FindingPadding = 43;
const size_t PathField = 55;
const int32_t BytesPerMegabyte = 1048576;

struct Mode {
    const char* Name;
    std::string Options;  // arguments 2 and 3
    bool Repair, Delete, All;
};

const std::vector<Mode> Modes = {
    {"none", "", false, false, false},      {"repair", "-r", true, false, false},
    {"delete", "-d", false, true, false},   {"repair and delete", "-r -d", true, true, false},
    {"all files", "-a", false, false, true},
};

// One file of the tree and what a scan must make of it.
struct TreeEntry {
    std::string HostPath;  // relative, "/" separated, as on the host
    std::string DosPath;   // relative, "\" separated, the short names that DOS shows
    std::string Class;     // data, clean, infected, unknown, lookalike
    std::string Variant;   // number of the finding, for infected and unknown
    bool NeedsAll = false; // found only with -a
};

// The files added to mksample's tree: names that need aliases, hidden entries (a leading
// point on the host), a longer run of skip bytes, sizes around the threshold, LOADLIN.EXE.
struct ExtraFile {
    std::string HostPath, DosPath;
    std::string Base;  // the clean original: "com", "exe-mz", "exe-zm", "data" or "loadlin"
    size_t Size;       // of a made original
    std::vector<std::string> Infect;  // mksample infect options; empty: the original itself
    std::string Class, Variant;
};

const std::vector<ExtraFile> ExtraFiles = {
    {"PROGS/LOADLIN.EXE", "PROGS\\LOADLIN.EXE", "loadlin", 0, {}, "clean", ""},
    {"PROGS/LL1644.EXE", "PROGS\\LL1644.EXE", "loadlin", 0,
     {"--kind", "exe-mz", "--sig", "1", "--at", "5", "--tail", "1644"}, "infected", "1644"},
    {"PROGS/LL1691.EXE", "PROGS\\LL1691.EXE", "loadlin", 0,
     {"--kind", "exe-zm", "--sig", "2", "--at", "20", "--tail", "1691"}, "infected", "1691"},
    {"PROGS/LLBIG.EXE", "PROGS\\LLBIG.EXE", "loadlin", 0,
     {"--kind", "exe-mz", "--sig", "2", "--at", "30", "--tail", "6000"}, "infected", "5001"},
    {"PROGS/SKIP8.COM", "PROGS\\SKIP8.COM", "com", 2500,
     {"--kind", "com-skip", "--skip", "8", "--sig", "1", "--at", "14", "--tail", "1644"}, "infected", "1644"},
    {"PROGS/LongProgramName.com", "PROGS\\LONGPR~1.COM", "com", 3000,
     {"--kind", "com", "--sig", "2", "--tail", "1691"}, "infected", "1691"},
    {"PROGS/lower.exe", "PROGS\\LOWER.EXE", "exe-zm", 4000,
     {"--kind", "exe-zm", "--sig", "1", "--at", "2", "--tail", "1644"}, "infected", "1644"},
    {"PROGS/PLAIN.EXE", "PROGS\\PLAIN.EXE", "exe-mz", 9000, {}, "clean", ""},
    {".hidinf.com", "HIDINF~1.COM", "com", 2000, {"--kind", "com", "--sig", "1", "--tail", "1644"}, "infected", "1644"},
    {".hidden.txt", "HIDDEN~1.TXT", "data", 3000, {}, "data", ""},
    {".hiddir/INSIDE.EXE", "HIDDIR~1\\INSIDE.EXE", "exe-mz", 3000,
     {"--kind", "exe-mz", "--sig", "2", "--at", "7", "--tail", "1691"}, "infected", "1691"},
    {".hiddir/UNK.EXE", "HIDDIR~1\\UNK.EXE", "exe-mz", 3000,
     {"--kind", "exe-mz", "--sig", "1", "--tail", "6000", "--unknown"}, "unknown", "5001"},
    // 100 + 1540 bytes: exactly 1640, never checked; one byte more is checked.
    {"SMALL/INF1640.COM", "SMALL\\INF1640.COM", "com", 100, {"--kind", "com", "--sig", "1", "--tail", "1540"},
     "lookalike", ""},
    {"SMALL/INF1641.COM", "SMALL\\INF1641.COM", "com", 101, {"--kind", "com", "--sig", "1", "--tail", "1540"},
     "infected", "1540"},
    {"SMALL/EMPTY.COM", "SMALL\\EMPTY.COM", "data", 0, {}, "data", ""},
};

bool LoadlinPresent() { return e2e::Exists(LoadlinPackageFile); }

// Sets a file's modification time to noon of 1 June of the year, local time.
bool SetYear(const std::string& path, int year) { return sample::SetFileYear(path, year); }

time_t ModificationTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every file below `root` (relative path -> bytes), directories left out.
void CollectFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& files) {
    std::string directory = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    for (const auto& name : names) {
        std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) CollectFiles(root, child, files);
        else files[child] = dosbox::ReadHostFile(root + "/" + child);
    }
}

std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    CollectFiles(root, "", files);
    return files;
}

std::string DosForm(const std::string& hostRelative) {
    std::string p = hostRelative;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// The manifest that mksample writes: PATH, CLASS, VARIANT, NEEDS_ALL separated by tabs.
std::vector<TreeEntry> ReadManifest(const std::string& path) {
    std::vector<TreeEntry> entries;
    std::istringstream in(dosbox::ReadHostFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TreeEntry e;
        std::string variant, all;
        std::getline(fields, e.HostPath, '\t');
        std::getline(fields, e.Class, '\t');
        std::getline(fields, variant, '\t');
        std::getline(fields, all, '\t');
        e.DosPath = DosForm(e.HostPath);
        e.Variant = variant == "-" ? "" : variant;
        e.NeedsAll = all == "a";
        entries.push_back(e);
    }
    return entries;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes one of the extra files in `tree` and, for an infected one, its clean original in
// `originals`; "" or what went wrong.
std::string MakeExtraFile(const ExtraFile& f, const std::string& tree, const std::string& originals,
                          const std::string& work) {
    std::string target = tree + "/" + f.HostPath;
    std::string original = originals + "/" + f.HostPath;
    std::string directory = target.substr(0, target.rfind('/'));
    std::string originalDirectory = original.substr(0, original.rfind('/'));
    if (!Shell("mkdir -p '" + directory + "' '" + originalDirectory + "'")) return "cannot make " + directory;
    if (f.Base == "loadlin") {
        if (!Shell("zcat '" + LoadlinPackageFile + "' > '" + original + "'")) return "cannot unpack LOADLIN.EXE";
    } else if (f.Base == "data") {
        std::string bytes(f.Size, '\0');
        for (size_t i = 0; i < f.Size; ++i) bytes[i] = static_cast<char>(i % 251);
        dosbox::WriteHostFile(original, bytes);
    } else {
        e2e::RunResult made = e2e::Run(MkSample, {"clean", "--kind", f.Base, "--size", std::to_string(f.Size), original},
                                       work);
        if (made.ExitCode != 0) return f.HostPath + ": " + made.Errors;
    }
    if (f.Infect.empty()) {
        dosbox::WriteHostFile(target, dosbox::ReadHostFile(original));
        if (!SetYear(target, CleanYear)) return "cannot date " + target;
    } else {
        std::vector<std::string> arguments{"infect"};
        arguments.insert(arguments.end(), f.Infect.begin(), f.Infect.end());
        arguments.insert(arguments.end(), {"--year", "2095", original, target});
        e2e::RunResult made = e2e::Run(MkSample, arguments, work);
        if (made.ExitCode != 0) return f.HostPath + ": " + made.Errors;
    }
    if (!SetYear(original, RepairedYear)) return "cannot date " + original;
    return "";
}

// The path as the finding line shows it (the progress line's shortened form).
std::string Shortened(const std::string& path) {
    if (path.size() <= DisplayWidth) return path;
    return path.substr(0, 3) + ".." + path.substr(path.size() - (DisplayWidth - 4));
}

bool IsFinding(const TreeEntry& e, const Mode& m) {
    return (e.Class == "infected" || e.Class == "unknown") && (!e.NeedsAll || m.All);
}

bool IsRepaired(const TreeEntry& e, const Mode& m) { return IsFinding(e, m) && m.Repair && e.Class == "infected"; }

// The report of a run: its finding lines (sorted: the builds list a directory in different
// orders) and its statistics line.
struct Report {
    std::vector<std::string> Findings;
    std::string Statistics;
};

// The report in an output of code page 437 text, with the drive letter of every finding
// line given as `drive`.
Report ReportOf(const std::string& output, char drive) {
    Report r;
    for (std::string line : dosbox::Lines(output)) {
        if (line.size() > 3 && line[1] == ':' && line[2] == '\\' && line.find("Korvu.") != std::string::npos) {
            line[0] = drive;
            r.Findings.push_back(line);
        } else if (line.find(" files checked. ") != std::string::npos) {
            r.Statistics = line;
        }
    }
    std::sort(r.Findings.begin(), r.Findings.end());
    return r;
}

// What the scan of C:\<copy> must report for the entries in the mode.
Report ExpectedReport(const std::vector<TreeEntry>& entries, const std::map<std::string, std::string>& files,
                      const std::string& copy, const Mode& m) {
    Report r;
    int32_t infected = 0, cleaned = 0;
    int64_t bytes = 0;
    for (const auto& f : files) bytes += static_cast<int64_t>(f.second.size());
    for (const TreeEntry& e : entries) {
        if (!IsFinding(e, m)) continue;
        ++infected;
        std::string finding = "Korvu." + e.Variant;
        if (m.Repair) finding += e.Class == "infected" ? " removed!" : " unknown variant!";
        if (IsRepaired(e, m)) ++cleaned;
        std::string path = "C:\\" + copy + "\\" + e.DosPath;
        r.Findings.push_back((Shortened(path) + std::string(FindingPadding, ' ')).substr(0, PathField) + finding);
    }
    std::sort(r.Findings.begin(), r.Findings.end());
    r.Statistics = std::to_string(files.size()) + " files checked. " +
                   std::to_string(static_cast<int32_t>(bytes) / BytesPerMegabyte + 1) + " MB scanned. " +
                   std::to_string(infected) + " infected, " + std::to_string(cleaned) + " cleaned.";
    return r;
}

// The tree once, copied for every mode and build, and the runs of both builds on the copies.
class ScanCompare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Work = new e2e::TempDir;
        Problem = Prepare();
    }
    static void TearDownTestSuite() {
        delete Work;
        Work = nullptr;
    }

    // Makes the tree, the copies and runs both builds; "" or what went wrong.
    static std::string Prepare() {
        std::string missing = dosbox::MissingPieces({MkSample, KKORVU_BINARY});
        if (!missing.empty()) return "missing: " + missing;
        Master = *Work / "master";
        Originals = *Work / "originals";
        HostRoot = *Work / "host";
        DosRoot = *Work / "dos";
        std::string manifest = *Work / "manifest";
        e2e::RunResult made = e2e::Run(MkSample, {"tree", Master, "--files", "40", "--seed", "11", "--originals",
                                                  Originals, "--manifest", manifest},
                                       Work->Path());
        if (made.ExitCode != 0) return "mksample tree: " + made.Errors;
        Entries = ReadManifest(manifest);
        for (const ExtraFile& f : ExtraFiles) {
            if (f.Base == "loadlin" && !LoadlinPresent()) continue;
            std::string problem = MakeExtraFile(f, Master, Originals, Work->Path());
            if (!problem.empty()) return problem;
            Entries.push_back({f.HostPath, f.DosPath, f.Class, f.Variant, false});
        }
        if (!Shell("mkdir -p '" + Master + "/EMPTYDIR' '" + HostRoot + "' '" + DosRoot + "'")) return "mkdir";
        MasterFiles = FilesBelow(Master);
        std::string unexpected = FixtureMismatch();
        if (!unexpected.empty()) return "the tree and its expectations differ:" + unexpected;
        for (const auto& f : MasterFiles) MasterTimes[f.first] = ModificationTime(Master + "/" + f.first);

        std::vector<std::string> dosArguments;
        for (size_t i = 0; i < Modes.size(); ++i) {
            std::string copy = CopyName(i);
            if (!Shell("cp -a '" + Master + "' '" + HostRoot + "/" + copy + "' && cp -a '" + Master + "' '" + DosRoot +
                       "/" + copy + "'"))
                return "cannot copy the tree";
            std::vector<std::string> hostArguments{"D:\\" + copy};
            std::istringstream options(Modes[i].Options);
            for (std::string o; options >> o;) hostArguments.push_back(o);
            HostRuns.push_back(e2e::RunKKorvu(hostArguments, HostRoot, {"KKORVU_DRIVES=D=" + HostRoot}));
            dosArguments.push_back("C:\\" + copy + (Modes[i].Options.empty() ? "" : " " + Modes[i].Options));
        }
        DosRuns = dosbox::RunKKorvuOnTree(DosRoot, dosArguments);
        return "";
    }

    static std::string CopyName(size_t mode) { return "M" + std::to_string(mode); }

    // Sanity of the fixture: every file of the tree has exactly one expectation and every
    // expectation its file; the paths that break this, or "".
    static std::string FixtureMismatch() {
        std::map<std::string, int> count;
        for (const auto& f : MasterFiles) count[f.first] += 1;
        for (const TreeEntry& e : Entries) count[e.HostPath] += 2;
        std::string mismatch;
        for (const auto& c : count)
            if (c.second != 3) mismatch += " " + c.first;
        return mismatch;
    }

    static e2e::TempDir* Work;
    static std::string Problem;
    static std::string Master, Originals, HostRoot, DosRoot;
    static std::vector<TreeEntry> Entries;
    static std::map<std::string, std::string> MasterFiles;
    static std::map<std::string, time_t> MasterTimes;
    static std::vector<e2e::RunResult> HostRuns;
    static std::vector<dosbox::KKorvuRun> DosRuns;
};

e2e::TempDir* ScanCompare::Work = nullptr;
std::string ScanCompare::Problem;
std::string ScanCompare::Master, ScanCompare::Originals, ScanCompare::HostRoot, ScanCompare::DosRoot;
std::vector<TreeEntry> ScanCompare::Entries;
std::map<std::string, std::string> ScanCompare::MasterFiles;
std::map<std::string, time_t> ScanCompare::MasterTimes;
std::vector<e2e::RunResult> ScanCompare::HostRuns;
std::vector<dosbox::KKorvuRun> ScanCompare::DosRuns;

TEST_F(ScanCompare, BothBuildsReportTheExpectedFindingsAndStatistics) {
    ASSERT_EQ(Problem, "");
    for (size_t i = 0; i < Modes.size(); ++i) {
        SCOPED_TRACE(std::string("mode ") + Modes[i].Name);
        ASSERT_TRUE(DosRuns[i].Finished);
        EXPECT_EQ(DosRuns[i].ExitCode, 0);
        EXPECT_EQ(HostRuns[i].ExitCode, 0) << HostRuns[i].Errors;
        Report expected = ExpectedReport(Entries, MasterFiles, CopyName(i), Modes[i]);
        Report dos = ReportOf(DosRuns[i].Output, 'C');
        bool converted = false;
        Report host = ReportOf(dosbox::Utf8ToCp437(HostRuns[i].Output, converted), 'C');
        EXPECT_TRUE(converted);
        EXPECT_EQ(dos.Findings, expected.Findings) << DosRuns[i].Output;
        EXPECT_EQ(dos.Statistics, expected.Statistics) << DosRuns[i].Output;
        EXPECT_EQ(host.Findings, dos.Findings) << HostRuns[i].Output;
        EXPECT_EQ(host.Statistics, dos.Statistics) << HostRuns[i].Output;
    }
}

TEST_F(ScanCompare, BothBuildsLeaveIdenticalTreesRepairedWipedOrUntouched) {
    ASSERT_EQ(Problem, "");
    for (size_t i = 0; i < Modes.size(); ++i) {
        const Mode& m = Modes[i];
        SCOPED_TRACE(std::string("mode ") + m.Name);
        std::map<std::string, std::string> expected;
        for (const TreeEntry& e : Entries) {
            if (IsFinding(e, m) && m.Delete) continue;  // wiped: gone
            expected[e.HostPath] = IsRepaired(e, m) ? dosbox::ReadHostFile(Originals + "/" + e.HostPath)
                                                    : MasterFiles.at(e.HostPath);
        }
        std::map<std::string, std::string> dos = FilesBelow(DosRoot + "/" + CopyName(i));
        std::map<std::string, std::string> host = FilesBelow(HostRoot + "/" + CopyName(i));
        for (const auto& f : expected) {
            EXPECT_EQ(dos.count(f.first), 1u) << f.first << " is missing on DOS";
            EXPECT_EQ(host.count(f.first), 1u) << f.first << " is missing on the host";
            EXPECT_TRUE(dos[f.first] == f.second) << f.first << " differs on DOS";
            EXPECT_TRUE(host[f.first] == f.second) << f.first << " differs on the host";
        }
        for (const auto& f : dos) EXPECT_EQ(expected.count(f.first), 1u) << f.first << " should be gone on DOS";
        for (const auto& f : host) EXPECT_EQ(expected.count(f.first), 1u) << f.first << " should be gone on the host";
        EXPECT_TRUE(dos == host);
    }
}

TEST_F(ScanCompare, HostBuildKeepsDatesOfUntouchedFilesAndTakesRepairedYearsBack) {
    ASSERT_EQ(Problem, "");
    for (size_t i = 0; i < Modes.size(); ++i) {
        const Mode& m = Modes[i];
        SCOPED_TRACE(std::string("mode ") + m.Name);
        for (const TreeEntry& e : Entries) {
            std::string path = HostRoot + "/" + CopyName(i) + "/" + e.HostPath;
            if (IsFinding(e, m) && m.Delete) continue;
            time_t expected = IsRepaired(e, m) ? ModificationTime(Originals + "/" + e.HostPath) : MasterTimes.at(e.HostPath);
            EXPECT_EQ(ModificationTime(path), expected) << e.HostPath;
        }
    }
}

// LOADLIN.EXE, a DOS program that nobody here wrote: untouched itself in every mode, and each
// infected copy repaired back to the identical file by both builds.
TEST_F(ScanCompare, LoadlinInfectedCopiesAreRepairedToTheIdenticalFile) {
    if (!LoadlinPresent())
        GTEST_SKIP() << LoadlinPackageFile << " is absent: install Debian's package loadlin to scan a real DOS program";
    ASSERT_EQ(Problem, "");
    std::string loadlin = dosbox::ReadHostFile(Originals + "/PROGS/" + LoadlinName);
    ASSERT_GT(loadlin.size(), 0u);
    const size_t repair = 1;
    ASSERT_TRUE(Modes[repair].Repair && !Modes[repair].Delete);
    int copies = 0;
    for (const ExtraFile& f : ExtraFiles) {
        if (f.Base != "loadlin") continue;
        SCOPED_TRACE(f.HostPath);
        for (size_t i = 0; i < Modes.size(); ++i) {
            std::string relative = "/" + CopyName(i) + "/" + f.HostPath;
            if (f.Infect.empty()) {
                EXPECT_TRUE(dosbox::ReadHostFile(DosRoot + relative) == loadlin) << Modes[i].Name;
                EXPECT_TRUE(dosbox::ReadHostFile(HostRoot + relative) == loadlin) << Modes[i].Name;
            }
        }
        if (f.Infect.empty()) continue;
        ++copies;
        std::string relative = "/" + CopyName(repair) + "/" + f.HostPath;
        EXPECT_TRUE(dosbox::ReadHostFile(DosRoot + relative) == loadlin);
        EXPECT_TRUE(dosbox::ReadHostFile(HostRoot + relative) == loadlin);
        for (const auto* run : {&DosRuns[repair].Output, &HostRuns[repair].Output}) {
            bool converted = false;
            std::vector<std::string> findings = ReportOf(dosbox::Utf8ToCp437(*run, converted), 'C').Findings;
            std::string path = "C:\\" + CopyName(repair) + "\\" + f.DosPath;
            EXPECT_EQ(std::count_if(findings.begin(), findings.end(),
                                    [&](const std::string& line) {
                                        return line.compare(0, path.size(), path) == 0 &&
                                               line.size() > 9 && line.compare(line.size() - 9, 9, " removed!") == 0;
                                    }),
                      1)
                << *run;
        }
    }
    EXPECT_EQ(copies, 3);
}

}  // namespace
