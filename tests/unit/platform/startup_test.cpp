// Start-up checks over the host platform: which DOS versions run and which are refused (with
// the refusal line alone and exit code 1), the fresh-line rule, the video segment, and the
// program path kept from the start.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "console/screen.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/startup.h"

namespace {

std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }

const char RefusalOutput[] = "This program requires MS-DOS 3.30 or above!\a\n";

class StartupChecksTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& arguments = {}) {
        HostReset(arguments);
        HostSetTestMode(true);
        HostCaptureOutput(true);
        HostSetOutputIsConsole(false);
        ConsoleInit();
    }
    void SetUp() override { Start(); }
    void TearDown() override {
        HostTakeOutput();
        HostCaptureOutput(false);
        HostSetTestMode(false);
    }
    // The exit code CheckDosVersion ended the program with, or -1 when it returned.
    static int ExitCodeOfCheck() {
        try {
            CheckDosVersion();
        } catch (const HostProgramEnd& end) {
            return end.ExitCode;
        }
        return -1;
    }
};

TEST_F(StartupChecksTest, DosVersionsFrom330AndThe321RunOthersAreRefused) {
    struct Case {
        uint8_t Major, Minor;
        bool Accepted;
    } const cases[] = {
        {2, 11, false}, {3, 0, false},  {3, 10, false}, {3, 20, false}, {3, 21, true},
        {3, 25, false}, {3, 29, false}, {3, 30, true},  {3, 31, true},  {4, 0, true},
        {6, 22, true},  {7, 10, true},  {10, 0, true},  {0, 0, false},
    };
    for (const Case& c : cases) {
        Start();
        HostSetDosVersion(c.Major, c.Minor);
        int code = ExitCodeOfCheck();
        std::string output = HostTakeOutput();
        if (c.Accepted) {
            EXPECT_EQ(code, -1) << int(c.Major) << "." << int(c.Minor);
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(code, 1) << int(c.Major) << "." << int(c.Minor);
            EXPECT_EQ(output, RefusalOutput);
        }
    }
}

TEST_F(StartupChecksTest, RefusedDosWritesOnlyTheRefusalLineEvenMidLine) {
    HostSetDosVersion(3, 20);
    HostSetCursor(11, 4);  // column 12: the fresh line would come after the version check
    int code = -1;
    try {
        StartupChecks();
    } catch (const HostProgramEnd& end) {
        code = end.ExitCode;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(HostTakeOutput(), RefusalOutput);
}

TEST_F(StartupChecksTest, LineEndOnlyWhenTheCursorIsPastColumnOne) {
    const std::pair<uint8_t, std::string> cases[] = {
        {0, ""}, {1, "\n"}, {11, "\n"}, {79, "\n"},
    };
    for (const auto& c : cases) {
        Start();
        HostSetCursor(c.first, 3);
        StartupChecks();
        EXPECT_EQ(HostTakeOutput(), c.second) << "screen column " << int(c.first);
        EXPECT_EQ(CursorColumn(), 1);
    }
}

TEST_F(StartupChecksTest, LocatesTheVideoMemoryOfTheMode) {
    const std::pair<uint8_t, uint16_t> cases[] = {{7, 0xB000}, {3, 0xB800}};
    for (const auto& c : cases) {
        Start();
        HostSetVideoMode(c.first);
        ScreenSegment = 0;
        StartupChecks();
        EXPECT_EQ(ScreenSegment, c.second) << int(c.first);
    }
}

TEST_F(StartupChecksTest, ProgramPathIsTheSavedPathOrAnArgument) {
    Start({"C:\\SCAN", "-r"});
    const std::string path = "C:\\TOOLS\\K-KORVU.EXE";
    HostSetProgramPath(path);
    StartupChecks();
    ChangeDirectory("C:\\");
    HostSetProgramPath("C:\\ELSEWHERE\\OTHER.EXE");  // the saved path stays what it was
    const std::pair<int16_t, std::string> cases[] = {
        {0, path}, {-1, path}, {-32768, path}, {1, "C:\\SCAN"}, {2, "-r"}, {3, ""}, {300, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(ProgramPath(c.first)), c.second) << c.first;
    EXPECT_EQ(Str(SavedProgramPath), path);
}

// On Linux the refusal is an error message: it goes to standard error, and nothing to
// standard output. (Standard output and error are files here, for the length of the check.)
TEST_F(StartupChecksTest, RefusalGoesToStandardErrorOnLinux) {
    char outName[] = "/tmp/kkorvu-out-XXXXXX", errName[] = "/tmp/kkorvu-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    ASSERT_GE(outFd, 0);
    ASSERT_GE(errFd, 0);
    HostSetDosVersion(3, 20);
    HostCaptureOutput(false);
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);
    dup2(outFd, 1);
    dup2(errFd, 2);
    int code = ExitCodeOfCheck();
    FlushOutput();
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    HostCaptureOutput(true);
    EXPECT_EQ(code, 1);
    auto read = [](int fd) {
        std::string text;
        char buffer[256];
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    };
    EXPECT_EQ(read(outFd), "");
    EXPECT_EQ(read(errFd), RefusalOutput);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
}

}  // namespace
