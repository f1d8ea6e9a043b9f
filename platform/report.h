// The run's report for scripts: one record for every finding and refusal that the walk and
// the driver write on the console, and one for the end of the run, whatever ends it. The
// Linux program writes it as JSON Lines to the file that KKORVU_REPORT names
// (platform/host/report.cpp); the DOS program has no report, and there every call below is
// an empty inline function that compiles to nothing.
#ifndef KKORVU_PLATFORM_REPORT_H
#define KKORVU_PLATFORM_REPORT_H

#include <stdint.h>

#include "platform/shortstring.h"

// The counters of the run that the end record shows, as the run raises them: read when the
// program ends, at the normal end or at any other.
struct ReportCounters {
    const int32_t* FilesChecked;
    const int32_t* FilesInfected;
    const int32_t* FilesCleaned;
    const uint32_t* MegabytesScanned;   // whole megabytes of all files met
    const uint32_t* MegabyteRemainder;  // the bytes beyond them
};

#if defined(KKORVU_PLATFORM_DOS)

inline void BeginReport(const ReportCounters&) {}
inline void ReportFinding(TextRef, TextRef, bool, bool, uint32_t, uint32_t) {}
inline void ReportDeletion(TextRef) {}
inline void ReportRefusal(TextRef, TextRef) {}

#else

// Opens the report when one is asked for, once the console can say that it cannot be
// written; the end record is written when the program ends, with the exit code.
void BeginReport(const ReportCounters& counters);
// The file at `path` (the full DOS path) is counted with the finding text `finding`, and
// its finding line follows; `repairing` when the check was asked to repair, `repaired` when
// it did; `size` and `time` (packed DOS date and time) as listed.
void ReportFinding(TextRef path, TextRef finding, bool repairing, bool repaired, uint32_t size, uint32_t time);
// The file of the last finding was wiped and deleted (as far as that went).
void ReportDeletion(TextRef path);
// A place was refused with the line `reason`: a directory not walked, a place to scan that
// cannot be made current.
void ReportRefusal(TextRef path, TextRef reason);

#endif

#endif
