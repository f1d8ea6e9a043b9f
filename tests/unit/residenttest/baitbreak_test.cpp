// A Ctrl-C during a bait's create, run and delete: the bait is deleted before the program
// ends with 255, wherever between the calls the break arrives. The same for the key "Q" at a
// critical error of any of its calls: the program ends with exit code 1 after the delete.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "criterr/criterr.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "residenttest/bait.h"
#include "tests/unit/residenttest/residentfixture.h"

namespace residenttest {
namespace {

int BreakAt;
int OperationsSeen;
void BreakWatch(HostOp, const std::string&) {
    if (++OperationsSeen == BreakAt) raise(SIGINT);
}

TEST_F(ResidentTest, BreakDuringABaitLeavesNoBaitBehind) {
    for (bool exe : {false, true}) {
        int ended = 0;
        for (BreakAt = 1;; ++BreakAt) {
            SCOPED_TRACE(std::string(exe ? "EXE" : "COM") + ", break at call " + std::to_string(BreakAt));
            HostReset();
            HostSetTestMode(true);
            HostMountDrive('C', Root);
            HostSetChildRun(FakeChildRun);
            Plan = ChildPlan();
            Plan.ComGrowth = Plan.ExeGrowth = 100;  // a resident virus grows it
            Seen.clear();
            OperationsSeen = 0;
            HostWatchOperations(BreakWatch);
            int exitCode = -1;
            int32_t growth = -1;
            try {
                growth = RunBait(exe, TextRef(exe ? "C:\\PROG\\BAIT.EXE" : "C:\\PROG\\BAIT.COM"), 10001);
            } catch (const HostProgramEnd& end) {
                exitCode = end.ExitCode;
            }
            HostWatchOperations(nullptr);
            EXPECT_EQ(Entries("PROG"), std::vector<std::string>{});
            if (BreakAt > OperationsSeen) {
                EXPECT_EQ(exitCode, -1);
                EXPECT_EQ(growth, 100);
                break;
            }
            EXPECT_EQ(exitCode, 255);
            EXPECT_EQ(Seen.size(), 1u);  // the bait ran all the same
            ++ended;
        }
        EXPECT_GT(ended, 5);
    }
}

HostOp OperationAt;
const char* FaultedName;  // the bait's name, as the fault is put on it
// Counts the calls on the bait only, as the fault counts them (a search of its directory is
// a call on the directory, which the fault does not count).
void RecordOperationAt(HostOp op, const std::string& path) {
    size_t n = strlen(FaultedName);
    if (path.size() < n || path.compare(path.size() - n, n, FaultedName) != 0) return;
    if (++OperationsSeen == BreakAt) OperationAt = op;
}

// A write fault (or read fault) at each call on the bait in turn, answered "Q": the call
// fails, the bait's steps go on to its delete, and the program ends with exit code 1. Only
// when the delete itself is the call that failed does the bait stay.
TEST_F(ResidentTest, QuitDuringABaitLeavesNoBaitBehind) {
    for (bool exe : {false, true}) {
        int ended = 0;
        for (BreakAt = 1;; ++BreakAt) {
            SCOPED_TRACE(std::string(exe ? "EXE" : "COM") + ", \"Q\" at call " + std::to_string(BreakAt));
            HostReset();
            HostSetTestMode(true);
            HostMountDrive('C', Root);
            HostSetChildRun(FakeChildRun);
            InstallCriticalErrorHook();
            Plan = ChildPlan();
            Seen.clear();
            OperationsSeen = 0;
            OperationAt = HostOp::Any;
            FaultedName = exe ? "BAIT.EXE" : "BAIT.COM";
            HostWatchOperations(RecordOperationAt);
            HostInjectFault(HostOp::Any, FaultedName, EIO, BreakAt, true);
            HostPushKeys("Q");
            int exitCode = -1;
            try {
                RunBait(exe, TextRef(exe ? "C:\\PROG\\BAIT.EXE" : "C:\\PROG\\BAIT.COM"), 10001);
            } catch (const HostProgramEnd& end) {
                exitCode = end.ExitCode;
            }
            HostWatchOperations(nullptr);
            HostClearFaults();
            if (BreakAt > OperationsSeen) {
                EXPECT_EQ(exitCode, -1);
                EXPECT_EQ(Entries("PROG"), std::vector<std::string>{});
                break;
            }
            EXPECT_EQ(exitCode, 1);
            if (OperationAt != HostOp::Delete) EXPECT_EQ(Entries("PROG"), std::vector<std::string>{});
            std::string left = Root + "/PROG/BAIT." + (exe ? "EXE" : "COM");
            if (std::remove(left.c_str()) != 0) {}
            ++ended;
        }
        EXPECT_GT(ended, 5);
    }
}

}  // namespace
}  // namespace residenttest
