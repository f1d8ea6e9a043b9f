// The FAT layer, opening an image: the image file, the master boot record and its partitions,
// the boot sector's BIOS parameter block, and the floppy geometries DOS assumes for boot
// sectors without one. Sections: the image file, boot sectors, partitions, open and close.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/host/fat/fatinternal.h"

// ---------------------------------------------------------------------------------------
// The image file
// ---------------------------------------------------------------------------------------
bool ImageRead(FatImage* image, uint64_t offset, void* buffer, size_t count) {
    if (offset > image->FileSize || count > image->FileSize - offset) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    if (image->Memory) {
        ++image->HostReads;
        memcpy(p, image->Memory->data() + offset, count);
        return true;
    }
    while (count > 0) {
        ++image->HostReads;
        ssize_t got = pread(image->Fd, p, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            image->LastErrno = got < 0 ? errno : 0;
            return false;
        }
        p += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool BlockOf(const FatImage* image, uint64_t offset, uint64_t& start, size_t& count) {
    if (image->RootEntries != 0 && offset >= image->RootOffset &&
        offset - image->RootOffset < static_cast<uint64_t>(image->RootEntries) * 32) {
        start = image->RootOffset;
        count = static_cast<size_t>(image->RootEntries) * 32;
        return true;
    }
    if (image->ClusterBytes == 0 || offset < image->DataOffset) return false;
    uint64_t index = (offset - image->DataOffset) / image->ClusterBytes;
    if (index >= image->Clusters) return false;
    start = image->DataOffset + index * image->ClusterBytes;
    count = image->ClusterBytes;
    return true;
}

const uint8_t* CachedRead(FatImage* image, uint64_t offset, size_t count) {
    std::unordered_map<uint64_t, size_t>::const_iterator found = image->BlockIndex.find(offset);
    if (found != image->BlockIndex.end() && image->Blocks[found->second].Bytes.size() == count) {
        FatImage::CachedBlock& block = image->Blocks[found->second];
        block.LastUse = ++image->BlockClock;
        return block.Bytes.data();
    }
    std::vector<uint8_t> bytes(count);
    if (!ImageRead(image, offset, bytes.data(), count)) return nullptr;
    if (found != image->BlockIndex.end()) {  // the same offset as a block of another length
        FatImage::CachedBlock& block = image->Blocks[found->second];
        image->BlockBytesHeld -= block.Bytes.size();
        block.Bytes.swap(bytes);
        image->BlockBytesHeld += count;
        block.LastUse = ++image->BlockClock;
        return block.Bytes.data();
    }
    // The least recently used blocks give way until this one fits; one larger than the whole
    // limit is read and kept alone.
    while (!image->Blocks.empty() && image->BlockBytesHeld + count > BlockCacheLimit) {
        size_t oldest = 0;
        for (size_t i = 1; i < image->Blocks.size(); ++i)
            if (image->Blocks[i].LastUse < image->Blocks[oldest].LastUse) oldest = i;
        image->BlockBytesHeld -= image->Blocks[oldest].Bytes.size();
        image->BlockIndex.erase(image->Blocks[oldest].Offset);
        if (oldest + 1 != image->Blocks.size()) {
            image->Blocks[oldest] = std::move(image->Blocks.back());
            image->BlockIndex[image->Blocks[oldest].Offset] = oldest;
        }
        image->Blocks.pop_back();
    }
    image->Blocks.push_back(FatImage::CachedBlock());
    FatImage::CachedBlock& block = image->Blocks.back();
    block.Offset = offset;
    block.Bytes.swap(bytes);
    block.LastUse = ++image->BlockClock;
    image->BlockBytesHeld += count;
    image->BlockIndex[offset] = image->Blocks.size() - 1;
    return block.Bytes.data();
}

static void ForgetBlocks(FatImage* image) {
    image->Blocks.clear();
    image->BlockIndex.clear();
    image->BlockBytesHeld = 0;
}

// The bytes of a write that succeeded, copied into every kept block they reach.
static void WriteThrough(FatImage* image, uint64_t offset, const uint8_t* bytes, size_t count) {
    if (image->Blocks.empty() || count == 0) return;
    uint64_t end = offset + count;
    // Few blocks: each looked at; else the blocks the write spans looked up one by one.
    uint64_t span = image->ClusterBytes ? count / image->ClusterBytes + 2 : 0;
    if (image->Blocks.size() <= span || image->ClusterBytes == 0) {
        for (FatImage::CachedBlock& block : image->Blocks) {
            uint64_t from = std::max(offset, block.Offset), to = std::min(end, block.Offset + block.Bytes.size());
            if (from < to) memmove(block.Bytes.data() + (from - block.Offset), bytes + (from - offset), to - from);
        }
        return;
    }
    uint64_t at = offset;
    while (at < end) {
        uint64_t start;
        size_t length;
        if (!BlockOf(image, at, start, length)) {
            // Before the data area (boot sector, FATs) or past it: on to the next block start.
            uint64_t next = at < image->RootOffset ? image->RootOffset : at < image->DataOffset ? image->DataOffset : end;
            if (next <= at) break;
            at = next;
            continue;
        }
        std::unordered_map<uint64_t, size_t>::const_iterator found = image->BlockIndex.find(start);
        if (found != image->BlockIndex.end()) {
            FatImage::CachedBlock& block = image->Blocks[found->second];
            uint64_t from = std::max(offset, block.Offset), to = std::min(end, block.Offset + block.Bytes.size());
            if (from < to) memmove(block.Bytes.data() + (from - block.Offset), bytes + (from - offset), to - from);
        }
        at = start + length;
    }
}

static FatWriteWatch WriteWatch = nullptr;
void FatWatchWrites(FatWriteWatch watch) { WriteWatch = watch; }

FatStatus ImageWrite(FatImage* image, uint64_t offset, const void* buffer, size_t count) {
    if (!image->Writable) return FatStatus::WriteProtected;
    if (offset < image->VolumeOffset || offset > image->VolumeEnd || count > image->VolumeEnd - offset)
        return FatStatus::Damaged;
    if (WriteWatch) {
        int refused = WriteWatch(offset, count);
        if (refused != 0) {
            image->LastErrno = refused;
            return FatStatus::HostError;
        }
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint64_t first = offset;
    size_t total = count;
    if (image->MemoryWritten != nullptr) {
        memcpy(image->MemoryWritten->data() + offset, p, count);
        count = 0;
    }
    while (count > 0) {
        ssize_t put = pwrite(image->Fd, p, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            image->LastErrno = put < 0 ? errno : ENOSPC;
            ForgetBlocks(image);  // some of it may have reached the image: read it again
            return FatStatus::HostError;
        }
        p += put;
        offset += static_cast<uint64_t>(put);
        count -= static_cast<size_t>(put);
    }
    WriteThrough(image, first, static_cast<const uint8_t*>(buffer), total);
    return FatStatus::Ok;
}

const char* FatStatusName(FatStatus status) {
    switch (status) {
        case FatStatus::Ok: return "Ok";
        case FatStatus::NotFatImage: return "NotFatImage";
        case FatStatus::NoSuchPartition: return "NoSuchPartition";
        case FatStatus::NotFound: return "NotFound";
        case FatStatus::NotADirectory: return "NotADirectory";
        case FatStatus::IsADirectory: return "IsADirectory";
        case FatStatus::AccessDenied: return "AccessDenied";
        case FatStatus::InvalidName: return "InvalidName";
        case FatStatus::WriteProtected: return "WriteProtected";
        case FatStatus::DiskFull: return "DiskFull";
        case FatStatus::DirectoryFull: return "DirectoryFull";
        case FatStatus::TooLarge: return "TooLarge";
        case FatStatus::Damaged: return "Damaged";
        case FatStatus::HostError: return "HostError";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------
// Boot sectors
// ---------------------------------------------------------------------------------------
static const uint32_t SectorBytes = 512;          // of the boot record and the partition table
static const uint32_t Fat12Limit = 4085;          // fewer clusters: FAT12
static const uint32_t Fat16Limit = 65525;         // fewer clusters: FAT16
static const uint32_t Fat32Limit = 0x0FFFFFF5u;   // cluster numbers a FAT32 entry can hold
static const uint32_t LargestCluster = 65536;     // bytes; beyond that no DOS reads the disk

// The fields of a BIOS parameter block that the layer uses.
struct ParameterBlock {
    uint32_t BytesPerSector, SectorsPerCluster, Reserved, FatCount, RootEntries, TotalSectors, FatSectors;
    uint8_t Media;
    bool Fat32Layout;  // the 16-bit FAT size is 0: the FAT32 extension follows
    uint16_t ExtFlags;
    uint32_t RootCluster;
    uint16_t FsInfoSector;
};

// Floppy geometries for boot sectors without a BIOS parameter block (DOS 1.x disks and the
// like), told apart by the image size; the FAT's first byte must hold the media byte.
struct FloppyGeometry {
    uint32_t ImageBytes;
    uint8_t Media;
    uint8_t SectorsPerCluster;
    uint16_t RootEntries;
    uint8_t FatSectors;
};
static const FloppyGeometry FloppyGeometries[] = {
    {163840, 0xFE, 1, 64, 1},    // 160 KB: 40 tracks, 1 side, 8 sectors
    {184320, 0xFC, 1, 64, 2},    // 180 KB: 40 tracks, 1 side, 9 sectors
    {327680, 0xFF, 2, 112, 1},   // 320 KB: 40 tracks, 2 sides, 8 sectors
    {368640, 0xFD, 2, 112, 2},   // 360 KB: 40 tracks, 2 sides, 9 sectors
    {737280, 0xF9, 2, 112, 3},   // 720 KB: 80 tracks, 2 sides, 9 sectors
    {1228800, 0xF9, 1, 224, 7},  // 1.2 MB: 80 tracks, 2 sides, 15 sectors
    {1474560, 0xF0, 1, 224, 9},  // 1.44 MB: 80 tracks, 2 sides, 18 sectors
    {2949120, 0xF0, 2, 240, 9},  // 2.88 MB: 80 tracks, 2 sides, 36 sectors
};

static bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads the BIOS parameter block of a boot sector; false when its fields are not those of a
// FAT volume.
static bool ReadParameterBlock(const uint8_t* s, ParameterBlock& b) {
    b.BytesPerSector = Get16(s + 11);
    b.SectorsPerCluster = s[13];
    b.Reserved = Get16(s + 14);
    b.FatCount = s[16];
    b.RootEntries = Get16(s + 17);
    b.TotalSectors = Get16(s + 19) ? Get16(s + 19) : Get32(s + 32);
    b.Media = s[21];
    b.Fat32Layout = Get16(s + 22) == 0;
    b.FatSectors = b.Fat32Layout ? Get32(s + 36) : Get16(s + 22);
    b.ExtFlags = b.Fat32Layout ? Get16(s + 40) : 0;
    b.RootCluster = b.Fat32Layout ? Get32(s + 44) : 0;
    b.FsInfoSector = b.Fat32Layout ? Get16(s + 48) : 0;
    if (b.BytesPerSector < 512 || b.BytesPerSector > 4096 || !PowerOfTwo(b.BytesPerSector)) return false;
    if (!PowerOfTwo(b.SectorsPerCluster) || b.SectorsPerCluster * b.BytesPerSector > LargestCluster) return false;
    if (b.Reserved == 0 || b.FatCount == 0 || b.FatCount > 4 || b.TotalSectors == 0 || b.FatSectors == 0)
        return false;
    if (b.Media != 0xF0 && b.Media < 0xF8) return false;
    if (b.Fat32Layout && (b.RootEntries != 0 || b.RootCluster < 2)) return false;
    if (!b.Fat32Layout && b.RootEntries == 0) return false;
    return true;
}

// Sets up `image` for the volume that starts at `offset` and may reach `limit` (the end of its
// partition, or of the file) from a parameter block; false when its regions do not fit.
static bool SetVolume(FatImage* image, uint64_t offset, uint64_t limit, const ParameterBlock& b) {
    uint64_t bps = b.BytesPerSector;
    uint64_t rootSectors = (static_cast<uint64_t>(b.RootEntries) * 32 + bps - 1) / bps;
    uint64_t metaSectors = b.Reserved + static_cast<uint64_t>(b.FatCount) * b.FatSectors + rootSectors;
    if (metaSectors >= b.TotalSectors) return false;
    uint64_t clusters = (b.TotalSectors - metaSectors) / b.SectorsPerCluster;
    if (clusters == 0) return false;
    int bits = b.Fat32Layout ? 32 : clusters < Fat12Limit ? 12 : clusters < Fat16Limit ? 16 : 0;
    if (bits == 0 || clusters > Fat32Limit - 2) return false;
    // The FAT must hold an entry for every cluster; a shorter one leaves the last ones out.
    uint64_t fatBytes = static_cast<uint64_t>(b.FatSectors) * bps;
    uint64_t fatEntries = bits == 12 ? fatBytes * 2 / 3 : fatBytes / (bits / 8);
    if (fatEntries < 3) return false;
    if (clusters > fatEntries - 2) clusters = fatEntries - 2;
    if (b.Fat32Layout && b.RootCluster > clusters + 1) return false;

    uint64_t end = offset + static_cast<uint64_t>(b.TotalSectors) * bps;
    if (end > limit) end = limit;
    if (end > image->FileSize) end = image->FileSize;
    image->VolumeOffset = offset;
    image->VolumeEnd = end;
    image->BytesPerSector = b.BytesPerSector;
    image->SectorsPerCluster = b.SectorsPerCluster;
    image->ClusterBytes = b.BytesPerSector * b.SectorsPerCluster;
    image->FatCount = b.FatCount;
    image->FatBytes = fatBytes;
    image->FatOffset = offset + static_cast<uint64_t>(b.Reserved) * bps;
    image->RootEntries = b.RootEntries;
    image->RootOffset = image->FatOffset + static_cast<uint64_t>(b.FatCount) * fatBytes;
    image->DataOffset = image->RootOffset + rootSectors * bps;
    image->Bits = bits;
    image->Clusters = static_cast<uint32_t>(clusters);
    image->RootCluster = b.RootCluster;
    image->Mirrored = !(b.ExtFlags & 0x80);
    image->ActiveFat = image->Mirrored ? 0 : (b.ExtFlags & 0x0F);
    if (image->ActiveFat >= b.FatCount) return false;
    // The FATs and the fixed root must lie in the volume: without them nothing can be read.
    if (image->DataOffset > image->VolumeEnd) return false;
    image->HasFsInfo = false;
    if (b.Fat32Layout && b.FsInfoSector != 0 && b.FsInfoSector != 0xFFFF && b.FsInfoSector < b.Reserved) {
        image->HasFsInfo = true;
        image->FsInfoOffset = offset + static_cast<uint64_t>(b.FsInfoSector) * bps;
    }
    return true;
}

// A BIOS parameter block at `offset` whose media byte the FAT's first byte repeats.
static bool VolumeFromBootSector(FatImage* image, uint64_t offset, uint64_t limit) {
    uint8_t sector[SectorBytes];
    if (!ImageRead(image, offset, sector, sizeof sector)) return false;
    ParameterBlock b;
    if (!ReadParameterBlock(sector, b)) return false;
    uint8_t media;
    if (!ImageRead(image, offset + static_cast<uint64_t>(b.Reserved) * b.BytesPerSector, &media, 1)) return false;
    if (media != b.Media) return false;
    return SetVolume(image, offset, limit, b);
}

// A floppy image whose boot sector has no parameter block: the geometry of its size, when
// the FAT begins with that geometry's media byte and two FFh bytes.
static bool VolumeFromFloppySize(FatImage* image) {
    for (const FloppyGeometry& g : FloppyGeometries) {
        if (image->FileSize != g.ImageBytes) continue;
        uint8_t head[3];
        if (!ImageRead(image, SectorBytes, head, sizeof head)) return false;
        if (head[0] != g.Media || head[1] != 0xFF || head[2] != 0xFF) return false;
        ParameterBlock b = {};
        b.BytesPerSector = SectorBytes;
        b.SectorsPerCluster = g.SectorsPerCluster;
        b.Reserved = 1;
        b.FatCount = 2;
        b.RootEntries = g.RootEntries;
        b.TotalSectors = g.ImageBytes / SectorBytes;
        b.FatSectors = g.FatSectors;
        b.Media = g.Media;
        return SetVolume(image, 0, image->FileSize, b);
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Partitions
// ---------------------------------------------------------------------------------------
static const uint32_t PartitionTable = 446;
static const int LogicalLimit = 128;  // links of the extended chain followed at most

static bool IsFatType(uint8_t type) {
    switch (type & 0xEF) {  // the hidden forms (10h set) too
        case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return true;
    }
    return false;
}
static bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct PartitionEntry {
    uint8_t Type;
    uint64_t Start, Length;  // in bytes from the start of the image
};

// The table of a boot record at `offset`: false without the 55AAh mark or with a status byte
// other than 00h or 80h.
static bool ReadTable(FatImage* image, uint64_t offset, PartitionEntry table[4]) {
    uint8_t sector[SectorBytes];
    if (!ImageRead(image, offset, sector, sizeof sector)) return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = sector + PartitionTable + 16 * i;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        table[i].Type = e[4];
        table[i].Start = static_cast<uint64_t>(Get32(e + 8)) * SectorBytes;
        table[i].Length = static_cast<uint64_t>(Get32(e + 12)) * SectorBytes;
    }
    return true;
}

// The partitions in the order Linux numbers them: the four primary entries (1-4, empty ones
// kept as type 0), then the logical drives of the first extended partition (5 on).
static bool ListPartitions(FatImage* image, std::vector<PartitionEntry>& parts) {
    PartitionEntry table[4];
    if (!ReadTable(image, 0, table)) return false;
    parts.assign(table, table + 4);
    for (int i = 0; i < 4; ++i) {
        if (!IsExtendedType(table[i].Type) || table[i].Start == 0) continue;
        uint64_t base = table[i].Start, link = base;
        for (int n = 0; n < LogicalLimit; ++n) {
            PartitionEntry ebr[4];
            if (!ReadTable(image, link, ebr)) break;
            if (ebr[0].Type != 0) parts.push_back({ebr[0].Type, link + ebr[0].Start, ebr[0].Length});
            if (!IsExtendedType(ebr[1].Type) || ebr[1].Start == 0) break;
            uint64_t next = base + ebr[1].Start;
            if (next <= link) break;  // links go forward only: no loop
            link = next;
        }
        break;
    }
    return true;
}

static bool VolumeInPartition(FatImage* image, const PartitionEntry& p) {
    if (p.Type == 0 || p.Start == 0 || p.Start >= image->FileSize) return false;
    return VolumeFromBootSector(image, p.Start, p.Start + p.Length);
}

// ---------------------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------------------
static FatStatus FindVolume(FatImage* image, uint32_t partition) {
    if (partition == 0) {
        if (VolumeFromBootSector(image, 0, image->FileSize)) return FatStatus::Ok;
        if (VolumeFromFloppySize(image)) return FatStatus::Ok;
    }
    std::vector<PartitionEntry> parts;
    if (!ListPartitions(image, parts)) return partition == 0 ? FatStatus::NotFatImage : FatStatus::NoSuchPartition;
    if (partition != 0) {
        if (partition > parts.size() || !VolumeInPartition(image, parts[partition - 1]))
            return FatStatus::NoSuchPartition;
        image->Partition = partition;
        return FatStatus::Ok;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (IsFatType(parts[i].Type) && VolumeInPartition(image, parts[i])) {
            image->Partition = static_cast<uint32_t>(i + 1);
            return FatStatus::Ok;
        }
    }
    return FatStatus::NotFatImage;
}

// The volume of an image whose bytes `img` reads found and its FAT loaded: `image` it, or
// the image closed.
static FatStatus OpenVolume(FatImage* img, uint32_t partition, FatImage*& image) {
    FatStatus status = FindVolume(img, partition);
    if (status == FatStatus::Ok) status = LoadFat(img);
    if (status != FatStatus::Ok) {
        FatCloseImage(img);
        return status;
    }
    image = img;
    return FatStatus::Ok;
}

FatStatus FatOpenDescriptor(int fd, bool writable, uint32_t partition, FatImage*& image) {
    image = nullptr;
    struct stat st;
    // A regular file, or a disk itself (a block device: a floppy, a USB stick), whose size
    // is where its end lies.
    off_t size = -1;
    if (fstat(fd, &st) == 0) size = S_ISREG(st.st_mode) ? st.st_size : S_ISBLK(st.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
    if (size < 0) {
        close(fd);
        return FatStatus::NotFatImage;
    }
    FatImage* img = new FatImage;
    img->Fd = fd;
    img->Writable = writable;
    img->FileSize = static_cast<uint64_t>(size);
    return OpenVolume(img, partition, image);
}

FatStatus FatOpenMemory(std::shared_ptr<const std::vector<uint8_t>> bytes, uint32_t partition, FatImage*& image) {
    image = nullptr;
    if (!bytes) return FatStatus::NotFatImage;
    FatImage* img = new FatImage;
    img->Memory = std::move(bytes);
    img->Writable = false;
    img->FileSize = img->Memory->size();
    return OpenVolume(img, partition, image);
}

bool FatMayHoldVolume(const uint8_t* first, size_t have, uint64_t size) {
    if (size < SectorBytes || size % SectorBytes != 0) return false;
    if (have >= SectorBytes && first[510] == 0x55 && first[511] == 0xAA) return true;
    for (const FloppyGeometry& g : FloppyGeometries)
        if (size == g.ImageBytes) return true;
    return false;
}

FatStatus FatOpenMemoryForWriting(std::shared_ptr<std::vector<uint8_t>> bytes, FatImage*& image) {
    std::vector<uint8_t>* written = bytes.get();
    FatStatus status = FatOpenMemory(std::move(bytes), 0, image);
    if (status == FatStatus::Ok) {
        image->MemoryWritten = written;
        image->Writable = true;
    }
    return status;
}

FatStatus FatOpenImage(const std::string& hostPath, uint32_t partition, FatImage*& image) {
    image = nullptr;
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FatStatus::NotFatImage;
    // A host file without its owner-write bit is a write-protected disk, even for root.
    bool writable = (st.st_mode & S_IWUSR) != 0;
    int fd = writable ? open(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        writable = false;
        fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return FatStatus::NotFatImage;
    return FatOpenDescriptor(fd, writable, partition, image);
}

void FatCloseImage(FatImage* image) {
    if (!image) return;
    if (image->Fd >= 0) close(image->Fd);
    delete image;
}

int FatSyncImage(FatImage* image) {
    if (!image || image->Fd < 0 || !image->Writable) return 0;  // an image in memory included
    while (fdatasync(image->Fd) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == EROFS) return 0;  // an image that cannot be synced holds nothing
        return errno;
    }
    return 0;
}

FatGeometry FatGeometryOf(const FatImage* image) {
    FatGeometry g;
    g.Bits = image->Bits;
    g.VolumeOffset = image->VolumeOffset;
    g.BytesPerSector = image->BytesPerSector;
    g.SectorsPerCluster = image->SectorsPerCluster;
    g.Clusters = image->Clusters;
    g.FreeClusters = image->FreeClusters;
    g.Partition = image->Partition;
    g.Writable = image->Writable;
    return g;
}

int FatHostErrno(const FatImage* image) { return image->LastErrno; }
uint64_t FatImageReads(const FatImage* image) { return image->HostReads; }
