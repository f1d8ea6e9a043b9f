// K-KORVU.EXE under DOSBox given a place to scan that cannot be made current: a missing
// directory, a file, an unknown drive, the options typed first, a text too long. Each run
// writes the refusal line, no frame and no statistics, ends with exit code 2, and leaves
// every file of the current directory as it was (the runs ask for -d and -r).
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
        {"-a C:\\DIR", "-A"},                 // options first
        {"-d C:\\DIR", "-D"},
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

}  // namespace
