// Inner seam of the FAT layer: the open image and what its files (volume, table, directory,
// file calls) share. Nothing outside the FAT layer includes this header.
#ifndef KKORVU_PLATFORM_HOST_FATINTERNAL_H
#define KKORVU_PLATFORM_HOST_FATINTERNAL_H

#include <stdint.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/host/fat/fatimage.h"

struct FatImage {
    int Fd = -1;
    // An image held in memory (a member of an archive) in place of the file: its bytes, read
    // and written by copying.
    std::shared_ptr<const std::vector<uint8_t>> Memory;
    std::vector<uint8_t>* MemoryWritten = nullptr;  // the same bytes, when the image may be written
    bool Writable = false;
    int LastErrno = 0;
    uint64_t FileSize = 0;
    uint32_t Partition = 0;

    // The volume, as the boot sector (or the floppy geometry table) gives it, in image bytes.
    uint64_t VolumeOffset = 0;
    uint64_t VolumeEnd = 0;        // the end of what belongs to the volume and lies in the file
    uint32_t BytesPerSector = 0;
    uint32_t SectorsPerCluster = 0;
    uint32_t ClusterBytes = 0;
    uint32_t FatCount = 0;
    uint64_t FatBytes = 0;         // the size of one FAT copy
    uint64_t FatOffset = 0;        // the first copy
    uint64_t RootOffset = 0;       // fixed root of FAT12/16
    uint32_t RootEntries = 0;
    uint64_t DataOffset = 0;       // cluster 2
    int Bits = 0;
    uint32_t Clusters = 0;         // data clusters: numbers 2 .. Clusters + 1
    uint32_t RootCluster = 0;      // FAT32
    bool Mirrored = true;          // FAT32 may keep one active copy only
    uint32_t ActiveFat = 0;

    // The active FAT copy, held in pages read as the calls need them (a FAT12 one is one page):
    // at most FatPageLimit of them, but for pages changed since the last flush, which stay.
    struct FatPage {
        uint64_t Number = 0;
        std::vector<uint8_t> Bytes;  // the page's bytes, and 4 more (a FAT12 pair read as 16 bits)
        uint64_t LastUse = 0;
        uint64_t Changed = 0;        // when it was first changed since the last flush; 0: never
    };
    uint64_t UsedFatBytes = 0;       // of one copy: the entries of clusters 0 .. Clusters + 1
    uint64_t PageBytes = 0;
    mutable std::vector<FatPage> Pages;
    mutable std::unordered_map<uint64_t, size_t> PageIndex;
    mutable uint64_t UseClock = 0;
    mutable size_t LastPage = 0;     // the page used last, looked at first
    mutable bool FatUnreadable = false;  // a page could not be read: its entries read as bad
    uint64_t ChangeClock = 0;
    uint32_t FreeClusters = 0;
    uint32_t NextFree = 2;         // where the search for a free cluster starts

    // FAT32's FSInfo sector: its free-cluster count is kept true, or left unknown.
    bool HasFsInfo = false;
    uint64_t FsInfoOffset = 0;
    bool FsInfoKnown = false;

    // The chain a file call walked last, so that sequential reads and writes do not walk it
    // from its start each time; forgotten at every change of the FAT.
    bool ChainKept = false;
    uint32_t KeptFirst = 0;
    std::vector<uint32_t> KeptChain;
    FatStatus KeptStatus = FatStatus::Ok;

    // Who owns what: the first cluster of every entry of the volume (the tree walked once, at
    // the first call that changes the image), sorted, a number once for each entry that
    // starts there; kept up to date by the layer's own changes. Clusters past an entry's first
    // are owned through the FAT, whose links into a chain are counted when it is to change.
    bool OwnersKnown = false;
    std::vector<uint32_t> FirstClusters;
    // The chain found last to belong to its entry alone; forgotten at every change of the FAT
    // and of the owners.
    bool OwnedKept = false;
    uint32_t OwnedFirst = 0;

    // Directory clusters (and the fixed root) as last read, so that a walk, which lists a
    // directory and then resolves the path of each of its entries, reads each once: at most
    // BlockCacheLimit bytes, the least recently used given way. Every write into the image
    // passes through them (ImageWrite), and a write that fails drops them all, so that what
    // is kept is always what the image holds.
    struct CachedBlock {
        uint64_t Offset = 0;
        std::vector<uint8_t> Bytes;
        uint64_t LastUse = 0;
    };
    std::vector<CachedBlock> Blocks;
    std::unordered_map<uint64_t, size_t> BlockIndex;  // by offset in the image
    uint64_t BlockBytesHeld = 0;
    uint64_t BlockClock = 0;
    uint64_t HostReads = 0;  // reads of the image file made (pread calls)
};

// --- little-endian fields ---
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// --- the image file (fatvolume.cpp) ---
// Reads `count` bytes at `offset`: false (nothing used) when they do not all lie in the file.
bool ImageRead(FatImage* image, uint64_t offset, void* buffer, size_t count);
// The bytes of the block of `count` bytes at `offset` (a directory cluster, the fixed root),
// kept for the next call; null when they do not all lie in the file. The pointer holds until
// the next call of the layer.
const uint8_t* CachedRead(FatImage* image, uint64_t offset, size_t count);
// Where the cached block that holds image byte `offset` starts, and its length (a cluster,
// or the fixed root); false for an offset in neither.
bool BlockOf(const FatImage* image, uint64_t offset, uint64_t& start, size_t& count);
// Bytes of directory blocks kept at most.
const uint64_t BlockCacheLimit = 1024 * 1024;
// Writes `count` bytes at `offset`, which the caller has checked to lie in the volume.
FatStatus ImageWrite(FatImage* image, uint64_t offset, const void* buffer, size_t count);

// --- the FAT (fattable.cpp) ---
// Pages of a FAT16 or FAT32 table held at most (4 MiB of 4 KiB pages): the memory a volume
// takes does not grow with its size.
const size_t FatPageLimit = 1024;
const uint32_t ChainEnd = 0xFFFFFFFFu;  // what NextCluster gives for an end-of-chain mark
// Makes the table ready (no page held yet), counts the free clusters in one pass over the
// active copy, reads FSInfo.
FatStatus LoadFat(FatImage* image);
// The stored value of cluster `n` (2 .. Clusters + 1), masked to its width.
uint32_t FatValue(const FatImage* image, uint32_t n);
// The cluster after `n` in a chain: a cluster number, ChainEnd, or 0 when the chain is unsound
// there (free, bad, reserved or past the disk).
uint32_t NextCluster(const FatImage* image, uint32_t n);
// True when cluster `n` is a data cluster whose bytes lie in the file.
bool ClusterInImage(const FatImage* image, uint32_t n);
inline uint64_t ClusterOffset(const FatImage* image, uint32_t n) {
    return image->DataOffset + static_cast<uint64_t>(n - 2) * image->ClusterBytes;
}
// The whole chain from `first` while it is sound; Damaged (with the sound part) when it loops,
// leaves the disk or meets a free or bad cluster before its end mark. `limit` stops the walk
// early once that many clusters are in hand (0: no limit).
FatStatus ReadChain(const FatImage* image, uint32_t first, std::vector<uint32_t>& chain, uint32_t limit = 0);
// ReadChain(first) through the chain the image keeps from the last call.
FatStatus KeptChainOf(FatImage* image, uint32_t first, const std::vector<uint32_t>*& chain);
// Takes `count` free clusters (in memory) linked as one chain ending in an end mark; the
// first is returned in `first`. DiskFull (nothing taken) when there are not enough.
FatStatus AllocateChain(FatImage* image, uint32_t count, uint32_t& first, std::vector<uint32_t>& taken);
// Sets cluster `n` to `value` in memory (the top four bits of a FAT32 entry kept as stored).
void SetFatValue(FatImage* image, uint32_t n, uint32_t value);
uint32_t EndMark(const FatImage* image);
// The chain from `first` when it belongs to one entry alone: sound (no loop, inside the
// volume, ending in an end mark), `first` the first cluster of exactly one entry and no other
// cluster of it the first of any, and no FAT entry outside it linking into it. Damaged
// otherwise. The owners must be known (LearnOwners).
FatStatus OwnedChain(FatImage* image, uint32_t first, const std::vector<uint32_t>*& chain);
// True when cluster `n` is some entry's first cluster (a free one so claimed is never taken).
bool IsFirstOfEntry(const FatImage* image, uint32_t n);
void AddOwner(FatImage* image, uint32_t first);
void RemoveOwner(FatImage* image, uint32_t first);
// Free clusters that can be taken: free, inside the image, no entry's first cluster.
uint32_t TakableClusters(const FatImage* image);
// Frees the clusters of `chain` in memory.
void FreeClusters(FatImage* image, const std::vector<uint32_t>& chain);
// Writes the changed bytes of the FAT into every copy (the active one only when FAT32 mirroring
// is off), then FSInfo's free count when it was known.
FatStatus FlushFat(FatImage* image);
// Forgets the changes since the last flush and every page held (after a failed write the
// table is read back from the image), and counts the free clusters again.
FatStatus ReloadFat(FatImage* image);

// --- directories (fatdirectory.cpp) ---
// The slots of a directory: their image offsets and their 32 bytes, in stored order (all of
// them, past the end mark too). Damaged with the sound part when the chain is unsound.
struct DirectorySlots {
    std::vector<uint64_t> Offsets;
    std::vector<uint8_t> Bytes;  // 32 per slot
};
FatStatus ReadSlots(FatImage* image, uint32_t directoryCluster, DirectorySlots& slots);
// Fills `entry` from the 32 stored bytes of a slot.
void EntryFromSlot(const FatImage* image, const uint8_t* slot, uint32_t directory, uint32_t index, uint64_t offset,
                   FatEntry& entry);
// Re-reads the stored entry of `entry`: NotFound when the slot holds another name now.
FatStatus RefreshEntry(FatImage* image, FatEntry& entry);
// Writes the fields of `entry` (attributes, time, date, first cluster, size) into its slot.
FatStatus StoreEntry(FatImage* image, const FatEntry& entry);
// The stored 11-byte form of one 8.3 name component, upper-cased; false when DOS would refuse it.
bool StoredFormOf(const char* name, size_t length, uint8_t stored[11]);
uint8_t LongNameChecksum(const uint8_t stored[11]);
// Walks every directory of the volume once (a directory already seen is not entered again)
// and records the first cluster of each entry as its owner. Nothing is written.
void LearnOwners(FatImage* image);

#endif
