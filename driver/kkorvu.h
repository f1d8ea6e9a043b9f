// K-Korvu, the Korvu virus detector and remover: the program's entry and its scan run, and
// the process-wide values that the scan shares with the walk and the check.
#ifndef KKORVU_DRIVER_KKORVU_H
#define KKORVU_DRIVER_KKORVU_H

#include <stdint.h>

#include "platform/shortstring.h"

// Counters of a scan run: zeroed by the driver, raised by the walk and the check. 32-bit,
// wrapping.
extern int32_t FilesChecked;
extern int32_t FilesInfected;
extern int32_t FilesCleaned;
extern int32_t BytesScanned;

// The size of all files met, for the megabyte figure of the statistics: whole megabytes and
// the bytes beyond them (always below 1048576). BytesScanned wraps at 32 bits as DOS counts
// it, which turns the figure negative beyond 2 GB; these two never wrap (the megabytes stop
// at the largest figure the statistics can show). Zeroed by the driver with the counters.
extern uint32_t MegabytesScanned;
extern uint32_t MegabyteRemainder;

// Counts the size of one file entry: raises BytesScanned (32-bit, wrapping) and the
// megabytes and remainder above.
void AddScannedBytes(uint32_t size);

// Options of a scan run, set once by the driver before the walk.
extern bool RepairMode;
extern bool DeleteMode;
extern bool AllFiles;

extern Text StartDirectory;
extern Text ScanRoot;
extern ShortString<15> FileKindLabel;
extern ShortString<2> OptionLetters;

// True when the help screen is asked for: no argument at all, or "?" as the second
// character of argument 1 as typed.
bool HelpRequested();
// True for an option argument: "-" or "/" followed by the start of an option's word as the
// help screen spells it (at least its letter: -r, -remove, /K, -kill, -d, -delete, -a, -all,
// -?), in either case. Arguments 2 and 3 must be options; the program refuses any other.
bool IsOption(TextRef argument);
// Sets OptionLetters from arguments 2 and 3 (the second character of each, upper-cased),
// then RepairMode, DeleteMode, AllFiles and FileKindLabel from the letters.
void DecodeOptions();
// The statistics line of ScanCounters (without line end); the megabyte figure is the total
// size / 1048576 + 1, from MegabytesScanned.
Text StatisticsLine();

// The program: start-up steps, title, help screen or scan run. Never returns; the program
// ends through EndProgram with its exit code.
[[noreturn]] void RunProgram();

#endif
