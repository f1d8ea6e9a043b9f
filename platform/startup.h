// Start-up checks: the program's own path, the DOS version, the video memory, a fresh line.
#ifndef KKORVU_PLATFORM_STARTUP_H
#define KKORVU_PLATFORM_STARTUP_H

#include <stdint.h>

#include "platform/shortstring.h"

extern Text SavedProgramPath;

// Start-up step 3: saves the program path, checks the DOS version, locates the video
// memory, and starts a fresh line when the cursor is not in column 1.
void StartupChecks();
// Returns only when the DOS version is 3.21 or 3.30 and later; otherwise writes the refusal
// line with the bell and ends the program with exit code 1.
void CheckDosVersion();
// For n <= 0 the program path saved at start, else command-line argument n.
Text ProgramPath(int16_t n);

#endif
