// The stand-ins of critstubs.S for DOS's side of a critical error, as the DOS test programs
// CRITERR.EXE, CRITDEEP.EXE and CRITCUT.EXE see them.
#ifndef KKORVU_TESTS_DOS_PROGRAMS_CRITSTUBS_H
#define KKORVU_TESTS_DOS_PROGRAMS_CRITSTUBS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/interrupts.h"

// Every register of the interrupt 24h call, in the layout of critstubs.S.
struct CriticalRegisters {
    uint32_t Eax, Ebx, Ecx, Edx, Esi, Edi, Ebp, Esp;
    uint16_t Ds, Es, Fs, Gs, Ss, Flags;
};
static_assert(sizeof(CriticalRegisters) == 44 && offsetof(CriticalRegisters, Ds) == 32 &&
                  offsetof(CriticalRegisters, Flags) == 42,
              "the register set of critstubs.S");

extern "C" {
// The registers the interrupt 24h call is made with (ESP and SS are filled in by the call:
// DOS's stack of its own), and the registers as the call returned.
extern CriticalRegisters CriticalIn;
extern CriticalRegisters CriticalOut;
extern uint16_t CriticalErrorsRaised;
// Interrupt routine: a DOS call during which DOS meets a critical error with CriticalIn.
void FakeDosEntry();
// Interrupt routine for INT 21h: the first open of a file whose full path has at least
// OpenFilterDepth backslashes (a name relative to the current directory counted with the
// directory's full path), while OpenFilterArmed is 1, meets a critical error with CriticalIn
// first (and fails when the answer is fail); everything else goes on to OpenFilterNext.
void OpenFilterEntry();
extern uint8_t OpenFilterArmed;
extern uint16_t OpenFilterDepth;
extern FarPtr OpenFilterNext;
// Interrupt routine for INT 21h: the first cut (a write of 0 bytes), while CutFilterArmed is
// 1, meets a critical error with CriticalIn first (and fails when the answer is fail); every
// commit (68h) is counted in CommitsSeen; every call goes on to CutFilterNext.
void CutFilterEntry();
extern uint8_t CutFilterArmed;
extern uint16_t CommitsSeen;
extern FarPtr CutFilterNext;
// Interrupt routine for INT 16h: copies the bottom screen row into WatchedRow at every key
// read and counts it in KeyReadsWatched; goes on to KeyWatchNext.
void KeyWatchEntry();
extern FarPtr KeyWatchNext;
extern uint16_t WatchedRow[80];
extern uint16_t KeyReadsWatched;
}

#endif
