// WALKDEEP.EXE, a DOS test program for the directory walk's stack: after the start-up steps
// that the check needs, it finds the deepest level of the chain X:\A\A... that DOS makes
// current on the drive X: given as argument 1 (C: without one), then walks the whole drive
// from its root in repair mode, as the driver does, and writes the counters and the stack's
// high-water mark. Its output, redirected:
//   DEEPEST n          deepest level of the chain that DOS makes current (0 to ProbeLevels)
//   (the walk's finding and refusal lines)
//   COUNTS checked infected cleaned
//   STACK bytes        bytes of the 16 KB stack ever used since start
// Exit code 0.
#include "console/textutil.h"
#include "driver/kkorvu.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/dos/dosmachine.h"
#include "platform/dosservices.h"
#include "platform/sharing.h"
#include "scan/runstate.h"
#include "scan/walk.h"

namespace {

// One level more than the walk can enter below a drive's root.
const uint8_t ProbeLevels = 34;
const char ChainName[] = "\\A";

// The drive to walk, as "C:": the first two characters of argument 1, or C:.
ShortString<2> Drive;

// The deepest level k (0 to ProbeLevels) such that the chain down to level k could be made
// current level by level from the drive's root; the root is current again afterwards.
uint8_t DeepestCurrentLevel() {
    ShortString<80> path;
    path = Drive;
    uint8_t level = 0;
    while (level < ProbeLevels) {
        path += ChainName;
        if (ChangeDirectory(path) != DosOk) break;
        ++level;
    }
    ChangeDirectory(Drive + "\\");
    return level;
}

// The output lines, kept out of RunProgram's frame so that their texts do not add to the
// stack in use during the walk.
__attribute__((noinline)) void WriteDeepest() {
    WriteLineText(MakeText("DEEPEST ") + FormatThousands(DeepestCurrentLevel()));
}

__attribute__((noinline)) void WriteCountsAndStack() {
    WriteLineText(MakeText("COUNTS ") + FormatThousands(FilesChecked) + " " + FormatThousands(FilesInfected) + " " +
                  FormatThousands(FilesCleaned));
    WriteLineText(MakeText("STACK ") + FormatThousands(DosStackBytesUsed()));
}

}  // namespace

[[noreturn]] void RunProgram() {
    ConsoleInit();
    StartupChecks();
    FileSharingSettings();
    Drive = "C:";
    if (ArgumentCount() >= 1) Drive = UpperCase(Argument(1));
    WriteDeepest();

    FilesChecked = 0;
    FilesInfected = 0;
    FilesCleaned = 0;
    BytesScanned = 0;
    RepairMode = true;
    DeleteMode = false;
    AllFiles = false;
    ChangeDirectory(Drive + "\\");
    ScanDirectory(Drive);
    WriteCountsAndStack();
    EndProgram(0);
}
