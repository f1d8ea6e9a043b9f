// The FAT layer, directories: the slots of the fixed root and of cluster directories, entries
// as DOS lists them, 8.3 names in their stored form, and paths resolved as DOS resolves them.
#include <string.h>

#include <algorithm>

#include "platform/host/fat/fatinternal.h"

static const uint32_t SlotBytes = 32;
static const uint32_t DirectorySlotLimit = 65536;  // entries a FAT directory can hold
static const uint8_t SlotFree = 0xE5, SlotEnd = 0x00, StoredE5 = 0x05;
static const uint8_t LongNameAttributes = 0x0F;

FatStatus ReadSlots(FatImage* image, uint32_t directoryCluster, DirectorySlots& slots) {
    slots.Offsets.clear();
    slots.Bytes.clear();
    if (directoryCluster == 0 && image->Bits != 32) {
        // The fixed root lies before the data area, which the volume was opened only with.
        size_t length = static_cast<size_t>(image->RootEntries) * SlotBytes;
        const uint8_t* root = CachedRead(image, image->RootOffset, length);
        if (!root) return FatStatus::Damaged;
        slots.Bytes.assign(root, root + length);
        for (uint32_t i = 0; i < image->RootEntries; ++i) slots.Offsets.push_back(image->RootOffset + i * SlotBytes);
        return FatStatus::Ok;
    }
    if (directoryCluster == 0) directoryCluster = image->RootCluster;
    std::vector<uint32_t> chain;
    uint32_t clusterLimit = (DirectorySlotLimit * SlotBytes + image->ClusterBytes - 1) / image->ClusterBytes;
    FatStatus status = ReadChain(image, directoryCluster, chain, clusterLimit);
    uint32_t perCluster = image->ClusterBytes / SlotBytes;
    slots.Bytes.resize(chain.size() * static_cast<size_t>(image->ClusterBytes));
    for (size_t c = 0; c < chain.size(); ++c) {
        uint64_t at = ClusterOffset(image, chain[c]);
        const uint8_t* bytes = CachedRead(image, at, image->ClusterBytes);
        if (!bytes) {
            slots.Bytes.resize(c * image->ClusterBytes);
            return FatStatus::Damaged;
        }
        memcpy(slots.Bytes.data() + c * image->ClusterBytes, bytes, image->ClusterBytes);
        for (uint32_t i = 0; i < perCluster; ++i) slots.Offsets.push_back(at + i * SlotBytes);
    }
    return status;
}

void EntryFromSlot(const FatImage* image, const uint8_t* slot, uint32_t directory, uint32_t index, uint64_t offset,
                   FatEntry& entry) {
    memcpy(entry.Stored, slot, 11);
    size_t n = 0;
    size_t baseEnd = 8, extEnd = 3;
    while (baseEnd > 0 && slot[baseEnd - 1] == ' ') --baseEnd;
    while (extEnd > 0 && slot[8 + extEnd - 1] == ' ') --extEnd;
    for (size_t i = 0; i < baseEnd; ++i)
        entry.Name[n++] = static_cast<char>(i == 0 && slot[0] == StoredE5 ? SlotFree : slot[i]);
    if (extEnd > 0) {
        entry.Name[n++] = '.';
        for (size_t i = 0; i < extEnd; ++i) entry.Name[n++] = static_cast<char>(slot[8 + i]);
    }
    entry.Name[n] = 0;
    entry.Attributes = slot[11];
    entry.Time = Get16(slot + 22);
    entry.Date = Get16(slot + 24);
    entry.FirstCluster = Get16(slot + 26) | (image->Bits == 32 ? static_cast<uint32_t>(Get16(slot + 20)) << 16 : 0);
    entry.Size = Get32(slot + 28);
    entry.Directory = directory;
    entry.Index = index;
    entry.Offset = offset;
}

FatEntry FatRoot(const FatImage* image) {
    FatEntry root = {};
    root.Name[0] = '\\';
    memset(root.Stored, ' ', sizeof root.Stored);
    root.Attributes = FatDirectory;
    root.FirstCluster = image->Bits == 32 ? image->RootCluster : 0;
    root.Index = FatRootIndex;
    return root;
}

// The 32 stored bytes of the slot at `offset`, through the kept block that holds it (the slot
// of a damaged entry that lies in no block is read alone); false when it is not in the file.
static bool ReadSlot(FatImage* image, uint64_t offset, uint8_t slot[SlotBytes]) {
    uint64_t start;
    size_t count;
    if (BlockOf(image, offset, start, count) && offset + SlotBytes <= start + count) {
        const uint8_t* block = CachedRead(image, start, count);
        if (block) {
            memcpy(slot, block + (offset - start), SlotBytes);
            return true;
        }
    }
    return ImageRead(image, offset, slot, SlotBytes);
}

FatStatus RefreshEntry(FatImage* image, FatEntry& entry) {
    if (entry.Index == FatRootIndex) {
        entry = FatRoot(image);
        return FatStatus::Ok;
    }
    uint8_t slot[SlotBytes];
    if (entry.Offset < image->VolumeOffset || entry.Offset + SlotBytes > image->VolumeEnd ||
        !ReadSlot(image, entry.Offset, slot))
        return FatStatus::Damaged;
    if (slot[0] == SlotFree || slot[0] == SlotEnd || (slot[11] & 0x3F) == LongNameAttributes ||
        memcmp(slot, entry.Stored, 11) != 0)
        return FatStatus::NotFound;
    EntryFromSlot(image, slot, entry.Directory, entry.Index, entry.Offset, entry);
    return FatStatus::Ok;
}

FatStatus StoreEntry(FatImage* image, const FatEntry& entry) {
    uint8_t slot[SlotBytes];
    if (!ReadSlot(image, entry.Offset, slot)) return FatStatus::Damaged;
    slot[11] = entry.Attributes;
    if (image->Bits == 32) Put16(slot + 20, entry.FirstCluster >> 16);
    Put16(slot + 22, entry.Time);
    Put16(slot + 24, entry.Date);
    Put16(slot + 26, entry.FirstCluster);
    Put32(slot + 28, entry.Size);
    return ImageWrite(image, entry.Offset, slot, sizeof slot);
}

// Characters DOS refuses in a name (besides control characters and the space).
static bool ForbiddenNameChar(uint8_t c) {
    return c < 0x21 || strchr("\"*+,./:;<=>?[\\]|", c) != nullptr;
}

bool StoredFormOf(const char* name, size_t length, uint8_t stored[11]) {
    memset(stored, ' ', 11);
    size_t dot = length;
    for (size_t i = 0; i < length; ++i)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    size_t baseLength = dot, extLength = dot < length ? length - dot - 1 : 0;
    if (baseLength == 0 || baseLength > 8 || extLength > 3) return false;
    for (size_t i = 0; i < length; ++i) {
        if (i == dot) continue;
        uint8_t c = static_cast<uint8_t>(name[i]);
        if (ForbiddenNameChar(c)) return false;
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (i < dot) stored[i] = c;
        else stored[8 + (i - dot - 1)] = c;
    }
    if (stored[0] == SlotFree) stored[0] = StoredE5;
    return true;
}

uint8_t LongNameChecksum(const uint8_t stored[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + stored[i]);
    return sum;
}

// The directory cluster an entry of a directory leads to (0: the root, as ".." of a
// first-level directory stores it).
static uint32_t DirectoryClusterOf(const FatImage* image, const FatEntry& directory) {
    if (directory.Index == FatRootIndex || directory.FirstCluster == 0) return image->Bits == 32 ? image->RootCluster : 0;
    return directory.FirstCluster;
}

// Reads the slots of `directory` and calls `visit(slot, cluster, index, offset)` for each slot
// that holds an entry (not free, not a long-name part, not the label) up to the end mark, until
// `visit` answers true; `stopped` says whether it did. The status of reading the slots.
template <typename Visit>
static FatStatus VisitEntrySlots(FatImage* image, const FatEntry& directory, bool& stopped, Visit visit) {
    stopped = false;
    if (!(directory.Attributes & FatDirectory)) return FatStatus::NotADirectory;
    uint32_t cluster = DirectoryClusterOf(image, directory);
    DirectorySlots slots;
    FatStatus status = ReadSlots(image, cluster, slots);
    size_t count = slots.Bytes.size() / SlotBytes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* slot = slots.Bytes.data() + i * SlotBytes;
        if (slot[0] == SlotEnd) break;
        if (slot[0] == SlotFree || (slot[11] & 0x3F) == LongNameAttributes || (slot[11] & FatLabel)) continue;
        if (visit(slot, cluster, static_cast<uint32_t>(i), slots.Offsets[i])) {
            stopped = true;
            break;
        }
    }
    return status;
}

FatStatus FatListDirectory(FatImage* image, const FatEntry& directory, std::vector<FatEntry>& entries) {
    entries.clear();
    bool stopped;
    return VisitEntrySlots(image, directory, stopped, [&](const uint8_t* slot, uint32_t cluster, uint32_t index, uint64_t offset) {
        FatEntry e;
        EntryFromSlot(image, slot, cluster, index, offset, e);
        entries.push_back(e);
        return false;
    });
}

// The entry of `directory` whose stored name is `stored`, among those FatListDirectory lists;
// NotFound, or Damaged when the directory is unsound before it.
static FatStatus FindInDirectory(FatImage* image, const FatEntry& directory, const uint8_t stored[11], FatEntry& found) {
    bool stopped;
    FatStatus status = VisitEntrySlots(image, directory, stopped, [&](const uint8_t* slot, uint32_t cluster, uint32_t index, uint64_t offset) {
        if (memcmp(slot, stored, 11) != 0) return false;
        EntryFromSlot(image, slot, cluster, index, offset, found);
        return true;
    });
    if (stopped) return FatStatus::Ok;
    return status == FatStatus::Ok ? FatStatus::NotFound : status;
}

FatStatus FatResolvePath(FatImage* image, const std::string& path, FatEntry& entry) {
    std::vector<FatEntry> trail;  // the directories from the root down to the current one
    trail.push_back(FatRoot(image));
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '\\' || path[i] == '/') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
        std::string part = path.substr(i, end - i);
        i = end;
        const FatEntry& here = trail.back();
        if (!(here.Attributes & FatDirectory)) return FatStatus::NotADirectory;
        if (part == ".") continue;
        if (part == "..") {
            if (trail.size() == 1) return FatStatus::NotFound;
            trail.pop_back();
            continue;
        }
        uint8_t stored[11];
        if (!StoredFormOf(part.data(), part.size(), stored)) return FatStatus::NotFound;
        FatEntry match;
        FatStatus status = FindInDirectory(image, here, stored, match);
        if (status != FatStatus::Ok) return status;
        const FatEntry* found = &match;
        // A directory entry of a damaged volume that leads back to a directory on the way
        // there (its own, an ancestor's, the root) is not entered again: the path would never end.
        if (found->Attributes & FatDirectory) {
            uint32_t cluster = DirectoryClusterOf(image, *found);
            for (const FatEntry& above : trail)
                if ((above.Attributes & FatDirectory) && DirectoryClusterOf(image, above) == cluster)
                    return FatStatus::Damaged;
        }
        trail.push_back(*found);
    }
    entry = trail.back();
    return FatStatus::Ok;
}

void LearnOwners(FatImage* image) {
    if (image->OwnersKnown) return;
    std::vector<uint32_t> firsts;
    std::vector<uint32_t> pending(1, image->Bits == 32 ? image->RootCluster : 0);
    std::vector<uint32_t> entered(pending);  // directories listed, sorted
    if (image->Bits == 32) firsts.push_back(image->RootCluster);
    while (!pending.empty()) {
        uint32_t cluster = pending.back();
        pending.pop_back();
        DirectorySlots slots;
        ReadSlots(image, cluster, slots);  // the sound part of an unsound directory
        size_t count = slots.Bytes.size() / SlotBytes;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* slot = slots.Bytes.data() + i * SlotBytes;
            if (slot[0] == SlotEnd) break;
            if (slot[0] == SlotFree || (slot[11] & 0x3F) == LongNameAttributes) continue;
            if (slot[0] == '.' && (slot[1] == ' ' || slot[1] == '.')) continue;  // "." and ".." point back
            uint32_t first = Get16(slot + 26) | (image->Bits == 32 ? static_cast<uint32_t>(Get16(slot + 20)) << 16 : 0);
            if (first == 0) continue;
            firsts.push_back(first);
            if (!(slot[11] & FatDirectory) || (slot[11] & FatLabel) || !ClusterInImage(image, first)) continue;
            std::vector<uint32_t>::iterator at = std::lower_bound(entered.begin(), entered.end(), first);
            if (at != entered.end() && *at == first) continue;  // a cycle, or a directory met twice
            entered.insert(at, first);
            pending.push_back(first);
        }
    }
    std::sort(firsts.begin(), firsts.end());
    image->FirstClusters.swap(firsts);
    image->OwnersKnown = true;
    image->OwnedKept = false;
}
