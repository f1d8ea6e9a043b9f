// ENDS.EXE, a DOS test program for the ends of the program: the chain of exit steps, the fatal
// faults (divide error 200, no memory 203), Ctrl-C (INT 23h), Ctrl-Break (INT 1Bh), the end
// with an exit code, and the vectors 00h, 23h and 1Bh that the program takes over and gives back.
//
// At start it registers two exit steps: A, then B, which saves A and registers it again when it
// runs; B writes "EXIT STEP B, STAGE n" (n: how far the case got, see Stage) and A writes
// "EXIT STEP A". Argument 1 chooses the case:
//   div        "DIVIDE AT SSSS:OOOO" (the divide instruction), then divides by zero
//   mem        "CODE SSSS:0100-EEEE" (the program's image), then asks for one byte more than
//              the heap's arena holds
//   memwrap    the same, asking for FFFFh bytes (the size rounded up to even wraps)
//   ctrlc      issues INT 23h through Intr
//   break      issues INT 1Bh as the BIOS keyboard interrupt would (outside Intr), then makes
//              an ordinary DOS call (get version)
//   breakintr  issues INT 1Bh through Intr
//   end        EndProgram(7)
//   stepctrlc  EndProgram(7), and exit step B issues INT 23h after its line
//   vectors    "SEGMENT SSSS", "LOADED 23 SSSS:OOOO" (the INT 23h vector that DOS recorded in
//              the PSP at load), "OWN nn SSSS:OOOO" (the vectors 00h, 23h, 1Bh now) and
//              "BEFORE nn SSSS:OOOO" (the same vectors as they were before the program
//              started), then the normal end with exit code 0
// A case that goes on where it should have ended writes "AFTER ..." and ends with exit code 0;
// an unknown case writes "UNKNOWN CASE" and ends with exit code 1.
#include "console/textutil.h"
#include "driver/kkorvu.h"
#include "platform/console.h"
#include "platform/dos/dosmachine.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/shortstring.h"

// The divide instruction of DivideByZero, for the address that the fault must name.
extern "C" char EndsDivideInstruction[];

namespace {

const uint8_t ControlCInterrupt = 0x23;
const uint8_t ControlBreakInterrupt = 0x1B;
const uint8_t WatchedVectors[] = {0x00, 0x23, 0x1B};
const uint16_t PspControlCVector = 0x0E;  // the INT 23h vector at load: offset, then segment
const uint16_t ImageStart = 0x100;
const uint8_t CaseExitCode = 7;

// Steps of the case done so far; exit step B reports it.
volatile uint8_t Stage;
// The divisor of DivideByZero, read from memory so that no zero is known when compiling.
volatile uint16_t Divisor;
// Exit step B issues INT 23h after its line (case stepctrlc).
bool ControlCInStep;

ExitStepRoutine StepBeforeA;
ExitStepRoutine StepBeforeB;

Text FarText(FarPtr p) { return HexDigits(p.Segment, 4) + ":" + HexDigits(p.Offset, 4); }

// Exit step A: its line, then the step it replaced.
void ExitStepA() {
    WriteLineText("EXIT STEP A");
    ExitStep = StepBeforeA;
}

// Exit step B: its line with the stage reached, then step A again.
void ExitStepB() {
    WriteLineText(MakeText("EXIT STEP B, STAGE ") + FormatThousands(Stage));
    ExitStep = StepBeforeB;
    if (ControlCInStep) {
        Registers regs = {};
        Intr(ControlCInterrupt, regs);
    }
}

// Divides 1234 by the zero in Divisor; the instruction carries the label EndsDivideInstruction.
__attribute__((noinline)) uint16_t DivideByZero() {
    uint16_t quotient, remainder;
    uint16_t divisor = Divisor;
    asm volatile(".globl EndsDivideInstruction\nEndsDivideInstruction:\n\tdivw %2"
                 : "=a"(quotient), "=d"(remainder)
                 : "r"(divisor), "a"(static_cast<uint16_t>(1234)), "d"(static_cast<uint16_t>(0)));
    return static_cast<uint16_t>(quotient + remainder);
}

// The case went on where it should have ended.
[[noreturn]] void WentOn(const char* where) {
    WriteLineText(MakeText("AFTER ") + where);
    EndProgram(0);
}

[[noreturn]] void CaseDivide() {
    FarPtr at = MakeFarPtr(OwnSegment(), NearOffset(EndsDivideInstruction));
    WriteLineText(MakeText("DIVIDE AT ") + FarText(at));
    Divisor = 0;
    Stage = 1;
    DivideByZero();
    Stage = 2;
    WentOn("THE DIVISION");
}

[[noreturn]] void CaseNoMemory(bool wrap) {
    WriteLineText(MakeText("CODE ") + HexDigits(OwnSegment(), 4) + ":" + HexDigits(ImageStart, 4) + "-" +
                  HexDigits(NearOffset(_image_end), 4));
    uint16_t arena = static_cast<uint16_t>(NearOffset(_heap_end) - NearOffset(_heap_start));
    Stage = 1;
    GetMem(wrap ? 0xFFFF : static_cast<uint16_t>(arena + 1));
    Stage = 2;
    WentOn("GETMEM");
}

[[noreturn]] void CaseControlC() {
    Stage = 1;
    Registers regs = {};
    Intr(ControlCInterrupt, regs);
    Stage = 2;
    WentOn("INT 23H");
}

[[noreturn]] void CaseBreak() {
    Stage = 1;
    asm volatile("int $0x1b" ::: "memory");
    Stage = 2;
    DosVersion();
    Stage = 3;
    WentOn("THE DOS CALL");
}

[[noreturn]] void CaseBreakThroughIntr() {
    Stage = 1;
    Registers regs = {};
    Intr(ControlBreakInterrupt, regs);
    Stage = 2;
    WentOn("INT 1BH");
}

[[noreturn]] void CaseVectors() {
    uint16_t segment = OwnSegment();
    WriteLineText(MakeText("SEGMENT ") + HexDigits(segment, 4));
    FarPtr loaded = MakeFarPtr(PeekWord(MakeFarPtr(segment, PspControlCVector + 2)),
                               PeekWord(MakeFarPtr(segment, PspControlCVector)));
    WriteLineText(MakeText("LOADED 23 ") + FarText(loaded));
    for (uint8_t number : WatchedVectors)
        WriteLineText(MakeText("OWN ") + HexDigits(number, 2) + " " + FarText(GetIntVec(number)));
    // The vectors saved at start take the place of the live ones for a moment.
    FarPtr before[sizeof WatchedVectors];
    SwapSavedVectors();
    for (uint8_t i = 0; i < sizeof WatchedVectors; ++i) before[i] = GetIntVec(WatchedVectors[i]);
    SwapSavedVectors();
    for (uint8_t i = 0; i < sizeof WatchedVectors; ++i)
        WriteLineText(MakeText("BEFORE ") + HexDigits(WatchedVectors[i], 2) + " " + FarText(before[i]));
    Stage = 1;
    EndProgram(0);
}

}  // namespace

[[noreturn]] void RunProgram() {
    ConsoleInit();
    StepBeforeA = ExitStep;
    ExitStep = ExitStepA;
    StepBeforeB = ExitStep;
    ExitStep = ExitStepB;

    Text which = UpperCase(Argument(1));
    if (SameText(which, "DIV")) CaseDivide();
    if (SameText(which, "MEM")) CaseNoMemory(false);
    if (SameText(which, "MEMWRAP")) CaseNoMemory(true);
    if (SameText(which, "CTRLC")) CaseControlC();
    if (SameText(which, "BREAK")) CaseBreak();
    if (SameText(which, "BREAKINTR")) CaseBreakThroughIntr();
    if (SameText(which, "VECTORS")) CaseVectors();
    Stage = 1;
    if (SameText(which, "STEPCTRLC")) ControlCInStep = true;
    if (SameText(which, "END") || ControlCInStep) EndProgram(CaseExitCode);
    WriteLineText("UNKNOWN CASE");
    EndProgram(1);
}
