// The readers' own memory is bounded by the work ahead of the walk, not by the directories it
// has walked: on a tree whose bytes are all in the cache (one reader samples what lies ahead,
// with pauses, while the walk posts every directory it begins), the program's peak memory
// grows from a tree of few directories to one of many by no more with the readers than with
// the walk alone (KKORVU_THREADS=1), but for a small allowance for the allocator's ways.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool Sanitized = true;
#else
const bool Sanitized = false;
#endif
#else
const bool Sanitized = false;
#endif

// `count` directories in groups of 100 (G000\D000 ...), each with one program (a header and
// zeros, clean) and one data file.
void MakeTree(const std::string& root, int count) {
    const std::string program = "MZ" + std::string(4094, '\0');
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    for (int i = 0; i < count; ++i) {
        char group[16], dir[16];
        snprintf(group, sizeof group, "/G%03d", i / 100);
        snprintf(dir, sizeof dir, "/D%03d", i % 100);
        std::string g = root + group;
        if (i % 100 == 0) ASSERT_EQ(mkdir(g.c_str(), 0755), 0);
        std::string d = g + dir;
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        e2e::WriteFile(d + "/P.EXE", program);
        e2e::WriteFile(d + "/DATA.TXT", std::string(100, 'x'));
    }
}

// The peak resident memory (KiB) of a scan of `root`, its output thrown away.
long PeakOfScan(const std::string& root, const std::string& threads) {
    std::vector<std::string> env{"KKORVU_DRIVES=D=" + root};
    if (!threads.empty()) env.push_back("KKORVU_THREADS=" + threads);
    e2e::ExecArguments exec(KKORVU_BINARY, {"D:"}, env);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        exec.Run();
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    return usage.ru_maxrss;
}

// The least peak of a few scans: the one least disturbed by when the threads happen to run.
long LeastPeak(const std::string& root, const std::string& threads) {
    long least = -1;
    for (int run = 0; run < 3; ++run) {
        long peak = PeakOfScan(root, threads);
        if (peak < 0) return -1;
        least = least < 0 ? peak : std::min(least, peak);
    }
    return least;
}

TEST(ReadAheadMemory, PeakDoesNotGrowWithTheDirectoriesWalked) {
    if (Sanitized) GTEST_SKIP() << "the memory of a sanitized program is mostly the sanitizer's";
    if (getenv("KKORVU_THREADS") != nullptr) GTEST_SKIP() << "KKORVU_THREADS is set";
    e2e::TempDir temp;
    const std::string few = temp / "few", many = temp / "many";
    MakeTree(few, 1500);
    MakeTree(many, 6000);
    // All in the cache: the trees were just written; a first scan of each reads the rest.
    ASSERT_GT(PeakOfScan(few, ""), 0);
    ASSERT_GT(PeakOfScan(many, ""), 0);
    long readersFew = LeastPeak(few, ""), readersMany = LeastPeak(many, "");
    long aloneFew = LeastPeak(few, "1"), aloneMany = LeastPeak(many, "1");
    ASSERT_GT(readersFew, 0);
    ASSERT_GT(readersMany, 0);
    ASSERT_GT(aloneFew, 0);
    ASSERT_GT(aloneMany, 0);
    // Below what even 40 bytes kept for each directory walked would take (176 KiB for the
    // 4,500 directories more).
    const long allowanceKiB = 160;
    // (The walk's own growth, where its figures show one.)
    EXPECT_LE(readersMany - readersFew - std::max(0L, aloneMany - aloneFew), allowanceKiB)
        << "with readers " << readersFew << " -> " << readersMany << " KiB, alone " << aloneFew << " -> " << aloneMany
        << " KiB";
}

}  // namespace
