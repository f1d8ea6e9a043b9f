// The host binary as a careful administrator watches it: a scan that repairs and deletes
// nothing writes nothing (no open for writing, no change of bytes, attributes or dates, seen
// by an inotify watch over the whole tree).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <dirent.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// An inotify watch on a directory and every directory below it, for the events that a write
// of any kind makes.
class TreeWatch {
public:
    explicit TreeWatch(const std::string& root) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        Add(root);
    }
    ~TreeWatch() {
        if (fd_ >= 0) close(fd_);
    }
    int Directories() const { return directories_; }
    // The events since the watch began, as "mask name" lines.
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        alignas(struct inotify_event) char buffer[1 << 16];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* at = buffer; at < buffer + n;) {
                struct inotify_event* e = reinterpret_cast<struct inotify_event*>(at);
                events.push_back(std::to_string(e->mask) + " " + (e->len ? e->name : ""));
                at += sizeof(struct inotify_event) + e->len;
            }
        }
        return events;
    }

private:
    void Add(const std::string& dir) {
        const uint32_t writes = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        if (inotify_add_watch(fd_, dir.c_str(), writes) >= 0) ++directories_;
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            std::string path = dir + "/" + name;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Add(path);
        }
        closedir(d);
    }
    int fd_ = -1;
    int directories_ = 0;
};

TEST(ScansThatRepairNothing, WriteNothingUnderAnInotifyWatch) {
    e2e::TempDir temp;
    std::string tree = temp / "tree";
    e2e::RunResult made = e2e::Run(MkSample, {"tree", tree, "--files", "300", "--seed", "11"}, temp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    // Read-only files as well: their read-only handle is what the check falls back to.
    e2e::RunResult ro = e2e::Run("/bin/sh", {"-c", "find '" + tree + "' -type f -name '*[05].*' -exec chmod a-w {} +"},
                                 temp.Path());
    ASSERT_EQ(ro.ExitCode, 0);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-a"}}) {
        TreeWatch watch(tree);
        ASSERT_GT(watch.Directories(), 1);
        std::vector<std::string> arguments{"D:"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        e2e::RunResult run = e2e::RunKKorvu(arguments, temp.Path(), {"KKORVU_DRIVES=D=" + tree});
        ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
        ASSERT_NE(run.Output.find("Korvu."), std::string::npos);  // infected files were checked
        std::vector<std::string> events = watch.Events();
        EXPECT_TRUE(events.empty()) << events.size() << " events, the first: " << events[0];
    }
    // The watch sees what a repair writes.
    TreeWatch watch(tree);
    e2e::RunResult repair = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"KKORVU_DRIVES=D=" + tree});
    ASSERT_EQ(repair.ExitCode, 0) << repair.Output << repair.Errors;
    EXPECT_FALSE(watch.Events().empty());
}

// Bytes (count and hash), mode and modification time of every file below a directory.
void SnapshotInto(const std::string& dir, std::map<std::string, std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            SnapshotInto(path, out);
        } else {
            std::string bytes = e2e::ReadFile(path);
            out[path] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_mtime) + ":" +
                        std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
        }
    }
    closedir(d);
}

// The swap loop: while the scan repairs or wipes, a directory of the tree is swapped again
// and again for a link to a tree outside it that holds the same names. Bounded (a few dozen
// runs of a small tree), so that it stays short enough for every test run; nothing outside
// the tree may change in any of them.
TEST(SwapLoop, TouchesNoFileOutsideTheTree) {
    e2e::TempDir temp;
    std::string pattern = temp / "pattern", out = temp / "out", tree = temp / "tree";
    e2e::RunResult made = e2e::Run(MkSample, {"tree", temp / "files", "--files", "20", "--seed", "5"}, temp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    // Many directories below the one swapped, each entered while the loop runs; the outside
    // tree holds the same names and bytes.
    ASSERT_EQ(mkdir(pattern.c_str(), 0755), 0);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(e2e::Run("/bin/cp", {"-a", temp / "files", pattern + "/S" + std::to_string(i)}, temp.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run("/bin/cp", {"-a", pattern, out}, temp.Path()).ExitCode, 0);
    std::map<std::string, std::string> outside;
    SnapshotInto(out, outside);
    ASSERT_GT(outside.size(), 200u);
    const int Runs = 24;
    int swapsSeen = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(e2e::Run("/bin/rm", {"-rf", tree}, temp.Path()).ExitCode, 0);
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        std::string swapped = tree + "/IN", aside = tree + "/IN.OLD";
        ASSERT_EQ(e2e::Run("/bin/cp", {"-a", pattern, swapped}, temp.Path()).ExitCode, 0);
        std::atomic<bool> stop(false);
        std::atomic<int> swaps(0);
        std::thread swapper([&] {
            while (!stop) {
                if (rename(swapped.c_str(), aside.c_str()) != 0) continue;
                if (symlink(out.c_str(), swapped.c_str()) == 0) {
                    ++swaps;
                    usleep(300);
                    unlink(swapped.c_str());
                }
                rename(aside.c_str(), swapped.c_str());
                usleep(100);
            }
        });
        std::vector<std::string> arguments{"D:", run % 3 == 0 ? "-r" : run % 3 == 1 ? "-d" : "-r"};
        if (run % 3 == 2) arguments.push_back("-d");
        e2e::RunResult scan = e2e::RunKKorvu(arguments, temp.Path(), {"KKORVU_DRIVES=D=" + tree});
        stop = true;
        swapper.join();
        swapsSeen += swaps;
        EXPECT_EQ(scan.ExitCode, 0) << scan.Output << scan.Errors;
        std::map<std::string, std::string> now;
        SnapshotInto(out, now);
        ASSERT_EQ(now, outside) << scan.Output;
    }
    EXPECT_GT(swapsSeen, Runs);  // the loop did swap while the scans ran
}

}  // namespace

namespace {

// The codes below 20h in a text, but for the line ends.
std::string ControlsIn(const std::string& text) {
    std::string found;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') found += std::to_string(static_cast<int>(c)) + " ";
    return found;
}

// An argument with an escape sequence and a line feed cannot forge a finding line in a log or
// send controls to whoever reads it: its control codes show as their code page 437 pictures
// ("←" for ESC, "◙" for LF), inside the one line that names it.
TEST(OutsideText, ControlCodesOfAnArgumentShowAsPictures) {
    e2e::TempDir temp;
    std::string crafted = "X\x1b[31m\nD:\\FAKE.COM                                   Korvu.1644 removed!\r\a\b";
    e2e::RunResult run = e2e::RunKKorvu({crafted}, temp.Path());
    EXPECT_EQ(run.ExitCode, 2) << run.Output << run.Errors;  // no such directory
    EXPECT_EQ(ControlsIn(run.Output), "");
    EXPECT_EQ(ControlsIn(run.Errors), "");
    const std::string shown = "X\xE2\x86\x90[31M\xE2\x97\x99" "D:\\FAKE.COM";  // upper-cased as the driver shows it
    EXPECT_NE(run.Output.find("Now scanning \"" + shown), std::string::npos) << run.Output;
    EXPECT_NE(run.Errors.find("Cannot scan \"" + shown), std::string::npos) << run.Errors;
    for (const std::string& text : {run.Output, run.Errors}) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_NE(line.find("KORVU.1644 REMOVED!"), 0u) << line;  // never a line of its own
    }
    // The pictures of CR, BEL and BS end the argument in both lines.
    EXPECT_NE(run.Errors.find("REMOVED!\xE2\x99\xAA\xE2\x80\xA2\xE2\x97\x98\""), std::string::npos) << run.Errors;
}

}  // namespace
