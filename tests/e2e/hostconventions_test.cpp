// The Linux program's own conventions on top of the DOS command line: --help and -h show
// the help screen as -? does, --version prints one version line; anything else is argument 1
// as on DOS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

TEST(HostConventions, HelpFlagsShowTheHelpScreenOfQuestionMark) {
    e2e::TempDir dir;
    e2e::RunResult reference = e2e::RunKKorvu({"-?"}, dir.Path());
    ASSERT_EQ(reference.ExitCode, 0);
    ASSERT_NE(std::string::npos, reference.Output.find("Usage and parameters"));
    for (const char* flag : {"--help", "-h"}) {
        e2e::RunResult r = e2e::RunKKorvu({flag}, dir.Path());
        EXPECT_EQ(r.ExitCode, 0) << flag;
        EXPECT_EQ(r.Output, reference.Output) << flag;
    }
}

TEST(HostConventions, VersionFlagPrintsOneLineAndNothingElse) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunKKorvu({"--version"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_FALSE(r.Output.empty());
    EXPECT_EQ(r.Output.find('\n'), r.Output.size() - 1) << r.Output;
    EXPECT_NE(std::string::npos, r.Output.find("1.11")) << r.Output;
}

TEST(HostConventions, FlagsAreOnlyConventionsInTheFirstPlace) {
    // As argument 2, --help is no option of the program: refused, no help and no scan.
    e2e::TempDir dir;
    e2e::RunResult r = e2e::RunKKorvu({".", "--help"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(std::string::npos, r.Output.find("Usage and parameters"));
    EXPECT_EQ(std::string::npos, r.Output.find("files checked"));
    EXPECT_EQ(r.Errors, "ERROR! \"--help\" refused: one place, two options at most!\n");
}

// DOS never hands over an empty argument. An empty argument 1 from the shell (k-korvu "$DIR"
// with DIR empty) is a place meant and not given: refused with exit code 2, neither the help
// screen (exit code 0, which a script takes for a clean scan) nor a scan of the current
// directory. Empty arguments after it are dropped before counting: an option left empty moves
// none of the others.
TEST(HostConventions, EmptyFirstArgumentIsRefusedAndLaterOnesAreDropped) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "DATA.BIN", std::string(2000, 'x'));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{""}, std::vector<std::string>{"", ""}, std::vector<std::string>{"", "."},
          std::vector<std::string>{"", "--version"}, std::vector<std::string>{"", "--help"}}) {
        std::string report = dir / "refused.jsonl";
        e2e::RunResult r = e2e::RunKKorvu(arguments, dir.Path(), {"KKORVU_REPORT=" + report});
        EXPECT_EQ(r.ExitCode, 2) << arguments.size();
        // The refusal names no place: not the directory that an empty path would resolve to.
        std::string records = e2e::ReadFile(report);
        EXPECT_NE(records.find("{\"type\":\"refusal\",\"dos_path\":\"\",\"host_path\":null,"), std::string::npos) << records;
        e2e::Run("/bin/rm", {"-f", report}, dir.Path());
        EXPECT_EQ(std::string::npos, r.Output.find("Usage and parameters"));
        EXPECT_EQ(std::string::npos, r.Output.find("files checked"));
        EXPECT_EQ(r.Errors, "ERROR! \"\" refused: one place, two options at most!\n");
    }
    // "" between the options: -a is argument 2.
    e2e::RunResult scan = e2e::RunKKorvu({".", "", "-a", ""}, dir.Path());
    EXPECT_EQ(scan.ExitCode, 0);
    EXPECT_NE(std::string::npos, scan.Output.find("Now scanning \".\""));
    EXPECT_NE(std::string::npos, scan.Output.find("(All files) ]"));
    EXPECT_NE(std::string::npos, scan.Output.find("1 files checked. 1 MB scanned. 0 infected, 0 cleaned."));
    // No argument at all is still the help screen.
    e2e::RunResult help = e2e::RunKKorvu({}, dir.Path());
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(std::string::npos, help.Output.find("Usage and parameters"));
}

// Line ends are LF on Linux, redirected as well as on a terminal: a finding line can be
// matched at its end, as grep does with `Korvu\.1644$`.
TEST(HostConventions, LineEndsAreLineFeedsSoThatFindingsMatchAtTheLineEnd) {
    e2e::TempDir dir;
    const std::string mksample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    ASSERT_EQ(e2e::Run(mksample, {"clean", "--kind", "com", "--size", "5000", dir / "clean.com"}, dir.Path()).ExitCode, 0);
    mkdir((dir / "tree").c_str(), 0755);
    ASSERT_EQ(e2e::Run(mksample, {"infect", "--kind", "com", "--sig", "1", dir / "clean.com", dir / "tree/PROG.COM"},
                       dir.Path())
                  .ExitCode,
              0);
    e2e::RunResult r = e2e::RunKKorvu({"tree"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output.find('\r'), std::string::npos) << r.Output;
    size_t finding = r.Output.find("\\TREE\\PROG.COM ");
    ASSERT_NE(finding, std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.compare(r.Output.find("Korvu.", finding), 11, "Korvu.1644\n"), 0) << r.Output;
    e2e::RunResult piped = e2e::Run("/bin/sh", {"-c", "'" + std::string(KKORVU_BINARY) + "' tree | grep -c 'Korvu\\.1644$'"},
                                    dir.Path());
    EXPECT_EQ(piped.Output, "1\n") << piped.Errors;
}

// Runs the host binary with standard output on `outputFd` (standard error into a file);
// the exit code (128 + the signal when one ended it) and standard error.
e2e::RunResult RunWithOutputOn(int outputFd, const std::vector<std::string>& arguments, const std::string& dir) {
    e2e::RunResult result;
    char errName[] = "/tmp/kkorvu-err-XXXXXX";
    int errFd = mkstemp(errName);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outputFd, 1);
        dup2(errFd, 2);
        signal(SIGPIPE, SIG_DFL);  // as a shell leaves it
        std::vector<std::string> args{KKORVU_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        e2e::DropProgramVariables();
        execv(KKORVU_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(errFd);
    result.Errors = e2e::ReadFile(errName);
    unlink(errName);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Output that cannot be written (a full disc, a pipe whose reader has gone, as with head)
// ends the program with exit code 5: no crash, no signal, no message.
TEST(HostConventions, FailedWriteOfTheOutputEndsWithExitCodeFive) {
    e2e::TempDir dir;
    for (int i = 0; i < 40; ++i) {
        std::string sub = dir / ("D" + std::to_string(i));
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 40; ++f) e2e::WriteFile(sub + "/F" + std::to_string(f) + ".DAT", "x");
    }
    const std::vector<std::vector<std::string>> runs = {{"-?"}, {"."}};
    for (const auto& arguments : runs) {
        SCOPED_TRACE(arguments[0]);
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        e2e::RunResult r = RunWithOutputOn(full, arguments, dir.Path());
        close(full);
        EXPECT_EQ(r.ExitCode, 5);
        EXPECT_EQ(r.Errors, "");

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        close(pipeFds[0]);  // the reader is gone before the first byte
        r = RunWithOutputOn(pipeFds[1], arguments, dir.Path());
        close(pipeFds[1]);
        EXPECT_EQ(r.ExitCode, 5);
        EXPECT_EQ(r.Errors, "");
    }
    // A pipe into head: the shell shows head's lines and nothing of the program.
    e2e::RunResult head = e2e::Run("/bin/sh", {"-c", "'" + std::string(KKORVU_BINARY) + "' . -a | head -n 2"}, dir.Path());
    EXPECT_EQ(head.ExitCode, 0);
    EXPECT_EQ(head.Errors, "");
    EXPECT_EQ(std::count(head.Output.begin(), head.Output.end(), '\n'), 2);
}

}  // namespace
