// K-KORVU.EXE under DOSBox, run by a user who may not read one of the infected programs
// (DOSBox started as the user "nobody" when the tests run as root, since root reads every
// file): DOS refuses the open, and the walk names the file in two lines instead of passing it
// as clean; the readable one is found, and the statistics count both among the files checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <string>

#include "tests/dos/dosbox.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// Runs DOSBox on the session's configuration as "nobody" (or as the user the tests run as),
// within a bound; true when it ended by itself.
bool RunAsUser(dosbox::Session& session, const std::string& root) {
    std::string conf = root + "/unreadable.conf";
    dosbox::WriteHostFile(conf, session.Configuration());
    chmod(conf.c_str(), 0644);
    std::string log = root + "/unreadable.log";
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("HOME", root.c_str(), 1);
        execl(dosbox::DosBoxProgram, dosbox::DosBoxProgram, "-conf", conf.c_str(), "-exit", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < 6000; ++waited) {  // at most a minute
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

TEST(DosUnreadable, FileThatCannotBeOpenedIsNamedNotPassedAsClean) {
    ASSERT_EQ(dosbox::MissingPieces({MkSample}), "");
    dosbox::Session session;
    std::string root = session.DriveD().substr(0, session.DriveD().rfind('/'));
    const std::string c = session.DriveC();
    std::string make = "'" + MkSample + "' clean --kind com --size 3000 '" + root + "/clean.com' && '" + MkSample +
                       "' infect --kind com --sig 1 --tail 1644 '" + root + "/clean.com' '" + c + "/OPEN.COM' && '" +
                       MkSample + "' infect --kind com --sig 1 --tail 1644 '" + root + "/clean.com' '" + c +
                       "/SECRET.COM'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string secret = dosbox::ReadHostFile(c + "/SECRET.COM");
    ASSERT_EQ(chmod((c + "/SECRET.COM").c_str(), 0), 0);
    chmod((c + "/OPEN.COM").c_str(), 0644);
    // The user writes its own files below the session's directory (HOME) and on D:.
    chmod(root.c_str(), 0777);
    chmod(c.c_str(), 0755);
    chmod(session.DriveD().c_str(), 0777);
    ASSERT_TRUE(session.InstallKKorvu());
    chmod((session.DriveD() + "/K-KORVU.EXE").c_str(), 0644);
    session.Record("SCAN", "K-KORVU.EXE", "C:");
    bool ended = RunAsUser(session, root);
    chmod((c + "/SECRET.COM").c_str(), 0644);
    ASSERT_TRUE(ended) << dosbox::ReadHostFile(root + "/unreadable.log");

    dosbox::RunRecord scan = session.Result("SCAN");
    ASSERT_TRUE(scan.Recorded) << dosbox::ReadHostFile(root + "/unreadable.log");
    EXPECT_EQ(scan.ExitCode, 0) << scan.Output;
    EXPECT_NE(scan.Output.find("ERROR! Cannot read file, not checked!\r\nPath=C:\\SECRET.COM\r\n"), std::string::npos)
        << scan.Output;
    EXPECT_NE(scan.Output.find("C:\\OPEN.COM" + std::string(43, ' ') + "Korvu.1644\r\n"), std::string::npos)
        << scan.Output;
    EXPECT_NE(scan.Output.find("2 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos)
        << scan.Output;
    EXPECT_EQ(dosbox::ReadHostFile(c + "/SECRET.COM"), secret);
}

}  // namespace
