// A place to scan (argument 1) that cannot be made current: what it is. The Linux program
// checks a file named as the place alone, and names the reason of a refusal (a system file
// system such as /proc, names that differ only in case); DOS scans directories only, and
// every such place is "no such drive or directory".
#ifndef KKORVU_PLATFORM_SCANPLACE_H
#define KKORVU_PLATFORM_SCANPLACE_H

#include "platform/shortstring.h"

#if defined(KKORVU_PLATFORM_DOS)

inline bool ScanPlaceIsFile(Text&) { return false; }
inline const char* ScanPlaceRefusal() { return "\": no such drive or directory!"; }
inline void ScanPlaceDone() {}

#else

// After a change of directory to the place failed: true when the place is a file, and then
// `place` is its full DOS path ("C:\GAMES\GAME.EXE").
bool ScanPlaceIsFile(Text& place);
// The end of the refusal line, from the closing quote of the place on.
const char* ScanPlaceRefusal();
// The walk of the place is over: what it changed inside a container and waits to be written
// with it (and the lines that tell of it) is written now, before the statistics count it.
void ScanPlaceDone();

#endif

#endif
