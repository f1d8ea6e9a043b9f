// Archives as read-only directories of the host's DOS view (with KKORVU_ARCHIVES=1): a ZIP,
// LHA/LZH or ISO 9660 file (by its extension: .ZIP, .LZH, .LHA, .ISO) in a host directory is
// listed as a directory of the same name holding its members, read with libarchive (which has
// no ARJ reader: an ARJ file stays a file) in the format of the extension and no other.
// Nothing of the shared code includes this header.
//
// Member names are read in the archive's own charset where the format records one, and in
// code page 437 otherwise, and get DOS names and aliases as host names do. Every member is
// shown: a later member of a name already taken in its directory (a name given twice, or a
// file and a directory of one name) is shown under an alias, its host name the name with ";"
// and the copy's number (RUN.COM;2).
//
// Bounds: a member expands to at most ArchiveMemberLimit bytes and one archive (with every
// archive nested in it) to at most ArchiveTotalLimit bytes; one archive holds at most
// ArchiveMemberCountLimit members (files and directories, those its names imply included:
// as many entries as a FAT directory can hold, more than a ZIP without its 64-bit extension
// can list), and one outermost archive with every archive nested in it at most
// ArchiveTreeCountLimit; archives inside archives are entered to ArchiveDepthLimit levels,
// one deeper is a plain file. An archive that breaks a bound, is damaged (a name that is not
// of the charset its format records included), holds an encrypted member or a member name
// that leaves it (an absolute name, a ".." component) is not entered at all: the walk refuses
// it as a directory that cannot be entered. Every call that would change a member or the
// archive fails as on a write-protected disk; the archive file is only ever opened for
// reading.
#ifndef KKORVU_PLATFORM_HOST_ARCHIVE_H
#define KKORVU_PLATFORM_HOST_ARCHIVE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

static const uint64_t ArchiveMemberLimit = 64ull << 20;
static const uint64_t ArchiveTotalLimit = 256ull << 20;
static const uint32_t ArchiveMemberCountLimit = 65536;
static const uint32_t ArchiveTreeCountLimit = 4 * ArchiveMemberCountLimit;
static const int ArchiveDepthLimit = 3;

// KKORVU_ARCHIVES=1 at the last reset of the file services (whether or not libarchive could be
// loaded: ArchiveMarkEntry says once when it cannot)
bool ArchivesEnabled();
void ArchivesReset();
// The services on archives over the inner types are declared in filesinternal.h.

#endif
