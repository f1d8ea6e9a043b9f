// The host program run as a user runs it: the title and help screen exactly, which arguments
// ask for help, scans of small temporary trees (scan root, options in the frame, the
// statistics line), and the exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/textutil.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/tree_util.h"

namespace {

// UTF-8 of the code page 437 characters that the program's lines use.
std::string Utf8(const std::string& cp437) {
    std::string out;
    for (char c : cp437) {
        switch (static_cast<unsigned char>(c)) {
        case 0xFE: out += "\xE2\x96\xA0"; break;  // ■
        case 0xC4: out += "\xE2\x94\x80"; break;  // ─
        case 0xCD: out += "\xE2\x95\x90"; break;  // ═
        default: out += c; break;
        }
    }
    return out;
}

// A framed title on the 80-column screen: 78 characters, as UTF-8, with its line end.
std::string FramedLine(const std::string& cp437) {
    std::string line = "\xC4\xC4-\xC4\xCD[ " + cp437 + " ]\xCD-\xC4";
    if (line.size() < 78) line += std::string(78 - line.size(), '\xC4');
    return Utf8(line) + "\n";
}

std::string PlainLine(const std::string& cp437) { return Utf8(cp437) + "\n"; }

const std::string TitleBlock =
    "\n" + FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11") +
    PlainLine("Copyright (c) the K-Korvu authors. One source, built for DOS and for Linux.");

// The Linux program names its manual page and where its information file is installed.
const std::string HelpScreen =
    PlainLine("\xFE News on the home page; details: man k-korvu, share/k-korvu/K-KORVU.TXT.") +
    PlainLine("\xFE Thanks to its first author, who wrote the first version of the cleaner.") + "\n" +
    FramedLine("Usage and parameters") + "\n" +
    PlainLine("usage: K-Korvu drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] {-a(ll)}") + "\n" +
    PlainLine("-? /?              Show this short help.") +
    PlainLine("Drive:  Drive:\\    Scanns recursivly the drive from the root directory.") +
    PlainLine("Drive:\\Path        Scanns recursivly the drive from the given directory.") +
    PlainLine(".                  Scanns recursivly the current directory.") +
    PlainLine("-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?") +
    PlainLine("-d /d              Deletes infected files. Undeleteable! No query is made!") +
    PlainLine("-r /r -k /k        Remove/kill the virus from the infected files. NO QUERY!") +
    PlainLine("Two options at most, one per argument: -r -a, not -ra.") + "\n" +
    FramedLine("Detects und removes the following variants") + "\n" +
    PlainLine("      \xFE Korvu.1644,  Korvu.1644.Gen-1") + PlainLine("      \xFE Korvu.1691") + "\n" +
    FramedLine("Free of charge. All rights reserved. Use at your own risk!");

// The lines of a scan run from the generic test's line on, for a walk that reports nothing.
// Linux runs no DOS child programs, so the generic test is skipped ("-- ok! --").
std::string ScanOutput(const std::string& shownRoot, const std::string& frame, const std::string& statistics) {
    return "\n" + PlainLine("Generic virus test: -- ok! --") + "\n" +
           PlainLine("\xFE Memory check passed! Now scanning \"" + shownRoot + "\"") + "\n" +
           FramedLine(frame) + "\n" + FramedLine("Statistics") + PlainLine(statistics) +
           FramedLine("Scanning finished! Have a virus free time!");
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Driver, NoArgumentShowsTitleAndHelpScreenExactly) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunKKorvu({}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + HelpScreen);
}

TEST(Driver, QuestionMarkSecondAsksForHelp) {
    e2e::TempDir dir;
    for (const std::string& argument : {"x?", "-?", "/?", "a?b"}) {
        e2e::RunResult r = e2e::RunKKorvu({argument, "-r"}, dir.Path());
        EXPECT_EQ(r.ExitCode, 0) << argument;
        EXPECT_EQ(r.Output, TitleBlock + HelpScreen) << argument;
    }
}

TEST(Driver, OptionsOnlyFromArgumentsTwoAndThree) {
    e2e::TempDir root;
    e2e::WriteFile(root / "SMALL.COM", "inert");
    std::vector<std::string> drives = {"KKORVU_DRIVES=D=" + root.Path()};
    struct Case {
        std::vector<std::string> Arguments;
        const char* Frame;
    } const cases[] = {
        {{"d:", "-R", "-a"}, "D: (All files)"},
        {{"d:", "-d", "-r"}, "D: (EXE, COM, OV?)"},
        {{"d:", "-?"}, "D: (EXE, COM, OV?)"},
        {{"d:", "/A"}, "D: (All files)"},
        {{"d:", "-remove", "-ALL"}, "D: (All files)"},
        {{"d:", "/Kill", "/?"}, "D: (EXE, COM, OV?)"},
        {{"d:", "-del", "-al"}, "D: (All files)"},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = e2e::RunKKorvu(c.Arguments, "/", drives);
        EXPECT_EQ(r.ExitCode, 0) << c.Frame;
        EXPECT_EQ(r.Output, TitleBlock + ScanOutput("D:", c.Frame,
                                                    "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."))
            << c.Arguments[1];
    }
    EXPECT_EQ(e2e::ReadFile(root / "SMALL.COM"), "inert");  // a clean file is left as it was
}

TEST(Driver, EmptyDirectoryGivesZeroFilesAndOneMegabyte) {
    e2e::TempDir root;
    e2e::RunResult r = e2e::RunKKorvu({"D:\\"}, "/", {"KKORVU_DRIVES=D=" + root.Path()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + ScanOutput("D:\\", "D: (EXE, COM, OV?)",
                                                "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."));
}

TEST(Driver, ScanRootByFullPathIsWalkedNotTheCurrentDirectory) {
    // The program starts in `start` (three files) and is given the directory SUB of drive D:
    // (one file of 1 MB), with a trailing backslash and in lower case.
    e2e::TempDir start, other;
    for (const char* name : {"A.COM", "B.COM", "C.COM"}) e2e::WriteFile(start / name, "x");
    mkdir((other / "SUB").c_str(), 0755);
    e2e::WriteFile(other / "SUB/BIG.BIN", std::string(1048576, '\0'));
    e2e::RunResult r = e2e::RunKKorvu({"d:\\sub\\", "-a"}, start.Path(), {"KKORVU_DRIVES=D=" + other.Path()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + ScanOutput("D:\\SUB", "D: (All files)",
                                                "1 files checked. 2 MB scanned. 0 infected, 0 cleaned."));
}

// The start of a refused scan run on standard output: the title, the generic test's line, the
// memory-check line with the place as typed, the empty line; then nothing more. The refusal
// line is on standard error.
std::string RefusedOutput(const std::string& shownRoot) {
    return TitleBlock + "\n" + PlainLine("Generic virus test: -- ok! --") + "\n" +
           PlainLine("\xFE Memory check passed! Now scanning \"" + shownRoot + "\"") + "\n";
}
std::string RefusalLine(const std::string& shownRoot) {
    return PlainLine("ERROR! Cannot scan \"" + shownRoot + "\": no such drive or directory!");
}

// Three sparse files of 3 GB and one of 1 MB less one byte: 9 GB and a remainder, far past the
// 2 GB at which a 32-bit byte count turns negative; the figure is 9216 whole megabytes plus 1.
TEST(Driver, MegabytesBeyondTwoGigabytesAreCountedWhole) {
    e2e::TempDir root;
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
        e2e::WriteFile(root / name, "");
        ASSERT_EQ(truncate((root / name).c_str(), 3221225472LL), 0) << name;
    }
    e2e::WriteFile(root / "D.DAT", std::string(1048575, 'd'));
    e2e::RunResult r = e2e::RunKKorvu({"D:"}, "/", {"KKORVU_DRIVES=D=" + root.Path()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + ScanOutput("D:", "D: (EXE, COM, OV?)",
                                                "4 files checked. 9.217 MB scanned. 0 infected, 0 cleaned."));
}

// A place that cannot be made current is refused: one line on standard error, no walk, no
// statistics, exit code 2, and not one file of the current directory touched (with -d and
// -r, or with the options typed first, where the option is taken as the place).
TEST(Driver, PlaceThatCannotBeMadeCurrentIsRefusedAndNothingIsTouched) {
    e2e::TempDir temp, start, other;
    e2e::MakeInfected(temp, start / "PROG.COM");
    mkdir((start / "SUB").c_str(), 0755);
    e2e::MakeInfected(temp, start / "SUB/TOOL.EXE");
    // A directory named by the first characters of a longer argument, as many as the platform
    // takes (79 on DOS, more here): the cut text would name it, though the user typed another.
    const std::string cut(StrippedPathLimit, 'N');
    mkdir((start / cut).c_str(), 0755);
    e2e::MakeInfected(temp, start / (cut + "/DEEP.COM"));
    mkdir((other / "DIR").c_str(), 0755);
    e2e::WriteFile(other / "FILE.TXT", "a file, not a directory");
    const std::map<std::string, std::string> before = e2e::TreeSnapshot(start.Path());
    const std::map<std::string, std::string> otherBefore = e2e::TreeSnapshot(other.Path());
    ASSERT_EQ(before.size(), 5u);

    struct Case {
        std::vector<std::string> Arguments;
        std::string Shown;
    } const cases[] = {
        {{"d:\\nope", "-d"}, "D:\\NOPE"},           // a drive with a missing directory
        {{"nope\\", "-d"}, "NOPE"},                  // a missing directory below the current one
        {{"d:\\file.txt\\sub", "-d"}, "D:\\FILE.TXT\\SUB"},  // a file on the way (a file alone is checked)
        {{"q:", "-r"}, "Q:"},                        // an unknown drive
        {{"q:\\dir", "-d"}, "Q:\\DIR"},             // a directory on an unknown drive
        {{"-a"}, "-A"},                              // an option first
        {{"-d", "-r"}, "-D"},
        {{"?", "-d"}, "?"},
        {{cut + "X", "-d"}, cut},                    // too long: cut to the limit, never used cut
        {{cut + "X\\", "-r"}, cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        e2e::RunResult r = e2e::RunKKorvu(c.Arguments, start.Path(), {"KKORVU_DRIVES=D=" + other.Path()});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Output, RefusedOutput(c.Shown));
        EXPECT_EQ(r.Errors, RefusalLine(c.Shown));
        EXPECT_EQ(e2e::TreeSnapshot(start.Path()), before);
        EXPECT_EQ(e2e::TreeSnapshot(other.Path()), otherBefore);
    }
}

using Json = nlohmann::ordered_json;

// The records of a report, one JSON object a line.
std::vector<Json> ReportRecords(const std::string& path) {
    std::vector<Json> records;
    std::istringstream lines(e2e::ReadFile(path));
    for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
    return records;
}

std::string ArgumentRefusal(const std::string& argument) {
    return PlainLine("ERROR! \"" + argument + "\" refused: one place, two options at most!");
}

// The command line is one place and at most two options: a second place, the further names
// of a glob, letters run together, a third option or an empty place is refused before
// anything is read or changed (no memory check, no walk), with one line on standard error
// naming it as typed, exit code 2, and a refusal in the report; not one file is touched.
// Once, only the second character of arguments 2 and 3 was read: "k-korvu *" in a directory
// of ACTION, ADVENT and ARCADE scanned ACTION alone with delete ("ADVENT") and repair
// ("ARCADE") on.
TEST(Driver, CommandLineThatIsNotOnePlaceAndOptionsIsRefusedAndNothingIsTouched) {
    e2e::TempDir temp, start, other;
    for (const char* name : {"ACTION", "ADVENT", "ARCADE"}) {
        mkdir((start / name).c_str(), 0755);
        e2e::MakeInfected(temp, start / (std::string(name) + "/GAME.COM"));
    }
    mkdir((start / "tree").c_str(), 0755);
    e2e::MakeInfected(temp, start / "tree/TOOL.EXE");
    e2e::MakeInfected(temp, other / "PROG.COM");
    const std::map<std::string, std::string> before = e2e::TreeSnapshot(start.Path());
    const std::map<std::string, std::string> otherBefore = e2e::TreeSnapshot(other.Path());
    ASSERT_EQ(before.size(), 8u);
    const std::string report = temp / "report.jsonl";

    struct Case {
        std::vector<std::string> Arguments;
        std::string Refused;
    } const cases[] = {
        {{"ACTION", "ADVENT", "ARCADE"}, "ADVENT"},   // k-korvu * as the shell hands it over
        {{"tree", other.Path()}, other.Path()},        // a second place
        {{"tree", "-d", other.Path()}, other.Path()},
        {{"ACTION", "-ra"}, "-ra"},                    // letters run together
        {{"ACTION", "-rd"}, "-rd"},
        {{"ACTION", "-Delete!"}, "-Delete!"},
        {{"ACTION", "-a", "-r", "-d"}, "-d"},          // a third option
        {{"ACTION", "-r", "-a", "-a"}, "-a"},
        {{"ACTION", "xd"}, "xd"},                      // no "-" or "/"
        {{"ACTION", "-x"}, "-x"},                      // no option's letter
        {{"-d", other.Path()}, other.Path()},          // an option first
        {{"", "-d"}, ""},                              // an empty place (k-korvu "$DIR" -d)
        {{""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
        unlink(report.c_str());
        e2e::RunResult r = e2e::RunKKorvu(c.Arguments, start.Path(),
                                          {"KKORVU_DRIVES=D=" + other.Path(), "KKORVU_REPORT=" + report});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Output, TitleBlock);
        EXPECT_EQ(r.Errors, ArgumentRefusal(c.Refused));
        EXPECT_EQ(e2e::TreeSnapshot(start.Path()), before);
        EXPECT_EQ(e2e::TreeSnapshot(other.Path()), otherBefore);
        std::vector<Json> records = ReportRecords(report);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].at("type"), "refusal");
        EXPECT_EQ(records[0].at("dos_path"), c.Refused);
        EXPECT_EQ(records[0].at("finding"), "ERROR! \"" + c.Refused + "\" refused: one place, two options at most!");
        EXPECT_EQ(records[1].at("type"), "end");
        EXPECT_EQ(records[1].at("exit_code"), 2);
        EXPECT_EQ(records[1].at("how"), "refused: the command line or the place to scan");
        EXPECT_EQ(records[1].at("files_checked"), 0);
    }

    // The glob itself, through a shell, with the options a user adds after it.
    for (const char* options : {"", " -d", " -r"}) {
        SCOPED_TRACE(std::string("k-korvu *") + options);
        e2e::RunResult r = e2e::Run("/bin/sh", {"-c", std::string("'") + KKORVU_BINARY + "' *" + options},
                                    start.Path(), {"KKORVU_DRIVES=D=" + other.Path()});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_EQ(r.Output, TitleBlock);
        EXPECT_EQ(r.Errors, ArgumentRefusal("ADVENT"));
        EXPECT_EQ(e2e::TreeSnapshot(start.Path()), before);
    }
}

// The places that can be made current are scanned as before: ".", a drive alone (its root,
// not its current directory), an existing directory, and as many characters as the
// platform takes that name one.
TEST(Driver, PlacesThatCanBeMadeCurrentAreScanned) {
    e2e::TempDir start, other;
    e2e::WriteFile(start / "ONE.TXT", "1234567890");
    mkdir((other / "DIR").c_str(), 0755);
    e2e::WriteFile(other / "DIR/TWO.TXT", "12");
    const std::string name(StrippedPathLimit, 'N');
    mkdir((start / name).c_str(), 0755);
    struct Case {
        std::vector<std::string> Arguments;
        std::string Shown, Frame, Statistics;
    } const cases[] = {
        {{"."}, ".", "C: (EXE, COM, OV?)", "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
        {{"d:"}, "D:", "D: (EXE, COM, OV?)", "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
        {{"d:\\dir"}, "D:\\DIR", "D: (EXE, COM, OV?)", "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
        {{name + "\\"}, name, "C: (EXE, COM, OV?)", "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        e2e::RunResult r = e2e::RunKKorvu(c.Arguments, start.Path(), {"KKORVU_DRIVES=D=" + other.Path()});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Output, TitleBlock + ScanOutput(c.Shown, c.Frame, c.Statistics));
        EXPECT_EQ(r.Errors, "");
    }
}

}  // namespace
