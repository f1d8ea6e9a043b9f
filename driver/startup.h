// Start-up step 3: the checks before the program writes anything of its own. It puts the
// platform's start-up services (platform/startup.h) and the console's video detection
// (console/screen.h) together, so it sits above both; kept apart from the program's entry,
// so that programs with another entry run it too.
#ifndef KKORVU_DRIVER_STARTUP_H
#define KKORVU_DRIVER_STARTUP_H

// Saves the program path, checks the DOS version, locates the video memory, and starts a
// fresh line when the cursor is not in column 1.
void StartupChecks();

#endif
