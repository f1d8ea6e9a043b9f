// The driver's own values of a scan run: the directories it starts from and scans, and the
// texts of its options. Kept apart from the driver's code, so that programs with another
// entry share them too. The counters and options that the walk and the check share are in
// scan/runstate.cpp.
#include "driver/kkorvu.h"

Text StartDirectory;
Text ScanRoot;
ShortString<15> FileKindLabel;
ShortString<2> OptionLetters;
