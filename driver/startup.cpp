// Start-up step 3: the program's own path saved for later, the DOS version refused when too
// old, the text video memory located, and the program's output begun on a fresh line.
#include "driver/startup.h"

#include "console/screen.h"
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/startup.h"

void StartupChecks() {
    SavedProgramPath = Argument(0);
    CheckDosVersion();
    VideoSegment();
    if (CursorColumn() > 1) WriteLine();
}
