// Read-ahead for the walk: the walk says, when it starts a directory, which bytes of which
// files its check will read (the plan); the platform may bring those bytes into memory ahead
// of the walk, so that the walk's own reads find them there. The plan changes nothing the
// walk does or shows: the same files are opened, read and written by the walk as without it.
// On DOS the plan is ignored; the Linux program hands it to readers of its own
// (platform/host/readahead/readahead.cpp).
#ifndef KKORVU_PLATFORM_READAHEAD_H
#define KKORVU_PLATFORM_READAHEAD_H

#include <stdint.h>

#include "platform/dosservices.h"
#include "platform/shortstring.h"

struct ReadAheadPlan {
    // The selection rule: true when the check reads the file of this short name and size.
    // Must be a pure function (the readers call it on threads of their own).
    bool (*Selected)(TextRef name, uint32_t size, bool allFiles);
    bool AllFiles;
    uint16_t HeaderBytes;  // read from the start of a selected file
    // From the header bytes read (`count` of them): true, and the offset, when the check
    // then reads at that offset. Pure, as Selected.
    bool (*ReadsAt)(const uint8_t* header, uint16_t count, uint32_t& offset);
    uint16_t EntryBytes;   // read there at most
    // Lengths of DOS paths: the directory's own; a file whose path is longer than
    // FilePathLimit is not checked; a directory whose path is DirPathLimit or longer is not
    // walked.
    uint8_t PathLength;
    uint8_t FilePathLimit;
    uint8_t DirPathLimit;
};

#if defined(KKORVU_PLATFORM_DOS)

inline void ReadAheadDirectory(const ReadAheadPlan&, const SearchRec&) {}

#else

// The walk has begun the listing of the current directory with a find first that filled
// `listing`: the files of that directory, and of the directories below and after it, are
// read ahead by the plan, as far as the platform's bounds allow.
void ReadAheadDirectory(const ReadAheadPlan& plan, const SearchRec& listing);

#endif

#endif
