// Host backend, the simulated machine: the first megabyte of memory (vector table, BIOS data
// area, video memory), the table of host routines that vectors point at, the built-in
// interrupt handlers (21h, 10h, 16h, 24h), ports and the interrupt flag.
// Sections: memory layout, routine slots, built-in handlers, interrupt interface, ports.
#include <string.h>

#include <map>

#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostinternal.h"

// ---------------------------------------------------------------------------------------
// Memory layout
// ---------------------------------------------------------------------------------------
uint8_t HostMemory[HostMemorySize];

// Host routine slots live in the BIOS segment: each slot is the marker FEh 38h, the slot
// number as a word, and an IRET; a vector pointing at a slot calls the routine of the slot.
// (The marker is not a bare IRET, so a probe of the code a vector points at sees code.)
static const uint16_t RoutineSegment = 0xF000;
static const uint16_t RoutineBase = 0x1000;
static const uint16_t SlotSize = 8;
static const int SlotLimit = 512;
static const uint16_t DummyIretOffset = 0xFF53;  // where unused vectors point: a bare IRET
static const uint16_t DeviceHeaderOffset = 0x0F00;  // the block device of critical errors

static HostInterruptRoutine Slots[SlotLimit];
static int SlotsUsed;

const uint8_t SavedVectorNumbers[SavedVectorCount] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                                       0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                                       0x3C, 0x3D, 0x3E, 0x3F, 0x75};
static FarPtr StartVectors[SavedVectorCount];

InterruptRoutine CriticalErrorRoutine = 0;
static FarPtr CriticalEntryAddress;

static bool InterruptsOn = true;
static uint8_t RetraceBit;
static std::map<uint16_t, int> PortReads;

uint8_t HostDosMajor = 6, HostDosMinor = 22;
bool HostBootSupported = true;
uint8_t HostBootDriveNumber = 3;

static void PutVector(uint8_t number, FarPtr address) {
    uint32_t at = static_cast<uint32_t>(number) * 4;
    HostMemory[at] = LowByte(address.Offset);
    HostMemory[at + 1] = HighByte(address.Offset);
    HostMemory[at + 2] = LowByte(address.Segment);
    HostMemory[at + 3] = HighByte(address.Segment);
}

// A new slot for `routine`: its address in the simulated memory.
static FarPtr NewSlot(HostInterruptRoutine routine) {
    if (SlotsUsed >= SlotLimit) SlotsUsed = SlotLimit - 1;  // never in practice: reuse the last
    int slot = SlotsUsed++;
    Slots[slot] = routine;
    uint16_t offset = static_cast<uint16_t>(RoutineBase + slot * SlotSize);
    uint32_t at = (static_cast<uint32_t>(RoutineSegment) << 4) + offset;
    HostMemory[at] = 0xFE;
    HostMemory[at + 1] = 0x38;
    HostMemory[at + 2] = LowByte(static_cast<uint16_t>(slot));
    HostMemory[at + 3] = HighByte(static_cast<uint16_t>(slot));
    HostMemory[at + 4] = 0xCF;
    return MakeFarPtr(RoutineSegment, offset);
}

// ---------------------------------------------------------------------------------------
// Built-in handlers
// ---------------------------------------------------------------------------------------
static void SetCarry(Registers& r, bool on) {
    if (on)
        r.Flags |= CarryFlag;
    else
        r.Flags &= static_cast<uint16_t>(~CarryFlag);
}

// Interrupt 21h as DOS answers the calls the system makes through Intr.
static void Dos21(Registers& r) {
    uint8_t ah = HighByte(r.AX);
    uint8_t al = LowByte(r.AX);
    if (r.AX == 0xABCD) {  // the virus's presence call: DOS itself does not know it
        SetCarry(r, false);
        return;
    }
    switch (ah) {
    case 0x0E:
        SelectDisk(LowByte(r.DX));
        r.AX = MakeWord(ah, 26);
        return;
    case 0x19:
        r.AX = MakeWord(ah, CurrentDisk());
        return;
    case 0x25:
        SetIntVec(al, MakeFarPtr(r.DS, r.DX));
        return;
    case 0x30:
        r.AX = MakeWord(HostDosMinor, HostDosMajor);
        r.BX = 0;
        r.CX = 0;
        return;
    case 0x33:
        if (al == 0x05) {
            if (HostBootSupported)
                r.DX = MakeWord(HighByte(r.DX), HostBootDriveNumber);
            else
                r.AX = MakeWord(ah, 0xFF);
            return;
        }
        break;
    case 0x35: {
        FarPtr v = GetIntVec(al);
        r.ES = v.Segment;
        r.BX = v.Offset;
        return;
    }
    default:
        break;
    }
    r.AX = 1;  // invalid function
    SetCarry(r, true);
}

// Interrupt 10h: video mode and cursor.
static void Bios10(Registers& r) {
    uint8_t ah = HighByte(r.AX);
    switch (ah) {
    case 0x0F:
        r.AX = MakeWord(HostMemory[BiosDataArea + 0x4A], HostMemory[BiosDataArea + 0x49]);
        r.BX = LowByte(r.BX);
        return;
    case 0x02:
        HostSetCursor(LowByte(r.DX), HighByte(r.DX));
        return;
    case 0x03:
        r.DX = static_cast<uint16_t>(HostMemory[BiosDataArea + 0x50] |
                                     (HostMemory[BiosDataArea + 0x51] << 8));
        r.CX = 0x0607;
        return;
    default:
        return;
    }
}

// Interrupt 16h: key read (00h, 10h) and key check (01h, 11h: a key is always at hand).
static void Bios16(Registers& r) {
    uint8_t ah = HighByte(r.AX);
    if (ah == 0x00 || ah == 0x10) {
        uint8_t ascii = 0, scan = 0;
        ReadKeyPair(ascii, scan);
        r.AX = MakeWord(scan, ascii);
    } else if (ah == 0x01 || ah == 0x11) {
        r.Flags &= static_cast<uint16_t>(~0x0040);  // ZF clear: a key is waiting
    }
}

// The program's interrupt 24h entry: hands the frame to CriticalErrorRoutine; only AX comes
// back. Without a routine the answer is fail.
int HostCriticalErrorDepth;

static void CriticalEntry(Registers& r) {
    if (CriticalErrorRoutine == 0) {
        r.AX = MakeWord(HighByte(r.AX), 3);
        return;
    }
    struct Inside {
        Inside() { ++HostCriticalErrorDepth; }
        ~Inside() { --HostCriticalErrorDepth; }
    } inside;  // breaks wait until the routine has returned (or the program ends from it)
    Registers frame = r;
    CriticalErrorRoutine(frame);
    r.AX = frame.AX;
}

// ---------------------------------------------------------------------------------------
// Interrupt interface
// ---------------------------------------------------------------------------------------
void MachineReset() {
    // Zero already at the program's start (static storage): clearing it then would only bring
    // every one of its pages into the process, a millisecond of every run's start.
    static bool used = false;
    if (used) memset(HostMemory, 0, sizeof HostMemory);
    used = true;
    SlotsUsed = 0;
    uint32_t dummy = (static_cast<uint32_t>(RoutineSegment) << 4) + DummyIretOffset;
    HostMemory[dummy] = 0xCF;
    for (int n = 0; n < 256; ++n) PutVector(static_cast<uint8_t>(n), MakeFarPtr(RoutineSegment, DummyIretOffset));
    PutVector(0x21, NewSlot(Dos21));
    PutVector(0x10, NewSlot(Bios10));
    PutVector(0x16, NewSlot(Bios16));
    // DOS's own critical-error handler on the host: the same answer as the program's entry
    // (the routine, or fail), at an address of its own.
    PutVector(0x24, NewSlot(CriticalEntry));
    CriticalEntryAddress = NewSlot(CriticalEntry);
    PutVector(0x33, MakeFarPtr(0, 0));  // no mouse driver
    CriticalErrorRoutine = 0;
    HostCriticalErrorDepth = 0;
    for (uint8_t i = 0; i < SavedVectorCount; ++i) StartVectors[i] = GetIntVec(SavedVectorNumbers[i]);
    // The block device header of critical errors: attribute word at offset 4, bit 15 clear.
    uint32_t header = (static_cast<uint32_t>(RoutineSegment) << 4) + DeviceHeaderOffset;
    HostMemory[header] = 0xFF;
    HostMemory[header + 1] = 0xFF;
    HostMemory[header + 2] = 0xFF;
    HostMemory[header + 3] = 0xFF;
    HostMemory[header + 4] = 0x42;
    HostMemory[header + 5] = 0x08;
    InterruptsOn = true;
    RetraceBit = 0;
    PortReads.clear();
    HostBootSupported = true;
    HostBootDriveNumber = 3;
    HostDosMajor = 6;
    HostDosMinor = 22;
}

uint8_t RaiseCriticalError(uint8_t ah, uint8_t drive, uint8_t errorCode) {
    // The prompt follows every line before it: changes waiting for their container are
    // written first, and their lines given out.
    if (ArchiveChangesWait) ArchiveWriteWaiting();
    Registers r;
    memset(&r, 0, sizeof r);
    r.AX = MakeWord(ah, drive);
    r.DI = errorCode;
    r.BP = RoutineSegment;
    r.SI = DeviceHeaderOffset;
    HostCallVector(GetIntVec(0x24), r);
    return LowByte(r.AX);
}

void HostCallVector(FarPtr vector, Registers& regs) {
    uint32_t at = LinearAddress(vector);
    if (at + 4 >= HostMemorySize) return;
    if (HostMemory[at] == 0xFE && HostMemory[at + 1] == 0x38) {
        int slot = HostMemory[at + 2] | (HostMemory[at + 3] << 8);
        if (slot < SlotsUsed && Slots[slot] != 0) Slots[slot](regs);
    }
    // Anything else (a bare IRET, a zero vector, foreign code) returns at once.
}

uint16_t HostCallsFinished;

void Intr(uint8_t number, Registers& regs) {
    CheckBreak();
    HostCallVector(GetIntVec(number), regs);
    ++HostCallsFinished;
}

uint16_t MainFlowCallsFinished() { return HostCallsFinished; }

FarPtr HostInstallHandler(uint8_t number, HostInterruptRoutine routine) {
    FarPtr previous = GetIntVec(number);
    PutVector(number, NewSlot(routine));
    return previous;
}

FarPtr GetIntVec(uint8_t number) {
    uint32_t at = static_cast<uint32_t>(number) * 4;
    return MakeFarPtr(static_cast<uint16_t>(HostMemory[at + 2] | (HostMemory[at + 3] << 8)),
                      static_cast<uint16_t>(HostMemory[at] | (HostMemory[at + 1] << 8)));
}

void SetIntVec(uint8_t number, FarPtr address) {
    CheckBreak();
    PutVector(number, address);
}

void SwapSavedVectors() {
    for (uint8_t i = 0; i < SavedVectorCount; ++i) {
        FarPtr now = GetIntVec(SavedVectorNumbers[i]);
        PutVector(SavedVectorNumbers[i], StartVectors[i]);
        StartVectors[i] = now;
    }
}

FarPtr CriticalErrorEntry() { return CriticalEntryAddress; }

uint8_t PeekByte(FarPtr address) { return HostMemory[LinearAddress(address)]; }

uint16_t PeekWord(FarPtr address) {
    uint32_t at = LinearAddress(address);
    return static_cast<uint16_t>(HostMemory[at] | (HostMemory[(at + 1) & (HostMemorySize - 1)] << 8));
}

void PokeByte(FarPtr address, uint8_t value) {
    uint32_t at = LinearAddress(address);
    HostMemory[at] = value;
    if (at >= 0xB0000 && at < 0xC0000) ScreenCellPoked(at);
}

void PokeWord(FarPtr address, uint16_t value) {
    uint32_t at = LinearAddress(address);
    uint32_t next = (at + 1) & (HostMemorySize - 1);
    HostMemory[at] = LowByte(value);
    HostMemory[next] = HighByte(value);
    if (at >= 0xB0000 && at < 0xC0000) {
        ScreenCellPoked(at);
        if ((at & 1) == 0) return;  // one cell
        ScreenCellPoked(next);
    }
}

// ---------------------------------------------------------------------------------------
// Ports and the interrupt flag
// ---------------------------------------------------------------------------------------
uint8_t InPort(uint16_t port) {
    ++PortReads[port];
    if (port == 0x3DA) {
        RetraceBit ^= 1;  // alternates, so that every wait for or past a retrace ends
        return RetraceBit;
    }
    return 0xFF;
}

void OutPort(uint16_t, uint8_t) {}

void DisableInterrupts() { InterruptsOn = false; }
void EnableInterrupts() { InterruptsOn = true; }

int HostPortReads(uint16_t port) {
    auto it = PortReads.find(port);
    return it == PortReads.end() ? 0 : it->second;
}

bool HostInterruptsEnabled() { return InterruptsOn; }
