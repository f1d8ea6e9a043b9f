// KKSTACK.EXE: K-KORVU.EXE's own driver, unchanged, with one exit step of its own that writes
// the stack's high-water mark as a last line "STACK bytes" at every end of the program. The
// driver's source is compiled here under another name for its entry, so that this program's
// entry can register the step before the driver runs.
#define RunProgram DriverRunProgram
#include "driver/kkorvu.cpp"
#undef RunProgram

#include "platform/dos/dosmachine.h"

[[noreturn]] void RunProgram();

namespace {

ExitStepRoutine StepBefore;

// Writes the high-water mark, then hands the chain on to the step registered before.
void WriteStackMark() {
    WriteLineText(MakeText("STACK ") + FormatThousands(DosStackBytesUsed()));
    ExitStep = StepBefore;
}

}  // namespace

[[noreturn]] void RunProgram() {
    StepBefore = ExitStep;
    ExitStep = WriteStackMark;
    DriverRunProgram();
}
