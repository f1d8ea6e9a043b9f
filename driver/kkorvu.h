// K-Korvu, the Korvu virus detector and remover: the program's entry and its scan run, and
// the driver's own values of a run.
#ifndef KKORVU_DRIVER_KKORVU_H
#define KKORVU_DRIVER_KKORVU_H

#include <stdint.h>

#include "platform/shortstring.h"

// The driver's own values of a scan run (the counters and options that the walk and the
// check share are in scan/runstate.h): the directory current at the start, the scan root,
// the label of the kind of files scanned and the option letters of arguments 2 and 3.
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
// then RepairMode, DeleteMode, AllFiles (scan/runstate.h) and FileKindLabel from the letters.
void DecodeOptions();
// The statistics line of ScanCounters (without line end); the megabyte figure is the total
// size / 1048576 + 1, from MegabytesScanned.
Text StatisticsLine();

// The program: start-up steps, title, help screen or scan run. Never returns; the program
// ends through EndProgram with its exit code.
[[noreturn]] void RunProgram();

#endif
