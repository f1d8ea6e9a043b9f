// The FAT layer, the file calls: read and write at an offset, the cut, attributes and date,
// create and delete. A call that changes the image checks first that everything it will touch
// is sound, then writes in the order DOS does (data, then the FAT copies, then the entry for a
// file that grows; the entry first, then the FATs for one that shrinks or goes), so that a
// stop half-way leaves lost clusters at worst, never a file that owns a cluster twice.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "platform/host/fat/fatinternal.h"

static const uint32_t SlotBytes = 32;
static const uint32_t DirectorySlotLimit = 65536;
static const uint8_t SlotFree = 0xE5, SlotEnd = 0x00;
static const uint8_t LongNameAttributes = 0x0F, LongNameLast = 0x40;
static const uint8_t SettableAttributes = FatReadOnly | FatHidden | FatSystem | FatArchive;
static const uint64_t LargestFile = 0xFFFFFFFFu;

static uint64_t ClustersFor(const FatImage* image, uint64_t bytes) {
    return (bytes + image->ClusterBytes - 1) / image->ClusterBytes;
}

// The stored entry of a file, fresh from the image: IsADirectory for a directory or the root,
// AccessDenied for a label.
static FatStatus FreshFile(FatImage* image, FatEntry& file) {
    FatStatus s = RefreshEntry(image, file);
    if (s != FatStatus::Ok) return s;
    if (file.Index == FatRootIndex || (file.Attributes & FatDirectory)) return FatStatus::IsADirectory;
    if (file.Attributes & FatLabel) return FatStatus::AccessDenied;
    return FatStatus::Ok;
}

// The chain of a file that is to change, when it is the file's alone and exactly as long as
// its size needs. A chain longer than the size (its tail may be what another file or a
// directory holds), one that crosses another chain, loops or leaves the volume is Damaged,
// and the file is not changed: what a change frees or writes must belong to the file alone.
static FatStatus SoundChain(FatImage* image, const FatEntry& file, std::vector<uint32_t>& chain) {
    chain.clear();
    LearnOwners(image);
    if (file.FirstCluster == 0) return file.Size == 0 ? FatStatus::Ok : FatStatus::Damaged;
    const std::vector<uint32_t>* kept;
    FatStatus s = OwnedChain(image, file.FirstCluster, kept);
    if (s != FatStatus::Ok || kept->size() != ClustersFor(image, file.Size)) return FatStatus::Damaged;
    chain = *kept;
    return FatStatus::Ok;
}

// After a failed write of an entry: true when the image holds it as wanted all the same
// (what the image holds, not the answer of the write, decides what the call did).
static bool EntryHolds(FatImage* image, const FatEntry& wanted) {
    FatEntry now = wanted;
    return RefreshEntry(image, now) == FatStatus::Ok && now.Size == wanted.Size &&
           now.FirstCluster == wanted.FirstCluster;
}

// After a growth that failed before its entry was stored: the clusters it took go back to
// free, in memory and as far as the image lets on the disk (the FAT read back first, as the
// failed write may have reached some of its copies). Lost clusters at worst, never a chain
// longer than its file.
static void UndoGrowth(FatImage* image, const std::vector<uint32_t>& chain, size_t had,
                       const std::vector<uint32_t>& taken) {
    ReloadFat(image);
    if (taken.empty()) return;
    if (had > 0 && FatValue(image, chain[had - 1]) == taken.front()) SetFatValue(image, chain[had - 1], EndMark(image));
    FreeClusters(image, taken);
    if (FlushFat(image) != FatStatus::Ok) ReloadFat(image);
}

FatStatus FatReadFile(FatImage* image, FatEntry& file, uint32_t offset, void* buffer, uint32_t count,
                      uint32_t& moved) {
    moved = 0;
    FatStatus s = FreshFile(image, file);
    if (s != FatStatus::Ok) return s;
    if (offset >= file.Size || count == 0) return FatStatus::Ok;
    uint32_t want = std::min<uint32_t>(count, file.Size - offset);
    if (file.FirstCluster == 0) return FatStatus::Damaged;
    const std::vector<uint32_t>* chain;
    FatStatus chainStatus = KeptChainOf(image, file.FirstCluster, chain);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t at = offset;
    while (moved < want) {
        uint64_t index = at / image->ClusterBytes;
        if (index >= chain->size()) return chainStatus == FatStatus::Ok ? FatStatus::Damaged : chainStatus;
        uint32_t within = static_cast<uint32_t>(at % image->ClusterBytes);
        uint32_t part = std::min<uint32_t>(want - moved, image->ClusterBytes - within);
        // Clusters that follow each other on the disk are read in one piece; when that piece
        // cannot be read, the cluster alone is tried, so that what is read is read.
        uint32_t run = part;
        for (uint64_t next = index + 1; moved + run < want && next < chain->size() &&
                                        (*chain)[next] == (*chain)[next - 1] + 1;
             ++next)
            run += std::min<uint32_t>(want - moved - run, image->ClusterBytes);
        uint64_t from = ClusterOffset(image, (*chain)[index]) + within;
        if (run > part && ImageRead(image, from, out + moved, run)) {
            part = run;
        } else if (!ImageRead(image, from, out + moved, part)) {
            return FatStatus::Damaged;
        }
        moved += part;
        at += part;
    }
    return FatStatus::Ok;
}

// Writes `count` bytes of `data` (zeros when null) at `offset` into the clusters `chain`
// (long enough for offset + count).
static FatStatus WriteIntoChain(FatImage* image, const std::vector<uint32_t>& chain, uint64_t offset,
                                const uint8_t* data, uint64_t count) {
    static const uint8_t Zeros[4096] = {};
    uint64_t done = 0;
    while (done < count) {
        uint64_t at = offset + done;
        uint32_t within = static_cast<uint32_t>(at % image->ClusterBytes);
        uint64_t part = std::min<uint64_t>(count - done, image->ClusterBytes - within);
        if (!data) part = std::min<uint64_t>(part, sizeof Zeros);
        FatStatus s = ImageWrite(image, ClusterOffset(image, chain[at / image->ClusterBytes]) + within,
                                 data ? data + done : Zeros, part);
        if (s != FatStatus::Ok) return s;
        done += part;
    }
    return FatStatus::Ok;
}

// The write of FatWriteFile and the growth of FatCutFile: `data` null writes zeros. `file` is
// fresh. A disk that fills up takes what fits, and DiskFull says so.
static FatStatus WriteRange(FatImage* image, FatEntry& file, uint64_t offset, const uint8_t* data, uint64_t count,
                            uint32_t& moved) {
    moved = 0;
    if (offset + count > LargestFile) return FatStatus::TooLarge;
    std::vector<uint32_t> chain;
    FatStatus s = SoundChain(image, file, chain);
    if (s != FatStatus::Ok) return s;
    uint64_t end = offset + count;
    uint64_t size = file.Size;
    uint64_t needed = ClustersFor(image, std::max(end, size));
    FatStatus full = FatStatus::Ok;
    size_t had = chain.size();
    std::vector<uint32_t> taken;
    if (needed > had) {
        uint32_t first;
        s = AllocateChain(image, static_cast<uint32_t>(needed - had), first, taken);
        if (s == FatStatus::DiskFull) {
            // Only the clusters that can be taken can be had: the write is cut to what fits,
            // which may need no new cluster at all.
            full = FatStatus::DiskFull;
            uint64_t fits = (had + static_cast<uint64_t>(TakableClusters(image))) * image->ClusterBytes;
            if (fits <= offset) return FatStatus::DiskFull;
            end = std::min(end, fits);
            count = end - offset;
            needed = ClustersFor(image, std::max(end, size));
            s = needed > had ? AllocateChain(image, static_cast<uint32_t>(needed - had), first, taken) : FatStatus::Ok;
        }
        if (s != FatStatus::Ok) return s;
        if (!taken.empty()) chain.insert(chain.end(), taken.begin(), taken.end());
    }
    // The order keeps every stop half-way sound: the data into clusters the file owns or that
    // are free, then the FAT copies, then the entry's size last; a failure before the entry is
    // stored gives the clusters taken back.
    // The gap between the old end and the offset reads as zeros, not as what the clusters held.
    if (offset > size) s = WriteIntoChain(image, chain, size, nullptr, offset - size);
    if (s == FatStatus::Ok) s = WriteIntoChain(image, chain, offset, data, count);
    // The new clusters' chain is stored before the link that makes them the file's: a stop
    // between the two leaves them lost, never a file whose chain runs into free clusters.
    if (s == FatStatus::Ok) s = FlushFat(image);
    if (s == FatStatus::Ok && had > 0 && !taken.empty()) {
        SetFatValue(image, chain[had - 1], taken.front());
        s = FlushFat(image);
    }
    if (s != FatStatus::Ok) {
        UndoGrowth(image, chain, had, taken);
        return s;
    }
    FatEntry updated = file;
    updated.FirstCluster = chain.empty() ? 0 : chain.front();
    updated.Size = static_cast<uint32_t>(std::max(end, size));
    if (updated.Size != file.Size || updated.FirstCluster != file.FirstCluster) {
        s = StoreEntry(image, updated);
        if (s != FatStatus::Ok && !EntryHolds(image, updated)) {
            UndoGrowth(image, chain, had, taken);
            return s;
        }
        if (file.FirstCluster == 0) AddOwner(image, updated.FirstCluster);
    }
    file = updated;
    moved = static_cast<uint32_t>(count);
    return full;
}

FatStatus FatWriteFile(FatImage* image, FatEntry& file, uint32_t offset, const void* buffer, uint32_t count,
                       uint32_t& moved) {
    moved = 0;
    if (!image->Writable) return FatStatus::WriteProtected;
    FatStatus s = FreshFile(image, file);
    if (s != FatStatus::Ok || count == 0) return s;
    return WriteRange(image, file, offset, static_cast<const uint8_t*>(buffer), count, moved);
}

// Cuts the chain of a fresh file to what `length` needs: the entry first, then the clusters
// past the new end freed in every FAT copy. Once the image holds the shorter entry the cut is
// done, whatever the FAT writes after it answer: a failure there leaves the clusters past the
// end merely lost (fsck frees them), never a file whose cut is taken as not done.
static FatStatus ShrinkFile(FatImage* image, FatEntry& file, uint32_t length) {
    std::vector<uint32_t> chain;
    FatStatus s = SoundChain(image, file, chain);
    if (s != FatStatus::Ok) return s;
    uint64_t keep = ClustersFor(image, length);
    FatEntry updated = file;
    updated.Size = length;
    if (keep == 0) updated.FirstCluster = 0;
    s = StoreEntry(image, updated);
    if (s != FatStatus::Ok && !EntryHolds(image, updated)) return s;
    file = updated;
    if (keep == 0 && !chain.empty()) RemoveOwner(image, chain.front());
    if (keep < chain.size()) {
        std::vector<uint32_t> freed(chain.begin() + static_cast<ptrdiff_t>(keep), chain.end());
        if (keep > 0) SetFatValue(image, chain[keep - 1], EndMark(image));
        FreeClusters(image, freed);
        if (FlushFat(image) != FatStatus::Ok) ReloadFat(image);
    }
    return FatStatus::Ok;
}

FatStatus FatCutFile(FatImage* image, FatEntry& file, uint32_t length) {
    if (!image->Writable) return FatStatus::WriteProtected;
    FatStatus s = FreshFile(image, file);
    if (s != FatStatus::Ok || length == file.Size) return s;
    if (length < file.Size) return ShrinkFile(image, file, length);
    uint32_t moved;
    return WriteRange(image, file, file.Size, nullptr, length - file.Size, moved);
}

FatStatus FatSetAttributes(FatImage* image, FatEntry& entry, uint8_t attributes) {
    if (!image->Writable) return FatStatus::WriteProtected;
    FatStatus s = RefreshEntry(image, entry);
    if (s != FatStatus::Ok) return s;
    if (entry.Index == FatRootIndex || (attributes & ~SettableAttributes)) return FatStatus::AccessDenied;
    FatEntry updated = entry;
    updated.Attributes = static_cast<uint8_t>((entry.Attributes & (FatDirectory | FatLabel)) | attributes);
    s = StoreEntry(image, updated);
    if (s == FatStatus::Ok) entry = updated;
    return s;
}

FatStatus FatSetDateTime(FatImage* image, FatEntry& entry, uint16_t date, uint16_t time) {
    if (!image->Writable) return FatStatus::WriteProtected;
    FatStatus s = RefreshEntry(image, entry);
    if (s != FatStatus::Ok) return s;
    if (entry.Index == FatRootIndex) return FatStatus::AccessDenied;
    FatEntry updated = entry;
    updated.Date = date;
    updated.Time = time;
    s = StoreEntry(image, updated);
    if (s == FatStatus::Ok) entry = updated;
    return s;
}

// The directory cluster that `directory` leads to, fresh from the image.
static FatStatus DirectoryCluster(FatImage* image, FatEntry directory, uint32_t& cluster) {
    FatStatus s = RefreshEntry(image, directory);
    if (s != FatStatus::Ok) return s;
    if (!(directory.Attributes & FatDirectory)) return FatStatus::NotADirectory;
    cluster = directory.FirstCluster;
    if (directory.Index == FatRootIndex || cluster == 0) cluster = image->Bits == 32 ? image->RootCluster : 0;
    return FatStatus::Ok;
}

// Adds a zeroed cluster to a cluster directory whose slots are all taken; `offset` is the
// first slot of the new cluster.
static FatStatus GrowDirectory(FatImage* image, uint32_t cluster, uint64_t& offset) {
    LearnOwners(image);
    const std::vector<uint32_t>* owned;
    if (OwnedChain(image, cluster, owned) != FatStatus::Ok) return FatStatus::Damaged;
    std::vector<uint32_t> chain = *owned;
    uint32_t first;
    std::vector<uint32_t> taken;
    FatStatus s = AllocateChain(image, 1, first, taken);
    if (s != FatStatus::Ok) return s;
    SetFatValue(image, chain.back(), first);
    s = WriteIntoChain(image, taken, 0, nullptr, image->ClusterBytes);
    if (s == FatStatus::Ok) s = FlushFat(image);
    if (s != FatStatus::Ok) {
        ReloadFat(image);
        return s;
    }
    offset = ClusterOffset(image, first);
    return FatStatus::Ok;
}

FatStatus FatCreateFile(FatImage* image, const FatEntry& directory, const std::string& name, uint8_t attributes,
                        uint16_t date, uint16_t time, FatEntry& file) {
    if (!image->Writable) return FatStatus::WriteProtected;
    uint8_t stored[11];
    if (!StoredFormOf(name.data(), name.size(), stored)) return FatStatus::InvalidName;
    if (attributes & ~SettableAttributes) return FatStatus::AccessDenied;
    uint32_t cluster;
    FatStatus s = DirectoryCluster(image, directory, cluster);
    if (s != FatStatus::Ok) return s;
    DirectorySlots slots;
    if (ReadSlots(image, cluster, slots) != FatStatus::Ok) return FatStatus::Damaged;
    size_t count = slots.Bytes.size() / SlotBytes;
    size_t freeSlot = count;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* slot = slots.Bytes.data() + i * SlotBytes;
        if (slot[0] == SlotEnd) {
            if (freeSlot == count) freeSlot = i;
            break;
        }
        if (slot[0] == SlotFree) {
            if (freeSlot == count) freeSlot = i;
            continue;
        }
        if ((slot[11] & 0x3F) == LongNameAttributes || (slot[11] & FatLabel) || memcmp(slot, stored, 11) != 0)
            continue;
        // An existing file of that name: cut to length 0 and given the new attributes and date.
        FatEntry existing;
        EntryFromSlot(image, slot, cluster, static_cast<uint32_t>(i), slots.Offsets[i], existing);
        if (existing.Attributes & (FatDirectory | FatReadOnly)) return FatStatus::AccessDenied;
        s = ShrinkFile(image, existing, 0);
        if (s != FatStatus::Ok) return s;
        existing.Attributes = attributes;
        existing.Date = date;
        existing.Time = time;
        s = StoreEntry(image, existing);
        if (s == FatStatus::Ok) file = existing;
        return s;
    }
    uint64_t offset = 0;
    uint32_t index = static_cast<uint32_t>(freeSlot);
    if (freeSlot < count) {
        offset = slots.Offsets[freeSlot];
    } else {
        if ((cluster == 0 && image->Bits != 32) || count >= DirectorySlotLimit) return FatStatus::DirectoryFull;
        s = GrowDirectory(image, cluster, offset);
        if (s != FatStatus::Ok) return s;
    }
    uint8_t slot[SlotBytes] = {};
    memcpy(slot, stored, 11);
    slot[11] = attributes;
    Put16(slot + 22, time);
    Put16(slot + 24, date);
    s = ImageWrite(image, offset, slot, sizeof slot);
    if (s != FatStatus::Ok) return s;
    EntryFromSlot(image, slot, cluster, index, offset, file);
    return FatStatus::Ok;
}

FatStatus FatDeleteFile(FatImage* image, FatEntry& file) {
    if (!image->Writable) return FatStatus::WriteProtected;
    FatStatus s = FreshFile(image, file);
    if (s == FatStatus::IsADirectory) return FatStatus::AccessDenied;  // DOS removes only files
    if (s != FatStatus::Ok) return s;
    if (file.Attributes & FatReadOnly) return FatStatus::AccessDenied;
    std::vector<uint32_t> chain;
    s = SoundChain(image, file, chain);
    if (s != FatStatus::Ok) return s;
    // The entry's slot and the long-name slots right before it that carry its checksum, in
    // the order 1, 2, ... up to the one marked last.
    DirectorySlots slots;
    ReadSlots(image, file.Directory, slots);
    if (file.Index >= slots.Offsets.size() || slots.Offsets[file.Index] != file.Offset) return FatStatus::Damaged;
    std::vector<uint64_t> marks(1, file.Offset);
    uint8_t checksum = LongNameChecksum(file.Stored);
    uint8_t order = 1;
    for (uint32_t i = file.Index; i-- > 0 && order <= 20; ++order) {
        const uint8_t* slot = slots.Bytes.data() + static_cast<size_t>(i) * SlotBytes;
        if ((slot[11] & 0x3F) != LongNameAttributes || slot[0] == SlotFree || slot[13] != checksum ||
            (slot[0] & 0x1F) != order)
            break;
        marks.push_back(slots.Offsets[i]);
        if (slot[0] & LongNameLast) break;
    }
    // The entry's own slot first: once the image holds it marked the file is gone, whatever
    // the later writes answer (a long name left behind, clusters merely lost until freed).
    for (size_t i = 0; i < marks.size(); ++i) {
        s = ImageWrite(image, marks[i], &SlotFree, 1);
        uint8_t stored = 0;
        if (s != FatStatus::Ok && i == 0 && (!ImageRead(image, marks[i], &stored, 1) || stored != SlotFree)) return s;
    }
    if (!chain.empty()) RemoveOwner(image, chain.front());
    FreeClusters(image, chain);
    if (FlushFat(image) != FatStatus::Ok) ReloadFat(image);
    return FatStatus::Ok;
}
