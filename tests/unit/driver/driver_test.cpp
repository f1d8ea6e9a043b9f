// The program driver over the host platform: when the help screen is shown, how option
// letters become flags, the statistics line, and whole runs of RunProgram on small
// temporary trees (scan root, start directory restored, exit codes).
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "console/textutil.h"
#include "driver/kkorvu.h"
#include "scan/runstate.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"

namespace {

std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }

// Host test mode with captured, redirected output and the given arguments.
void Start(const std::vector<std::string>& arguments) {
    HostReset(arguments);
    HostSetTestMode(true);
    HostCaptureOutput(true);
    HostSetOutputIsConsole(false);
}

void Stop() {
    HostTakeOutput();
    HostCaptureOutput(false);
    HostSetTestMode(false);
}

TEST(HelpRequested, NoArgumentOrAQuestionMarkSecond) {
    struct Case {
        std::vector<std::string> Arguments;
        bool Help;
    } const cases[] = {
        {{}, true},
        {{"x?"}, true},
        {{"-?"}, true},
        {{"/?"}, true},
        {{"c?\\dos"}, true},
        {{"?"}, false},   // taken as the place to scan
        {{"??"}, true},
        {{"c:", "-?"}, false},
        {{"c:", "-r", "-?"}, false},
        {{"c:"}, false},
        {{"?x"}, false},
    };
    for (const Case& c : cases) {
        Start(c.Arguments);
        EXPECT_EQ(HelpRequested(), c.Help) << (c.Arguments.empty() ? "(none)" : c.Arguments[0]);
        Stop();
    }
}

TEST(DecodeOptions, SecondCharacterOfArgumentsTwoAndThree) {
    struct Case {
        std::vector<std::string> Arguments;
        const char* Letters;
        bool Repair, Delete, All;
    } const cases[] = {
        {{"c:", "-R", "-a"}, "RA", true, false, true},
        {{"c:", "-ra"}, "R", true, false, false},
        {{"c:", "-d", "-r"}, "DR", true, true, false},
        {{"c:", "-k", "-a"}, "KA", true, false, true},
        {{"c:", "/K"}, "K", true, false, false},
        {{"c:", "-remove"}, "R", true, false, false},
        {{"c:", "-kill"}, "K", true, false, false},
        {{"c:", "xk"}, "K", true, false, false},
        {{"c:", "-x", "-y", "-a"}, "XY", false, false, false},  // a fourth argument counts for nothing
        {{"c:", "-?"}, "?", false, false, false},
        {{"c:", "r", "-d"}, "D", false, true, false},  // too short to carry a letter
        {{"-a"}, "", false, false, false},               // argument 1 is never an option
        {{"c:"}, "", false, false, false},
    };
    for (const Case& c : cases) {
        Start(c.Arguments);
        RepairMode = DeleteMode = AllFiles = true;  // every flag is decided afresh
        DecodeOptions();
        std::string name = c.Arguments.size() > 1 ? c.Arguments[1] : "(none)";
        EXPECT_EQ(Str(OptionLetters), c.Letters) << name;
        EXPECT_EQ(RepairMode, c.Repair) << name;
        EXPECT_EQ(DeleteMode, c.Delete) << name;
        EXPECT_EQ(AllFiles, c.All) << name;
        EXPECT_EQ(Str(FileKindLabel), c.All ? "(All files)" : "(EXE, COM, OV?)") << name;
        Stop();
    }
}

TEST(IsOption, DashOrSlashAndTheStartOfAnOptionWord) {
    struct Case {
        const char* Argument;
        bool Option;
    } const cases[] = {
        {"-r", true}, {"/r", true}, {"-R", true}, {"/R", true}, {"-re", true}, {"-remove", true},
        {"-REMOVE", true}, {"/ReMoVe", true}, {"-k", true}, {"-kill", true}, {"/KI", true},
        {"-d", true}, {"-delete", true}, {"/DEL", true}, {"-a", true}, {"-all", true}, {"/AL", true},
        {"-?", true}, {"/?", true},
        // Not an option: a second place, a glob's names, letter runs, words too long or
        // misspelt, other openings, an opening alone.
        {"ADVENT", false}, {"ARCADE", false}, {"C:", false}, {"C:\\DIR", false}, {"/data/dos", false},
        {"tree", false}, {"xk", false}, {"r", false}, {"-", false}, {"/", false}, {"", false},
        {"-ra", false}, {"-ar", false}, {"-dr", false}, {"-removed", false}, {"-kills", false},
        {"-alll", false}, {"-rm", false}, {"-x", false}, {"--help", false}, {"-h", false},
        {"--r", false}, {"+r", false}, {"\\r", false}, {".r", false}, {"-?x", false}, {"-??", false},
        {"-\x1f", false}, {"-\x12", false}, {"-\xD2", false}, {"-r ", false}, {"-\xF2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOption(c.Argument), c.Option) << "\"" << c.Argument << "\"";
}

// Counts the sizes of the files of one run as the walk does, from zero.
void CountSizes(const std::vector<uint32_t>& sizes) {
    BytesScanned = 0;
    MegabytesScanned = MegabyteRemainder = 0;
    for (uint32_t size : sizes) AddScannedBytes(size);
}

TEST(StatisticsLine, CountersInThousandsAndMegabytesPlusOne) {
    struct Case {
        int32_t Checked, Infected, Cleaned;
        std::vector<uint32_t> Sizes;
        const char* Line;
    } const cases[] = {
        {0, 0, 0, {}, "0 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
        {1, 0, 0, {1048575}, "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."},
        {1, 0, 0, {1048576}, "1 files checked. 2 MB scanned. 0 infected, 0 cleaned."},
        {2, 0, 0, {1048575, 1}, "2 files checked. 2 MB scanned. 0 infected, 0 cleaned."},
        {1234, 2, 1, {6500000}, "1.234 files checked. 7 MB scanned. 2 infected, 1 cleaned."},
        {1000000, 1000, 999, {INT32_MAX}, "1.000.000 files checked. 2.048 MB scanned. 1.000 infected, 999 cleaned."},
    };
    for (const Case& c : cases) {
        FilesChecked = c.Checked;
        FilesInfected = c.Infected;
        FilesCleaned = c.Cleaned;
        CountSizes(c.Sizes);
        EXPECT_EQ(Str(StatisticsLine()), c.Line);
    }
}

// Beyond 2 GB the 32-bit byte counter wraps as DOS counts it, but the megabyte figure goes on
// growing: whole megabytes and a remainder, carried across files.
TEST(StatisticsLine, MegabytesBeyondTwoGigabytesNeverWrap) {
    const uint32_t Mb = 1048576;
    struct Case {
        std::vector<uint32_t> Sizes;
        int32_t Bytes;         // BytesScanned afterwards (wrapped)
        uint32_t Megabytes;    // whole megabytes
        uint32_t Remainder;    // bytes beyond them
        const char* Figure;    // in the statistics line
    } const cases[] = {
        {{0x80000000u}, INT32_MIN, 2048, 0, " 2.049 MB "},
        {{INT32_MAX, 1}, INT32_MIN, 2048, 0, " 2.049 MB "},
        {{0xFFFFFFFFu}, -1, 4095, Mb - 1, " 4.096 MB "},
        {{0xFFFFFFFFu, 1}, 0, 4096, 0, " 4.097 MB "},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, -2, 8191, Mb - 2, " 8.192 MB "},
        {{3 * Mb + 700000, 5 * Mb + 700000}, static_cast<int32_t>(8 * Mb + 1400000), 9, 1400000 - Mb, " 10 MB "},
        // A machine's worth of big files: 40 of 4 GB less one byte, 160 GB in all.
        {std::vector<uint32_t>(40, 0xFFFFFFFFu), -40, 40 * 4096 - 1, Mb - 40, " 163.840 MB "},
    };
    for (const Case& c : cases) {
        FilesChecked = static_cast<int32_t>(c.Sizes.size());
        FilesInfected = FilesCleaned = 0;
        CountSizes(c.Sizes);
        EXPECT_EQ(BytesScanned, c.Bytes) << c.Figure;
        EXPECT_EQ(MegabytesScanned, c.Megabytes) << c.Figure;
        EXPECT_EQ(MegabyteRemainder, c.Remainder) << c.Figure;
        EXPECT_NE(Str(StatisticsLine()).find(c.Figure), std::string::npos) << Str(StatisticsLine());
    }
}

// The largest figure the line can show is the last one: the count holds there.
TEST(StatisticsLine, MegabyteFigureStopsAtTheLargestShown) {
    BytesScanned = 0;
    MegabytesScanned = 0x7FFFFFF0u;
    MegabyteRemainder = 0;
    for (int i = 0; i < 10; ++i) AddScannedBytes(0xFFFFFFFFu);
    EXPECT_EQ(MegabytesScanned, 0x7FFFFFFEu);
    EXPECT_NE(Str(StatisticsLine()).find(" 2.147.483.647 MB "), std::string::npos) << Str(StatisticsLine());
}

// --- whole runs ---

std::string Bullet = "\xE2\x96\xA0";  // "■" in the UTF-8 of redirected output

void WriteHostFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'z');
}

class WholeRun : public ::testing::Test {
protected:
    std::string Root;     // a small tree: A.TXT, SUB/B.COM
    std::string Other;    // empty, mounted as drive D:
    std::string Saved;    // the working directory of the test program
    void SetUp() override {
        char rootPattern[] = "/tmp/kkorvu-drv-root-XXXXXX";
        char otherPattern[] = "/tmp/kkorvu-drv-other-XXXXXX";
        ASSERT_NE(mkdtemp(rootPattern), nullptr);
        ASSERT_NE(mkdtemp(otherPattern), nullptr);
        Root = rootPattern;
        Other = otherPattern;
        mkdir((Root + "/SUB").c_str(), 0755);
        WriteHostFile(Root + "/A.TXT", 10);
        WriteHostFile(Root + "/SUB/B.COM", 20);
        char cwd[PATH_MAX];
        Saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    void TearDown() override {
        if (chdir(Saved.c_str()) != 0) {}
        Stop();
        std::string command = "rm -rf '" + Root + "' '" + Other + "'";
        if (system(command.c_str()) != 0) {}
    }
    // RunProgram from the host directory `workingDirectory` (current on C:, the host root),
    // with drive D: at Other; the exit code, the output in `output`.
    int Run(const std::vector<std::string>& arguments, const std::string& workingDirectory,
            std::string& output) {
        if (chdir(workingDirectory.c_str()) != 0) return -2;
        Start(arguments);
        HostMountDrive('D', Other);
        int code = -1;
        try {
            RunProgram();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        output = HostTakeOutput();
        return code;
    }
    static std::string RealPath(const std::string& path) {
        char buffer[PATH_MAX];
        return realpath(path.c_str(), buffer) ? buffer : "";
    }
};

TEST_F(WholeRun, HelpScreenEndsWithExitCodeZeroWithoutScanning) {
    std::string output;
    EXPECT_EQ(Run({"-?"}, Root, output), 0);
    EXPECT_NE(output.find("Usage and parameters"), std::string::npos);
    EXPECT_EQ(output.find("Memory check passed"), std::string::npos);
    EXPECT_EQ(output.find("Statistics"), std::string::npos);
}

TEST_F(WholeRun, EmptyDriveGivesZeroFilesAndOneMegabyte) {
    std::string output;
    EXPECT_EQ(Run({"d:"}, Root, output), 0);
    // The generic test is skipped on the host (no DOS child programs), then the scan goes on.
    EXPECT_NE(output.find("\n\nGeneric virus test: -- ok! --\n\n" + Bullet +
                          " Memory check passed! Now scanning \"D:\""),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[ D: (EXE, COM, OV?) ]"), std::string::npos) << output;
    EXPECT_NE(output.find("\n0 files checked. 1 MB scanned. 0 infected, 0 cleaned.\n"), std::string::npos)
        << output;
}

// The refusal of a place that cannot be made current: the line, nothing walked, no
// statistics, exit code 2.
void ExpectRefused(const std::string& output, const std::string& shown) {
    EXPECT_NE(output.find("Now scanning \"" + shown + "\"\n\nERROR! Cannot scan \"" + shown +
                          "\": no such drive or directory!\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("files checked"), std::string::npos) << output;
    EXPECT_EQ(output.find("Statistics"), std::string::npos) << output;
    EXPECT_EQ(output.find("[ C: "), std::string::npos) << output;
}

TEST_F(WholeRun, QuestionMarkAloneIsRefusedAsAPlaceToScan) {
    std::string output;
    EXPECT_EQ(Run({"?", "-a"}, Root, output), 2);
    ExpectRefused(output, "?");
}

// An argument longer than the platform takes (79 characters on DOS, 200 here) is cut for
// the memory-check line and refused.
TEST_F(WholeRun, LongArgumentIsCutToTheLimitAndRefused) {
    const size_t limit = StrippedPathLimit;
    std::string argument(limit + 1, 'Q');
    // The cut text names a directory that exists: it must not be scanned in place of the
    // one typed.
    mkdir((Root + "/SUB/" + std::string(limit, 'Q')).c_str(), 0755);
    std::string output;
    EXPECT_EQ(Run({argument}, Root + "/SUB", output), 2);
    ExpectRefused(output, std::string(limit, 'Q'));
    EXPECT_EQ(output.find(std::string(limit + 1, 'Q')), std::string::npos);
    EXPECT_EQ(HostPathOf(Str(CurrentDirectory()).c_str()), RealPath(Root + "/SUB"));
}

TEST_F(WholeRun, StartDirectoryIsCurrentAgainAfterAScanOfAnotherDrive) {
    std::string output;
    EXPECT_EQ(Run({"D:\\"}, Root + "/SUB", output), 0);
    EXPECT_NE(output.find("Now scanning \"D:\\\""), std::string::npos) << output;
    EXPECT_NE(output.find("[ D: (EXE, COM, OV?) ]"), std::string::npos) << output;
    EXPECT_EQ(CurrentDisk(), 2);  // C:
    EXPECT_EQ(HostPathOf(Str(CurrentDirectory()).c_str()), RealPath(Root + "/SUB"));
    EXPECT_EQ(Str(CurrentDirectory()), Str(StartDirectory));
}

TEST_F(WholeRun, MissingDirectoryOnAnotherDriveIsRefusedAndTheStartDirectoryIsCurrent) {
    mkdir((Other + "/DEEP").c_str(), 0755);
    WriteHostFile(Other + "/DEEP/C.EXE", 5);
    std::string output;
    EXPECT_EQ(Run({"d:\\nothere\\", "-?", "-r"}, Root, output), 2);
    ExpectRefused(output, "D:\\NOTHERE");
    EXPECT_EQ(output.find("[ D: "), std::string::npos) << output;
    EXPECT_EQ(CurrentDisk(), 2);  // C: again
    EXPECT_EQ(HostPathOf(Str(CurrentDirectory()).c_str()), RealPath(Root));
}

// A command line that is not one place and up to two options is refused before anything is
// read or changed: one line naming the first argument that does not fit, as typed, exit code
// 2, no memory check, no change of directory, no frame and no statistics.
TEST_F(WholeRun, ArgumentsThatAreNotAPlaceAndOptionsAreRefusedBeforeAnything) {
    mkdir((Root + "/ADVENT").c_str(), 0755);
    mkdir((Root + "/ARCADE").c_str(), 0755);
    struct Case {
        std::vector<std::string> Arguments;
        std::string Refused;
    } const cases[] = {
        {{"SUB", "ADVENT", "ARCADE"}, "ADVENT"},      // a glob's names
        {{"SUB", "-d", "ARCADE"}, "ARCADE"},
        {{"SUB", "d:\\"}, "d:\\"},                     // a second place
        {{"SUB", "-ra"}, "-ra"},                        // letters run together
        {{"SUB", "-Remover"}, "-Remover"},
        {{"SUB", "-a", "-r", "-d"}, "-d"},              // a third option
        {{"SUB", "-a", "-r", "x", "y"}, "x"},
        {{"SUB", "x", "y", "z"}, "x"},                  // the first that does not fit
        {{"SUB", "--help"}, "--help"},
        {{"", "-r"}, ""},                               // an empty place
        {{""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
        std::string output;
        EXPECT_EQ(Run(c.Arguments, Root, output), 2);
        EXPECT_NE(output.find("ERROR! \"" + c.Refused + "\" refused: one place, two options at most!\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("Generic virus test"), std::string::npos) << output;
        EXPECT_EQ(output.find("Memory check passed"), std::string::npos) << output;
        EXPECT_EQ(output.find("Statistics"), std::string::npos) << output;
        EXPECT_EQ(HostPathOf(Str(CurrentDirectory()).c_str()), RealPath(Root));
        EXPECT_EQ(CurrentDisk(), 2);
    }
}

// Every option word of the help screen, in either case, up to two of them, is taken.
TEST_F(WholeRun, OptionWordsAreTaken) {
    struct Case {
        std::vector<std::string> Arguments;
        const char* Frame;
    } const cases[] = {
        {{"d:", "-Remove", "/ALL"}, "[ D: (All files) ]"},
        {{"d:", "-kill", "-del"}, "[ D: (EXE, COM, OV?) ]"},
        {{"d:", "/?", "-a"}, "[ D: (All files) ]"},
        {{"d:", "-?"}, "[ D: (EXE, COM, OV?) ]"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.Arguments, Root, output), 0) << c.Arguments[1];
        EXPECT_NE(output.find(c.Frame), std::string::npos) << output;
        EXPECT_EQ(output.find("ERROR!"), std::string::npos) << output;
    }
}

}  // namespace
