// The generic virus test: two bait programs (one COM, one EXE) under fresh names on drive C:,
// run and measured for growth, and the look for companion .COM files beside the EXE bait and
// beside the program itself. Also the boot drive and the companion name of a path.
#ifndef KKORVU_RESIDENTTEST_GENERICTEST_H
#define KKORVU_RESIDENTTEST_GENERICTEST_H

#include <stdint.h>

#include "platform/shortstring.h"

// The verdicts: the test skipped, the test run without a finding, and the frame of a finding
// ("Type: ", the findings without blanks, " Virus").
extern const char VerdictSkipped[];    // "-- ok! --"
extern const char VerdictClean[];      // "-- OK! --"
extern const char VerdictFoundStart[]; // "Type: "
extern const char VerdictFoundEnd[];   // " Virus"

// Free bytes that drive C: must have for the baits.
const int32_t BaitSpaceNeeded = 75000;

// Runs the test and returns its verdict; writes nothing on the console. Skipped when child
// programs cannot be run here, when DOS was started from A: or B:, or when C: lacks room;
// also when a bait could not be created or run and nothing else was found.
Text GenericVirusTest();
// The drive DOS was started from (1 = A:): function 3305h, else the drive of COMSPEC, else 3.
uint8_t BootDrive();
// The full path (drive, directories, upper case) of the file of the same name as the path
// with the extension ".COM". When the full path is longer than DOS takes (a deep current
// directory), the name as given with ".COM" instead, which DOS resolves to the same file;
// empty when that is too long as well. Never a cut path, which could name another entry.
Text CompanionName(TextRef path);

#endif
