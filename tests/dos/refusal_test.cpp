// K-KORVU.EXE under DOSBox given a place to scan that cannot be made current (a missing
// directory, a file, an unknown drive, the options typed first, a text too long), or a
// command line that is not one place and at most two options. Each run writes the refusal
// line, no frame and no statistics, ends with exit code 2, and leaves every file as it was
// (the runs ask for -d and -r).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

bool MakeInfected(const std::string& work, const std::string& path) {
    std::string clean = work + "/clean.com";
    std::string make = "'" + MkSample + "' clean --kind com --size 5000 '" + clean + "' && '" + MkSample +
                       "' infect --kind com --sig 1 '" + clean + "' '" + path + "'";
    return std::system(make.c_str()) == 0;
}

// Bytes of every file of the tree (two levels are enough here).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const char* name : {"PROG.COM", "SUB/TOOL.EXE", "FILE.TXT", "DIR/DATA.EXE"}) {
        std::string path = root + "/" + name;
        files[name] = dosbox::HostFileExists(path) ? dosbox::ReadHostFile(path) : "gone";
    }
    return files;
}

TEST(DosRefusal, PlaceThatCannotBeMadeCurrentIsRefusedWithExitCodeTwo) {
    ASSERT_EQ(dosbox::MissingPieces({MkSample}), "");
    dosbox::Session work;  // its drive C: directory serves as a scratch directory
    dosbox::Session tree;
    const std::string c = tree.DriveC();
    ASSERT_EQ(mkdir((c + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((c + "/DIR").c_str(), 0755), 0);
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/PROG.COM"));
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/SUB/TOOL.EXE"));
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/DIR/DATA.EXE"));
    dosbox::WriteHostFile(c + "/FILE.TXT", "a file, not a directory");
    const std::map<std::string, std::string> before = Snapshot(c);

    const std::string longName(79, 'N');
    struct Case {
        std::string Arguments, Shown;
    } const cases[] = {
        {"C:\\NOPE -d", "C:\\NOPE"},          // a drive with a missing directory
        {"nope\\ -d", "NOPE"},                // missing below the current directory
        {"C:\\FILE.TXT -d", "C:\\FILE.TXT"},  // a file
        {"Q: -r", "Q:"},                      // an unknown drive
        {"Q:\\DIR -d", "Q:\\DIR"},
        {"-a", "-A"},                         // an option first
        {"-d -r", "-D"},
        {longName + "X -d", longName},        // too long: refused, the cut text never used
    };
    std::vector<std::string> arguments;
    for (const Case& k : cases) arguments.push_back(k.Arguments);
    std::vector<dosbox::KKorvuRun> runs = dosbox::RunKKorvuOnTree(c, arguments);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].Arguments);
        ASSERT_TRUE(runs[i].Finished);
        EXPECT_EQ(runs[i].ExitCode, 2);
        std::vector<std::string> lines = dosbox::Lines(runs[i].Output);
        ASSERT_GE(lines.size(), 3u) << runs[i].Output;
        EXPECT_EQ(lines[lines.size() - 3], "\xFE Memory check passed! Now scanning \"" + cases[i].Shown + "\"");
        EXPECT_EQ(lines[lines.size() - 2], "");
        EXPECT_EQ(lines.back(), "ERROR! Cannot scan \"" + cases[i].Shown + "\": no such drive or directory!");
        EXPECT_EQ(runs[i].Output.find("Statistics"), std::string::npos) << runs[i].Output;
        EXPECT_TRUE(dosbox::OnlyCrLfLineEnds(runs[i].Output));
    }
    EXPECT_EQ(Snapshot(c), before);

    // The same tree scanned from its root with -r: the refused runs left the infections there.
    std::vector<dosbox::KKorvuRun> scan = dosbox::RunKKorvuOnTree(c, {"C:\\DIR"});
    ASSERT_TRUE(scan[0].Finished);
    EXPECT_EQ(scan[0].ExitCode, 0);
    EXPECT_NE(scan[0].Output.find("1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos)
        << scan[0].Output;
}

// Arguments 2 and 3 must be options, and nothing may follow them: "K-KORVU C: ADVENT" and the
// names of three directories once ran with delete and repair on (only the second character
// of arguments 2 and 3 was read). Each is refused before the memory check: the title block
// and one line naming the argument as typed, exit code 2, not one file changed.
TEST(DosRefusal, ArgumentsThatAreNotOptionsAreRefusedBeforeAnything) {
    ASSERT_EQ(dosbox::MissingPieces({MkSample}), "");
    dosbox::Session work;
    dosbox::Session tree;
    const std::string c = tree.DriveC();
    for (const char* name : {"ACTION", "ADVENT", "ARCADE"}) ASSERT_EQ(mkdir((c + "/" + name).c_str(), 0755), 0);
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/ACTION/GAME.COM"));
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/ADVENT/GAME.COM"));
    ASSERT_TRUE(MakeInfected(work.DriveC(), c + "/ARCADE/GAME.COM"));
    struct Case {
        std::string Arguments, Refused;
    } const cases[] = {
        {"C: ADVENT", "ADVENT"},
        {"ACTION ADVENT ARCADE", "ADVENT"},
        {"C:\\ACTION -d ARCADE", "ARCADE"},
        {"C: -ra", "-ra"},
        {"C: -a -r -d", "-d"},
        {"C: /r C:\\ADVENT", "C:\\ADVENT"},
        {"C: r", "r"},
        {"C: -REM /kill", ""},  // two option words, taken: the last run repairs
    };
    std::vector<std::string> arguments;
    for (const Case& k : cases) arguments.push_back(k.Arguments);
    std::vector<dosbox::KKorvuRun> runs = dosbox::RunKKorvuOnTree(c, arguments);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].Arguments);
        ASSERT_TRUE(runs[i].Finished);
        if (cases[i].Refused.empty()) continue;
        EXPECT_EQ(runs[i].ExitCode, 2);
        std::vector<std::string> lines = dosbox::Lines(runs[i].Output);
        ASSERT_EQ(lines.size(), 4u) << runs[i].Output;
        EXPECT_EQ(lines[1], dosbox::FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11"));
        EXPECT_EQ(lines[3], "ERROR! \"" + cases[i].Refused + "\" refused: one place, two options at most!");
        EXPECT_TRUE(dosbox::OnlyCrLfLineEnds(runs[i].Output));
    }
    // The refused runs left all three infections where they were: the last run finds and
    // repairs each of them.
    EXPECT_EQ(runs.back().ExitCode, 0);
    EXPECT_NE(runs.back().Output.find("3 files checked. 1 MB scanned. 3 infected, 3 cleaned."), std::string::npos)
        << runs.back().Output;
}

}  // namespace
