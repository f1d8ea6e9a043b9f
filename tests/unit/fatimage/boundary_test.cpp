// The FAT width at the cluster counts where it changes: a volume of 4,084 clusters is FAT12
// and one of 4,085 FAT16; one of 65,524 is FAT16, and a FAT16 layout with 65,525 clusters is
// no volume DOS can address (its cluster numbers would reach the end marks), while a FAT32
// layout is FAT32 whatever its count. The images are written field by field (mkfs.fat can be
// told the cluster count only indirectly), with a file in the two highest clusters, where a
// width read wrong reads other bytes; fsck.fat -n judges the same images independently.
#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

const uint32_t SectorBytes = 512;

// A volume of exactly `clusters` one-sector clusters, laid out for FAT12/16 (a fixed root of
// 512 entries) or for FAT32 (root in cluster 2), holding A.COM (700 bytes) in the two highest
// clusters. Returns the image's bytes.
Bytes MakeVolume(int width, uint32_t clusters, const Bytes& file) {
    bool fat32 = width == 32;
    uint32_t reserved = fat32 ? 32 : 1, fats = 2, rootEntries = fat32 ? 0 : 512;
    uint64_t entryBits = width == 12 ? 12 : width == 16 ? 16 : 32;
    uint32_t fatSectors = static_cast<uint32_t>(((clusters + 2) * entryBits / 8 + SectorBytes) / SectorBytes);
    uint32_t rootSectors = rootEntries * 32 / SectorBytes;
    uint64_t dataSector = reserved + uint64_t(fats) * fatSectors + rootSectors;
    uint64_t total = dataSector + clusters;
    Bytes b(total * SectorBytes, 0);
    Patch(b, 0, {0xEB, 0x3C, 0x90, 'K', 'K', 'T', 'E', 'S', 'T', ' ', ' '});
    Patch16(b, 11, SectorBytes);
    b[13] = 1;
    Patch16(b, 14, reserved);
    b[16] = static_cast<uint8_t>(fats);
    Patch16(b, 17, rootEntries);
    if (total < 65536) Patch16(b, 19, static_cast<uint32_t>(total));
    else Patch32(b, 32, static_cast<uint32_t>(total));
    b[21] = 0xF8;
    Patch16(b, 24, 63);
    Patch16(b, 26, 255);
    uint64_t ext = 36;
    if (fat32) {
        Patch32(b, 36, fatSectors);
        Patch32(b, 44, 2);  // root cluster
        Patch16(b, 48, 1);  // FSInfo
        Patch16(b, 50, 6);  // backup boot sector
        ext = 64;
    } else {
        Patch16(b, 22, fatSectors);
    }
    b[ext] = 0x80;
    b[ext + 2] = 0x29;
    Patch32(b, ext + 3, 0x12345678);
    const char* label = "NO NAME    ";
    const char* type = width == 12 ? "FAT12   " : width == 16 ? "FAT16   " : "FAT32   ";
    for (int i = 0; i < 11; ++i) b[ext + 7 + i] = static_cast<uint8_t>(label[i]);
    for (int i = 0; i < 8; ++i) b[ext + 18 + i] = static_cast<uint8_t>(type[i]);
    Patch(b, 510, {0x55, 0xAA});
    if (fat32) {
        uint64_t info = SectorBytes;
        Patch32(b, info, 0x41615252);
        Patch32(b, info + 484, 0x61417272);
        Patch32(b, info + 488, 0xFFFFFFFF);
        Patch32(b, info + 492, 0xFFFFFFFF);
        Patch32(b, info + 508, 0xAA550000);
        std::copy(b.begin(), b.begin() + 2 * SectorBytes, b.begin() + 6 * SectorBytes);
    }
    // Every FAT copy: the media entries, the root's end mark on FAT32, and A.COM's two clusters.
    uint32_t last = clusters + 1, end = width == 12 ? 0xFFF : width == 16 ? 0xFFFF : 0x0FFFFFFF;
    auto set = [&](uint64_t fat, uint32_t n, uint32_t v) {
        if (width == 12) {
            uint64_t at = fat + n + n / 2;
            uint32_t w = Read16(b, at);
            w = (n & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
            Patch16(b, at, w);
        } else if (width == 16) {
            Patch16(b, fat + 2 * uint64_t(n), v);
        } else {
            Patch32(b, fat + 4 * uint64_t(n), v);
        }
    };
    for (uint32_t c = 0; c < fats; ++c) {
        uint64_t fat = (reserved + uint64_t(c) * fatSectors) * SectorBytes;
        set(fat, 0, width == 32 ? 0x0FFFFFF8 : 0xFF8 | (width == 16 ? 0xFFF0 : 0));
        set(fat, 1, end);
        if (fat32) set(fat, 2, end);
        set(fat, last - 1, last);
        set(fat, last, end);
    }
    uint64_t root = fat32 ? dataSector * SectorBytes : (reserved + uint64_t(fats) * fatSectors) * SectorBytes;
    const char* name = "A       COM";
    for (int i = 0; i < 11; ++i) b[root + i] = static_cast<uint8_t>(name[i]);
    b[root + 11] = FatArchive;
    Patch16(b, root + 24, (14 << 9) | (1 << 5) | 1);
    Patch16(b, root + 26, last - 1);
    Patch16(b, root + 20, (last - 1) >> 16);
    Patch32(b, root + 28, static_cast<uint32_t>(file.size()));
    for (size_t i = 0; i < file.size(); ++i) b[(dataSector + (last - 1 - 2)) * SectorBytes + i] = file[i];
    return b;
}

TEST(FatBoundary, TheWidthFollowsTheClusterCount) {
    TempDir dir;
    Bytes file(700);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 11 + 5);
    struct Case {
        int Layout;        // what the boot sector is laid out for (12 and 16 look alike)
        uint32_t Clusters;
        int Bits;          // what the layer reads it as; 0: refused
    } cases[] = {
        {12, 4084, 12},
        {16, 4085, 16},
        {16, 65524, 16},
        {16, 65525, 0},
        {32, 65525, 32},
        {32, 65524, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("layout for FAT" + std::to_string(c.Layout) + ", " + std::to_string(c.Clusters) + " clusters");
        Image im;
        im.Path = dir.Path + "/v.img";
        Bytes b = MakeVolume(c.Layout, c.Clusters, file);
        im.Length = b.size();
        WriteBytes(im.Path, b);
        FatImage* image = nullptr;
        FatStatus s = FatOpenImage(im.Path, 0, image);
        if (c.Bits == 0) {
            EXPECT_EQ(s, FatStatus::NotFatImage);
            FatCloseImage(image);
            continue;
        }
        ASSERT_EQ(s, FatStatus::Ok) << FatStatusName(s);
        FatGeometry g = FatGeometryOf(image);
        EXPECT_EQ(g.Bits, c.Bits);
        EXPECT_EQ(g.Clusters, c.Clusters);
        FatEntry a;
        ASSERT_EQ(FatResolvePath(image, "A.COM", a), FatStatus::Ok);
        Bytes got(a.Size);
        uint32_t moved = 0;
        EXPECT_EQ(FatReadFile(image, a, 0, got.data(), a.Size, moved), FatStatus::Ok);
        EXPECT_EQ(got, file);
        FatCloseImage(image);
        // The 65,524-cluster FAT32 layout is below what fsck.fat calls FAT32.
        if (!(c.Layout == 32 && c.Clusters < 65525)) {
            EXPECT_EQ(FsckProblems(im, dir.Path), "");
            EXPECT_EQ(Mtype(im, "::/A.COM"), file);
        }
    }
}

}  // namespace
