// The FAT layer, the file allocation table: the active copy held in memory, cluster chains
// walked only as far as they are sound, clusters taken and freed, and every change written
// into each FAT copy and into FAT32's FSInfo free-cluster count.
#include <string.h>

#include <algorithm>
#include <utility>

#include "platform/host/fatinternal.h"

// Links, frees and checks cluster chains in a memory copy of the active FAT, which LoadFat fills
// and FlushFat writes back. Reads go through FatValue and changes through SetFatValue, which
// widens one dirty byte range and drops the cached chain results. A change therefore reaches the
// image only when FlushFat runs. The sorted list of the clusters where directory entries start is
// a second guard beside the FAT: allocation passes over those clusters, and OwnedChain uses the
// list to prove that a chain belongs to one entry alone.
static const uint32_t FsInfoLead = 0x41615252u, FsInfoMiddle = 0x61417272u, FsInfoTrail = 0xAA550000u;
static const uint32_t FsInfoFreeField = 488;
static const uint32_t FsInfoUnknown = 0xFFFFFFFFu;

// Bytes of the FAT that hold the entries of clusters 0 .. Clusters + 1.
static uint64_t UsedFatBytes(const FatImage* image) {
    // Cluster numbers start at 2, so the table has two entries more than there are clusters. With
    // 3 clusters on FAT12 that is 5 entries of 12 bits, (15 + 1) / 2 = 8 bytes, the half byte
    // rounded up.
    uint64_t entries = static_cast<uint64_t>(image->Clusters) + 2;
    uint64_t bytes = image->Bits == 12 ? (entries * 3 + 1) / 2 : entries * (image->Bits / 8);
    return bytes < image->FatBytes ? bytes : image->FatBytes;
}

static uint32_t BadMark(const FatImage* image) {
    return image->Bits == 12 ? 0xFF7u : image->Bits == 16 ? 0xFFF7u : 0x0FFFFFF7u;
}

uint32_t EndMark(const FatImage* image) {
    return image->Bits == 12 ? 0xFFFu : image->Bits == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

uint32_t FatValue(const FatImage* image, uint32_t n) {
    const uint8_t* f = image->Fat.data();
    switch (image->Bits) {
        case 12: {
            // Two FAT12 entries share three bytes. Cluster 2 has byte 3 and the low half of byte
            // 4; cluster 3 has the high half of byte 4 and byte 5, so its 16 bits are read at 3 +
            // 1 = 4 and shifted down by 4.
            uint32_t off = n + n / 2;
            uint32_t v = Get16(f + off);
            return (n & 1) ? v >> 4 : v & 0xFFF;
        }
        case 16: return Get16(f + 2 * static_cast<uint64_t>(n));
        default: return Get32(f + 4 * static_cast<uint64_t>(n)) & 0x0FFFFFFFu;
    }
}

void SetFatValue(FatImage* image, uint32_t n, uint32_t value) {
    uint8_t* f = image->Fat.data();
    uint64_t low, high;
    // Any changed link may alter the kept chain or who links into it, so both cached answers lapse
    // here, whichever cluster is changed.
    image->ChainKept = false;
    image->OwnedKept = false;
    switch (image->Bits) {
        case 12: {
            uint32_t off = n + n / 2;
            if (n & 1) {
                f[off] = static_cast<uint8_t>((f[off] & 0x0F) | (value << 4));
                f[off + 1] = static_cast<uint8_t>(value >> 4);
            } else {
                f[off] = static_cast<uint8_t>(value);
                f[off + 1] = static_cast<uint8_t>((f[off + 1] & 0xF0) | ((value >> 8) & 0x0F));
            }
            low = off;
            high = off + 2;
            break;
        }
        case 16:
            low = 2 * static_cast<uint64_t>(n);
            Put16(f + low, value);
            high = low + 2;
            break;
        default:
            low = 4 * static_cast<uint64_t>(n);
            // The top four bits of a FAT32 entry are reserved and not part of the cluster number,
            // so they are kept as found.
            Put32(f + low, (Get32(f + low) & 0xF0000000u) | (value & 0x0FFFFFFFu));
            high = low + 4;
            break;
    }
    // DirtyHigh is exclusive, and a high not above low means nothing is pending. There is one
    // range only: changes at bytes 4 to 6 and 200 to 202 make FlushFat write 4 to 202, unchanged
    // bytes between included.
    if (image->DirtyHigh <= image->DirtyLow) {
        image->DirtyLow = low;
        image->DirtyHigh = high;
    } else {
        if (low < image->DirtyLow) image->DirtyLow = low;
        if (high > image->DirtyHigh) image->DirtyHigh = high;
    }
}

bool ClusterInImage(const FatImage* image, uint32_t n) {
    if (n < 2 || n > image->Clusters + 1) return false;
    // A cluster number the FAT allows may still lie past the end of the volume, so its last byte
    // is checked too.
    uint64_t end = ClusterOffset(image, n) + image->ClusterBytes;
    return end <= image->VolumeEnd;
}

uint32_t NextCluster(const FatImage* image, uint32_t n) {
    uint32_t v = FatValue(image, n);
    if (v > BadMark(image)) return ChainEnd;
    if (!ClusterInImage(image, v)) return 0;  // free, reserved, bad, or past the disk
    return v;
}

// With a limit of 0 the whole chain is walked; otherwise the walk stops at that many clusters and
// says nothing of the links after them. On Damaged, the chain holds the sound clusters up to the
// break, or none when the first is out of range. The bitmap of visited clusters makes a looping
// chain end.
FatStatus ReadChain(const FatImage* image, uint32_t first, std::vector<uint32_t>& chain, uint32_t limit) {
    chain.clear();
    if (!ClusterInImage(image, first)) return FatStatus::Damaged;
    std::vector<uint8_t> seen((static_cast<size_t>(image->Clusters) + 2 + 7) / 8, 0);
    uint32_t n = first;
    for (;;) {
        if (seen[n / 8] & (1u << (n % 8))) return FatStatus::Damaged;  // the chain loops
        seen[n / 8] = static_cast<uint8_t>(seen[n / 8] | (1u << (n % 8)));
        chain.push_back(n);
        if (limit != 0 && chain.size() >= limit) return FatStatus::Ok;
        uint32_t next = NextCluster(image, n);
        if (next == ChainEnd) return FatStatus::Ok;
        if (next == 0) return FatStatus::Damaged;
        n = next;
    }
}

// A damaged result is kept like a sound one, so it isn't walked again until the FAT changes. The
// pointer leads to the image's single kept list, which the next call for another first cluster
// overwrites.
FatStatus KeptChainOf(FatImage* image, uint32_t first, const std::vector<uint32_t>*& chain) {
    if (!image->ChainKept || image->KeptFirst != first) {
        image->KeptStatus = ReadChain(image, first, image->KeptChain);
        image->KeptFirst = first;
        image->ChainKept = true;
    }
    chain = &image->KeptChain;
    return image->KeptStatus;
}

FatStatus AllocateChain(FatImage* image, uint32_t count, uint32_t& first, std::vector<uint32_t>& taken) {
    taken.clear();
    first = 0;
    if (count == 0) return FatStatus::Ok;
    if (count > image->FreeClusters) return FatStatus::DiskFull;
    uint32_t total = image->Clusters;
    uint32_t start = image->NextFree >= 2 && image->NextFree <= total + 1 ? image->NextFree : 2;
    for (uint32_t i = 0; i < total && taken.size() < count; ++i) {
        // The search wraps round once from the hint: with 10 clusters and a start of 9 it tries 9,
        // 10, 11, then 2 to 8.
        uint32_t n = 2 + (start - 2 + i) % total;
        if (FatValue(image, n) == 0 && ClusterInImage(image, n) && !IsFirstOfEntry(image, n)) taken.push_back(n);
    }
    if (taken.size() < count) {
        taken.clear();
        return FatStatus::DiskFull;
    }
    // Links are set only once enough clusters are found, so a full disk leaves the FAT untouched.
    for (size_t i = 0; i < taken.size(); ++i)
        SetFatValue(image, taken[i], i + 1 < taken.size() ? taken[i + 1] : EndMark(image));
    image->FreeClusters -= count;
    image->NextFree = taken.back() + 1;
    first = taken.front();
    return FatStatus::Ok;
}

bool IsFirstOfEntry(const FatImage* image, uint32_t n) {
    return image->OwnersKnown && std::binary_search(image->FirstClusters.begin(), image->FirstClusters.end(), n);
}

void AddOwner(FatImage* image, uint32_t first) {
    if (!image->OwnersKnown || first == 0) return;
    // Duplicates are kept on purpose: two entries with the same first cluster must both show when
    // OwnedChain counts them.
    image->FirstClusters.insert(std::upper_bound(image->FirstClusters.begin(), image->FirstClusters.end(), first),
                                first);
    image->OwnedKept = false;
}

void RemoveOwner(FatImage* image, uint32_t first) {
    if (!image->OwnersKnown || first == 0) return;
    std::vector<uint32_t>::iterator at =
        std::lower_bound(image->FirstClusters.begin(), image->FirstClusters.end(), first);
    if (at != image->FirstClusters.end() && *at == first) image->FirstClusters.erase(at);
    image->OwnedKept = false;
}

// May be less than FreeClusters, which also counts zero entries that lie past the volume's end or
// that a directory entry starts at; AllocateChain takes neither.
uint32_t TakableClusters(const FatImage* image) {
    uint32_t count = 0;
    for (uint32_t n = 2; n <= image->Clusters + 1; ++n)
        if (FatValue(image, n) == 0 && ClusterInImage(image, n) && !IsFirstOfEntry(image, n)) ++count;
    return count;
}

// Asks for a sound chain with exactly one entry starting at its head and no link from outside. The
// proof reads the whole FAT, so a success is remembered until the FAT or the list of owners
// changes.
FatStatus OwnedChain(FatImage* image, uint32_t first, const std::vector<uint32_t>*& chain) {
    FatStatus s = KeptChainOf(image, first, chain);
    if (s != FatStatus::Ok) return s;
    if (image->OwnedKept && image->OwnedFirst == first) return FatStatus::Ok;
    const std::vector<uint32_t>& c = *chain;
    std::pair<std::vector<uint32_t>::const_iterator, std::vector<uint32_t>::const_iterator> starts =
        std::equal_range(image->FirstClusters.begin(), image->FirstClusters.end(), first);
    if (starts.second - starts.first != 1) return FatStatus::Damaged;  // two entries start there
    // Each cluster of the chain with its place in it, sorted by number, so that every FAT entry
    // of the volume can be asked whether it links into the chain, and from where.
    std::vector<std::pair<uint32_t, uint32_t>> places;
    places.reserve(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        if (i > 0 && IsFirstOfEntry(image, c[i])) return FatStatus::Damaged;  // another entry starts inside
        places.push_back(std::make_pair(c[i], static_cast<uint32_t>(i)));
    }
    std::sort(places.begin(), places.end());
    uint32_t lowest = places.front().first, highest = places.back().first;
    for (uint32_t n = 2; n <= image->Clusters + 1; ++n) {
        uint32_t v = FatValue(image, n);
        if (v < lowest || v > highest) continue;
        std::vector<std::pair<uint32_t, uint32_t>>::const_iterator at = std::lower_bound(
            places.begin(), places.end(), std::make_pair(v, static_cast<uint32_t>(0)));
        if (at == places.end() || at->first != v) continue;
        // Only the cluster before it in the chain may link to a cluster of the chain.
        if (at->second == 0 || c[at->second - 1] != n) return FatStatus::Damaged;
    }
    image->OwnedKept = true;
    image->OwnedFirst = first;
    return FatStatus::Ok;
}

void FreeClusters(FatImage* image, const std::vector<uint32_t>& chain) {
    for (uint32_t n : chain) {
        // An entry already zero is skipped so that the free count doesn't rise twice for it.
        if (FatValue(image, n) == 0) continue;
        SetFatValue(image, n, 0);
        ++image->FreeClusters;
    }
}

FatStatus FlushFat(FatImage* image) {
    if (image->DirtyHigh <= image->DirtyLow) return FatStatus::Ok;
    uint64_t low = image->DirtyLow, count = image->DirtyHigh - image->DirtyLow;
    for (uint32_t c = 0; c < image->FatCount; ++c) {
        // Without mirroring only the active copy is kept up to date, so the others are left alone.
        if (!image->Mirrored && c != image->ActiveFat) continue;
        FatStatus s = ImageWrite(image, image->FatOffset + c * image->FatBytes + low, image->Fat.data() + low, count);
        if (s != FatStatus::Ok) return s;
    }
    image->DirtyLow = image->DirtyHigh = 0;
    if (image->HasFsInfo && image->FsInfoKnown) {
        uint8_t field[4];
        Put32(field, image->FreeClusters);
        FatStatus s = ImageWrite(image, image->FsInfoOffset + FsInfoFreeField, field, sizeof field);
        if (s != FatStatus::Ok) return s;
    }
    return FatStatus::Ok;
}

// Changes not yet flushed are dropped, and the free count is taken anew from the table itself.
FatStatus ReloadFat(FatImage* image) {
    uint64_t bytes = UsedFatBytes(image);
    image->Fat.assign(bytes + 4, 0);  // room for the last FAT12 pair read as 16 bits
    if (!ImageRead(image, image->FatOffset + image->ActiveFat * image->FatBytes, image->Fat.data(), bytes))
        return FatStatus::NotFatImage;
    image->DirtyLow = image->DirtyHigh = 0;
    image->FreeClusters = 0;
    for (uint32_t n = 2; n <= image->Clusters + 1; ++n)
        if (FatValue(image, n) == 0) ++image->FreeClusters;
    image->ChainKept = false;
    image->OwnedKept = false;
    return FatStatus::Ok;
}

FatStatus LoadFat(FatImage* image) {
    FatStatus s = ReloadFat(image);
    if (s != FatStatus::Ok) return s;
    if (image->HasFsInfo) {
        uint8_t sector[512];
        if (!ImageRead(image, image->FsInfoOffset, sector, sizeof sector) || Get32(sector) != FsInfoLead ||
            Get32(sector + 484) != FsInfoMiddle || Get32(sector + 508) != FsInfoTrail) {
            image->HasFsInfo = false;  // not an FSInfo sector: never written
        } else {
            // The stored count only decides whether FlushFat keeps that field current; the free
            // count in use remains the one ReloadFat counted.
            uint32_t stored = Get32(sector + FsInfoFreeField);
            // A count past the disk's clusters is as unknown as FFFFFFFFh, and stays as it is.
            image->FsInfoKnown = stored != FsInfoUnknown && stored <= image->Clusters;
        }
    }
    return FatStatus::Ok;
}
