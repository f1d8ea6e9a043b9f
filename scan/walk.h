// The directory walk: visits the tree below the current directory depth first, shows each
// file on a progress line, counts it, checks the selected files and prints the findings.
#ifndef KKORVU_SCAN_WALK_H
#define KKORVU_SCAN_WALK_H

#include <stdint.h>

#include "platform/shortstring.h"

// Walks the directory that is current, which must be the one named by `path` (full path
// without trailing backslash; a drive's root as "C:"). Afterwards the parent is current: true
// when DOS made it so, or when nothing was made current (a path too long, refused); false when
// DOS refused the change to the parent (always for a drive's root, which has none) or the
// walk could not make the directory current again after a subdirectory and skipped its rest.
bool ScanDirectory(TextRef path);

// Checks the one file that `path` names (its full path), as the walk checks each of its
// files: progress line, counters, check, finding line, repair or wipe.
void ScanFile(TextRef path);

// Clears the file's attributes, cuts it to zero length and deletes it, and tells the report
// what was done. Says nothing when the file was emptied and deleted; else one error line: the
// file deleted while its length read back was not 0 (it can be undeleted), emptied but not
// deleted, or neither.
void WipeFile(TextRef path);
// The error line of a wipe that went only part of the way: a file emptied but not deleted;
// its first NotDeletedLength characters that of a file left as it was.
extern const char NotDeletedMessage[];
const uint8_t NotDeletedLength = 33;

// The selection rule: true when the file, of `size` bytes and named `name` (short name), is
// handed to the infection check: larger than 1640 bytes, and ".EXE", ".COM" or ".OV" occurs
// in the name after its first character, or `allFiles` is set.
bool FileSelected(TextRef name, uint32_t size, bool allFiles);

#endif
