// The readers that run ahead of the walk open nothing on another device than the directory
// they list: a file system mounted inside the tree (a tmpfs) is walked by the walk itself, and
// no reader opens its root or anything below it. Watched by the opens the readers' threads make
// (strace); needs root (to mount) and strace, else skipped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

struct Mounted {
    std::string Point;
    bool Done = false;
    explicit Mounted(const std::string& point) : Point(point) {
        Done = mount("tmpfs", point.c_str(), "tmpfs", 0, "size=8m") == 0;
    }
    ~Mounted() {
        if (Done) umount2(Point.c_str(), MNT_DETACH);
    }
};

// The host path an openat line of strace -y names ("PID openat(5</dir>, "NAME", ...") and the
// directory it is opened relative to ("" for a path of its own).
bool OpenedPath(const std::string& line, std::string& pid, std::string& dir, std::string& path) {
    size_t call = line.find(" openat(");
    if (call == std::string::npos) return false;
    pid = line.substr(0, call);
    size_t at = call + 8;
    dir.clear();
    if (line.compare(at, 8, "AT_FDCWD") == 0) {
        at += 8;
    } else {
        size_t open = line.find('<', at), close = line.find(">, \"", at);
        if (open == std::string::npos || close == std::string::npos) return false;
        dir = line.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    size_t q = line.find('"', at);
    if (q == std::string::npos) return false;
    size_t end = line.find('"', q + 1);
    if (end == std::string::npos) return false;
    std::string name = line.substr(q + 1, end - q - 1);
    path = !name.empty() && name[0] == '/' ? name : dir + "/" + name;
    return true;
}

TEST(ReadAheadDevices, TheReadersNeverOpenAnythingOnAMountInsideTheTree) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
    e2e::TempDir temp;
    const std::string tree = temp / "tree";
    const std::string inner = tree + "/INNER";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    Mounted m(inner);
    if (!m.Done) GTEST_SKIP() << "tmpfs cannot be mounted here";
    ASSERT_EQ(mkdir((inner + "/DEEP").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/ZAFTER").c_str(), 0755), 0);
    // Files before, inside and after the mount, in the walk's order.
    for (const char* dir : {"", "/INNER", "/INNER/DEEP", "/ZAFTER"})
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "5000",
                                          tree + dir + "/F" + std::to_string(i) + ".COM"},
                               temp.Path())
                          .ExitCode,
                      0);
    // The files beside the mount out of the page cache, so that the readers have work there
    // whatever the machine's load (files found in memory are only sampled).
    for (const char* dir : {"", "/ZAFTER"})
        for (int i = 0; i < 30; ++i) {
            int fd = open((tree + dir + "/F" + std::to_string(i) + ".COM").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    const std::string log = temp / "opens.log";
    // Readers beside the walk, whatever KKORVU_THREADS the suite's runs have (it would come first).
    const char* suiteThreads = getenv("KKORVU_THREADS");
    std::string savedThreads = suiteThreads != nullptr ? suiteThreads : "";
    unsetenv("KKORVU_THREADS");
    e2e::RunResult r = e2e::Run("/usr/bin/strace", {"-f", "-qq", "-y", "-e", "trace=openat", "-o", log, KKORVU_BINARY, "D:"},
                                temp.Path(), {"KKORVU_DRIVES=D=" + tree, "KKORVU_THREADS=4"});
    if (suiteThreads != nullptr) setenv("KKORVU_THREADS", savedThreads.c_str(), 1);
    ASSERT_EQ(r.ExitCode, 0) << r.Errors;
    EXPECT_NE(r.Output.find("120 files checked"), std::string::npos) << r.Output;  // the walk went in
    std::istringstream lines(e2e::ReadFile(log));
    std::string line, mainPid, pid, dir, path;
    auto inMount = [&](const std::string& p) { return p == inner || p.compare(0, inner.size() + 1, inner + "/") == 0; };
    int readerOpensBeside = 0, walkOpensInMount = 0;
    while (std::getline(lines, line)) {
        if (!OpenedPath(line, pid, dir, path)) continue;
        if (mainPid.empty()) mainPid = pid;  // the program's first open is its own
        if (pid == mainPid) {
            if (inMount(path)) ++walkOpensInMount;
            continue;
        }
        // A reader opens what a listing of its own showed relative to that directory: on
        // the same device, never across the mount point (either way). The walk's own
        // directory, which it opens by its path, is the walk's, inside the mount or not.
        if (dir.empty()) continue;
        if (dir == tree && !inMount(path)) ++readerOpensBeside;
        EXPECT_EQ(inMount(path), inMount(dir)) << line;
    }
    EXPECT_GT(readerOpensBeside, 0);  // the readers listed the directory that holds the mount
    EXPECT_GT(walkOpensInMount, 0);
}

}  // namespace
