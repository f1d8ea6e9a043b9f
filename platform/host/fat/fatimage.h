// The FAT layer of the host backend: a disk image (a floppy image, or a hard-disk image with a
// master boot record) read and written in place as DOS would, without mounting it, so that the
// host file services can show it as a drive. Nothing of the shared code includes this header.
//
// Every call is bounded by the image: each field read from it is checked against the image's
// size before use, a chain that loops or leaves the disk is cut where it stops being sound, and
// a call that would have to write into an unsound part refuses (FatStatus::Damaged) before it
// writes anything. An image that the host does not let us write is a write-protected disk:
// every call that would change it answers FatStatus::WriteProtected and writes nothing.
//
// A call changes a file only when its chain is the file's alone and exactly as long as its size
// needs (no other entry starts in it, no FAT entry outside it links into it, nothing past the
// size): a chain that crosses another, or runs on past the size, is Damaged and left as it is.
// Its writes go in an order whose every prefix leaves the volume sound and the file as it was
// or as asked (a growth: data, new clusters, the link to them, the entry's size last; a cut or
// a delete: the entry first, the freed clusters after, merely lost when a write fails there),
// and after a failed write what the image holds decides what the call answers.
// A directory entry that leads back to a directory on its own path is not entered.
//
// Memory does not grow with the volume: a FAT16 or FAT32 table is held in pages of 4 KiB, at
// most 4 MiB of them besides the pages changed by the call under way (a FAT12 table is held
// whole); what grows is what a call walks: a chain (4 bytes and about a bit a cluster), and the
// first cluster of every entry of the volume (4 bytes each), learnt at the first call that writes.
// Directory clusters read are kept too, at most 1 MiB of them (the least recently used give
// way), written through at every write into the image and dropped at a failed one.
//
// The layer keeps to what the stored entries say: it never sets a date, a time or the archive
// bit on its own; the caller (the host file services) passes the values DOS would set.
#ifndef KKORVU_PLATFORM_HOST_FATIMAGE_H
#define KKORVU_PLATFORM_HOST_FATIMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

enum class FatStatus : uint8_t {
    Ok,
    NotFatImage,      // open: no FAT volume found (unsound boot sector, unknown size, no BPB)
    NoSuchPartition,  // open: the partition asked for is not in the table, or holds no FAT volume
    NotFound,         // no such file or directory (or the entry changed under a caller's copy)
    NotADirectory,    // a path component, or the directory given, is a file
    IsADirectory,     // a file call on a directory or the root
    AccessDenied,     // delete or create over a read-only file, a directory or a label;
                      // attribute bits other than read-only, hidden, system and archive
    InvalidName,      // not an 8.3 name DOS would accept
    WriteProtected,   // the image is read-only on the host: nothing is written
    DiskFull,         // no free cluster left (whatever could be written is written)
    DirectoryFull,    // no free slot in the fixed root directory, or 65,536 entries reached
    TooLarge,         // the file would reach 4 GiB
    Damaged,          // the part of the image the call needs is unsound: refused, or read to there
    HostError,        // the host refused a read or write of the image file (FatHostErrno)
};
const char* FatStatusName(FatStatus status);

// DOS attribute bits as stored in a directory entry.
const uint8_t FatReadOnly = 0x01, FatHidden = 0x02, FatSystem = 0x04, FatLabel = 0x08,
              FatDirectory = 0x10, FatArchive = 0x20;

// One directory entry as stored, and where it is stored. A caller keeps its copy (an open
// handle, a search) and passes it back; every call re-reads the stored entry first and answers
// NotFound when the slot no longer holds the same name.
struct FatEntry {
    char Name[13];          // as DOS shows it: "NAME.EXT", "NAME", "." or ".." (a stored
                            // leading 05h is shown as E5h); code page 437 bytes as stored
    uint8_t Stored[11];     // the 8.3 name field exactly as stored
    uint8_t Attributes;
    uint16_t Time;          // packed as stored: hours << 11 | minutes << 5 | seconds / 2
    uint16_t Date;          // packed as stored: (year - 1980) << 9 | month << 5 | day
    uint32_t Size;
    uint32_t FirstCluster;  // 0 for an empty file (and for the root of FAT12/16)
    uint32_t Directory;     // first cluster of the directory that holds the entry (0: fixed root)
    uint32_t Index;         // slot number in that directory; FatRootIndex for the root itself
    uint64_t Offset;        // byte offset of the 32-byte entry in the image file (0 for the root)
};
const uint32_t FatRootIndex = 0xFFFFFFFFu;

struct FatGeometry {
    int Bits;                    // 12, 16 or 32
    uint64_t VolumeOffset;       // where the volume starts in the image file
    uint32_t BytesPerSector;
    uint32_t SectorsPerCluster;
    uint32_t Clusters;           // data clusters (numbers 2 .. Clusters + 1)
    uint32_t FreeClusters;       // counted from the FAT
    uint32_t Partition;          // 1-4 primary, 5 on logical, 0 for an image without a table
    bool Writable;
};

struct FatImage;  // an open image; the layer's own

// Opens the image file at `hostPath` (a regular file; symbolic links are not followed).
// `partition` 0: a floppy or a volume without a table, else the first FAT partition of the
// master boot record; 1-4 a primary partition, 5 on the logical drives of the extended
// partition in their order. The image is writable when the host file has its owner-write bit
// and opens for writing; else it is a write-protected disk.
FatStatus FatOpenImage(const std::string& hostPath, uint32_t partition, FatImage*& image);
// The same over a descriptor the caller opened (the layer takes it over and closes it);
// `writable` says whether the descriptor may be written.
FatStatus FatOpenDescriptor(int fd, bool writable, uint32_t partition, FatImage*& image);
// The same over an image held in memory (a member of an archive), read from `bytes`: a
// write-protected disk.
FatStatus FatOpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t partition, FatImage*& image);
// The same, writable: the layer's writes change `bytes` in place (its size never changes).
FatStatus FatOpenMemoryForWriting(std::shared_ptr<std::vector<uint8_t>> bytes, FatImage*& image);
// Whether a file of `size` bytes whose first bytes are `first` (`have` of them, a sector or
// less) may hold a FAT volume, worth an open to see: whole sectors, and the boot signature
// of a boot sector or a master boot record, or the size of a floppy (whose boot sector may
// have neither).
bool FatMayHoldVolume(const uint8_t* first, size_t have, uint64_t size);
void FatCloseImage(FatImage* image);
// What the layer has written into the image brought to the device (fdatasync of the image,
// a file or a disk); 0 or errno. An image opened read-only holds nothing to bring: 0.
int FatSyncImage(FatImage* image);
FatGeometry FatGeometryOf(const FatImage* image);
int FatHostErrno(const FatImage* image);  // errno of the last HostError
// How many reads of the image file the layer has made since the image was opened.
uint64_t FatImageReads(const FatImage* image);

// The root directory as an entry (Attributes FatDirectory, Index FatRootIndex).
FatEntry FatRoot(const FatImage* image);

// The entries of a directory in stored order, as DOS lists them: long-name entries, the volume
// label and deleted entries skipped; "." and ".." of a subdirectory included as stored. On
// Damaged, `entries` holds those before the unsound part.
FatStatus FatListDirectory(FatImage* image, const FatEntry& directory, std::vector<FatEntry>& entries);

// Resolves a path below the root ("\" or "/" between components, no drive; "" or "\" is the
// root) as DOS does: each component upper-cased and matched against the stored 8.3 names.
FatStatus FatResolvePath(FatImage* image, const std::string& path, FatEntry& entry);

// Reads up to `count` bytes of the file from `offset`; `moved` is what was read (0 at or past
// the end). On Damaged, `moved` bytes came from the sound start of the chain.
FatStatus FatReadFile(FatImage* image, FatEntry& file, uint32_t offset, void* buffer, uint32_t count,
                      uint32_t& moved);
// Writes `count` bytes at `offset`, growing the file (and zero-filling a gap past its end) with
// clusters taken from the FAT; `moved` is what was written. The entry's size and first cluster
// are brought up to date; its date, time and attributes are left as they are.
FatStatus FatWriteFile(FatImage* image, FatEntry& file, uint32_t offset, const void* buffer, uint32_t count,
                       uint32_t& moved);
// Sets the file's length: shorter frees every cluster past the new end in every FAT copy;
// longer grows it with zero bytes (as DOS's write of 0 bytes past the end does).
FatStatus FatCutFile(FatImage* image, FatEntry& file, uint32_t length);
// Sets read-only, hidden, system and archive as given (the directory bit stays as stored).
FatStatus FatSetAttributes(FatImage* image, FatEntry& entry, uint8_t attributes);
FatStatus FatSetDateTime(FatImage* image, FatEntry& entry, uint16_t date, uint16_t time);
// Creates the file `name` (one 8.3 component) in `directory` with length 0, or cuts an
// existing file of that name to length 0; either way it gets the attributes, date and time
// given. A new subdirectory cluster is taken when the directory has no free slot.
FatStatus FatCreateFile(FatImage* image, const FatEntry& directory, const std::string& name, uint8_t attributes,
                        uint16_t date, uint16_t time, FatEntry& file);
// Deletes a file: its entry and the long-name entries that belong to it are marked E5h, and its
// clusters are freed in every FAT copy.
FatStatus FatDeleteFile(FatImage* image, FatEntry& file);

// For tests of what a stop half-way leaves: called before every write into an image file
// with its offset and length; an answer other than 0 is the errno the write fails with, and
// nothing of it is written. Null (the default): none.
typedef int (*FatWriteWatch)(uint64_t offset, size_t count);
void FatWatchWrites(FatWriteWatch watch);

#endif
