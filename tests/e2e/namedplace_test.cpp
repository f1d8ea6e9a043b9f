// The place the user names on Linux: its spelling as typed (directories that differ only in
// case), a symbolic link followed once, a file checked alone, a system file system refused
// with its reason, a disk as a drive; and the program's variables, whose values are taken
// or refused, never passed over.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/tree_util.h"

namespace {

// cc/Games/UPPER.COM, cc/games/LOWER.COM and cc/Only/ONE.COM, each infected, and a link
// cc/link to cc/games.
struct CaseTree {
    e2e::TempDir Temp, Tree;
    CaseTree() {
        for (const char* d : {"cc", "cc/Games", "cc/games", "cc/Only"}) mkdir((Tree / d).c_str(), 0755);
        e2e::MakeInfected(Temp, Tree / "cc/Games/UPPER.COM");
        e2e::MakeInfected(Temp, Tree / "cc/games/LOWER.COM");
        e2e::MakeInfected(Temp, Tree / "cc/Only/ONE.COM");
        if (symlink("games", (Tree / "cc/link").c_str()) != 0) ADD_FAILURE() << "symlink";
    }
};

// The spelling the user typed wins where an entry is spelled so; the one entry that differs
// only in case where none is; two that differ only in case and none spelled so: refused. With
// -d and -r, nothing but the file of the place named changes.
TEST(NamedPlace, TheSpellingTypedNamesThePlaceAndNothingElseChanges) {
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Changed;  // the one file that may change, "" for none
        const char* Refusal;  // the error line, "" for none
    } const cases[] = {
        {{"cc/games", "-d"}, 0, "/cc/games/LOWER.COM", ""},
        {{"cc/games/", "-r"}, 0, "/cc/games/LOWER.COM", ""},
        {{"cc/Games", "-d"}, 0, "/cc/Games/UPPER.COM", ""},
        {{"./cc/Games\\", "-r"}, 0, "/cc/Games/UPPER.COM", ""},
        {{"CC/only", "-d"}, 0, "/cc/Only/ONE.COM", ""},  // no entry spelled so: the one in other case
        {{"cc/link", "-d"}, 0, "/cc/games/LOWER.COM", ""},  // the link named is followed, once
        {{"cc/GAMES", "-d"}, 2, "",
         "ERROR! Cannot scan \"CC/GAMES\": names that differ only in case, none spelled so!\n"},
        {{"cc/gameS/lower.com", "-d"}, 2, "",
         "ERROR! Cannot scan \"CC/GAMES/LOWER.COM\": names that differ only in case, none spelled so!\n"},
        {{"cc/games/LOWER.COM", "-d"}, 0, "/cc/games/LOWER.COM", ""},  // a file named alone
        {{"cc/Games/upper.com", "-r"}, 0, "/cc/Games/UPPER.COM", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[1]);
        CaseTree t;
        std::map<std::string, std::string> before = e2e::TreeSnapshot(t.Tree.Path(), false);
        e2e::RunResult r = e2e::RunKKorvu(c.Arguments, t.Tree.Path(), {"KKORVU_REPORT="});
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Output << r.Errors;
        EXPECT_EQ(r.Errors, c.Refusal);
        std::map<std::string, std::string> after = e2e::TreeSnapshot(t.Tree.Path(), false);
        if (*c.Changed != 0) {
            ASSERT_TRUE(before.count(c.Changed));
            EXPECT_NE(after.count(c.Changed) ? after[c.Changed] : "(gone)", before[c.Changed]);
            EXPECT_NE(r.Output.find("1 files checked. 1 MB scanned. 1 infected"), std::string::npos) << r.Output;
            before.erase(c.Changed);
            after.erase(c.Changed);
        } else {
            EXPECT_EQ(r.Output.find("files checked"), std::string::npos) << r.Output;
        }
        EXPECT_TRUE(after == before);
    }
}

// A file named as the place: its finding under its DOS path, the statistics of one file.
TEST(NamedPlace, AFileNamedAsThePlaceIsCheckedAlone) {
    CaseTree t;
    e2e::RunResult r = e2e::RunKKorvu({"LOWER.COM"}, t.Tree / "cc/games");
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    EXPECT_NE(r.Output.find("GAMES~1\\LOWER.COM"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Korvu.1644"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\n1 files checked. 1 MB scanned. 1 infected, 0 cleaned.\n"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("UPPER.COM"), std::string::npos) << r.Output;
}

// A place on a system file system is refused with that reason; a link to a system file system
// too (it is followed, and what it names is not files).
TEST(NamedPlace, SystemFileSystemsAreRefusedWithTheirReason) {
    e2e::TempDir t;
    ASSERT_EQ(symlink("/proc/self", (t / "self").c_str()), 0);
    struct Case {
        const char* Place;
        const char* Shown;
    } const cases[] = {
        {"/proc", "/PROC"},
        {"/proc/self", "/PROC/SELF"},
        {"/sys/kernel", "/SYS/KERNEL"},
        {"self", "SELF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Place);
        e2e::RunResult r = e2e::RunKKorvu({c.Place, "-d"}, t.Path());
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Errors, std::string("ERROR! Cannot scan \"") + c.Shown + "\": a system file system, not files!\n");
    }
}

// The program's variables: a value it takes runs, any other is one error line and exit code
// 2 before anything is read or changed (an infected file under -d stays as it is).
TEST(ProgramVariables, AValueNotTakenIsAnErrorBeforeAnythingIsTouched) {
    e2e::TempDir temp, tree;
    e2e::MakeInfected(temp, tree / "PROG.COM");
    const std::string drive = tree.Path();
    struct Case {
        std::string Setting;
        bool Taken;
    } const cases[] = {
        {"KKORVU_ARCHIVES=1", true},
        {"KKORVU_ARCHIVES=yes", true},
        {"KKORVU_ARCHIVES=True", true},
        {"KKORVU_ARCHIVES=ON", true},
        {"KKORVU_ARCHIVES=0", true},
        {"KKORVU_ARCHIVES=no", true},
        {"KKORVU_ARCHIVES=false", true},
        {"KKORVU_ARCHIVES=Off", true},
        {"KKORVU_ARCHIVES=", true},  // empty: as not set
        {"KKORVU_ARCHIVES=2", false},
        {"KKORVU_ARCHIVES= 1", false},
        {"KKORVU_ARCHIVES=1 ", false},
        {"KKORVU_ARCHIVES=y", false},
        {"KKORVU_ARCHIVES=enabled", false},
        {"KKORVU_THREADS=1", true},
        {"KKORVU_THREADS=64", true},
        {"KKORVU_THREADS=", true},
        {"KKORVU_THREADS=0", false},
        {"KKORVU_THREADS=65", false},
        {"KKORVU_THREADS=-2", false},
        {"KKORVU_THREADS=+4", false},
        {"KKORVU_THREADS=4x", false},
        {"KKORVU_THREADS= 4", false},
        {"KKORVU_THREADS=99999999999999999999", false},
        {"KKORVU_PROGRESS_MS=0", true},
        {"KKORVU_PROGRESS_MS=250", true},
        {"KKORVU_PROGRESS_MS=-1", false},
        {"KKORVU_PROGRESS_MS=40ms", false},
        {"KKORVU_PROGRESS_MS=1234567890", false},
        {"KKORVU_DRIVES=D=" + drive, true},
        {"KKORVU_DRIVES=d=" + drive + ";E=" + drive + ";", true},
        {"KKORVU_DRIVES=", true},
        {"KKORVU_DRIVES=D=" + drive + "; E=" + drive, false},
        {"KKORVU_DRIVES=D=" + drive + ";E=" + drive + " ", false},
        {"KKORVU_DRIVES=D =" + drive, false},
        {"KKORVU_DRIVES=D= " + drive, false},
        {"KKORVU_DRIVES=1=" + drive, false},
        {"KKORVU_DRIVES=DD=" + drive, false},
        {"KKORVU_DRIVES=D:" + drive, false},
        {"KKORVU_DRIVES=D=", false},
        {"KKORVU_DRIVES=D=" + drive + ";D=/tmp", false},
        {"KKORVU_DRIVES=D=" + drive + "/nothing-here", false},
        {"KKORVU_DRIVES=D=" + drive + "/nothing-here@1", false},
    };
    // The runs get the variable of each row alone (a KKORVU_THREADS of the suite's own runs
    // would come first).
    const char* suiteThreads = getenv("KKORVU_THREADS");
    std::string savedThreads = suiteThreads != nullptr ? suiteThreads : "";
    unsetenv("KKORVU_THREADS");
    const std::map<std::string, std::string> before = e2e::TreeSnapshot(tree.Path(), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting);
        e2e::RunResult r = e2e::RunKKorvu({tree.Path(), "-d"}, temp.Path(), {c.Setting});
        if (c.Taken) {
            EXPECT_EQ(r.ExitCode, 0) << r.Errors;
            EXPECT_EQ(r.Errors, "");
            // Put the file back for the next row.
            e2e::MakeInfected(temp, tree / "PROG.COM");
        } else {
            EXPECT_EQ(r.ExitCode, 2);
            std::string name = c.Setting.substr(0, c.Setting.find('='));
            std::string value = c.Setting.substr(c.Setting.find('=') + 1);
            EXPECT_EQ(r.Errors.rfind("ERROR! " + name + "=\"" + value + "\" is not a value it takes: ", 0), 0u) << r.Errors;
            EXPECT_EQ(std::count(r.Errors.begin(), r.Errors.end(), '\n'), 1) << r.Errors;
            EXPECT_EQ(r.Output, "");
            EXPECT_TRUE(e2e::TreeSnapshot(tree.Path(), false) == before);
        }
    }
    if (suiteThreads != nullptr) setenv("KKORVU_THREADS", savedThreads.c_str(), 1);
}

// The spellings of yes open archives as 1 does; those of no leave them closed.
TEST(ProgramVariables, EverySpellingOfYesOpensArchives) {
    e2e::TempDir temp, tree;
    e2e::MakeInfected(temp, temp / "INF.COM");
    if (std::system(("cd '" + temp.Path() + "' && zip -q '" + tree.Path() + "/PACK.ZIP' INF.COM").c_str()) != 0)
        GTEST_SKIP() << "zip is missing";
    struct Case {
        const char* Value;
        bool Opened;
    } const cases[] = {{"1", true}, {"true", true}, {"YES", true}, {"On", true},
                       {"0", false}, {"false", false}, {"no", false}, {"OFF", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        e2e::RunResult r = e2e::RunKKorvu({tree.Path()}, temp.Path(), {std::string("KKORVU_ARCHIVES=") + c.Value});
        ASSERT_EQ(r.ExitCode, 0) << r.Errors;
        if (r.Errors.find("without libarchive") != std::string::npos) GTEST_SKIP() << "libarchive is missing";
        EXPECT_NE(r.Output.find(c.Opened ? " 1 infected" : " 0 infected"), std::string::npos) << r.Output;
    }
}

}  // namespace
