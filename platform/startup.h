// The start-up services of the platform: the program's own path and the DOS version check.
// Start-up step 3 (StartupChecks, driver/startup.h) runs them.
#ifndef KKORVU_PLATFORM_STARTUP_H
#define KKORVU_PLATFORM_STARTUP_H

#include <stdint.h>

#include "platform/shortstring.h"

// The program's own full path (argument 0), saved by StartupChecks.
extern Text SavedProgramPath;

// Returns only when the DOS version is 3.21 or 3.30 and later; otherwise writes the refusal
// line with the bell and ends the program with exit code 1.
void CheckDosVersion();
// For n <= 0 the program path saved at start, else command-line argument n.
Text ProgramPath(int16_t n);

#endif
