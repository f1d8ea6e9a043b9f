// The state of one scan run that the layers share: its counters, which the walk and the check
// raise, the driver zeroes and prints and the Linux program's report reads at the end, and its
// options, which the driver sets from the command line and the walk and the check read. The
// header needs nothing but the fixed-size integers, so that every layer may read it without
// reaching up to the layer that owns the run (the driver).
#ifndef KKORVU_SCAN_RUNSTATE_H
#define KKORVU_SCAN_RUNSTATE_H

#include <stdint.h>

// Counters of a scan run: zeroed by the driver, raised by the walk and the check. 32-bit,
// wrapping.
extern int32_t FilesChecked;
extern int32_t FilesInfected;
extern int32_t FilesCleaned;
extern int32_t BytesScanned;

// The size of all files met, for the megabyte figure of the statistics: whole megabytes and
// the bytes beyond them (always below 1048576). BytesScanned wraps at 32 bits as DOS counts
// it, which turns the figure negative beyond 2 GB; these two never wrap (the megabytes stop
// at the largest figure the statistics can show). Zeroed by the driver with the counters.
extern uint32_t MegabytesScanned;
extern uint32_t MegabyteRemainder;

// Counts the size of one file entry: raises BytesScanned (32-bit, wrapping) and the
// megabytes and remainder above.
void AddScannedBytes(uint32_t size);

// Options of a scan run, set once by the driver before the walk.
extern bool RepairMode;
extern bool DeleteMode;
extern bool AllFiles;

#endif
