// Inner seam of the host backend: what its files (machine, console, files, process) share.
// Nothing outside platform/host includes this header.
#ifndef KKORVU_PLATFORM_HOST_HOSTINTERNAL_H
#define KKORVU_PLATFORM_HOST_HOSTINTERNAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/hostseam.h"
#include "platform/interrupts.h"

// --- machine (machine.cpp) ---
// The simulated first megabyte.
const uint32_t HostMemorySize = 0x100000;
extern uint8_t HostMemory[HostMemorySize];
inline uint32_t LinearAddress(FarPtr p) {
    return ((static_cast<uint32_t>(p.Segment) << 4) + p.Offset) & (HostMemorySize - 1);
}
void MachineReset();
// Raises a DOS critical error through the interrupt 24h vector and returns the answer in AL
// (0 ignore, 1 retry, 3 fail). `ah` carries the DOS flag bits, `drive` is 0-based.
uint8_t RaiseCriticalError(uint8_t ah, uint8_t drive, uint8_t errorCode);
// System calls of the main flow finished so far (MainFlowCallsFinished): Intr and every file
// service count one each.
extern uint16_t HostCallsFinished;

// --- console (console.cpp) ---
void ConsoleReset();
// A poke landed in video memory at linear address `linear`: mirror the cell to the terminal.
void ScreenCellPoked(uint32_t linear);
void ConsoleStartAtBottom();  // the real program starts on the bottom row
void ConsoleAtExit();  // flush, colours and terminal mode back to normal
void ConsoleAtBreak();  // Ctrl-C: the terminal's cursor on a fresh line, a progress line cleared
// One key from the queue of the test seam or the terminal, as the BIOS gives it (ASCII code
// and scan code; ASCII 0 for an extended key).
void ReadKeyPair(uint8_t& ascii, uint8_t& scan);
// The UTF-8 form of a code page 437 text as the redirected output writes it: characters below
// 80h as they are, the others as their glyphs.
std::string Utf8OfDosText(const char* text, size_t length);
// Video memory of the visible page and the BIOS data area fields the console uses.
const uint32_t BiosDataArea = 0x400;

// Held output (console.cpp, report.cpp): while the changes to a container wait to be
// written with the container, once, the lines and records that tell of them wait with them,
// so that nothing is shown done before it is (archive.cpp gives them out). The progress line
// is drawn all the same.
void HoldOutput();  // console calls and report records are kept from now on, in order
bool OutputHeld();
// Marks in what is held, for a change undone: the finding line that follows is that of a
// repair (`repaired`); the file of the last finding was wiped as ReportDeletion says.
void NoteHeldFinding(bool repaired);
void NoteHeldDeletion(bool emptied, bool deleted);
// Everything held is given out; with `undone`, as it would have been had the changes not been
// made: a repair's " removed!" becomes " not removed!" (its record "not removed"), a wipe's
// file is reported as it was, with the error line of a file left as it was. The number of
// repairs undone (the caller takes them off the cleaned count).
int GiveHeldOutput(bool undone);
// The finding text of a repair that did not happen: " removed!" made " not removed!" (false,
// and nothing changed, when it does not say " removed!").
bool UndoRemoval(std::string& finding);
// The report's records held, in the place among the console calls where each was written
// (a report on the terminal keeps its order with the lines): report.cpp keeps them.
void NoteHeldRecord(size_t index);
void GiveHeldRecord(size_t index, bool undone);
void DropHeldRecords();

// --- files (drives.cpp, with the rest of the file services; see filesinternal.h) ---
void FilesReset();
// Changes to the members of a container wait to be written with it, once (archive.cpp, see
// ArchiveLeaving in filesinternal.h); ArchiveWriteWaiting writes them now and gives out the
// lines held with them: before a critical-error prompt, and at the end of the program.
extern bool ArchiveChangesWait;
void ArchiveWriteWaiting();
void FilesCloseAll();
// The host path that a DOS path resolves to ("" if none): what a child program runs and what
// the report names.
std::string HostPathOfDosPath(const char* dosPath);

// --- process (process.cpp) ---
// The whole value of a variable of the program's environment (GetEnvironment cuts it to a
// text); false when it is not set.
bool HostEnvironmentValue(const std::string& name, std::string& value);
// Set once Ctrl-C, SIGINT or SIGTERM arrived; every platform call checks it.
extern volatile int HostBreakPending;
// Above 0 while the program's critical-error routine runs: as DOS inside interrupt 24h, a
// break is then acted on only at the first platform call after the routine.
extern int HostCriticalErrorDepth;
[[noreturn]] void HandleBreak();  // the exit steps, then exit code 255 (5 for lost output)
// Set when standard output could not be written (a full disc, a closed pipe): the next
// platform call ends the program, and its exit code is not 0.
extern bool HostOutputLost;
const uint8_t OutputLostExitCode = 5;
// Above 0 between HoldBreaks and ReleaseBreaks: a break waits for the release.
extern int HostBreakHold;
// While it lives, a break waits (as with HoldBreaks), to be acted on at the first platform
// call after it: for work that must be done whole once begun (a container written and its
// lines given out).
struct BreaksWait {
    BreaksWait() { ++HostBreakHold; }
    ~BreaksWait() { --HostBreakHold; }
    BreaksWait(const BreaksWait&) = delete;
    BreaksWait& operator=(const BreaksWait&) = delete;
};
// Set while complete lines wait to be written to the terminal (console.cpp): the first
// platform call once the progress interval has passed writes them.
extern bool HostOutputWaiting;
void WriteWaitingOutput();
// The break check alone: the console's own calls write waiting lines at their line ends.
inline void CheckBreakOnly() {
    if (HostBreakPending && HostCriticalErrorDepth == 0 && HostBreakHold == 0) HandleBreak();
}
// Called at the top of every platform call: ends the program with 255 after a break.
inline void CheckBreak() {
    if (HostOutputWaiting) WriteWaitingOutput();
    CheckBreakOnly();
}
// Test mode (HostSetTestMode): no real waits, TerminateProcess throws HostProgramEnd.
extern bool HostTestMode;
// DOS identity as tests set it (HostSetDosVersion, HostSetBootDrive).
extern uint8_t HostDosMajor, HostDosMinor;
extern bool HostBootSupported;
extern uint8_t HostBootDriveNumber;  // 1 = A:

// --- the program's variables (environment.cpp) ---
// The readers and the walk together (KKORVU_THREADS): at most this many.
const int HostMostThreads = 64;
// A switch (KKORVU_ARCHIVES): 1, yes, true or on; 0, no, false or off (in any case). False for
// any other value.
bool ParseSwitchValue(const char* value, bool& on);
// A count of threads: a plain decimal number from 1 to `most`. False for any other value.
bool ParseThreadsValue(const char* value, int most, int& threads);
// The drives of KKORVU_DRIVES ("A=/mnt/floppy;D=/srv/cd"): entries LETTER=PATH joined by ";"
// (empty entries hold nothing), the letter in either case and each letter once, no blank at
// an entry's start or end. False, with the entry in `refused`, at the first that is not so.
struct DriveTarget {
    char Letter;  // upper case
    std::string Target;
};
bool ParseDrivesValue(const char* value, std::vector<DriveTarget>& drives, std::string& refused);
// KKORVU_PROGRESS_MS: the least time between two progress lines drawn on a terminal, 0 to
// 999999999 ms (1 to 9 digits, nothing else).
bool ParseProgressValue(const char* value, int& ms);
// The values as the program takes them (a value refused counts as not set; the program does
// not start with one, see HostEnvironmentRefused).
bool ArchivesAsked();
int ThreadsAsked(int fallback, int most);
int ProgressIntervalAsked(int fallback);
// True, with the error line, when one of the program's variables holds a value it does not
// take, or KKORVU_DRIVES names a target that does not exist: the program then ends with exit
// code 2 before anything is read or changed. An empty value is the variable not set.
bool HostEnvironmentRefused(std::string& line);

// --- report (report.cpp) ---
// At the end of the program, with its exit code: the end record, then the report renamed to
// its name. The exit code to end with: 0 becomes 5 when a report was asked for and could not
// be written whole.
uint8_t FinishReport(uint8_t exitCode);
void ReportReset();  // a report still open is dropped (its temporary file removed)

#endif
