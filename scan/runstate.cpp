// The counters and options of a scan run, and the count of the bytes met.
#include "scan/runstate.h"

int32_t FilesChecked;
int32_t FilesInfected;
int32_t FilesCleaned;
int32_t BytesScanned;
uint32_t MegabytesScanned;
uint32_t MegabyteRemainder;

bool RepairMode;
bool DeleteMode;
bool AllFiles;

static const uint8_t MegabyteShift = 20;  // 1048576 bytes
static const uint32_t MegabyteMask = (1ul << MegabyteShift) - 1;
// The most megabytes counted: the figure shown is one more, and must fit a signed 32-bit value.
static const uint32_t MegabytesCap = 0x7FFFFFFEul;

void AddScannedBytes(uint32_t size) {
    BytesScanned = static_cast<int32_t>(static_cast<uint32_t>(BytesScanned) + size);
    // Both parts of the sum stay below 2^21, so nothing here can carry out of 32 bits.
    uint32_t remainder = MegabyteRemainder + (size & MegabyteMask);
    uint32_t megabytes = (size >> MegabyteShift) + (remainder >> MegabyteShift);
    MegabyteRemainder = remainder & MegabyteMask;
    MegabytesScanned = megabytes > MegabytesCap - MegabytesScanned ? MegabytesCap : MegabytesScanned + megabytes;
}
