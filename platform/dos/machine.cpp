// The real-mode machine of the DOS build: the start of the program after start.S, the
// interrupt gateway and vectors, far memory, ports, the interrupt routines behind the entries
// of start.S (critical error, Ctrl-C, Ctrl-Break, divide error), the fatal fault and the
// process end, and the memory routines that g++ calls by itself.
// Sections: state, start, interrupts and vectors, far memory and ports, interrupt routines,
// faults and the end, memory routines.
#include "driver/kkorvu.h"
#include "platform/console.h"
#include "platform/dos/dosmachine.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"

// --- state ---

// start.S builds and reads Registers frames word by word in this order (IntrCall's loads and
// stores at 0..18(%si), the entries' pushes from Flags down to AX).
static_assert(offsetof(Registers, AX) == 0 && offsetof(Registers, BX) == 2 && offsetof(Registers, CX) == 4 &&
                  offsetof(Registers, DX) == 6 && offsetof(Registers, BP) == 8 && offsetof(Registers, SI) == 10 &&
                  offsetof(Registers, DI) == 12 && offsetof(Registers, DS) == 14 && offsetof(Registers, ES) == 16 &&
                  offsetof(Registers, Flags) == 18,
              "the register frame of start.S");

const uint8_t SavedVectorNumbers[SavedVectorCount] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                                       0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                                       0x3C, 0x3D, 0x3E, 0x3F, 0x75};
InterruptRoutine CriticalErrorRoutine = 0;

static const uint8_t DivideErrorVector = 0x00;
static const uint8_t ControlBreakVector = 0x1B;
static const uint8_t ControlCVector = 0x23;
static const uint8_t DosInterrupt = 0x21;
// Indexes into SavedVectorNumbers of the vectors the program sets for itself.
static const uint8_t OwnVectorIndexes[] = {0, 2, 4};

static const uint8_t DivideErrorNumber = 200;
static const uint8_t BreakExitCode = 255;
static const uint8_t CriticalErrorFail = 3;
static const uint16_t StackPaintWord = 0x5AA5;  // as in start.S

// The vectors as they were before the program started (exchanged with the live ones while a
// child program runs).
static FarPtr SavedVectors[SavedVectorCount];
static bool VectorsSwapped;
static bool OwnVectorsInstalled;
// Ctrl-Break seen by the INT 1Bh routine, acted on at the next interrupt call of the main flow.
static volatile uint8_t BreakPending;
// Depth of interrupt routines running now (the critical-error routine); no break is acted on
// inside them.
static uint8_t InterruptNesting;
// The program is on its way out: no break is acted on any more.
static bool Ending;
// Above 0 between HoldBreaks and ReleaseBreaks: a break is kept for the release.
static uint8_t BreakHold;
// The exit code of the end kept for the release: 255 for a break, else the one HoldEnd got.
static uint8_t HeldExitCode = BreakExitCode;
// System calls of the main flow finished so far (MainFlowCallsFinished).
static uint16_t CallsFinished;

// An end of the program asked for inside the critical error (the key "Q" at the prompt)
// does not call DOS from there (DOS forbids its end call inside interrupt 24h): the exit
// steps run at once, the routine is left through CriticalEndPoint, DOS gets the answer fail,
// and the program ends with the code when DOS returns from the interrupted call (Intr).
// Where DOS does not allow fail, it turns the answer into an end of its own, which comes
// through the terminate address below (with DOS's exit code, the exit steps already run).
static CatchPoint CriticalEndPoint;
static bool CriticalEndArmed;
static bool EndPending;
static uint8_t PendingExitCode;

// The PSP's terminate address (offset 0Ah), where DOS goes after it has ended the program;
// the program puts its own entry there, so that an end DOS makes by itself (an abort it makes
// of a critical error) runs the exit steps and gives the vectors back too.
static const uint16_t PspTerminateAddress = 0x0A;
static const uint8_t TerminateVector = 0x22;
extern "C" {
FarPtr OriginalTerminateAddress;
}
static void TakeOverTerminateAddress();

// --- start ---

void DosMachineStart() {
    for (uint8_t i = 0; i < SavedVectorCount; ++i) SavedVectors[i] = GetIntVec(SavedVectorNumbers[i]);
    SaveStartupData();
    uint16_t segment = OwnSegment();
    SetIntVec(DivideErrorVector, MakeFarPtr(segment, NearOffset(reinterpret_cast<void*>(&Int00Entry))));
    SetIntVec(ControlCVector, MakeFarPtr(segment, NearOffset(reinterpret_cast<void*>(&Int23Entry))));
    SetIntVec(ControlBreakVector, MakeFarPtr(segment, NearOffset(reinterpret_cast<void*>(&Int1BEntry))));
    OwnVectorsInstalled = true;
    TakeOverTerminateAddress();
    RunProgram();
}

uint16_t OwnSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

uint16_t DosStackBytesUsed() {
    const uint16_t* word = reinterpret_cast<const uint16_t*>(_stack_bottom);
    const uint16_t* top = reinterpret_cast<const uint16_t*>(_stack_top);
    while (word < top && *word == StackPaintWord) ++word;
    return static_cast<uint16_t>(NearOffset(top) - NearOffset(word));
}

// --- interrupts and vectors ---

// Ends the program for a Ctrl-C or Ctrl-Break: the exit steps, then exit code 255.
[[noreturn]] static void BreakEnd() {
    Ending = true;
    BreakPending = 0;
    EndProgram(HeldExitCode);
}

// What follows every system call: the count of the main flow's calls, an end that waited
// for the call to come back, a break taken.
static void CallFinished() {
    if (InterruptNesting == 0) {
        ++CallsFinished;
        if (EndPending) TerminateProcess(PendingExitCode);
    }
    if (BreakPending && InterruptNesting == 0 && !Ending && BreakHold == 0) BreakEnd();
}

void Intr(uint8_t number, Registers& regs) {
    IntrCall(number, &regs);
    CallFinished();
}

void DosIntrShort(Registers& regs) {
    DosCallShort(&regs);
    CallFinished();
}

void HoldBreaks() { ++BreakHold; }

void ReleaseBreaks() {
    if (BreakHold > 0) --BreakHold;
    if (BreakPending && InterruptNesting == 0 && !Ending && BreakHold == 0) BreakEnd();
}

bool BreakHeldBack() { return BreakPending && BreakHold > 0; }

bool HoldEnd(uint8_t exitCode) {
    if (BreakHold == 0) return false;
    if (!BreakPending) HeldExitCode = exitCode;
    BreakPending = 1;
    return true;
}

void TakeBreak() {
    BreakPending = 1;
    if (InterruptNesting == 0 && !Ending && BreakHold == 0) BreakEnd();
}

uint16_t MainFlowCallsFinished() { return CallsFinished; }

// The vector table entry of `number`, read or written directly with interrupts off.
static FarPtr VectorAt(uint8_t number) { return MakeFarPtr(0, static_cast<uint16_t>(number * 4)); }
static FarPtr ReadVector(uint8_t number) {
    FarPtr entry = VectorAt(number);
    FarPtr segmentWord = MakeFarPtr(0, static_cast<uint16_t>(entry.Offset + 2));
    return MakeFarPtr(PeekWord(segmentWord), PeekWord(entry));
}
static void WriteVector(uint8_t number, FarPtr address) {
    FarPtr entry = VectorAt(number);
    PokeWord(entry, address.Offset);
    PokeWord(MakeFarPtr(0, static_cast<uint16_t>(entry.Offset + 2)), address.Segment);
}

static FarPtr ReadVectorNow(uint8_t number) {
    DisableInterrupts();
    FarPtr vector = ReadVector(number);
    EnableInterrupts();
    return vector;
}

// Inside an interrupt routine (the critical error) DOS is not called for vectors: the table is
// read and written directly.
FarPtr GetIntVec(uint8_t number) {
    if (InterruptNesting != 0) return ReadVectorNow(number);
    Registers regs = {};
    regs.AX = MakeWord(0x35, number);
    Intr(DosInterrupt, regs);
    return MakeFarPtr(regs.ES, regs.BX);
}

void SetIntVec(uint8_t number, FarPtr address) {
    if (address.Segment == 0 || InterruptNesting != 0) {
        // DS = 0 would mean our own segment at the gateway: write the table directly.
        DisableInterrupts();
        WriteVector(number, address);
        EnableInterrupts();
        return;
    }
    Registers regs = {};
    regs.AX = MakeWord(0x25, number);
    regs.DS = address.Segment;
    regs.DX = address.Offset;
    Intr(DosInterrupt, regs);
}

void SwapSavedVectors() {
    DisableInterrupts();
    for (uint8_t i = 0; i < SavedVectorCount; ++i) {
        FarPtr live = ReadVector(SavedVectorNumbers[i]);
        WriteVector(SavedVectorNumbers[i], SavedVectors[i]);
        SavedVectors[i] = live;
    }
    VectorsSwapped = !VectorsSwapped;
    EnableInterrupts();
}

FarPtr CriticalErrorEntry() {
    return MakeFarPtr(OwnSegment(), NearOffset(reinterpret_cast<void*>(&Int24Entry)));
}

// --- far memory and ports ---

uint8_t PeekByte(FarPtr address) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(address.Segment), "r"(static_cast<uint32_t>(address.Offset))
                 : "memory");
    return value;
}

uint16_t PeekWord(FarPtr address) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(address.Segment), "r"(static_cast<uint32_t>(address.Offset))
                 : "memory");
    return value;
}

void PokeByte(FarPtr address, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(address.Segment), "r"(static_cast<uint32_t>(address.Offset)), "q"(value)
                 : "memory");
}

void PokeWord(FarPtr address, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
                 :
                 : "r"(address.Segment), "r"(static_cast<uint32_t>(address.Offset)), "r"(value)
                 : "memory");
}

uint8_t InPort(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void OutPort(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "d"(port)); }

void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
void EnableInterrupts() { asm volatile("sti" ::: "memory"); }

// --- interrupt routines (called by the entries of start.S) ---

// INT 24h: the installed routine decides; without one the answer is "fail". An end of the
// program inside the routine comes back here through CriticalEndPoint and is answered fail.
extern "C" AsmLinkage void CriticalErrorDispatch(Registers* frame, uint32_t, uint32_t) {
    uint8_t outerNesting = InterruptNesting;
    ++InterruptNesting;
    if (CriticalErrorRoutine == 0) {
        frame->AX = MakeWord(HighByte(frame->AX), CriticalErrorFail);
    } else if (CriticalEndArmed) {
        CriticalErrorRoutine(*frame);  // entered again from inside: the outer point holds
    } else {
        CriticalEndArmed = true;
        if (CatchPointSet(&CriticalEndPoint) == 0)
            CriticalErrorRoutine(*frame);
        else
            frame->AX = MakeWord(HighByte(frame->AX), CriticalErrorFail);
        CriticalEndArmed = false;
    }
    InterruptNesting = outerNesting;
}

// Puts the program's own entry into the PSP's terminate address, keeping DOS's.
static void TakeOverTerminateAddress() {
    uint16_t segment = OwnSegment();
    FarPtr field = MakeFarPtr(segment, PspTerminateAddress);
    FarPtr fieldSegment = MakeFarPtr(segment, PspTerminateAddress + 2);
    OriginalTerminateAddress = MakeFarPtr(PeekWord(fieldSegment), PeekWord(field));
    PokeWord(field, NearOffset(reinterpret_cast<void*>(&Int22Entry)));
    PokeWord(fieldSegment, segment);
}

// Gives DOS's terminate address back to the PSP: the program's own end goes straight to
// the parent.
static void GiveBackTerminateAddress() {
    uint16_t segment = OwnSegment();
    PokeWord(MakeFarPtr(segment, PspTerminateAddress), OriginalTerminateAddress.Offset);
    PokeWord(MakeFarPtr(segment, PspTerminateAddress + 2), OriginalTerminateAddress.Segment);
}

// INT 23h: DOS saw Ctrl-C during one of our calls and lets us end here.
// Inside a critical error or between HoldBreaks and ReleaseBreaks it is kept for later, and
// DOS, returned to with IRET, carries on with the call.
extern "C" AsmLinkage void ControlCDispatch(Registers*, uint32_t, uint32_t) {
    if (InterruptNesting != 0 || Ending || BreakHold != 0) {
        BreakPending = 1;
        return;
    }
    BreakEnd();
}

// INT 1Bh: the BIOS saw Ctrl-Break inside its keyboard interrupt; act on it later, in the
// main flow.
extern "C" AsmLinkage void ControlBreakDispatch(Registers*, uint32_t, uint32_t) { BreakPending = 1; }

// INT 00h: a divide error is a fatal fault at the faulting instruction.
extern "C" AsmLinkage void DivideErrorDispatch(Registers*, uint32_t ip, uint32_t cs) {
    FatalFaultAt(DivideErrorNumber, static_cast<uint16_t>(cs), static_cast<uint16_t>(ip));
}

// --- faults and the end ---

// Appends `value` as four upper-case hexadecimal digits.
static void AppendHex4(Text& text, uint16_t value) {
    static const char Digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) text += Digits[(value >> shift) & 0x0F];
}

// Appends `value` in decimal.
static void AppendDecimal(Text& text, uint8_t value) {
    if (value >= 100) text += static_cast<char>('0' + value / 100);
    if (value >= 10) text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
}

__attribute__((noinline)) void FatalFault(uint8_t number) {
    uint16_t offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    FatalFaultAt(number, OwnSegment(), offset);
}

void FatalFaultAt(uint8_t number, uint16_t segment, uint16_t offset) {
    Ending = true;
    RunExitSteps();
    Text line;
    line = "Program error ";
    AppendDecimal(line, number);
    line += " at ";
    AppendHex4(line, segment);
    line += ':';
    AppendHex4(line, offset);
    line += '.';
    WriteLineText(line);
    TerminateProcess(number);
}

// The vectors the program changed for itself and for a child program, as they were before.
static void GiveBackVectors() {
    if (VectorsSwapped) SwapSavedVectors();
    if (OwnVectorsInstalled) {
        DisableInterrupts();
        for (uint8_t index : OwnVectorIndexes) WriteVector(SavedVectorNumbers[index], SavedVectors[index]);
        EnableInterrupts();
    }
}

// DOS has ended the program by itself (Int22Entry of start.S, on the program's stack, the
// current PSP already the parent's): the exit steps run, the vectors DOS does not restore
// are given back, and DOS's own terminate address becomes the vector again; the entry then
// goes on there. No DOS call is made: the program's handles are closed already.
extern "C" void DosTerminateDispatch() {
    Ending = true;
    ++InterruptNesting;  // vectors are read and written directly
    RunExitSteps();
    GiveBackVectors();
    DisableInterrupts();
    WriteVector(TerminateVector, OriginalTerminateAddress);
    EnableInterrupts();
}

void TerminateProcess(uint8_t exitCode) {
    Ending = true;
    if (CriticalEndArmed) {
        // Inside the critical error: answer fail, end at the return from DOS (Intr).
        EndPending = true;
        PendingExitCode = exitCode;
        CatchPointResume(&CriticalEndPoint);
    }
    if (InterruptNesting == 0) FlushOutput();
    GiveBackVectors();
    GiveBackTerminateAddress();
    Registers regs = {};
    regs.AX = MakeWord(0x4C, exitCode);
    IntrCall(DosInterrupt, &regs);
    for (;;) {
    }
}

// --- memory routines (g++ may call these for copies and clears of its own; kept through the
// link-time optimisation, which may emit such calls after it has seen no caller) ---

extern "C" __attribute__((used)) void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" __attribute__((used)) void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

extern "C" __attribute__((used)) void* memmove(void* destination, const void* source, size_t count) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    while (count != 0) {
        --count;
        d[count] = s[count];
    }
    return destination;
}

extern "C" __attribute__((used)) int memcmp(const void* a, const void* b, size_t count) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}
