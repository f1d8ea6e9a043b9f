// The memory check and test sequence: the gate between the start of a scan run and the scan.
// It asks whether a copy of the Korvu virus is active in memory, then runs the generic virus
// test and shows its verdict.
#ifndef KKORVU_RESIDENTTEST_MEMORYCHECK_H
#define KKORVU_RESIDENTTEST_MEMORYCHECK_H

#include <stdint.h>

// The presence call of the virus on interrupt 21h and the answer of a resident copy.
const uint16_t PresenceCall = 0xABCD;
const uint16_t PresenceAnswer = 0x1234;
// Exit codes of the two findings.
const uint8_t VirusActiveExitCode = 3;
const uint8_t GenericFindingExitCode = 4;

// Returns only when no resident copy answered the presence call and the generic test's
// verdict, upper-cased, is "-- OK! --" (run without a finding, or skipped). Otherwise it
// writes its warning or the verdict and ends the program with exit code 3 or 4.
void MemoryAndGenericTest();

#endif
