// Path lengths that the platform can hold, in characters of the DOS view. DOS holds a
// directory path of at most 68 characters that the walk enters and hands over paths of at
// most 79; the Linux program shows deeper trees through the same view and declares longer
// limits, within the 255 characters of a text.
#ifndef KKORVU_PLATFORM_PATHLIMITS_H
#define KKORVU_PLATFORM_PATHLIMITS_H

#include <stdint.h>

#if defined(KKORVU_PLATFORM_DOS)
// Longest directory path that the walk enters; a longer one is refused with two lines.
const uint8_t DirectoryPathLimit = 68;
// Longest path text that DOS receives; a longer one is never handed over.
const uint8_t DosPathLimit = 79;
// Longest place to scan taken from the command line; a longer one is refused.
const uint8_t ScanRootLimit = 79;
#else
const uint8_t DirectoryPathLimit = 240;
const uint8_t DosPathLimit = 253;  // a directory path of 240, a backslash and an 8.3 name
// The memory-check and refusal lines that show the place must fit in a text of 255.
const uint8_t ScanRootLimit = 200;
#endif

// A path in the walk: a directory path at its limit, a backslash and a name of up to 12
// characters (DOS: 81).
const uint8_t WalkPathCapacity = DirectoryPathLimit + 13;

static_assert(DosPathLimit <= 254 && WalkPathCapacity <= 255, "paths fit in a text");
static_assert(ScanRootLimit <= DosPathLimit && ScanRootLimit <= 205, "the lines naming the place fit in a text");

#endif
