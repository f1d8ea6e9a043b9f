// The infection check: finds the Korvu virus in one program file from its entry point and,
// on request, removes it in place (saved start written back, file cut at the entry point).
#ifndef KKORVU_SCAN_CHECK_H
#define KKORVU_SCAN_CHECK_H

#include <stdint.h>

#include "platform/shortstring.h"

// Sizes of the virus layout, counted from the infected program's entry point.
const uint16_t CheckBufferSize = 5001;  // most bytes read at the entry point
const uint8_t KeyOffset = 21;           // the one-byte key
const uint8_t EncodedFrom = 48;         // the body is encoded from here to the end
const uint16_t SavedStartOffset = 239;  // the program's first 24 bytes, decoded: 239 to 262
const uint8_t SavedStartSize = 24;

// Dates: a year above this one is taken back by a century on repair.
const uint16_t YearThreshold = 2070;

// A finding: "Korvu." and the variant number, with a suffix in repair mode.
typedef ShortString<40> FindingText;
// The suffixes of a removal done and of one that was not.
extern const char RemovedSuffix[];
extern const char NotRemovedSuffix[];

// Checks the file at `path` (full path, at most 79 characters; a longer one is left alone:
// DOS would cut it and could name another file) and sets `finding`: empty for none, else
// "Korvu." and the number of bytes read at the entry point (at most 5001). With `repair`, a
// file whose decoded body holds signature 3 gets its saved start back and is cut at the entry
// point (" removed!", FilesCleaned + 1) once the disk shows it (the start and the length read
// back); a body without it is left untouched (" unknown variant!"); a removal that could not
// be carried out through, or that the disk does not show, leaves the file as it was
// (" not removed!"), but for a cut answered done whose commit or length cannot be had: the
// program then stays cut, with its date as it was (" not removed!": the disk may not hold the
// cut). Attributes, date and the open mode are as before on every path, but for one: a
// removal done whose attributes cannot be put back afterwards leaves the file writable (and
// is reported " removed!"). Prints nothing. True when the file was repaired: exactly when the
// suffix is " removed!". With `nameAt` other than 0 the file lies in the current directory and
// its name begins at that index of `path`: the check and the repair name it to the file
// services as NameInCurrentDir has it (DOS: by that name alone); the rule on the length holds
// for the full path all the same.
bool CheckFile(TextRef path, bool repair, FindingText& finding, uint8_t nameAt = 0);

// Set by every CheckFile: true when the file was not checked because it could not be read: a
// path too long for DOS, an open refused (no access, held by another program, gone), or a
// read of its header or of the bytes at its entry point that answered an error (a read fault
// answered "fail" at the critical-error prompt). A read that delivers fewer bytes than asked
// is no error: the file ends there (it may have shrunk since it was listed), and what it holds
// was read. The finding is then empty.
extern bool FileUnreadable;

// True when the check, having read `count` header bytes from the start of a file, goes on
// to read at the entry point; `entry` is that point. Pure (the read-ahead calls it too).
bool CheckReadsAt(const uint8_t* header, uint16_t count, uint32_t& entry);

// The packed DOS date and time with a year above 2070 taken back by 100 years, as the repair
// sets it. Years 2071 to 2079 have no counterpart in the DOS date (before 1980) and stay.
uint32_t RepairedFileTime(uint32_t packedDateTime);

#endif
