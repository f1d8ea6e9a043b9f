// The FAT layer finding the volume: a partition of a master boot record (the first FAT one, or
// the one asked for, logical drives of the extended partition included), and floppy images
// whose boot sector has no BIOS parameter block, told apart by their size as DOS 1.x disks are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

// A 32 MiB disk: 1 Linux (no FAT inside), 2 FAT16, 3 extended holding 5 FAT12 and 6 FAT16;
// 4 empty. Each FAT volume holds a file named after its partition.
struct PartitionedDisk {
    TempDir Dir;
    std::string Path;
    PartitionedDisk() {
        Path = Dir.Path + "/disk.img";
        MustRun("truncate -s 32M '" + Path + "'");
        MustRun("printf 'label: dos\\nstart=2048, size=4096, type=83\\nstart=6144, size=16384, type=6\\n"
                "start=22528, type=5\\nstart=24576, size=8192, type=1\\nstart=34816, type=e\\n' | "
                "sfdisk -q --no-reread --no-tell-kernel '" + Path + "'");
        struct Volume {
            uint64_t Sector, Blocks;
            const char* Options;
            const char* File;
        } volumes[] = {{6144, 8192, "-F 16 -s 2", "P2.TXT"},
                       {24576, 4096, "-F 12", "P5.TXT"},
                       {34816, (65536 - 34816) / 2, "-F 16 -s 2", "P6.TXT"}};
        for (const Volume& v : volumes) {
            MustRun("mkfs.fat --offset=" + std::to_string(v.Sector) + " " + v.Options + " '" + Path + "' " +
                    std::to_string(v.Blocks));
            WriteBytes(Dir.Path + "/" + v.File, Bytes(v.File, v.File + 6));
            MustRun("mcopy -i '" + Path + "@@" + std::to_string(v.Sector * 512) + "' '" + Dir.Path + "/" + v.File +
                    "' ::");
        }
    }
};

TEST(FatDetection, ThePartitionAskedForOrTheFirstFatOne) {
    PartitionedDisk disk;
    struct Case {
        uint32_t Asked;
        FatStatus Status;
        uint32_t Partition;
        int Bits;
        const char* File;
    } cases[] = {
        {0, FatStatus::Ok, 2, 16, "P2.TXT"},             // partition 1 is Linux: skipped
        {1, FatStatus::NoSuchPartition, 0, 0, nullptr},  // no FAT volume in it
        {2, FatStatus::Ok, 2, 16, "P2.TXT"},
        {3, FatStatus::NoSuchPartition, 0, 0, nullptr},  // the extended partition itself
        {4, FatStatus::NoSuchPartition, 0, 0, nullptr},  // empty
        {5, FatStatus::Ok, 5, 12, "P5.TXT"},             // the first logical drive
        {6, FatStatus::Ok, 6, 16, "P6.TXT"},
        {7, FatStatus::NoSuchPartition, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Asked);
        FatImage* image = nullptr;
        ASSERT_EQ(FatOpenImage(disk.Path, c.Asked, image), c.Status) << c.Asked;
        if (c.Status != FatStatus::Ok) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        FatGeometry g = FatGeometryOf(image);
        EXPECT_EQ(g.Partition, c.Partition);
        EXPECT_EQ(g.Bits, c.Bits);
        std::vector<FatEntry> entries;
        ASSERT_EQ(FatListDirectory(image, FatRoot(image), entries), FatStatus::Ok);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_STREQ(entries[0].Name, c.File);
        FatCloseImage(image);
    }
}

TEST(FatDetection, WhatHoldsNoFatVolumeIsRefused) {
    TempDir dir;
    struct Case {
        const char* Name;
        std::string Make;
        uint32_t Partition;
        FatStatus Status;
    } cases[] = {
        {"empty file", "truncate -s 0", 0, FatStatus::NotFatImage},
        {"zeros of a 1.44 MB floppy", "truncate -s 1474560", 0, FatStatus::NotFatImage},
        {"zeros asked for partition 1", "truncate -s 1M", 1, FatStatus::NoSuchPartition},
        {"a table with only a Linux partition",
         "truncate -s 4M {} && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q --no-reread "
         "--no-tell-kernel",
         0, FatStatus::NotFatImage},
        {"an ext2 file system", "truncate -s 2M {} && mkfs.ext2 -q -F", 0, FatStatus::NotFatImage},
    };
    for (const Case& c : cases) {
        std::string path = dir.Path + "/case.img";
        std::string make = c.Make;
        size_t braces = make.find("{}");
        if (braces != std::string::npos) make.replace(braces, 2, "'" + path + "'");
        int rc;
        Shell("rm -f '" + path + "'; " + make + " '" + path + "' >/dev/null 2>&1", &rc);
        if (rc != 0 && std::string(c.Name) == "an ext2 file system") continue;  // no mkfs.ext2 here
        ASSERT_EQ(rc, 0) << c.Name;
        FatImage* image = nullptr;
        EXPECT_EQ(FatOpenImage(path, c.Partition, image), c.Status) << c.Name;
        EXPECT_EQ(image, nullptr) << c.Name;
    }
    // A directory, a missing file and a symbolic link are no images.
    FatImage* image = nullptr;
    EXPECT_EQ(FatOpenImage(dir.Path, 0, image), FatStatus::NotFatImage);
    EXPECT_EQ(FatOpenImage(dir.Path + "/none.img", 0, image), FatStatus::NotFatImage);
    Image fl = MakeImage(Kind::Floppy360, dir.Path);
    ASSERT_EQ(symlink(fl.Path.c_str(), (dir.Path + "/link.img").c_str()), 0);
    EXPECT_EQ(FatOpenImage(dir.Path + "/link.img", 0, image), FatStatus::NotFatImage);
    EXPECT_EQ(FatOpenImage(fl.Path, 0, image), FatStatus::Ok);
    FatCloseImage(image);
}

// The floppy geometries DOS assumes by size, made by mkfs.fat with exactly their fields.
struct Geometry {
    int Kilobytes;
    uint8_t Media;
    int SectorsPerCluster, RootEntries, FatSectors;
    const char* HeadsSectors;
};
const Geometry Geometries[] = {
    {160, 0xFE, 1, 64, 1, "1/8"},   {180, 0xFC, 1, 64, 2, "1/9"},    {320, 0xFF, 2, 112, 1, "2/8"},
    {360, 0xFD, 2, 112, 2, "2/9"},  {720, 0xF9, 2, 112, 3, "2/9"},   {1200, 0xF9, 1, 224, 7, "2/15"},
    {1440, 0xF0, 1, 224, 9, "2/18"}, {2880, 0xF0, 2, 240, 9, "2/36"},
};

class FatFloppyWithoutParameterBlock : public ::testing::TestWithParam<Geometry> {};

TEST_P(FatFloppyWithoutParameterBlock, IsReadByItsSize) {
    const Geometry& g = GetParam();
    TempDir dir;
    Image im;
    im.Path = dir.Path + "/floppy.img";
    char media[8];
    snprintf(media, sizeof media, "0x%02X", g.Media);
    MustRun("mkfs.fat -C -f 2 -R 1 -s " + std::to_string(g.SectorsPerCluster) + " -r " +
            std::to_string(g.RootEntries) + " -M " + media + " -g " + g.HeadsSectors + " '" + im.Path + "' " +
            std::to_string(g.Kilobytes));
    Bytes b = ReadBytes(im.Path);
    ASSERT_EQ(b.size(), g.Kilobytes * 1024u);
    ASSERT_EQ(Read16(b, 22), uint32_t(g.FatSectors)) << "mkfs.fat chose another FAT size";
    Bytes text(3000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
    WriteBytes(dir.Path + "/DOS1.TXT", text);
    MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir.Path + "/DOS1.TXT' ::");
    MustRun("mmd -i " + im.MtoolsImage() + " ::SUB");

    // The parameter block (and everything after the jump up to the boot code) is gone.
    b = ReadBytes(im.Path);
    std::fill(b.begin() + 3, b.begin() + 62, 0);
    WriteBytes(im.Path, b);
    Opened o(im);
    ASSERT_NE(o.I, nullptr);
    FatGeometry geometry = FatGeometryOf(o.I);
    EXPECT_EQ(geometry.Bits, 12);
    EXPECT_EQ(geometry.SectorsPerCluster, uint32_t(g.SectorsPerCluster));
    EXPECT_EQ(o.ReadAll(o.At("DOS1.TXT")), text);
    EXPECT_EQ(o.At("SUB").Attributes & FatDirectory, FatDirectory);
    // Writes work on it as on any floppy.
    FatEntry f = o.At("DOS1.TXT");
    ASSERT_EQ(FatCutFile(o.I, f, 100), FatStatus::Ok);
    text.resize(100);
    EXPECT_EQ(o.ReadAll(o.At("DOS1.TXT")), text);

    // A FAT whose first byte is not the size's media byte is no such disk.
    Bytes other = ReadBytes(im.Path);
    other[512] = g.Media == 0xF0 ? 0xF9 : 0xF0;
    WriteBytes(im.Path, other);
    FatImage* image = nullptr;
    EXPECT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::NotFatImage);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatFloppyWithoutParameterBlock, ::testing::ValuesIn(Geometries),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                             return std::to_string(info.param.Kilobytes) + "KB";
                         });

TEST(FatDetection, AnImageWhoseOwnerWriteBitIsOffIsWriteProtectedEvenForRoot) {
    TempDir dir;
    Image im = MakeImage(Kind::Floppy360, dir.Path);
    ASSERT_EQ(chmod(im.Path.c_str(), 0400), 0);
    FatImage* image = nullptr;
    ASSERT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::Ok);
    EXPECT_FALSE(FatGeometryOf(image).Writable);
    FatEntry e;
    EXPECT_EQ(FatCreateFile(image, FatRoot(image), "A.COM", 0, 0, 0, e), FatStatus::WriteProtected);
    FatCloseImage(image);
    // A descriptor the caller opened for reading only, handed over as such.
    ASSERT_EQ(chmod(im.Path.c_str(), 0600), 0);
    int fd = open(im.Path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FatOpenDescriptor(fd, false, 0, image), FatStatus::Ok);
    EXPECT_EQ(FatCreateFile(image, FatRoot(image), "A.COM", 0, 0, 0, e), FatStatus::WriteProtected);
    FatCloseImage(image);
    fd = open(im.Path.c_str(), O_RDWR);
    ASSERT_EQ(FatOpenDescriptor(fd, true, 0, image), FatStatus::Ok);
    EXPECT_EQ(FatCreateFile(image, FatRoot(image), "A.COM", 0, 0, 0, e), FatStatus::Ok);
    FatCloseImage(image);
    EXPECT_EQ(Mdir(im, "::/").size(), 1u);
}

}  // namespace
