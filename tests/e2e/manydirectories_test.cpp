// A tree of many directories, eleven deep, walked by a program that keeps only the directories
// it is still walking (and a few more): infected programs in the first directory walked and
// in the last, and a long-named one among many aliases deep inside, are found, repaired and
// deleted exactly; and every speed-up off (KKORVU_TEST_PLAIN=1) gives the same output, report
// and files as all on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/tree_util.h"

namespace {

// d/ with 12 top directories, each a chain ten deep of directories named "level N dir" (aliases
// LEVELN~1), with three siblings at each level: over 400 directories.
struct ManyTree {
    e2e::TempDir Temp;
    std::string Drive;
    std::vector<std::string> Infected;  // host paths below Drive
    ManyTree() {
        Drive = Temp / "d";
        mkdir(Drive.c_str(), 0755);
        std::string deepest;
        for (int top = 0; top < 12; ++top) {
            std::string path = Drive + "/T" + std::to_string(top);
            mkdir(path.c_str(), 0755);
            for (int level = 0; level < 10; ++level) {
                for (int sibling = 0; sibling < 3; ++sibling) {
                    std::string s = path + "/SIB" + std::to_string(sibling);
                    mkdir(s.c_str(), 0755);
                    e2e::WriteFile(s + "/NOTE.TXT", "note");
                }
                path += "/level " + std::to_string(level) + " dir";
                mkdir(path.c_str(), 0755);
            }
            deepest = path;
            if (top == 0) Infected.push_back(path + "/FIRST.COM");
        }
        Infected.push_back(deepest + "/LAST.COM");
        Infected.push_back(Drive + "/T5/level 0 dir/level 1 dir/level 2 dir/a long program name.com");
        for (const std::string& f : Infected) e2e::MakeInfected(Temp, f);
    }
};

struct TreeRun {
    e2e::RunResult Result;
    std::string Report;
};

// The program run on a copy of the tree (its files' times kept) at `drive`.
TreeRun RunOn(const ManyTree& t, const std::string& drive, const std::vector<std::string>& options, bool plain) {
    EXPECT_EQ(e2e::Run("/bin/cp", {"-a", t.Drive, drive}, t.Temp.Path()).ExitCode, 0);
    std::string report = t.Temp / "report.jsonl";
    std::vector<std::string> arguments{"D:"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> env{"KKORVU_DRIVES=D=" + drive, "KKORVU_REPORT=" + report};
    if (plain) env.push_back("KKORVU_TEST_PLAIN=1");
    TreeRun r;
    r.Result = e2e::RunKKorvu(arguments, t.Temp.Path(), env);
    r.Report = e2e::ReadFile(report);
    const std::string temp = drive;
    for (size_t at = r.Report.find(temp); at != std::string::npos; at = r.Report.find(temp, at))
        r.Report.replace(at, temp.size(), "DRIVE");
    return r;
}

TEST(ManyDirectories, FindingsRepairsAndDeletesInADeepWideTreeAreExactAndTheSameOnThePlainPaths) {
    const std::string clean = "3 files checked. 1 MB scanned. 3 infected";
    struct Case {
        std::vector<std::string> Options;
        const char* Statistics;
        bool Removed;  // the infected files are gone afterwards
    } cases[] = {
        {{}, ", 0 cleaned.", false},
        {{"-r"}, ", 3 cleaned.", false},
        {{"-d"}, ", 0 cleaned.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options.empty() ? "scan" : c.Options[0]);
        TreeRun runs[2];
        std::vector<bool> present[2];
        ManyTree t;
        for (int plain = 0; plain < 2; ++plain) {
            std::string drive = t.Temp / (plain ? "plain" : "fast");
            runs[plain] = RunOn(t, drive, c.Options, plain == 1);
            const e2e::RunResult& r = runs[plain].Result;
            EXPECT_EQ(r.ExitCode, 0) << r.Output << r.Errors;
            EXPECT_EQ(r.Errors, "");
            EXPECT_NE(r.Output.find(clean + c.Statistics), std::string::npos) << r.Output;
            EXPECT_NE(r.Output.find("\\FIRST.COM"), std::string::npos);
            EXPECT_NE(r.Output.find("\\LAST.COM"), std::string::npos);
            EXPECT_NE(r.Output.find("\\LEVEL2~1\\ALONGP~1.COM"), std::string::npos) << r.Output;
            for (std::string f : t.Infected) {
                f.replace(0, t.Drive.size(), drive);
                struct stat st;
                present[plain].push_back(lstat(f.c_str(), &st) == 0);
                if (c.Options == std::vector<std::string>{"-r"})
                    EXPECT_EQ(e2e::ReadFile(f), e2e::ReadFile(t.Temp / "clean.com")) << f;
            }
        }
        EXPECT_EQ(runs[1].Result.Output, runs[0].Result.Output);
        EXPECT_EQ(runs[1].Report, runs[0].Report);
        EXPECT_EQ(present[1], present[0]);
        EXPECT_EQ(present[0], std::vector<bool>(3, !c.Removed));
    }
}

}  // namespace
