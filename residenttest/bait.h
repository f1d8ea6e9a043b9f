// The bait programs of the generic virus test: one small COM or EXE program written under a
// given name and size, stamped with a random date, run as a child program, measured for
// growth, then emptied and deleted; and the two file questions the test asks of names.
#ifndef KKORVU_RESIDENTTEST_BAIT_H
#define KKORVU_RESIDENTTEST_BAIT_H

#include <stdint.h>

#include "platform/shortstring.h"

// Bytes of the bait code: the nine instruction bytes and the run of "$".
const uint8_t BaitCodeSize = 102;
// The EXE form's header.
const uint16_t BaitHeaderSize = 512;
// The most filler bytes in front of the bait code.
const uint8_t MostFillerBytes = 7;

// Writes the bait (exeForm false: COM form, true: EXE form) under the path (upper-cased with
// the umlauts) with the requested size, runs it with the tail "-?" and the vectors of before
// the program's start, and deletes it again. Returns the growth: its size after the run less
// the requested size; 0 when it could not be created; the requested size when it did not grow
// and could not be deleted.
int32_t RunBait(bool exeForm, TextRef path, int32_t size);
// True after RunBait when the bait was created and DOS reported its run as done; false when
// nothing was run (no bait, or no child program could be started). A growth of 0 then does
// not mean that nothing touched the bait.
extern bool BaitWasRun;

// The size of the file at the path (cut to 79 characters), or 0 when it cannot be opened.
int32_t FileSizeOf(TextRef path);
// True when a directory entry of exactly that name exists (any attribute); false for a name
// that holds "?" or "*".
bool FileExists(TextRef path);

#endif
