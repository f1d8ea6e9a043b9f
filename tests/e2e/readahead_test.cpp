// The readers that run ahead of the walk change nothing it shows or does: on a generated tree
// (programs, infected files and data files in many directories, with links among them) the console output, the report and the tree after a repair are the same with the
// walk alone (KKORVU_THREADS=1) as with the default readers and with many, each run on a tree
// whose bytes are not in the cache; and as with the default readers on a tree whose bytes are
// all in the cache (one reader samples what lies ahead), or only those of its first half (the
// samples meet the files read from the disk, and all readers start there); and with the
// default readers of a process that may run on one processor only (fewer of them, one of
// them listing directories first and one taking the tasks in walk order); and on a cold start,
// where the program itself is read from the disk before the walk's first directory and all
// readers start at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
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

enum class Cache { Cold, Warm, WarmThenCold };

std::vector<std::string> TreeFiles;  // of the tree being walked by nftw

int AddFile(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_F) TreeFiles.push_back(path);
    return 0;
}

// Takes a file's bytes out of the page cache (written out first), so that the readers find
// them on the disk, as on a cold cache.
void EvictFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Puts the tree's file bytes in the cache, then takes out those of all files (Cold) or of
// the later half in the order of their paths (WarmThenCold).
void PrepareCache(const std::string& root, Cache cache) {
    TreeFiles.clear();
    nftw(root.c_str(), AddFile, 16, FTW_PHYS);
    std::sort(TreeFiles.begin(), TreeFiles.end());
    std::vector<char> buffer(65536);
    for (const std::string& path : TreeFiles) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
    size_t from = cache == Cache::Cold ? 0 : cache == Cache::WarmThenCold ? TreeFiles.size() / 2 : TreeFiles.size();
    for (size_t i = from; i < TreeFiles.size(); ++i) EvictFile(TreeFiles[i]);
}

Outcome ScanCopy(const e2e::TempDir& temp, const std::string& name, const std::string& threads,
                 const std::vector<std::string>& options, Cache cache, bool programFromDisk = false) {
    std::string copy = temp / name;
    EXPECT_EQ(e2e::Run("/bin/cp", {"-a", temp / "tree", copy}, temp.Path()).ExitCode, 0);
    std::string report = temp / (name + ".jsonl");
    std::vector<std::string> arguments{"D:"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> env{"KKORVU_DRIVES=D=" + copy, "KKORVU_REPORT=" + report};
    if (!threads.empty()) env.push_back("KKORVU_THREADS=" + threads);
    PrepareCache(copy, cache);
    if (programFromDisk) EvictFile(KKORVU_BINARY);  // (pages that other runs have mapped stay)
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
    } cases[] = {{"scan", {}}, {"all", {"-a"}}, {"repair", {"-r"}},
                 // Files removed by the walk while the readers may hold them among their tasks.
                 {"repair-delete", {"-r", "-d"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Outcome alone = ScanCopy(temp, std::string(c.Name) + "-1", "1", c.Options, Cache::Cold);
        EXPECT_NE(alone.Run.Output.find("1.000 files checked."), std::string::npos) << alone.Run.Output;
        EXPECT_NE(alone.Run.Output.find("Korvu."), std::string::npos);
        struct Run {
            const char* Threads;
            Cache State;
            const char* Suffix;
            bool OneProcessor;    // the program may run on one processor only
            bool ProgramFromDisk;  // the program's own bytes not in the cache either
        } runs[] = {{"", Cache::Cold, "default", false, false},
                    {"16", Cache::Cold, "16", false, false},
                    {"", Cache::Warm, "warm", false, false},
                    {"", Cache::WarmThenCold, "half", false, false},
                    {"", Cache::Cold, "one-cpu", true, false},
                    {"", Cache::Cold, "cold-start", false, true}};
        for (const Run& run : runs) {
            const char* threads = run.Threads;
            SCOPED_TRACE(run.Suffix);
            // The program inherits the processors of the thread that starts it.
            cpu_set_t all, one;
            ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
            if (run.OneProcessor) {
                CPU_ZERO(&one);
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                    if (CPU_ISSET(cpu, &all)) {
                        CPU_SET(cpu, &one);
                        break;
                    }
                }
                ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            }
            Outcome ahead =
                ScanCopy(temp, std::string(c.Name) + "-" + run.Suffix, threads, c.Options, run.State, run.ProgramFromDisk);
            if (run.OneProcessor) ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
            EXPECT_EQ(ahead.Run.ExitCode, alone.Run.ExitCode);
            EXPECT_EQ(ahead.Run.Output, alone.Run.Output);
            EXPECT_EQ(ahead.Run.Errors, alone.Run.Errors);
            // The report names the tree's copy: compared with that name put back.
            std::string report = ahead.Report;
            const std::string from = std::string(c.Name) + "-" + run.Suffix;
            const std::string to = std::string(c.Name) + "-1";
            for (size_t at = report.find(from); at != std::string::npos; at = report.find(from, at + to.size()))
                report.replace(at, from.size(), to);
            EXPECT_EQ(report, alone.Report);
            EXPECT_EQ(ahead.Listing, alone.Listing);
        }
    }
}

}  // namespace
