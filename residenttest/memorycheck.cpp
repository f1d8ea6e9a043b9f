// The memory check: the presence call through the interrupt 21h vector installed now (so that
// a resident program that has taken the vector over receives it), the warning and end for an
// active virus, then the generic test with its verdict on the label's line.
#include "residenttest/memorycheck.h"

#include "console/colours.h"
#include "console/textutil.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "residenttest/generictest.h"

static const uint8_t DosInterrupt = 0x21;
static const char Bell = 7;
static const char VirusActiveWarning[] = "Korvu virus is already activ! Please reboot from a clean system disc!";
static const char GenericTestLabel[] = "Generic virus test: ";

// True when a resident copy of the virus answers the presence call.
static bool VirusAnswers() {
    Registers regs = {};
    regs.AX = PresenceCall;
    Intr(DosInterrupt, regs);
    return regs.AX == PresenceAnswer;
}

void MemoryAndGenericTest() {
    if (VirusAnswers()) {
        WriteLineText(VirusActiveWarning);
        WriteChar(Bell);
        WriteLine();
        EndProgram(VirusActiveExitCode);
    }
    // The label stays on the screen while the baits are written and run.
    WriteText(GenericTestLabel);
    FlushOutput();
    Text verdict = GenericVirusTest();
    WriteColoured(verdict);
    WriteLine();
    if (!SameText(UpperCase(verdict), VerdictClean)) EndProgram(GenericFindingExitCode);
}
