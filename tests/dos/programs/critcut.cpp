// CRITCUT.EXE: K-KORVU.EXE's own driver, unchanged, with DOS made to meet a critical error
// ("write-protection violation" on E:) at the first cut of a file (a write of 0 bytes), in
// the middle of a repair: after the saved start has been written and committed, before the
// file is cut. With the environment variable CRITCUT=PASS the cut goes through untouched. An
// exit step of its own writes, at every end, the answer DOS got ("CRITICAL n AL xx", n
// critical errors raised) and the commits the program asked DOS for ("COMMITS n") as the
// last lines, and puts interrupt 21h back. The driver's source is compiled here under another
// name for its entry, as in CRITDEEP.EXE.
#define RunProgram DriverRunProgram
#include "driver/kkorvu.cpp"
#undef RunProgram

#include "platform/dos/dosmachine.h"
#include "tests/dos/programs/critstubs.h"

[[noreturn]] void RunProgram();

namespace {

const uint8_t DosInterrupt = 0x21;
const uint8_t DriveE = 4;
const uint8_t WriteProtected = 0;

ExitStepRoutine StepBefore;
uint8_t BlockDeviceHeader[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x08};

void WriteAnswerAndCommits() {
    SetIntVec(DosInterrupt, CutFilterNext);
    WriteLineText(MakeText("CRITICAL ") + FormatThousands(CriticalErrorsRaised) + " AL " +
                  HexDigits(CriticalOut.Eax & 0xFF, 2));
    WriteLineText(MakeText("COMMITS ") + FormatThousands(CommitsSeen));
    ExitStep = StepBefore;
}

}  // namespace

[[noreturn]] void RunProgram() {
    StepBefore = ExitStep;
    ExitStep = WriteAnswerAndCommits;
    // A disk error while writing in the data area; fail, retry and ignore allowed.
    CriticalIn.Eax = MakeWord(0x3F, DriveE);
    CriticalIn.Edi = WriteProtected;
    CriticalIn.Ebp = OwnSegment();
    CriticalIn.Esi = NearOffset(BlockDeviceHeader);
    CriticalIn.Ds = OwnSegment();
    CriticalIn.Es = OwnSegment();
    CriticalIn.Fs = OwnSegment();
    CriticalIn.Gs = OwnSegment();
    CriticalIn.Flags = 0x0202;
    Text mode;
    CutFilterArmed = GetEnvironment(TextRef("CRITCUT"), mode) && SameText(mode, TextRef("PASS")) ? 0 : 1;
    CutFilterNext = GetIntVec(DosInterrupt);
    SetIntVec(DosInterrupt, MakeFarPtr(OwnSegment(), NearOffset(reinterpret_cast<void*>(&CutFilterEntry))));
    DriverRunProgram();
}
