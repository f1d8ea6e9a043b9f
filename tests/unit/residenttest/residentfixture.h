// Fixture of the resident-virus tests over the host platform: a fresh temporary directory as
// drive C: (the baits land there), the program's own path below it, a fixed time of day, and
// a stand-in child run whose behaviour each test plans (grow the bait, set its read-only
// attribute, delete it, put a companion beside it, or fail to run) and which records what it
// was given: the bait's bytes, its stamp, its name and the command tail.
#ifndef KKORVU_TESTS_UNIT_RESIDENTTEST_RESIDENTFIXTURE_H
#define KKORVU_TESTS_UNIT_RESIDENTTEST_RESIDENTFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/startup.h"

namespace residenttest {

inline std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }

inline std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteHost(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool HostExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What the stand-in child run does with the program it is given, by the program's form.
struct ChildPlan {
    int32_t ComGrowth = 0, ExeGrowth = 0;  // zero bytes appended through DOS write
    uint16_t ComResult = DosOk, ExeResult = DosOk;  // what the EXEC reports; not 0: nothing runs
    bool ReadOnly = false;    // set the read-only attribute on the program after growing it
    bool DeleteIt = false;    // delete the program
    int CompanionSize = -1;   // >= 0: a .COM of that many bytes beside an EXE program
};

// One run of the stand-in child: what it found.
struct ChildSeen {
    std::string HostPath;
    std::string Name;  // the file name on the host (as DOS stored it)
    std::string Tail;
    std::string Bytes;
    struct tm Stamp;   // the file's time as the host keeps it (UTC in these tests)
};

extern ChildPlan Plan;
extern std::vector<ChildSeen> Seen;
extern std::string DriveCRoot;     // host directory of drive C:
extern std::string OutputAtChildRun;  // console output written before the first child run

// The DOS path of a host path below drive C:'s root.
inline std::string DosPathOf(const std::string& hostPath) {
    std::string dos = "C:" + hostPath.substr(DriveCRoot.size());
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

uint16_t FakeChildRun(const std::string& hostPath, const std::string& tail);

class ResidentTest : public ::testing::Test {
protected:
    std::string Root;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        char pattern[] = "/tmp/kkorvu-resident-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        DriveCRoot = Root;
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('C', Root);
        HostSetChildRun(FakeChildRun);
        HostSetTimeOfDay(12, 34, 56, 78);
        ASSERT_EQ(mkdir((Root + "/PROG").c_str(), 0755), 0);
        SavedProgramPath = "C:\\PROG\\K-KORVU.EXE";
        Plan = ChildPlan();
        Seen.clear();
        OutputAtChildRun.clear();
    }
    void TearDown() override {
        HostReset();
        SavedProgramPath = "";
        std::string command = "chmod -R u+w '" + Root + "' 2>/dev/null; rm -rf '" + Root + "'";
        if (std::system(command.c_str()) != 0) {}
    }

    std::string Host(const std::string& relative) const { return Root + "/" + relative; }
    // The entries of a host directory below C:, sorted.
    std::vector<std::string> Entries(const std::string& relative = "") const;
};

}  // namespace residenttest

#endif
