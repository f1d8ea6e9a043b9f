// Real-mode details of the DOS build, seen only by platform/dos and by DOS test programs:
// the program's segment, the entries of start.S, the link map's symbols, the stack's
// high-water mark, and the hooks between the backend's files.
#ifndef KKORVU_PLATFORM_DOS_DOSMACHINE_H
#define KKORVU_PLATFORM_DOS_DOSMACHINE_H

#include <stdint.h>

#include "platform/interrupts.h"

// The calling convention between start.S and C++ code: arguments on the stack (the rest of
// the program is compiled with its arguments in registers).
#define AsmLinkage __attribute__((regparm(0)))

extern "C" {
// start.S: the gateway behind Intr (no break check), and the interrupt entries.
AsmLinkage void IntrCall(uint32_t number, Registers* regs);
// The same for interrupt 21h with AX to DX in and out alone (start.S; argument in EAX).
void DosCallShort(Registers* regs);
void Int24Entry();
void Int23Entry();
void Int1BEntry();
void Int00Entry();
void Int22Entry();
// A point to come back to (the callee-saved registers, stack pointer and return address of
// a CatchPointSet call): CatchPointSet returns 0 when it records the point, and 1 when
// CatchPointResume, called from a routine below it, returns there again.
struct CatchPoint {
    uint32_t Ebx, Esi, Edi, Ebp, Esp, Eip;
};
AsmLinkage __attribute__((returns_twice)) uint32_t CatchPointSet(CatchPoint* point);
[[noreturn]] AsmLinkage void CatchPointResume(CatchPoint* point);
// SP of the main flow inside IntrCall or DosCallShort (0 before the first call).
extern uint16_t IntrSavedSP;
// The link map (platform/dos/kkorvu.ld).
extern char _image_end[];
extern char _heap_start[];
extern char _heap_end[];
extern char _stack_bottom[];
extern char _stack_top[];
// Called by the start-up code once the stack and the BSS are ready; runs the program.
[[noreturn]] void DosMachineStart();
}

// The program's one segment: CS = DS = ES = SS = the PSP.
uint16_t OwnSegment();
// Offset of an object of our segment, as DOS and the BIOS want it.
inline uint16_t NearOffset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// Bytes of the 16 KB stack ever used since start (the painted pattern no longer intact).
uint16_t DosStackBytesUsed();

// DOS services backend: copies the start-up data (command tail) out of the PSP at start.
void SaveStartupData();
// A break seen by the program itself (a Ctrl-C key in the keyboard buffer): ends the program
// with 255 now, or at ReleaseBreaks while breaks are held.
void TakeBreak();
// Intr(0x21, regs) for a call with AX, BX, CX and DX alone (SI, DI and BP 0, DS and ES ours,
// no flag set on the way in): on return AX, BX, CX, DX and Flags hold what DOS left, the rest
// of `regs` is as it was. Through DosCallShort, a lighter gateway than IntrCall's.
void DosIntrShort(Registers& regs);

#endif
