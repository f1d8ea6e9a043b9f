// The FAT layer, the file allocation table: the active copy held in pages as the calls need
// them, cluster chains walked only as far as they are sound, who owns a chain, clusters taken
// and freed, and every change written into each FAT copy and into FAT32's FSInfo count.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/host/fat/fatinternal.h"

static const uint32_t FsInfoLead = 0x41615252u, FsInfoMiddle = 0x61417272u, FsInfoTrail = 0xAA550000u;
static const uint32_t FsInfoFreeField = 488;
static const uint32_t FsInfoUnknown = 0xFFFFFFFFu;

// Bytes of the FAT that hold the entries of clusters 0 .. Clusters + 1.
static uint64_t UsedFatBytes(const FatImage* image) {
    uint64_t entries = static_cast<uint64_t>(image->Clusters) + 2;
    uint64_t bytes = image->Bits == 12 ? (entries * 3 + 1) / 2 : entries * (image->Bits / 8);
    return bytes < image->FatBytes ? bytes : image->FatBytes;
}

static const uint64_t CachePageBytes = 4096;  // a multiple of every entry width but FAT12's

static uint32_t BadMark(const FatImage* image) {
    return image->Bits == 12 ? 0xFF7u : image->Bits == 16 ? 0xFFF7u : 0x0FFFFFF7u;
}

uint32_t EndMark(const FatImage* image) {
    return image->Bits == 12 ? 0xFFFu : image->Bits == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

// The page of the active copy that holds FAT byte `offset`, read when it is not held; the
// least recently used unchanged page gives way past the limit. Null when it cannot be read.
static FatImage::FatPage* PageOf(const FatImage* image, uint64_t offset) {
    uint64_t number = offset / image->PageBytes;
    if (image->LastPage < image->Pages.size() && image->Pages[image->LastPage].Number == number) {
        FatImage::FatPage& page = image->Pages[image->LastPage];
        page.LastUse = ++image->UseClock;
        return &page;
    }
    std::unordered_map<uint64_t, size_t>::const_iterator found = image->PageIndex.find(number);
    if (found != image->PageIndex.end()) {
        FatImage::FatPage& page = image->Pages[found->second];
        page.LastUse = ++image->UseClock;
        image->LastPage = found->second;
        return &page;
    }
    size_t slot = image->Pages.size();
    if (image->Pages.size() >= FatPageLimit) {
        for (size_t i = 0; i < image->Pages.size(); ++i)
            if (image->Pages[i].Changed == 0 && (slot == image->Pages.size() || image->Pages[i].LastUse < image->Pages[slot].LastUse))
                slot = i;
    }
    if (slot == image->Pages.size()) {
        image->Pages.push_back(FatImage::FatPage());
    } else {
        image->PageIndex.erase(image->Pages[slot].Number);
    }
    FatImage::FatPage& page = image->Pages[slot];
    uint64_t from = number * image->PageBytes;
    uint64_t count = std::min<uint64_t>(image->PageBytes, image->UsedFatBytes - from);
    page.Number = number;
    page.Bytes.assign(count + 4, 0);
    page.Changed = 0;
    page.LastUse = ++image->UseClock;
    FatImage* writable = const_cast<FatImage*>(image);  // the cache is not the image's state
    if (!ImageRead(writable, image->FatOffset + image->ActiveFat * image->FatBytes + from, page.Bytes.data(), count)) {
        image->Pages.erase(image->Pages.begin() + static_cast<ptrdiff_t>(slot));
        image->PageIndex.clear();
        for (size_t i = 0; i < image->Pages.size(); ++i) image->PageIndex[image->Pages[i].Number] = i;
        image->FatUnreadable = true;
        return nullptr;
    }
    image->PageIndex[number] = slot;
    image->LastPage = slot;
    return &page;
}

// Where the entry of cluster `n` starts in the FAT.
static uint64_t EntryOffset(const FatImage* image, uint32_t n) {
    return image->Bits == 12 ? n + n / 2 : static_cast<uint64_t>(n) * (image->Bits / 8);
}

uint32_t FatValue(const FatImage* image, uint32_t n) {
    uint64_t off = EntryOffset(image, n);
    FatImage::FatPage* page = PageOf(image, off);
    if (!page) return BadMark(image);  // unreadable: no chain goes through it, nothing is taken
    const uint8_t* f = page->Bytes.data() + (off - page->Number * image->PageBytes);
    switch (image->Bits) {
        case 12: {
            uint32_t v = Get16(f);
            return (n & 1) ? v >> 4 : v & 0xFFF;
        }
        case 16: return Get16(f);
        default: return Get32(f) & 0x0FFFFFFFu;
    }
}

void SetFatValue(FatImage* image, uint32_t n, uint32_t value) {
    image->ChainKept = false;
    image->OwnedKept = false;
    uint64_t off = EntryOffset(image, n);
    FatImage::FatPage* page = PageOf(image, off);
    if (!page) return;
    uint8_t* f = page->Bytes.data() + (off - page->Number * image->PageBytes);
    switch (image->Bits) {
        case 12:
            if (n & 1) {
                f[0] = static_cast<uint8_t>((f[0] & 0x0F) | (value << 4));
                f[1] = static_cast<uint8_t>(value >> 4);
            } else {
                f[0] = static_cast<uint8_t>(value);
                f[1] = static_cast<uint8_t>((f[1] & 0xF0) | ((value >> 8) & 0x0F));
            }
            break;
        case 16: Put16(f, value); break;
        default: Put32(f, (Get32(f) & 0xF0000000u) | (value & 0x0FFFFFFFu)); break;
    }
    if (page->Changed == 0) page->Changed = ++image->ChangeClock;
}

bool ClusterInImage(const FatImage* image, uint32_t n) {
    if (n < 2 || n > image->Clusters + 1) return false;
    uint64_t end = ClusterOffset(image, n) + image->ClusterBytes;
    return end <= image->VolumeEnd;
}

uint32_t NextCluster(const FatImage* image, uint32_t n) {
    uint32_t v = FatValue(image, n);
    if (v > BadMark(image)) return ChainEnd;
    if (!ClusterInImage(image, v)) return 0;  // free, reserved, bad, or past the disk
    return v;
}

FatStatus ReadChain(const FatImage* image, uint32_t first, std::vector<uint32_t>& chain, uint32_t limit) {
    chain.clear();
    if (!ClusterInImage(image, first)) return FatStatus::Damaged;
    // The clusters met: looked for in the chain itself while it is short (a directory, a small
    // file: no memory besides the chain), then in bitmaps of 65,536 clusters made as the chain
    // reaches them, so that a long chain in one part of a large volume takes little more than
    // the chain itself.
    const size_t ShortChain = 32;
    std::unordered_map<uint32_t, std::vector<uint64_t>> seen;
    uint32_t n = first;
    for (;;) {
        if (chain.size() < ShortChain) {
            if (std::find(chain.begin(), chain.end(), n) != chain.end()) return FatStatus::Damaged;  // it loops
        } else {
            if (chain.size() == ShortChain) {
                for (uint32_t met : chain) {
                    std::vector<uint64_t>& bits = seen[met >> 16];
                    if (bits.empty()) bits.assign(1024, 0);
                    bits[(met & 0xFFFF) >> 6] |= 1ull << (met & 63);
                }
            }
            std::vector<uint64_t>& bits = seen[n >> 16];
            if (bits.empty()) bits.assign(1024, 0);
            uint64_t mask = 1ull << (n & 63);
            uint64_t& word = bits[(n & 0xFFFF) >> 6];
            if (word & mask) return FatStatus::Damaged;  // the chain loops
            word |= mask;
        }
        chain.push_back(n);
        if (limit != 0 && chain.size() >= limit) return FatStatus::Ok;
        uint32_t next = NextCluster(image, n);
        if (next == ChainEnd) return FatStatus::Ok;
        if (next == 0) return FatStatus::Damaged;
        n = next;
    }
}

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
        uint32_t n = 2 + (start - 2 + i) % total;
        if (FatValue(image, n) == 0 && ClusterInImage(image, n) && !IsFirstOfEntry(image, n)) taken.push_back(n);
    }
    if (taken.size() < count) {
        taken.clear();
        return FatStatus::DiskFull;
    }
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

uint32_t TakableClusters(const FatImage* image) {
    uint32_t count = 0;
    for (uint32_t n = 2; n <= image->Clusters + 1; ++n)
        if (FatValue(image, n) == 0 && ClusterInImage(image, n) && !IsFirstOfEntry(image, n)) ++count;
    return count;
}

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
        if (FatValue(image, n) == 0) continue;
        SetFatValue(image, n, 0);
        ++image->FreeClusters;
    }
}

FatStatus FlushFat(FatImage* image) {
    // The changed pages in the order they were changed, into each copy in turn (the active
    // one only when FAT32 mirroring is off).
    std::vector<std::pair<uint64_t, size_t>> changed;
    for (size_t i = 0; i < image->Pages.size(); ++i)
        if (image->Pages[i].Changed != 0) changed.push_back(std::make_pair(image->Pages[i].Changed, i));
    if (changed.empty()) return FatStatus::Ok;
    std::sort(changed.begin(), changed.end());
    for (uint32_t c = 0; c < image->FatCount; ++c) {
        if (!image->Mirrored && c != image->ActiveFat) continue;
        for (const std::pair<uint64_t, size_t>& p : changed) {
            const FatImage::FatPage& page = image->Pages[p.second];
            uint64_t from = page.Number * image->PageBytes;
            FatStatus s = ImageWrite(image, image->FatOffset + c * image->FatBytes + from, page.Bytes.data(),
                                     page.Bytes.size() - 4);
            if (s != FatStatus::Ok) return s;
        }
    }
    for (const std::pair<uint64_t, size_t>& p : changed) image->Pages[p.second].Changed = 0;
    if (image->HasFsInfo && image->FsInfoKnown) {
        uint8_t field[4];
        Put32(field, image->FreeClusters);
        FatStatus s = ImageWrite(image, image->FsInfoOffset + FsInfoFreeField, field, sizeof field);
        if (s != FatStatus::Ok) return s;
    }
    return FatStatus::Ok;
}

FatStatus ReloadFat(FatImage* image) {
    image->UsedFatBytes = UsedFatBytes(image);
    image->PageBytes = image->Bits == 12 ? image->UsedFatBytes : CachePageBytes;
    image->Pages.clear();
    image->PageIndex.clear();
    image->FatUnreadable = false;
    image->FreeClusters = 0;
    image->ChainKept = false;
    image->OwnedKept = false;
    if (image->Bits == 12) {
        for (uint32_t n = 2; n <= image->Clusters + 1; ++n)
            if (FatValue(image, n) == 0) ++image->FreeClusters;
        return image->FatUnreadable ? FatStatus::NotFatImage : FatStatus::Ok;
    }
    // The free entries counted from the copy read in blocks, past the cache: the whole table
    // is read once, and none of it is kept.
    uint32_t width = static_cast<uint32_t>(image->Bits / 8);
    std::vector<uint8_t> block(64 * 1024);
    uint64_t base = image->FatOffset + image->ActiveFat * image->FatBytes;
    for (uint64_t from = 0; from < image->UsedFatBytes; from += block.size()) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), image->UsedFatBytes - from));
        if (!ImageRead(image, base + from, block.data(), count)) return FatStatus::NotFatImage;
        for (size_t at = 0; at + width <= count; at += width) {
            uint64_t n = (from + at) / width;
            if (n < 2 || n > static_cast<uint64_t>(image->Clusters) + 1) continue;
            uint32_t v = width == 2 ? Get16(block.data() + at) : Get32(block.data() + at) & 0x0FFFFFFFu;
            if (v == 0) ++image->FreeClusters;
        }
    }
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
            uint32_t stored = Get32(sector + FsInfoFreeField);
            // A count past the disk's clusters is as unknown as FFFFFFFFh, and stays as it is.
            image->FsInfoKnown = stored != FsInfoUnknown && stored <= image->Clusters;
        }
    }
    return FatStatus::Ok;
}
