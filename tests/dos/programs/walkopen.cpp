// WALKOPEN.EXE: K-KORVU.EXE's own driver, unchanged, under a filter on interrupt 21h
// (walkstubs.S) that counts how the walk's opens name their files, and, as the environment
// variable WALKOPEN asks, makes DOS refuse changes of directory: UP refuses the walk's first
// ".." (as a critical error answered fail would), BOTH refuses that one and then the first
// change to a full path after it. An exit step of its own writes, at every end, the counts as
// the last line ("OPENS n BYPATH m FAILED k": the opens since the walk's first listing, those
// of them that named a path, the changes of directory refused) and puts interrupt 21h back.
// The driver's source is compiled here under another name for its entry, as in CRITDEEP.EXE.
#define RunProgram DriverRunProgram
#include "driver/kkorvu.cpp"
#undef RunProgram

#include "platform/dos/dosmachine.h"

[[noreturn]] void RunProgram();

extern "C" {
void WalkFilterEntry();
extern FarPtr WalkFilterNext;
extern uint16_t WalkOpens, WalkOpensByPath, WalkChangesFailed;
extern uint8_t WalkFailUp, WalkFailBack;
}

namespace {

const uint8_t DosInterrupt = 0x21;

ExitStepRoutine StepBefore;

void WriteCounts() {
    SetIntVec(DosInterrupt, WalkFilterNext);
    WriteLineText(MakeText("OPENS ") + FormatThousands(WalkOpens) + " BYPATH " + FormatThousands(WalkOpensByPath) +
                  " FAILED " + FormatThousands(WalkChangesFailed));
    ExitStep = StepBefore;
}

}  // namespace

[[noreturn]] void RunProgram() {
    StepBefore = ExitStep;
    ExitStep = WriteCounts;
    Text mode;
    if (GetEnvironment(TextRef("WALKOPEN"), mode)) {
        WalkFailUp = SameText(mode, TextRef("UP")) || SameText(mode, TextRef("BOTH"));
        WalkFailBack = SameText(mode, TextRef("BOTH"));
    }
    WalkFilterNext = GetIntVec(DosInterrupt);
    SetIntVec(DosInterrupt, MakeFarPtr(OwnSegment(), NearOffset(reinterpret_cast<void*>(&WalkFilterEntry))));
    DriverRunProgram();
}
