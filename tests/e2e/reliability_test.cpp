// The host binary as a careful administrator watches it: a scan that repairs and deletes
// nothing writes nothing (no open for writing, no change of bytes, attributes or dates, seen
// by an inotify watch over the whole tree).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <dirent.h>

#include <string>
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

}  // namespace
