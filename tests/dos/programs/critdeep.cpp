// CRITDEEP.EXE: K-KORVU.EXE's own driver, unchanged, with DOS made to meet a critical error
// ("drive not ready" on C:) at the first open of a file 33 directory levels deep, where the
// walk's stack is deepest: the prompt then runs on top of the deepest walk. An exit step of
// its own writes, at every end, the answer DOS got ("CRITICAL n AL xx", n critical errors
// raised) and the stack's high-water mark ("STACK bytes") as the last lines, and puts
// interrupt 21h back. The driver's source is compiled here under another name for its entry,
// as in KKSTACK.EXE.
#define RunProgram DriverRunProgram
#include "driver/kkorvu.cpp"
#undef RunProgram

#include "platform/dos/dosmachine.h"
#include "tests/dos/programs/critstubs.h"

[[noreturn]] void RunProgram();

namespace {

const uint8_t DosInterrupt = 0x21;
// Backslashes in the full path of a file 33 levels deep: the root's and one per level.
const uint16_t DeepestFileBackslashes = 34;

ExitStepRoutine StepBefore;
uint8_t BlockDeviceHeader[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x08};

void WriteAnswerAndStackMark() {
    SetIntVec(DosInterrupt, OpenFilterNext);
    WriteLineText(MakeText("CRITICAL ") + FormatThousands(CriticalErrorsRaised) + " AL " +
                  HexDigits(CriticalOut.Eax & 0xFF, 2));
    WriteLineText(MakeText("STACK ") + FormatThousands(DosStackBytesUsed()));
    ExitStep = StepBefore;
}

}  // namespace

[[noreturn]] void RunProgram() {
    StepBefore = ExitStep;
    ExitStep = WriteAnswerAndStackMark;
    // Drive not ready on C: (a disk error while reading, fail, retry and ignore allowed).
    CriticalIn.Eax = MakeWord(0x38, 2);
    CriticalIn.Edi = 2;
    CriticalIn.Ebp = OwnSegment();
    CriticalIn.Esi = NearOffset(BlockDeviceHeader);
    CriticalIn.Ds = OwnSegment();
    CriticalIn.Es = OwnSegment();
    CriticalIn.Fs = OwnSegment();
    CriticalIn.Gs = OwnSegment();
    CriticalIn.Flags = 0x0202;
    OpenFilterDepth = DeepestFileBackslashes;
    OpenFilterNext = GetIntVec(DosInterrupt);
    OpenFilterArmed = 1;
    SetIntVec(DosInterrupt, MakeFarPtr(OwnSegment(), NearOffset(reinterpret_cast<void*>(&OpenFilterEntry))));
    DriverRunProgram();
}
