// CRITERR.EXE, a DOS test program for the critical-error hook and prompt: the real interrupt
// 24h entry, called as DOS calls it (from a stack of DOS's own, inside a DOS call of the main
// flow, with every register prepared), the keys taken from the BIOS keyboard buffer, and the
// ends of the program after the hook's installation.
//
// CRITERR.EXE REPORT CASE [SETUPS...]; the lines of the report go to the file REPORT.
//   raise SETUP... the bottom row is filled with a pattern (RowPattern, attribute 1Eh) and
//                  the cursor put at column 5, row 3 (from 1); then one critical error per
//                  SETUP "AH:AL:DI:K" (hexadecimal; K = B for a block device, C for a
//                  character device) through a fake DOS call (INT 60h). For each:
//                    CASE n AL xx KEYS k REGS SAME   (or REGS DIFF and the registers changed)
//                    ROW n text                      (the bottom row at the key read, if any)
//                    ATTR n hex                      (its attributes, two digits each)
//                  then the normal end (exit code 0)
//   quit           the same screen, one error 38:00:0002:B; a key "Q" is expected, the
//                  program ends with exit code 1 (else "AFTER QUIT" and exit code 0)
//   quitheld       the same, with breaks held (HoldBreaks): "HELD AL xx KEYS n" for the error
//                  answered "Q", "AGAIN AL xx KEYS n" for a second one, then ReleaseBreaks,
//                  which ends the program with exit code 1 (else "AFTER RELEASE", exit code 0)
//   end KIND       after the installation: 3 or 4 (EndProgram with it), ctrlc (INT 23h),
//                  div (a divide error, fault 200), dos (DOS's own end, INT 21h 4Ch with
//                  exit code 5, without the program's end), int20 (INT 20h)
//   vectors        VECTOR nn SSSS:OOOO for 24h, 16h and 60h as found, and for 00h and 1Bh as
//                  they were before the program started; AREA xx yy zz, the BIOS's inter-
//                  application bytes 0040:00F0-F2 (the last answer in AL, 5Ah when a fake
//                  DOS call came back, 5Ah when this program's own exit step ran), then
//                  clears them
// Every case but vectors registers an exit step of its own (before the hook's) that puts
// interrupts 16h and 60h back and sets 0040:00F2 to 5Ah.
#include "console/screen.h"
#include "console/textutil.h"
#include "criterr/criterr.h"
#include "driver/kkorvu.h"
#include "platform/console.h"
#include "platform/dos/dosmachine.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/shortstring.h"
#include "tests/dos/programs/critstubs.h"

namespace {

const uint8_t FakeDosInterrupt = 0x60;
const uint8_t KeyboardInterrupt = 0x16;
const uint8_t ControlCInterrupt = 0x23;
const uint16_t BiosSegment = 0x40;
const uint16_t AreaOffset = 0xF0;
const uint8_t Marker = 0x5A;
const char RowPattern[] = "BOTTOM ROW BEFORE THE PROMPT 0123456789 abcdefghijklmnopqrstuvwxyz ..........!";
const uint8_t PatternAttribute = 0x1E;
const uint16_t FlagsIn = 0x0ED7;     // OF DF IF SF ZF AF PF CF set, TF clear
const uint16_t FlagsCompared = 0x0FD5;

FileHandle Report;
bool ReportOpen;
FarPtr KeyboardBefore, FakeDosBefore;
bool VectorsTaken;
ExitStepRoutine StepBefore;
volatile uint16_t Divisor;

void ReportLine(TextRef text) {
    if (!ReportOpen) return;
    uint16_t moved;
    FileWrite(Report, text.Chars, text.Len, moved);
    FileWrite(Report, "\r\n", 2, moved);
}

FarPtr OwnAddress(void (*routine)()) { return MakeFarPtr(OwnSegment(), NearOffset(reinterpret_cast<void*>(routine))); }

// The program's own exit step: the watched vectors back, the mark that it ran.
void GiveBackWatchedVectors() {
    if (VectorsTaken) {
        SetIntVec(KeyboardInterrupt, KeyboardBefore);
        SetIntVec(FakeDosInterrupt, FakeDosBefore);
        VectorsTaken = false;
    }
    PokeByte(MakeFarPtr(BiosSegment, AreaOffset + 2), Marker);
    ExitStep = StepBefore;
}

// The start of every case but vectors: the exit step, the hook, the fake DOS call, the key
// watcher.
void Prepare() {
    StepBefore = ExitStep;
    ExitStep = GiveBackWatchedVectors;
    InstallCriticalErrorHook();
    FakeDosBefore = GetIntVec(FakeDosInterrupt);
    KeyboardBefore = GetIntVec(KeyboardInterrupt);
    KeyWatchNext = KeyboardBefore;
    VectorsTaken = true;
    SetIntVec(FakeDosInterrupt, OwnAddress(FakeDosEntry));
    SetIntVec(KeyboardInterrupt, OwnAddress(KeyWatchEntry));
}

void PrepareScreen() {
    uint8_t row = PeekByte(MakeFarPtr(BiosSegment, 0x84));
    WriteAt(0, row, PatternAttribute, RowPattern);
    SetCursor(5, 3);
}

// A device header of our own: attribute word at offset 4.
uint8_t DeviceHeader[18];

uint16_t HexValue(TextRef text) {
    uint16_t value = 0;
    for (uint8_t i = 0; i < text.Len; ++i) {
        char c = text.Chars[i];
        uint8_t digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

// Field `n` (from 0) of a text split at ":".
Text Field(TextRef text, uint8_t n) {
    Text field;
    field.Len = 0;
    uint8_t at = 0;
    for (uint8_t i = 0; i < text.Len; ++i) {
        if (text.Chars[i] == ':') {
            ++at;
            continue;
        }
        if (at == n) field += text.Chars[i];
    }
    return field;
}

// Fills CriticalIn from a SETUP.
void PrepareRegisters(TextRef setup) {
    uint8_t ah = static_cast<uint8_t>(HexValue(Field(setup, 0)));
    uint8_t al = static_cast<uint8_t>(HexValue(Field(setup, 1)));
    uint16_t di = HexValue(Field(setup, 2));
    Text kind = Field(setup, 3);
    bool character = kind.Len > 0 && (kind.Chars[0] == 'C' || kind.Chars[0] == 'c');
    DeviceHeader[4] = 0x42;
    DeviceHeader[5] = character ? 0x80 : 0x08;
    CriticalIn.Eax = 0xA1B20000u | MakeWord(ah, al);
    CriticalIn.Ebx = 0xB1B2B3B4u;
    CriticalIn.Ecx = 0xC1C2C3C4u;
    CriticalIn.Edx = 0xD1D2D3D4u;
    CriticalIn.Esi = 0x5E5E0000u | NearOffset(DeviceHeader);
    CriticalIn.Edi = 0xD1D10000u | di;
    CriticalIn.Ebp = 0xBEBE0000u | OwnSegment();
    CriticalIn.Ds = 0x1234;
    CriticalIn.Es = 0x2345;
    CriticalIn.Fs = 0x3456;
    CriticalIn.Gs = 0x4567;
    CriticalIn.Flags = FlagsIn;
}

// The registers that came back other than they went in (AL aside).
Text ChangedRegisters() {
    const CriticalRegisters& a = CriticalIn;
    const CriticalRegisters& b = CriticalOut;
    Text changed;
    changed.Len = 0;
    if ((a.Eax & 0xFFFFFF00u) != (b.Eax & 0xFFFFFF00u)) changed += " EAX";
    if (a.Ebx != b.Ebx) changed += " EBX";
    if (a.Ecx != b.Ecx) changed += " ECX";
    if (a.Edx != b.Edx) changed += " EDX";
    if (a.Esi != b.Esi) changed += " ESI";
    if (a.Edi != b.Edi) changed += " EDI";
    if (a.Ebp != b.Ebp) changed += " EBP";
    if (a.Esp != b.Esp) changed += " ESP";
    if (a.Ds != b.Ds) changed += " DS";
    if (a.Es != b.Es) changed += " ES";
    if (a.Fs != b.Fs) changed += " FS";
    if (a.Gs != b.Gs) changed += " GS";
    if (a.Ss != b.Ss) changed += " SS";
    if ((a.Flags & FlagsCompared) != (b.Flags & FlagsCompared)) changed += " FLAGS";
    return changed;
}

// One critical error through the fake DOS call.
void RaiseThroughDos() {
    Registers regs = {};
    Intr(FakeDosInterrupt, regs);
}

[[noreturn]] void CaseRaise() {
    Prepare();
    PrepareScreen();
    for (uint8_t n = 3; n <= ArgumentCount(); ++n) {
        Text setup = Argument(n);
        PrepareRegisters(setup);
        uint16_t readsBefore = KeyReadsWatched;
        RaiseThroughDos();
        Text changed = ChangedRegisters();
        uint16_t reads = static_cast<uint16_t>(KeyReadsWatched - readsBefore);
        Text line = MakeText("CASE ") + FormatThousands(n - 2) + " AL " + HexDigits(CriticalOut.Eax & 0xFF, 2) +
                    " KEYS " + FormatThousands(reads) + " REGS " + (changed.Len == 0 ? MakeText("SAME") : "DIFF" + changed);
        ReportLine(line);
        if (reads == 0) continue;
        Text row = MakeText("ROW ") + FormatThousands(n - 2) + " ";
        for (uint8_t c = 0; c < 80; ++c) row += static_cast<char>(WatchedRow[c] & 0xFF);
        ReportLine(row);
        Text attributes = MakeText("ATTR ") + FormatThousands(n - 2) + " ";
        for (uint8_t c = 0; c < 80; ++c) attributes += HexDigits(WatchedRow[c] >> 8, 2);
        ReportLine(attributes);
    }
    if (HookActive != 0) ReportLine("HOOK STILL ACTIVE");
    EndProgram(0);
}

[[noreturn]] void CaseQuit() {
    Prepare();
    PrepareScreen();
    PrepareRegisters("38:00:0002:B");
    RaiseThroughDos();
    ReportLine("AFTER QUIT");
    EndProgram(0);
}

// "Q" while breaks are held (as in a repair): the answer is fail and the program goes on to
// the release, where it ends with exit code 1; a second error before it is failed without a
// key read.
[[noreturn]] void CaseQuitHeld() {
    Prepare();
    PrepareScreen();
    PrepareRegisters("38:00:0002:B");
    HoldBreaks();
    static const char* const Steps[] = {"HELD", "AGAIN"};
    for (const char* step : Steps) {
        uint16_t readsBefore = KeyReadsWatched;
        RaiseThroughDos();
        ReportLine(MakeText(step) + " AL " + HexDigits(CriticalOut.Eax & 0xFF, 2) + " KEYS " +
                   FormatThousands(static_cast<uint16_t>(KeyReadsWatched - readsBefore)));
    }
    ReleaseBreaks();
    ReportLine("AFTER RELEASE");
    EndProgram(0);
}

__attribute__((noinline)) uint16_t DivideByZero() {
    uint16_t quotient, remainder;
    uint16_t divisor = Divisor;
    asm volatile("divw %2" : "=a"(quotient), "=d"(remainder) : "r"(divisor), "a"(static_cast<uint16_t>(7)),
                 "d"(static_cast<uint16_t>(0)));
    return static_cast<uint16_t>(quotient + remainder);
}

[[noreturn]] void CaseEnd(TextRef kind) {
    Prepare();
    Registers regs = {};
    if (SameText(kind, "3")) EndProgram(3);
    if (SameText(kind, "4")) EndProgram(4);
    if (SameText(kind, "CTRLC")) Intr(ControlCInterrupt, regs);
    if (SameText(kind, "DIV")) {
        Divisor = 0;
        DivideByZero();
    }
    if (SameText(kind, "DOS")) {
        regs.AX = 0x4C05;
        Intr(0x21, regs);
    }
    if (SameText(kind, "INT20")) Intr(0x20, regs);
    ReportLine(MakeText("AFTER END ") + kind);
    EndProgram(0);
}

Text FarText(FarPtr p) { return HexDigits(p.Segment, 4) + ":" + HexDigits(p.Offset, 4); }

[[noreturn]] void CaseVectors() {
    const uint8_t live[] = {0x24, 0x16, 0x60};
    for (uint8_t number : live) ReportLine(MakeText("VECTOR ") + HexDigits(number, 2) + " " + FarText(GetIntVec(number)));
    SwapSavedVectors();
    FarPtr divide = GetIntVec(0x00), brk = GetIntVec(0x1B);
    SwapSavedVectors();
    ReportLine(MakeText("VECTOR 00 ") + FarText(divide));
    ReportLine(MakeText("VECTOR 1B ") + FarText(brk));
    Text area = MakeText("AREA");
    for (uint16_t i = 0; i < 3; ++i) {
        FarPtr at = MakeFarPtr(BiosSegment, static_cast<uint16_t>(AreaOffset + i));
        area += " ";
        area += HexDigits(PeekByte(at), 2);
        PokeByte(at, 0);
    }
    ReportLine(area);
    EndProgram(0);
}

}  // namespace

[[noreturn]] void RunProgram() {
    ConsoleInit();
    ReportOpen = FileCreate(Argument(1), 0, Report) == DosOk;
    Text which = UpperCase(Argument(2));
    if (SameText(which, "RAISE")) CaseRaise();
    if (SameText(which, "QUIT")) CaseQuit();
    if (SameText(which, "QUITHELD")) CaseQuitHeld();
    if (SameText(which, "END")) CaseEnd(UpperCase(Argument(3)));
    if (SameText(which, "VECTORS")) CaseVectors();
    ReportLine("UNKNOWN CASE");
    EndProgram(1);
}
