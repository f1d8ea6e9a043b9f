// Deep Linux trees: the Linux program declares longer path limits than DOS (a directory path
// of 240 characters, a path of 253), so that the DOS view of a deep tree is walked, checked
// and repaired; a directory one character beyond the host's own limit is still refused with
// the two lines, and its files are left alone.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/pathlimits.h"
#include "tests/e2e/e2e_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

TEST(DeepTree, HostLimitsLetADeepTreeBeWalkedCheckedAndRepaired) {
    ASSERT_EQ(DirectoryPathLimit, 240);
    ASSERT_EQ(DosPathLimit, 253);
    e2e::TempDir temp;
    std::string drive = temp / "d";
    mkdir(drive.c_str(), 0755);
    // "D:" and "\DIRNNNNN" components (9 characters each) to 236, then "\ABC" (240) and "\ABCD"
    // (241) beside each other.
    std::string host = drive, dos = "D:";
    for (int i = 0; dos.size() + 9 <= 236; ++i) {
        std::string name = "DIR" + std::to_string(10000 + i);
        host += "/" + name;
        dos += "\\" + name;
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    }
    ASSERT_EQ(dos.size(), 236u);
    ASSERT_EQ(mkdir((host + "/ABC").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((host + "/ABCD").c_str(), 0755), 0);
    ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "5000", temp / "clean.com"}, temp.Path()).ExitCode, 0);
    // PROGRAM1.COM at 240 + 13 = 253 characters, the longest path the platform takes.
    for (const std::string& file : {host + "/ABC/PROGRAM1.COM", host + "/ABCD/PROGRAM2.COM", host + "/P.COM"})
        ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", temp / "clean.com", file}, temp.Path())
                      .ExitCode,
                  0);
    const std::string deepest = dos + "\\ABC\\PROGRAM1.COM";
    ASSERT_EQ(deepest.size(), 253u);
    const std::string infected = e2e::ReadFile(host + "/ABCD/PROGRAM2.COM");

    e2e::RunResult r = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"KKORVU_DRIVES=D=" + drive});
    EXPECT_EQ(r.ExitCode, 0) << r.Errors;
    // Both files in walked directories repaired; the directory of 241 characters refused.
    EXPECT_EQ(r.Errors, "ERROR! Path is longer than internal MS-DOS structure, skipping!\nPath=" + dos + "\\ABCD\n");
    // The shortened path (51 characters) in its field of 55, then the finding.
    EXPECT_NE(r.Output.find("\\PROGRAM1.COM    Korvu.1644 removed!\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\\P.COM"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\n2 files checked. 1 MB scanned. 2 infected, 2 cleaned.\n"), std::string::npos) << r.Output;
    EXPECT_EQ(e2e::ReadFile(host + "/ABC/PROGRAM1.COM"), e2e::ReadFile(temp / "clean.com"));
    EXPECT_EQ(e2e::ReadFile(host + "/P.COM"), e2e::ReadFile(temp / "clean.com"));
    EXPECT_EQ(e2e::ReadFile(host + "/ABCD/PROGRAM2.COM"), infected);
}

// The longest directory path below `root`, in characters.
size_t DeepestDirectory(const std::string& root) {
    size_t deepest = root.size();
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = pending.back();
        pending.pop_back();
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                deepest = std::max(deepest, path.size());
                pending.push_back(path);
            }
        }
        closedir(d);
    }
    return deepest;
}

// The machine's own /usr: no directory refused for its length. (The DOS view of a host path
// is at most one character longer: "C:" for "/", and names no longer than the host's.)
TEST(DeepTree, TheMachinesUsrTreeIsWalkedWithoutALengthRefusal) {
    size_t deepest = DeepestDirectory("/usr");
    if (deepest + 1 > DirectoryPathLimit) GTEST_SKIP() << "this machine's /usr is deeper than the limit";
    e2e::RunResult r = e2e::RunKKorvu({"/usr"}, "/");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output.find("Path is longer"), std::string::npos);
    EXPECT_NE(r.Output.find("Scanning finished!"), std::string::npos);
}

}  // namespace
