// Containers as read-only directories of the host's DOS view (with KKORVU_ARCHIVES=1): an
// archive libarchive reads, or a FAT disk image, wherever it lies: in a host directory, in an
// archive, in a disk image inside an archive, and so on down the chain. Archives are known by
// their extension (.ZIP, .IMZ, .LZH, .LHA, .ISO, .7Z, .RAR, .CAB, .TAR, .TGZ, .TBZ, .TBZ2,
// .TB2, .TXZ, .TAR.GZ, .TAR.BZ2, .TAR.XZ) and read in that format and no other; a file whose
// name says none (nor a program's: .EXE, .COM, .OV?, always checked as files) is looked at: the
// signature of a ZIP, 7z, RAR, CAB, LHA or POSIX TAR archive at its start, a FAT volume (a
// boot sector, a master boot record with a FAT partition, a floppy's size and media byte), or
// an ISO 9660 volume descriptor make it that kind of container. Compressed data alone (a GZIP
// file) is a container only by a TAR name; an ARJ file (libarchive has no ARJ reader) stays a
// file. An image's files are read through the FAT layer (first FAT partition of a hard-disk
// image), with the attributes, dates and times its entries store.
//
// Member names are read in the archive's own charset where the format records one, and in
// code page 437 otherwise, and get DOS names and aliases as host names do. Every member is
// shown: a later member of a name already taken in its directory (a name given twice, or a
// file and a directory of one name) is shown under an alias, its host name the name with ";"
// and the copy's number (RUN.COM;2).
//
// Bounds: a member expands to at most ArchiveMemberLimit bytes and one outermost container
// (with every container nested in it) to at most ArchiveTotalLimit bytes held in memory at
// once. An outermost ZIP or ISO 9660 image in a host directory (a shareware CD, a DVD) is read
// once whole, but only its members' names and kinds are kept: a member's bytes are read again
// from the file when the walk opens or enters it, and let go once the walk is past it; such a
// container may be of any size, its members expanding to sixteen times its own size in all
// (at least ArchiveTotalLimit, at most ArchiveStreamLimit bytes); one larger than
// ArchiveTotalLimit is written anew straight to its new file. An ISO 9660 member larger than
// ArchiveMemberLimit is passed over (never read, not checked). One archive holds at most
// ArchiveMemberCountLimit members (files and directories, those its names imply included:
// as many entries as a FAT directory can hold, more than a ZIP without its 64-bit extension
// can list), and one outermost archive with every archive nested in it at most
// ArchiveTreeCountLimit; containers inside containers are entered to ArchiveDepthLimit levels
// counted from the outermost, one deeper is a plain file. A container that breaks a bound, is
// damaged (an image whose directories or files the FAT layer finds unsound, a name that is not
// of the charset its format records included), holds an encrypted member or a member name
// that leaves it (an absolute name, a ".." component) is not entered at all: the walk refuses
// it as a directory that cannot be entered.
//
// A member is changed in memory, and the outermost container written anew from its members
// (rewrite.cpp), when every container on the way down is of a format the program writes
// (ZIP, 7z, TAR, ISO 9660, a FAT image) and the outermost one lies in a host directory; a
// member of an LHA, RAR or CAB archive, or of a container in an image drive, is on a
// write-protected disk: every call that would change it fails so, and nothing is written.
#ifndef KKORVU_PLATFORM_HOST_ARCHIVE_H
#define KKORVU_PLATFORM_HOST_ARCHIVE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

static const uint64_t ArchiveMemberLimit = 64ull << 20;
static const uint64_t ArchiveTotalLimit = 256ull << 20;
static const uint64_t ArchiveStreamLimit = 8ull << 30;
static const uint32_t ArchiveMemberCountLimit = 65536;
static const uint32_t ArchiveTreeCountLimit = 4 * ArchiveMemberCountLimit;
static const int ArchiveDepthLimit = 3;

// KKORVU_ARCHIVES=1 at the last reset of the file services (whether or not libarchive could be
// loaded: ArchiveMarkEntry says once when it cannot)
bool ArchivesEnabled();
void ArchivesReset();
// The services on archives over the inner types are declared in filesinternal.h.

#endif
