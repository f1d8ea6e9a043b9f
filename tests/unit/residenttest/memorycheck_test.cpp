// The memory check over the host platform: a resident handler that answers the presence call
// ends the program with the warning, the bell line and exit code 3 before anything is
// written; otherwise the label and the verdict share a line, an empty line follows, and the
// program ends with exit code 4 on a finding or goes on after "-- OK! --" and "-- ok! --".
#include <gtest/gtest.h>

#include <string>

#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/interrupts.h"
#include "residenttest/memorycheck.h"
#include "tests/unit/residenttest/residentfixture.h"

namespace residenttest {
namespace {

FarPtr DosBefore;
uint16_t ResidentAnswer;

// A resident program on interrupt 21h: answers the presence call with ResidentAnswer and
// passes every other call on to DOS.
void ResidentHandler(Registers& regs) {
    if (regs.AX == 0xABCD) {
        regs.AX = ResidentAnswer;
        return;
    }
    HostCallVector(DosBefore, regs);
}

class MemoryCheckTest : public ResidentTest {
protected:
    // Runs the check; the exit code, or -1 when it returned. The output in `output`.
    int Check(std::string& output) {
        int code = -1;
        try {
            MemoryAndGenericTest();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        output = OutputAtChildRun + HostTakeOutput();
        return code;
    }
};

const std::string Warning = "Korvu virus is already activ! Please reboot from a clean system disc!\n\a\n";

TEST_F(MemoryCheckTest, ResidentCopyThatAnswersEndsWithExitCodeThreeBeforeAnyBait) {
    ResidentAnswer = 0x1234;
    DosBefore = HostInstallHandler(0x21, ResidentHandler);
    std::string output;
    EXPECT_EQ(Check(output), 3);
    EXPECT_EQ(output, Warning);
    EXPECT_TRUE(Seen.empty());
    EXPECT_EQ(HostOperationCount(HostOp::Create, ""), 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"PROG"}));
}

TEST_F(MemoryCheckTest, OtherAnswersMeanNoActiveCopy) {
    for (uint16_t answer : {0xABCD, 0x1235, 0x3412, 0x0000}) {
        SCOPED_TRACE(answer);
        Seen.clear();
        OutputAtChildRun.clear();
        ResidentAnswer = answer;
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('C', Root);
        HostSetChildRun(FakeChildRun);
        DosBefore = HostInstallHandler(0x21, ResidentHandler);
        std::string output;
        EXPECT_EQ(Check(output), -1);
        EXPECT_EQ(output, "Generic virus test: -- OK! --\n\n");
        EXPECT_EQ(Seen.size(), 2u);
    }
}

TEST_F(MemoryCheckTest, VerdictOnTheLabelsLineAndTheEnds) {
    struct Case {
        const char* What;
        bool ChildPrograms;
        int32_t Growth;
        int ExitCode;  // -1: returned
        const char* Line;
    } const cases[] = {
        {"clean", true, 0, -1, "Generic virus test: -- OK! --"},
        {"skipped", false, 0, -1, "Generic virus test: -- ok! --"},
        {"finding", true, 1644, 4, "Generic virus test: Type: COM=1.644/EXE=1.644 Virus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Seen.clear();
        OutputAtChildRun.clear();
        HostTakeOutput();
        HostSetChildRun(c.ChildPrograms ? FakeChildRun : nullptr);
        Plan.ComGrowth = Plan.ExeGrowth = c.Growth;
        std::string output;
        EXPECT_EQ(Check(output), c.ExitCode);
        EXPECT_EQ(output, std::string(c.Line) + "\n\n");
        // The label was out before the first bait ran.
        if (c.ChildPrograms) EXPECT_EQ(OutputAtChildRun, "Generic virus test: ");
    }
}

TEST_F(MemoryCheckTest, SkippedTestOnABootFromAFloppyGoesOn) {
    HostSetBootDrive(true, 1);
    std::string output;
    EXPECT_EQ(Check(output), -1);
    EXPECT_EQ(output, "Generic virus test: -- ok! --\n\n");
    EXPECT_TRUE(Seen.empty());
}

}  // namespace
}  // namespace residenttest
