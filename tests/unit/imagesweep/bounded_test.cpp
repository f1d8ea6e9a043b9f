// Memory on a large image stays bounded: a sparse FAT32 volume of 100 GiB apparent size
// (512-byte clusters: a FAT of 800 MiB per copy, almost all of it holes) is scanned and its
// infected program repaired with the FAT held in pages, not whole (and not twice while write
// access is taken). The peak of the process's resident memory is measured around the run.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "tests/unit/imagesweep/sweepfixture.h"

namespace {

using namespace sweep;
using fattest::Patch;
using fattest::Patch16;
using fattest::Patch32;
using fattest::TempDir;

// The peak resident memory of this process in KiB since the last reset.
long PeakKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

void WriteAt(int fd, uint64_t offset, const Bytes& b) {
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(b.size()));
}

TEST(ImageBounded, ALargeSparseFat32IsScannedAndRepairedInBoundedMemory) {
    TempDir dir;
    const uint64_t total = (100ull << 30) / 512;  // sectors
    const uint32_t reserved = 32;
    const uint64_t clusters0 = total - reserved;
    const uint32_t fatSectors = static_cast<uint32_t>((clusters0 * 4 + 8 + 511) / 512);
    const uint64_t dataSector = reserved + 2ull * fatSectors;
    const uint32_t clusters = static_cast<uint32_t>(total - dataSector);
    Image im;
    im.Path = dir.Path + "/big.img";
    im.Length = total * 512;
    int fd = open(im.Path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(im.Length)), 0);
    Bytes boot(512, 0);
    Patch(boot, 0, {0xEB, 0x58, 0x90, 'K', 'K', 'T', 'E', 'S', 'T', ' ', ' '});
    Patch16(boot, 11, 512);
    boot[13] = 1;
    Patch16(boot, 14, reserved);
    boot[16] = 2;
    boot[21] = 0xF8;
    Patch32(boot, 32, static_cast<uint32_t>(total));
    Patch32(boot, 36, fatSectors);
    Patch32(boot, 44, 2);
    Patch16(boot, 48, 1);
    Patch(boot, 66, {0x29});
    Patch(boot, 510, {0x55, 0xAA});
    WriteAt(fd, 0, boot);
    Bytes info(512, 0);
    Patch32(info, 0, 0x41615252);
    Patch32(info, 484, 0x61417272);
    Patch32(info, 488, 0xFFFFFFFF);
    Patch32(info, 492, 0xFFFFFFFF);
    Patch32(info, 508, 0xAA550000);
    WriteAt(fd, 512, info);
    // PROG.COM, infected, in clusters 3 on; the root in cluster 2.
    sample::InfectOptions o;
    std::string error;
    Bytes clean = sample::CleanProgram(sample::Kind::Com, 3000);
    Bytes infected = sample::Infect(clean, o, error);
    uint32_t count = static_cast<uint32_t>((infected.size() + 511) / 512);
    Bytes fat(4 * (3 + count), 0);
    Patch32(fat, 0, 0x0FFFFFF8);
    Patch32(fat, 4, 0x0FFFFFFF);
    Patch32(fat, 8, 0x0FFFFFFF);
    for (uint32_t i = 0; i < count; ++i) Patch32(fat, 4 * (3 + i), i + 1 < count ? 4 + i : 0x0FFFFFFF);
    for (uint64_t c = 0; c < 2; ++c) WriteAt(fd, (reserved + c * fatSectors) * 512, fat);
    Bytes root(512, 0);
    const char* name = "PROG    COM";
    for (int i = 0; i < 11; ++i) root[i] = static_cast<uint8_t>(name[i]);
    root[11] = FatArchive;
    Patch16(root, 24, (14 << 9) | (1 << 5) | 1);
    Patch16(root, 26, 3);
    Patch32(root, 28, static_cast<uint32_t>(infected.size()));
    WriteAt(fd, dataSector * 512, root);
    WriteAt(fd, (dataSector + 1) * 512, infected);
    close(fd);

    ASSERT_TRUE(ResetPeak());
    long before = PeakKib();
    std::string output = RepairWalk(im, 0, Stop::Kill);
    long peak = PeakKib();
    EXPECT_NE(output.find("E:\\PROG.COM"), std::string::npos) << output;
    EXPECT_NE(output.find(" removed!"), std::string::npos) << output;
    FatImage* image = nullptr;
    ASSERT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::Ok);
    EXPECT_EQ(FatGeometryOf(image).Clusters, clusters);
    FatEntry prog;
    ASSERT_EQ(FatResolvePath(image, "PROG.COM", prog), FatStatus::Ok);
    Bytes got(prog.Size);
    uint32_t moved = 0;
    EXPECT_EQ(FatReadFile(image, prog, 0, got.data(), prog.Size, moved), FatStatus::Ok);
    EXPECT_EQ(got, clean);
    FatCloseImage(image);
    // 800 MiB of FAT held whole would show here; pages of it take a few MiB.
    EXPECT_LT(peak - before, 64 * 1024) << "peak KiB " << peak << " from " << before;
}

}  // namespace
