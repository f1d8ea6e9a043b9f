// The process-wide values of a scan run: the counters and options that the driver sets and
// prints and that the walk and the check raise and read, and the driver's own texts. Kept
// apart from the driver's code, so that programs with another entry share them too.
#include "driver/kkorvu.h"

int32_t FilesChecked;
int32_t FilesInfected;
int32_t FilesCleaned;
int32_t BytesScanned;

bool RepairMode;
bool DeleteMode;
bool AllFiles;

Text StartDirectory;
Text ScanRoot;
ShortString<15> FileKindLabel;
ShortString<2> OptionLetters;
