// The run's report for scripts: one record for every finding and refusal that the walk and
// the driver write on the console, and one for the end of the run, whatever ends it. The
// Linux program writes it as JSON Lines to the file that KKORVU_REPORT names
// (platform/host/report/report.cpp); the DOS program has no report, and there every call below is
// an empty inline function that compiles to nothing.
#ifndef KKORVU_PLATFORM_REPORT_H
#define KKORVU_PLATFORM_REPORT_H

#include <stdint.h>

#include "platform/shortstring.h"

#if defined(KKORVU_PLATFORM_DOS)

inline void BeginReport() {}
inline void ReportFinding(TextRef, TextRef, bool, bool, bool, uint32_t, uint32_t) {}
inline void ReportDeletion(TextRef, bool, bool) {}
inline void ReportRefusal(TextRef, TextRef) {}
inline void ReportNotChecked(TextRef, TextRef, uint32_t, uint32_t) {}

#else

// Opens the report when one is asked for, once the console can say that it cannot be
// written; the end record is written when the program ends, with the exit code and the
// counters of the run as they stand then (scan/runstate.h), at the normal end or at any other.
void BeginReport();
// The file at `path` (the full DOS path) is counted with the finding text `finding`, and
// its finding line follows; `repairing` when the check was asked to repair, `repaired` when
// it did; `deleting` when a wipe follows (ReportDeletion completes the record; else it is
// written at once); `size` and `time` (packed DOS date and time) as listed.
void ReportFinding(TextRef path, TextRef finding, bool repairing, bool repaired, bool deleting, uint32_t size,
                   uint32_t time);
// The file of the last finding was wiped: `emptied` when its length read back was 0,
// `deleted` when DOS answered its delete done.
void ReportDeletion(TextRef path, bool emptied, bool deleted);
// A place was refused with the line `reason`: a directory not walked, a place to scan that
// cannot be made current.
void ReportRefusal(TextRef path, TextRef reason);
// A selected file was not checked, for the line `reason` (it could not be opened or read);
// `size` and `time` as listed. The end record counts these files.
void ReportNotChecked(TextRef path, TextRef reason, uint32_t size, uint32_t time);

#endif

#endif
