// The directory walk: visits the tree below the current directory depth first, shows each
// file on a progress line, counts it, checks the selected files and prints the findings.
#ifndef KKORVU_SCAN_WALK_H
#define KKORVU_SCAN_WALK_H

#include "platform/shortstring.h"

// Walks the directory that is current, which must be the one named by `path` (full path
// without trailing backslash; a drive's root as "C:"). Afterwards the parent is current.
void ScanDirectory(TextRef path);

// Clears the file's attributes, cuts it to zero length and deletes it.
void WipeFile(TextRef path);

#endif
