// The readers that run ahead of the walk change nothing it shows or does: on a generated tree
// (programs, infected files and data files in many directories, with links among them) the console output, the report and the tree after a repair are the same with the
// walk alone (KKORVU_THREADS=1) as with the default readers and with many, each run on a tree
// whose bytes are not in the cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

struct Outcome {
    e2e::RunResult Run;
    std::string Report;
    std::string Listing;  // every file of the tree after the run, with its bytes' length and sum
};

std::string Summary(const std::string& root) {
    e2e::RunResult r = e2e::Run("/bin/sh", {"-c", "cd '" + root + "' && find . -type f | LC_ALL=C sort | xargs -d '\\n' cksum"}, root);
    return r.Output;
}

// Takes the tree's file bytes out of the page cache (written out first), so that the readers
// find them on the disk, as on a cold cache, and all of them start.
int EvictFile(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    return 0;
}

void Evict(const std::string& root) {
    nftw(root.c_str(), EvictFile, 16, FTW_PHYS);
}

Outcome ScanCopy(const e2e::TempDir& temp, const std::string& name, const std::string& threads,
                 const std::vector<std::string>& options) {
    std::string copy = temp / name;
    EXPECT_EQ(e2e::Run("/bin/cp", {"-a", temp / "tree", copy}, temp.Path()).ExitCode, 0);
    std::string report = temp / (name + ".jsonl");
    std::vector<std::string> arguments{"D:"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> env{"KKORVU_DRIVES=D=" + copy, "KKORVU_REPORT=" + report};
    if (!threads.empty()) env.push_back("KKORVU_THREADS=" + threads);
    Evict(copy);
    Outcome o;
    o.Run = e2e::RunKKorvu(arguments, temp.Path(), env);
    o.Report = e2e::ReadFile(report);
    o.Listing = Summary(copy);
    return o;
}

TEST(ReadAhead, OutputReportAndRepairsAreTheSameWithAndWithoutReaders) {
    // The default readers are what this compares: not where the runs are made with others.
    if (getenv("KKORVU_THREADS") != nullptr) GTEST_SKIP() << "KKORVU_THREADS is set";
    e2e::TempDir temp;
    ASSERT_EQ(e2e::Run(MkSample, {"tree", temp / "tree", "--files", "1000", "--seed", "7"}, temp.Path()).ExitCode, 0);
    // A link to a program and a link to a directory: never followed (not in the DOS view), by the
    // walk or the readers.
    ASSERT_EQ(symlink("/bin/sh", (temp / "tree/LINKED.EXE").c_str()), 0);
    ASSERT_EQ(symlink("/usr", (temp / "tree/LINKDIR").c_str()), 0);
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
    } cases[] = {{"scan", {}}, {"all", {"-a"}}, {"repair", {"-r"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Outcome alone = ScanCopy(temp, std::string(c.Name) + "-1", "1", c.Options);
        EXPECT_NE(alone.Run.Output.find("1.000 files checked."), std::string::npos) << alone.Run.Output;
        EXPECT_NE(alone.Run.Output.find("Korvu."), std::string::npos);
        for (const char* threads : {"", "16"}) {
            SCOPED_TRACE(threads);
            Outcome ahead = ScanCopy(temp, std::string(c.Name) + "-" + (*threads ? threads : "default"), threads, c.Options);
            EXPECT_EQ(ahead.Run.ExitCode, alone.Run.ExitCode);
            EXPECT_EQ(ahead.Run.Output, alone.Run.Output);
            EXPECT_EQ(ahead.Run.Errors, alone.Run.Errors);
            // The report names the tree's copy: compared with that name put back.
            std::string report = ahead.Report;
            const std::string from = std::string(c.Name) + "-" + (*threads ? threads : "default");
            const std::string to = std::string(c.Name) + "-1";
            for (size_t at = report.find(from); at != std::string::npos; at = report.find(from, at + to.size()))
                report.replace(at, from.size(), to);
            EXPECT_EQ(report, alone.Report);
            EXPECT_EQ(ahead.Listing, alone.Listing);
        }
    }
}

}  // namespace
