// The start-up services of the platform: the program's own path, kept for later, and the
// refusal of a DOS version that is too old.
#include "platform/startup.h"

#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"

Text SavedProgramPath;

// Oldest accepted DOS version as 100 * main + minor, and the one older version accepted.
static const uint16_t OldestAcceptedDos = 330;
static const uint16_t AcceptedOlderDos = 321;
static const uint8_t TooOldDosExitCode = 1;
static const char TooOldDosLine[] = "This program requires MS-DOS 3.30 or above!\x07";

void CheckDosVersion() {
    uint16_t version = DosVersion();
    uint16_t number = static_cast<uint16_t>(100 * LowByte(version) + HighByte(version));
    if (number < OldestAcceptedDos && number != AcceptedOlderDos) {
        BeginErrorOutput();
        WriteLineText(TooOldDosLine);
        EndErrorOutput();
        EndProgram(TooOldDosExitCode);
    }
}

Text ProgramPath(int16_t n) {
    if (n <= 0) return SavedProgramPath;
    if (n > 255) return MakeText("");
    return Argument(static_cast<uint8_t>(n));
}
