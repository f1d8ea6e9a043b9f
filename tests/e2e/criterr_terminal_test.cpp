// The Linux program on a real terminal (a pseudo-terminal) with a real critical error: a
// repair on a read-only mount, where writing gives EROFS, which DOS would raise as a write
// protection error. The prompt shows in the terminal's bottom row; "N" fails the repair and
// the scan goes on, "Y" retries (the drive stays read-only: the prompt comes again), "Q" ends
// with exit code 1, the terminal back in its normal mode and colours. Mounting needs root;
// without it the test is skipped (the same answers are tested through the fault seam in
// tests/unit/criterr).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
// The last cell of the prompt as the terminal gets it: row 25, column 73, red on grey.
const std::string PromptShown = "\x1b[25;73H\x1b[0;31;47m?";

struct TerminalRun {
    int ExitCode = -1;
    std::string Output;
    int Prompts = 0;
    bool NormalModeAfter = false;
};

// Runs k-korvu with the arguments on a fresh pseudo-terminal of 25 rows, answering each
// prompt with the next key of `keys` (Escape when none is left); with `outputFile`, its
// standard output goes there instead (the keys still come from the terminal).
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& keys,
                          const std::string& outputFile = "") {
    TerminalRun run;
    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        if (!outputFile.empty() && freopen(outputFile.c_str(), "w", stdout) == nullptr) _exit(126);
        std::vector<char*> argv{const_cast<char*>(KKORVU_BINARY)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        e2e::DropProgramVariables();
        execv(KKORVU_BINARY, argv.data());
        _exit(127);
    }
    size_t answered = 0, searchedTo = 0;
    for (int idle = 0; idle < 200;) {  // at most 20 s without output
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++idle;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid = -1;
                break;
            }
            continue;
        }
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {  // the program has ended and closed the terminal
            int status;
            if (waitpid(pid, &status, 0) == pid) run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid = -1;
            break;
        }
        idle = 0;
        run.Output.append(buffer, static_cast<size_t>(n));
        size_t at;
        while ((at = run.Output.find(PromptShown, searchedTo)) != std::string::npos) {
            searchedTo = at + PromptShown.size();
            ++run.Prompts;
            char key = answered < keys.size() ? keys[answered++] : '\x1b';
            if (write(master, &key, 1) != 1) break;
        }
    }
    struct termios mode;
    if (tcgetattr(master, &mode) == 0) run.NormalModeAfter = (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    if (pid > 0) {
        int status;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    return run;
}

class ReadOnlyMount : public ::testing::Test {
protected:
    e2e::TempDir Temp;
    std::string Mount;
    std::string Infected;
    bool Mounted = false;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
        Mount = Temp / "ro";
        std::string command = "mkdir -p '" + Mount + "' && mount -t tmpfs tmpfs '" + Mount + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no tmpfs mount here";
        Mounted = true;
        std::string clean = Temp / "clean.com";
        ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", clean}, Temp.Path()).ExitCode, 0);
        ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", "--tail", "1644", clean, Mount + "/I.COM"},
                           Temp.Path())
                      .ExitCode,
                  0);
        e2e::WriteFile(Mount + "/A.COM", e2e::ReadFile(clean));
        e2e::WriteFile(Mount + "/Z.COM", e2e::ReadFile(clean));
        Infected = e2e::ReadFile(Mount + "/I.COM");
        ASSERT_EQ(std::system(("mount -o remount,ro '" + Mount + "'").c_str()), 0);
    }
    void TearDown() override {
        if (Mounted && std::system(("umount '" + Mount + "'").c_str()) != 0) {}
    }
};

const std::string Statistics = "3 files checked. 1 MB scanned. 1 infected, 0 cleaned.";
const std::string Message = "Error: write-protection violation attempted in Laufwerk C!";

// The terminal output without its escape sequences (the prompt's cells are sent one by one).
std::string PlainText(const std::string& output) {
    return std::regex_replace(output, std::regex("\x1b(\\[[0-9;]*[A-Za-z]|[78])"), "");
}

// The repair meets the read-only drive at more than one operation: "J" retries the first
// (which meets the drive again and is prompted again), "N" fails it, and every later one
// finds no key left and fails (Escape). (Each prompt sounds its tones in real time: 1.25 s.)
TEST_F(ReadOnlyMount, YesRetriesNoFailsAndTheScanGoesOn) {
    TerminalRun run = RunOnTerminal({Mount, "-r"}, "jn");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_GE(run.Prompts, 2) << run.Output;
    // The whole row painted (the message padded to 80 columns), then the prompt over it;
    // the same row again for the retry.
    std::string row = Message + std::string(80 - Message.size(), ' ') + "Retry (Y/N/Q)?";
    std::string plain = PlainText(run.Output);
    size_t first = plain.find(row);
    ASSERT_NE(first, std::string::npos) << plain;
    EXPECT_NE(plain.find(row, first + row.size()), std::string::npos) << plain;
    EXPECT_NE(run.Output.find(Statistics), std::string::npos) << run.Output;
    EXPECT_TRUE(e2e::ReadFile(Mount + "/I.COM") == Infected);
    EXPECT_TRUE(run.NormalModeAfter);
}

// One infected file on the read-only drive, answered "N" (or Escape: no key): one question
// for it, whatever number of steps its repair and rollback try; the scan goes on.
TEST_F(ReadOnlyMount, OneFailedFileIsAskedAboutOnce) {
    for (const char* keys : {"n", ""}) {
        SCOPED_TRACE(std::string("keys \"") + keys + "\"");
        TerminalRun run = RunOnTerminal({Mount, "-r"}, keys);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Prompts, 1) << run.Output;
        EXPECT_NE(PlainText(run.Output).find("Korvu.1644 not removed!"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find(Statistics), std::string::npos) << run.Output;
        EXPECT_TRUE(e2e::ReadFile(Mount + "/I.COM") == Infected);
        EXPECT_TRUE(run.NormalModeAfter);
    }
}

TEST_F(ReadOnlyMount, QuitEndsWithExitCodeOneAndTheTerminalRestored) {
    TerminalRun run = RunOnTerminal({Mount, "-r"}, "q");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(run.Prompts, 1) << run.Output;
    EXPECT_EQ(run.Output.find("files checked"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Z.COM"), std::string::npos) << run.Output;
    ASSERT_NE(run.Output.rfind("\x1b["), std::string::npos);
    EXPECT_EQ(run.Output.substr(run.Output.rfind("\x1b[")), "\x1b[0m") << "normal colours at the end";
    EXPECT_TRUE(run.NormalModeAfter);
}

// Ctrl-C at the prompt: the row is put back first (the painted prompt does not stay on the
// terminal), then the program ends with 255 in the terminal's normal mode and colours.
TEST_F(ReadOnlyMount, BreakAtThePromptEndsWith255AfterTheRowIsBack) {
    TerminalRun run = RunOnTerminal({Mount, "-r"}, "\x03");
    EXPECT_EQ(run.ExitCode, 255) << run.Output;
    EXPECT_EQ(run.Prompts, 1) << run.Output;
    size_t prompt = run.Output.find(PromptShown);
    ASSERT_NE(prompt, std::string::npos);
    // After the prompt, the row's last cell is painted again in the normal colours.
    EXPECT_NE(run.Output.find("\x1b[25;80H\x1b[0m", prompt), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("files checked"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.substr(run.Output.rfind("\x1b[")), "\x1b[0m");
    EXPECT_TRUE(run.NormalModeAfter);
}

// With the output redirected to a file, the prompt still shows on the terminal the key comes
// from, and the file holds plain text.
TEST_F(ReadOnlyMount, PromptShowsOnTheTerminalWhenTheOutputIsRedirected) {
    std::string log = Temp / "log.txt";
    TerminalRun run = RunOnTerminal({Mount, "-r"}, "q", log);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(run.Prompts, 1) << run.Output;
    EXPECT_NE(PlainText(run.Output).find(Message), std::string::npos) << run.Output;
    std::string written = e2e::ReadFile(log);
    EXPECT_NE(written.find("Memory check passed"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
    EXPECT_EQ(written.find("Retry (Y/N/Q)?"), std::string::npos) << written;
    EXPECT_TRUE(run.NormalModeAfter);
}

}  // namespace
