// Real-mode machine services: software interrupts with a full register set, the interrupt
// vector table, far memory (BIOS data area, video memory, code a vector points at), I/O ports
// and the interrupt flag. The DOS build reaches the hardware; the host build keeps a simulated
// first megabyte of memory with its own vector table (see platform/host).
#ifndef KKORVU_PLATFORM_INTERRUPTS_H
#define KKORVU_PLATFORM_INTERRUPTS_H

#include <stddef.h>
#include <stdint.h>

// A real-mode far address.
struct FarPtr {
    uint16_t Offset;
    uint16_t Segment;
};

inline FarPtr MakeFarPtr(uint16_t segment, uint16_t offset) {
    FarPtr p;
    p.Offset = offset;
    p.Segment = segment;
    return p;
}
inline bool SameFarPtr(FarPtr a, FarPtr b) { return a.Offset == b.Offset && a.Segment == b.Segment; }

// The register set of an interrupt call, in and out. The order of the fields is also the
// order in which the DOS build's interrupt entry stubs lay out the frame of an interrupted
// caller (see platform/dos); do not reorder.
struct Registers {
    uint16_t AX, BX, CX, DX, BP, SI, DI, DS, ES, Flags;
};
static_assert(sizeof(Registers) == 20, "register frame is ten words");
static_assert(offsetof(Registers, AX) == 0 && offsetof(Registers, DI) == 12 &&
                  offsetof(Registers, Flags) == 18,
              "register frame layout is fixed");

const uint16_t CarryFlag = 0x0001;

inline uint8_t LowByte(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
inline uint8_t HighByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint16_t MakeWord(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

// Enters interrupt `number` through the vector installed at this moment, with the registers
// given; on return `regs` holds the registers as the handler left them (Flags included).
// DS and ES: 0 means "our own data segment" on the way in.
void Intr(uint8_t number, Registers& regs);

// Reads and sets an interrupt vector (DOS functions 35h and 25h).
FarPtr GetIntVec(uint8_t number);
void SetIntVec(uint8_t number, FarPtr address);

// Far memory: the BIOS data area (segment 40h), video memory (B000h, B800h), and whatever a
// vector points at.
uint8_t PeekByte(FarPtr address);
uint16_t PeekWord(FarPtr address);
void PokeByte(FarPtr address, uint8_t value);
void PokeWord(FarPtr address, uint16_t value);

// I/O ports and the processor's interrupt flag.
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);
void DisableInterrupts();
void EnableInterrupts();

// The 19 vectors that the program saves at start: 00h, 02h, 1Bh, 21h, 23h, 24h, 34h to 3Fh
// and 75h. Exchanges each of them with the value saved at start; a second call exchanges
// them back. Used around the run of a child program, so that the child sees the handlers
// that were in place before this program started.
const uint8_t SavedVectorCount = 19;
extern const uint8_t SavedVectorNumbers[SavedVectorCount];
void SwapSavedVectors();

// The program's own interrupt 24h entry. DOS calls it with its own register state; the entry
// saves every register, switches to the program's data segment and stack, and calls
// `CriticalErrorRoutine` with the frame. The routine's changes to frame.AX reach DOS;
// every other register goes back as it came.
typedef void (*InterruptRoutine)(Registers& frame);
extern InterruptRoutine CriticalErrorRoutine;  // 0: the entry answers "fail" (AL = 3)
FarPtr CriticalErrorEntry();

// The number of system calls of the main flow finished so far (it wraps): every critical
// error that DOS raises inside one call of the main flow sees the same number, so that the
// critical-error hook can tell the retries of one call from the errors of the next.
uint16_t MainFlowCallsFinished();

#endif
