// The host program run as a user runs it: the title and help screen exactly, which arguments
// ask for help, scans of small temporary trees (scan root, options in the frame, the
// statistics line), and the exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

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
    return Utf8(line) + "\r\n";
}

std::string PlainLine(const std::string& cp437) { return Utf8(cp437) + "\r\n"; }

const std::string TitleBlock =
    "\r\n" + FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11") +
    PlainLine("Copyright (c) the K-Korvu authors. One source, built for DOS and for Linux.");

const std::string HelpScreen =
    PlainLine("\xFE News on the project's home page; details in K-KORVU.TXT beside the program.") +
    PlainLine("\xFE Thanks to its first author, who wrote the first version of the cleaner.") + "\r\n" +
    FramedLine("Usage and parameters") + "\r\n" +
    PlainLine("usage: K-Korvu drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] {-a(ll)}") + "\r\n" +
    PlainLine("-? /?              Show this short help.") +
    PlainLine("Drive:  Drive:\\    Scanns recursivly the drive from the root directory.") +
    PlainLine("Drive:\\Path        Scanns recursivly the drive from the given directory.") +
    PlainLine(".                  Scanns recursivly the current directory.") +
    PlainLine("-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?") +
    PlainLine("-d /d              Deletes infected files. Undeleteable! No query is made!") +
    PlainLine("-r /r -k /k        Remove/kill the virus from the infected files. NO QUERY!") + "\r\n" +
    FramedLine("Detects und removes the following variants") + "\r\n" +
    PlainLine("      \xFE Korvu.1644,  Korvu.1644.Gen-1") + PlainLine("      \xFE Korvu.1691") + "\r\n" +
    FramedLine("Free of charge. All rights reserved. Use at your own risk!");

// The lines of a scan run from the memory-check line on, for a walk that reports nothing.
std::string ScanOutput(const std::string& shownRoot, const std::string& frame, const std::string& statistics) {
    return "\r\n" + PlainLine("\xFE Memory check passed! Now scanning \"" + shownRoot + "\"") + "\r\n" +
           FramedLine(frame) + "\r\n" + FramedLine("Statistics") + PlainLine(statistics) +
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

TEST(Driver, QuestionMarkAloneScansTheCurrentDirectory) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "ONE.TXT", "1234567890");
    e2e::WriteFile(dir / "TWO.DAT", "12345");
    e2e::RunResult r = e2e::RunKKorvu({"?"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + ScanOutput("?", "C: (EXE, COM, OV?)",
                                                "2 files checked. 1 MB scanned. 0 infected, 0 cleaned."));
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
        {{"d:", "-ra"}, "D: (EXE, COM, OV?)"},
        {{"d:", "-d", "-r"}, "D: (EXE, COM, OV?)"},
        {{"d:", "-x", "-y", "-a"}, "D: (EXE, COM, OV?)"},
        {{"d:", "-?"}, "D: (EXE, COM, OV?)"},
        {{"d:", "/A"}, "D: (All files)"},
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

TEST(Driver, MissingDirectoryScansTheDrivesCurrentDirectory) {
    e2e::TempDir root;
    e2e::WriteFile(root / "ONLY.EXE", "x");
    e2e::RunResult r = e2e::RunKKorvu({"d:\\missing"}, "/", {"KKORVU_DRIVES=D=" + root.Path()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, TitleBlock + ScanOutput("D:\\MISSING", "D: (EXE, COM, OV?)",
                                                "1 files checked. 1 MB scanned. 0 infected, 0 cleaned."));
}

TEST(Driver, DriveThatDoesNotExistScansTheStartDirectory) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "F.EXE", "x");
    e2e::RunResult r = e2e::RunKKorvu({"q:"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(r.Output, "Now scanning \"Q:\"")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, Utf8("[ C: (EXE, COM, OV?) ]"))) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "\r\n1 files checked. 1 MB scanned. 0 infected, 0 cleaned.\r\n")) << r.Output;
}

TEST(Driver, LongArgumentIsCutTo79Characters) {
    e2e::TempDir dir;
    std::string argument = std::string(79, 'n') + "X";
    e2e::RunResult r = e2e::RunKKorvu({argument}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(Contains(r.Output, "Now scanning \"" + std::string(79, 'N') + "\"\r\n")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "\r\n0 files checked. 1 MB scanned. 0 infected, 0 cleaned.\r\n")) << r.Output;
}

}  // namespace
