// Where the report for scripts goes, by what KKORVU_REPORT names: a regular file or a missing
// name gets the whole report at once (made beside and renamed over it); a FIFO, a terminal or
// another character device, or a symbolic link to one, is written to as the records come,
// and is never replaced; a directory, a block device and a symbolic link to anything else
// are refused with one error line and left as they were.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_util.h"

namespace {

using Json = nlohmann::ordered_json;
const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// The records of a report's text; every line a JSON object.
std::vector<Json> Records(const std::string& text) {
    std::vector<Json> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) records.push_back(Json::parse(line));
    return records;
}

// What an entry is, without following a link: its kind, and for a link where it leads.
std::string Identity(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    std::string kind = S_ISREG(st.st_mode)    ? "file"
                       : S_ISLNK(st.st_mode)  ? "link"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                       : S_ISCHR(st.st_mode)  ? "char"
                       : S_ISBLK(st.st_mode)  ? "block"
                       : S_ISDIR(st.st_mode)  ? "dir"
                                              : "other";
    std::string id = kind + ":" + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        id += "->" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return id;
}

class ReportTarget : public ::testing::Test {
protected:
    void SetUp() override {
        Tree = Temp / "tree";
        mkdir(Tree.c_str(), 0755);
        std::string clean = Temp / "clean.com";
        ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", clean}, Temp.Path()).ExitCode, 0);
        ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", "--tail", "1644", clean, Tree + "/I.COM"},
                           Temp.Path())
                      .ExitCode,
                  0);
    }
    e2e::RunResult Scan(const std::string& report) {
        return e2e::RunKKorvu({Tree}, Temp.Path(), {"KKORVU_REPORT=" + report});
    }
    e2e::TempDir Temp;
    std::string Tree;
};

// A FIFO with a reader: the records arrive there, the finding before the end, the end last;
// the FIFO is still a FIFO afterwards and nothing was made beside it.
TEST_F(ReportTarget, FifoGetsTheRecordsAndStays) {
    std::string fifo = Temp / "report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string before = Identity(fifo);
    // The reader's end is open before the run (so that the program finds a reader), and the
    // reader thread takes what comes until the writer has gone, or the run has ended without
    // ever writing there.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string received;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if ((r > 0 && (p.revents & POLLHUP)) || ended) break;
        }
    });
    e2e::RunResult run = Scan(fifo);
    ended = true;
    reader.join();
    close(fd);
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    EXPECT_EQ(run.Errors, "");
    std::vector<Json> records = Records(received);
    ASSERT_EQ(records.size(), 2u) << received;
    EXPECT_EQ(records[0].at("type"), "finding");
    EXPECT_EQ(records[0].at("host_path"), Tree + "/I.COM");
    EXPECT_EQ(records[1].at("type"), "end");
    EXPECT_EQ(records[1].at("files_infected"), 1);
    EXPECT_EQ(Identity(fifo), before);
    EXPECT_EQ(e2e::Run("/bin/sh", {"-c", "ls -A | grep -c part"}, Temp.Path()).Output, "0\n");
}

// The records reach a FIFO as they come, not at the end: with the program held up by a
// terminal that nobody reads (its progress lines for many clean files fill it), the finding
// of the first file is already in the FIFO, and the end record is not.
TEST_F(ReportTarget, FifoGetsEachRecordAsItComes) {
    for (int i = 0; i < 4000; ++i) e2e::WriteFile(Tree + "/Z" + std::to_string(10000 + i) + ".DAT", "z");
    std::string fifo = Temp / "report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Every progress line drawn: the terminal, not read, holds the run up until its end.
    e2e::ExecArguments exec(KKORVU_BINARY, {Tree}, {"KKORVU_REPORT=" + fifo, "KKORVU_PROGRESS_MS=0"});
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(Temp.Path().c_str()) != 0) _exit(126);
        exec.Run();
    }
    // Wait, within a bound, for a whole line in the FIFO; the terminal is not read meanwhile.
    std::string received;
    for (int i = 0; i < 2000 && received.find('\n') == std::string::npos; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    bool running = waitpid(pid, &status, WNOHANG) == 0;
    std::string early = received;
    // Let the program go on to its end: the terminal read to its close, the FIFO to its end.
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
    }
    waitpid(pid, &status, 0);
    close(master);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_TRUE(running) << "the run was not held up by its terminal";
    ASSERT_NE(early.find('\n'), std::string::npos) << "no record came before the end";
    std::vector<Json> first = Records(early.substr(0, early.find('\n') + 1));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("type"), "finding");
    EXPECT_EQ(early.find("\"type\":\"end\""), std::string::npos) << early;
    std::vector<Json> records = Records(received);
    ASSERT_EQ(records.size(), 2u) << received;
    EXPECT_EQ(records.back().at("type"), "end");
    EXPECT_EQ(records.back().at("files_checked"), 4001);
}

// /dev/stdout on a pipe: the records go into the console's stream in their place, each
// finding's record just before its finding line and the end record after the statistics.
TEST_F(ReportTarget, StandardOutputGetsTheRecordsInTheirPlace) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    e2e::ExecArguments exec(KKORVU_BINARY, {Tree}, {"KKORVU_REPORT=/dev/stdout"});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(Temp.Path().c_str()) != 0) _exit(126);
        dup2(fds[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        close(fds[0]);
        exec.Run();
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    auto lineOf = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    long record = lineOf("{\"type\":\"finding\""), finding = lineOf("I.COM    ");
    long statistics = lineOf(" files checked. "), end = lineOf("{\"type\":\"end\"");
    ASSERT_GE(record, 0) << output;
    EXPECT_EQ(finding, record + 1) << output;
    EXPECT_GT(end, statistics) << output;
    EXPECT_EQ(end, static_cast<long>(lines.size()) - 1) << output;
    EXPECT_EQ(Identity("/dev/stdout").rfind("link:", 0), 0u);
}

// /dev/null and a link to it are written to and stay as they were: the run ends normally
// and the link still leads to the device.
TEST_F(ReportTarget, CharacterDeviceAndALinkToItAreWrittenToNotReplaced) {
    std::string link = Temp / "null-link";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    for (const std::string& target : {std::string("/dev/null"), link}) {
        SCOPED_TRACE(target);
        std::string before = Identity(target), device = Identity("/dev/null");
        e2e::RunResult run = Scan(target);
        EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        EXPECT_EQ(run.Errors, "");
        EXPECT_EQ(Identity(target), before);
        EXPECT_EQ(Identity("/dev/null"), device);
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// Targets that take no report: one error line at the start, the scan runs as without a
// report, exit code 5 at its end, and the target and what it leads to are as they were.
TEST_F(ReportTarget, TargetsThatTakeNoReportAreRefusedAndLeftAlone) {
    e2e::WriteFile(Temp / "regular", "keep");
    mkdir((Temp / "dir").c_str(), 0755);
    ASSERT_EQ(symlink((Temp / "regular").c_str(), (Temp / "to-file").c_str()), 0);
    ASSERT_EQ(symlink((Temp / "dir").c_str(), (Temp / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink((Temp / "nothing").c_str(), (Temp / "dangling").c_str()), 0);
    struct Case {
        std::string Name;
        std::string Why;  // the error line after "cannot be written: "
    };
    std::vector<Case> cases = {
        {"dir", "Is a directory"},
        {"to-file", "it is a symbolic link to a file, a directory or nothing, neither followed nor replaced"},
        {"to-dir", "it is a symbolic link to a file, a directory or nothing, neither followed nor replaced"},
        {"dangling", "it is a symbolic link to a file, a directory or nothing, neither followed nor replaced"},
    };
    // A block device node of its own (a loop device's numbers; never opened), where one can be
    // made.
    if (mknod((Temp / "block").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0)
        cases.push_back({"block", "it is a block device, whose data the lines would overwrite"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string target = Temp / c.Name;
        std::string before = Identity(target);
        e2e::RunResult run = Scan(target);
        EXPECT_EQ(run.ExitCode, 5) << run.Output << run.Errors;
        EXPECT_EQ(run.Errors, "ERROR! The report (KKORVU_REPORT) cannot be written: " + c.Why + "!\n");
        EXPECT_NE(run.Output.find("1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos);
        EXPECT_EQ(Identity(target), before);
        EXPECT_EQ(e2e::ReadFile(Temp / "regular"), "keep");
        EXPECT_EQ(Identity(Temp / "nothing"), "missing");
        EXPECT_EQ(e2e::Run("/bin/sh", {"-c", "ls -A | grep -c part"}, Temp.Path()).Output, "0\n");
    }
}

// A regular file, or a name with nothing at it, gets the whole report in place of what was
// there.
TEST_F(ReportTarget, RegularFileOrMissingNameGetsTheWholeReport) {
    e2e::WriteFile(Temp / "old.jsonl", "an earlier report\n");
    for (const std::string& name : {std::string("old.jsonl"), std::string("new.jsonl")}) {
        SCOPED_TRACE(name);
        e2e::RunResult run = Scan(name);
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        EXPECT_EQ(Identity(Temp / name).rfind("file:", 0), 0u);
        std::vector<Json> records = Records(e2e::ReadFile(Temp / name));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records.back().at("type"), "end");
    }
}

}  // namespace
