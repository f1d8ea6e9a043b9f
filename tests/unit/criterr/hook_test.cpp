// The critical-error hook over the host backend: DOS's register state turned into the
// (code, drive) the handler gets and the verdict turned into AL, with the hook's own rules
// (above 12 ignore, 12 with fail allowed fail, the bound on unprompted retries); registers
// left alone; the installation, the switch and the exit step that puts the vector back.
#include <signal.h>
#include <string.h>

#include <vector>

#include "tests/unit/criterr/criterrfixture.h"

namespace criterrtest {
namespace {

struct HandlerCall {
    uint8_t Code, Drive, Active;
};
std::vector<HandlerCall> Calls;
uint16_t NextVerdict;

uint16_t RecordingHandler(uint8_t code, uint8_t drive) {
    Calls.push_back({code, drive, HookActive});
    return NextVerdict;
}

class Hook : public CriticalErrorFixture {
protected:
    void SetUp() override {
        CriticalErrorFixture::SetUp();
        Calls.clear();
        CriticalErrorHandler = RecordingHandler;
    }
};

// AH bits: 80h not a disk error, 38h ignore, retry and fail allowed, 30h without fail.
const uint8_t DiskAll = 0x38, DiskNoFail = 0x30, OtherAll = 0xB8, OtherNoFail = 0xB0;

struct HookCase {
    const char* Name;
    uint8_t Ah, Al;
    uint16_t Di;
    bool CharacterDevice;
    uint16_t Verdict;
    uint8_t Code, Drive;  // what the handler gets
    uint8_t Answer;       // AL
};

const HookCase HookCases[] = {
    {"disk error 0 on A:, retry", DiskAll, 0, 0, false, 0, 0, 0, 1},
    {"disk error 0 on A:, fail after a key", DiskAll, 0, 0, false, 1, 0, 0, 3},
    {"disk error 2 on C:, fail at once", DiskAll, 2, 2, false, 3, 2, 2, 3},
    {"disk error 11 on D:", DiskAll, 3, 11, false, 0, 11, 3, 1},
    {"printer out of paper, AH bit 7 set", OtherAll, 1, 9, true, 0, 9, 0xFF, 1},
    {"printer out of paper as a disk error", DiskAll, 1, 9, false, 1, 9, 0xFF, 3},
    {"character device, DI 2, retry", OtherAll, 0, 2, true, 0, 14, 0xFF, 1},
    {"character device, DI 2, fail", OtherAll, 0, 2, true, 1, 14, 0xFF, 3},
    {"block device not a disk error (FAT), AL 2", OtherAll, 2, 2, false, 0, 13, 2, 1},
    {"block device not a disk error, fail", OtherAll, 2, 2, false, 1, 13, 2, 3},
    {"general failure, fail allowed", DiskAll, 0, 12, false, 0, 12, 0, 3},
    {"general failure, fail not allowed", DiskNoFail, 0, 12, false, 0, 12, 0, 1},
    {"general failure, not a disk error, fail allowed, Y", OtherAll, 1, 12, false, 0, 13, 1, 3},
    {"general failure, character device, fail allowed, Y", OtherAll, 1, 12, true, 0, 14, 0xFF, 3},
    {"general failure, character device, no fail, Y", OtherNoFail, 1, 12, true, 0, 14, 0xFF, 1},
    {"general failure, character device, no fail, N", OtherNoFail, 1, 12, true, 1, 14, 0xFF, 3},
    {"sharing violation on a disk, Y", DiskAll, 2, 13, false, 0, 13, 2, 0},
    {"sharing violation on a disk, N", DiskAll, 2, 13, false, 1, 13, 2, 0},
    {"code 13 from a character device", OtherAll, 2, 13, true, 1, 14, 0xFF, 0},
    {"code 32 on a disk", DiskAll, 2, 32, false, 3, 32, 2, 0},
    {"code 255 on a disk", DiskAll, 4, 0xFF, false, 1, 0xFF, 4, 0},
    {"only the low byte of DI counts", DiskAll, 0, 0x7702, false, 0, 2, 0, 1},
    {"the high byte of DI does not lift the code above 12", DiskAll, 0, 0xFF0B, false, 1, 11, 0, 3},
};

TEST_F(Hook, HandlerArgumentsAnswerAndUntouchedRegisters) {
    for (const HookCase& c : HookCases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        GeneralFailureRetries = 0;
        SetDeviceKind(c.CharacterDevice);
        NextVerdict = c.Verdict;
        Registers before = Frame(c.Ah, c.Al, c.Di);
        Registers frame = before;
        CriticalErrorHook(frame);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Code, c.Code);
        EXPECT_EQ(Calls[0].Drive, c.Drive);
        EXPECT_EQ(Calls[0].Active, 1);
        EXPECT_EQ(HookActive, 0);
        EXPECT_EQ(LowByte(frame.AX), c.Answer);
        EXPECT_EQ(HighByte(frame.AX), c.Ah);
        frame.AX = before.AX;
        EXPECT_EQ(memcmp(&frame, &before, sizeof frame), 0) << "a register other than AL changed";
    }
}

// Through the installed vector, as DOS calls it: the same answers.
TEST_F(Hook, InstalledVectorReachesTheHook) {
    InstallCriticalErrorHook();
    SetDeviceKind(false);
    NextVerdict = 0;
    Registers frame = Frame(DiskAll, 1, 0);
    HostCallVector(GetIntVec(CriticalErrorInterrupt), frame);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(LowByte(frame.AX), 1);
    NextVerdict = 1;
    frame = Frame(DiskAll, 1, 13);
    HostCallVector(GetIntVec(CriticalErrorInterrupt), frame);
    EXPECT_EQ(LowByte(frame.AX), 0);
}

// A general failure that may not be failed: retried three times in a row within one call,
// the fourth answered fail; the next call of the main flow starts again; an error of
// another kind in between starts again too.
TEST_F(Hook, UnpromptedGeneralFailureRetriesAreBoundedPerCall) {
    NextVerdict = 0;
    SetDeviceKind(false);
    auto answer = [] {
        Registers frame = Frame(DiskNoFail, 2, GeneralFailure);
        CriticalErrorHook(frame);
        return LowByte(frame.AX);
    };
    std::vector<uint8_t> answers;
    for (int i = 0; i < 5; ++i) answers.push_back(answer());
    EXPECT_EQ(answers, (std::vector<uint8_t>{1, 1, 1, 3, 3}));

    Registers version = {};
    version.AX = 0x3000;
    Intr(0x21, version);  // one call of the main flow finished
    EXPECT_EQ(answer(), 1);
    EXPECT_EQ(answer(), 1);
    Registers other = Frame(DiskAll, 2, 2);
    CriticalErrorHook(other);
    EXPECT_EQ(answer(), 1);
    EXPECT_EQ(answer(), 1);
    EXPECT_EQ(answer(), 1);
    EXPECT_EQ(answer(), 3);
}

void EarlierStep() { ExitStep = 0; }
int EarlierStepRuns;
void CountingStep() {
    ++EarlierStepRuns;
    ExitStep = 0;
}

TEST_F(Hook, InstallationSavesVectorAndStepAndSetsTheScreenSegment) {
    FarPtr before = GetIntVec(CriticalErrorInterrupt);
    ExitStep = EarlierStep;
    HostSetVideoMode(7);
    ScreenSegment = ColourTextSegment;
    InstallCriticalErrorHook();
    EXPECT_TRUE(SameFarPtr(SavedCriticalErrorVector, before));
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), CriticalErrorEntry()));
    EXPECT_FALSE(SameFarPtr(CriticalErrorEntry(), before));
    EXPECT_EQ(SavedExitStep, EarlierStep);
    EXPECT_EQ(ExitStep, RestoreCriticalErrorVector);
    EXPECT_EQ(ScreenSegment, MonoTextSegment);
}

TEST_F(Hook, SwitchPutsSavedVectorBackAndTheHookAgain) {
    FarPtr before = GetIntVec(CriticalErrorInterrupt);
    ExitStep = EarlierStep;
    InstallCriticalErrorHook();

    SwitchCriticalErrorHook(false);
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), before));
    EXPECT_EQ(ExitStep, EarlierStep);
    SwitchCriticalErrorHook(true);
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), CriticalErrorEntry()));
    EXPECT_EQ(ExitStep, RestoreCriticalErrorVector);

    // On the right vector already: nothing changes, not even the exit step.
    ExitStep = CountingStep;
    SwitchCriticalErrorHook(true);
    EXPECT_EQ(ExitStep, CountingStep);
    ExitStep = RestoreCriticalErrorVector;

    // While the hook runs, the switch does nothing.
    HookActive = 1;
    SwitchCriticalErrorHook(false);
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), CriticalErrorEntry()));
    EXPECT_EQ(ExitStep, RestoreCriticalErrorVector);
}

TEST_F(Hook, EveryEndAfterInstallationPutsTheVectorBackAndRunsTheEarlierSteps) {
    struct EndCase {
        const char* Name;
        int ExitCode;
        void (*End)();
    };
    const EndCase ends[] = {
        {"normal end", 0, [] { EndProgram(0); }},
        {"exit code 3", 3, [] { EndProgram(3); }},
        {"exit code 4", 4, [] { EndProgram(4); }},
        {"fatal fault", 203, [] { FatalFault(203); }},
        {"Ctrl-C", 255, [] {
             raise(SIGINT);
             DosVersion();
         }},
    };
    for (const EndCase& e : ends) {
        SCOPED_TRACE(e.Name);
        HostReset();
        HostSetTestMode(true);
        ResetHookState();
        FarPtr before = GetIntVec(CriticalErrorInterrupt);
        EarlierStepRuns = 0;
        ExitStep = CountingStep;
        InstallCriticalErrorHook();
        int code = -1;
        try {
            e.End();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        EXPECT_EQ(code, e.ExitCode);
        EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), before));
        EXPECT_EQ(EarlierStepRuns, 1);
        EXPECT_EQ(ExitStep, nullptr);
    }
}

}  // namespace
}  // namespace criterrtest
