// Fixture of the FAT layer tests: disk images made and read back by independent tools
// (dosfstools' mkfs.fat and fsck.fat, mtools, sfdisk), and a reader of the on-disk layout of
// the test's own, so that what the layer changed can be checked byte by byte.
#ifndef KKORVU_TESTS_UNIT_FATIMAGE_FATFIXTURE_H
#define KKORVU_TESTS_UNIT_FATIMAGE_FATFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/fat/fatimage.h"

namespace fattest {

typedef std::vector<uint8_t> Bytes;

// Runs a shell command with the tools' environment (no geometry checks by mtools, UTC times);
// the standard output is returned, `rc` gets the exit status.
inline std::string Shell(const std::string& command, int* rc = nullptr) {
    // mkfs.fat, fsck.fat and sfdisk live in /usr/sbin, which a user's PATH may lack.
    std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null TZ=UTC " + command;
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    if (!p) {
        if (rc) *rc = -1;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
    int status = pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline void MustRun(const std::string& command) {
    int rc;
    std::string out = Shell(command + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << command << "\n" << out;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes b(in ? static_cast<size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Brings the file at `path`, which holds `now`, to `wanted` by writing the 4 KB blocks that
// differ (a whole hard-disk image is slow to write for each case of a table); `now` becomes
// `wanted`.
inline void WriteChanged(const std::string& path, Bytes& now, const Bytes& wanted) {
    if (now.size() != wanted.size()) {
        WriteBytes(path, wanted);
        now = wanted;
        return;
    }
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t at = 0; at < wanted.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, wanted.size() - at);
        if (memcmp(&now[at], &wanted[at], n) == 0) continue;
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(&wanted[at]), static_cast<std::streamsize>(n));
    }
    now = wanted;
}

inline void Patch(Bytes& b, uint64_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) b.at(at++) = v;
}
inline void Patch16(Bytes& b, uint64_t at, uint32_t v) { Patch(b, at, {uint8_t(v), uint8_t(v >> 8)}); }
inline void Patch32(Bytes& b, uint64_t at, uint32_t v) {
    Patch(b, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
inline uint32_t Read16(const Bytes& b, uint64_t at) { return b.at(at) | b.at(at + 1) << 8; }
inline uint32_t Read32(const Bytes& b, uint64_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

// A temporary directory, removed with everything in it.
struct TempDir {
    std::string Path;
    TempDir() {
        char pattern[] = "/tmp/kkorvu-fat-XXXXXX";
        char* made = mkdtemp(pattern);
        Path = made ? made : "";
    }
    ~TempDir() {
        if (!Path.empty()) Shell("rm -rf '" + Path + "'");
    }
};

// An image file and where its volume lies.
struct Image {
    std::string Path;
    uint64_t Offset = 0;     // of the volume in the file
    uint64_t Length = 0;     // of the volume
    uint32_t Partition = 0;  // as the layer is asked for it
    std::string MtoolsImage() const { return "'" + Path + "@@" + std::to_string(Offset) + "'"; }
};

// The kinds of image the tests run over.
enum class Kind { Floppy360, Floppy1440, HardDisk16, HardDisk32 };
inline const char* KindName(Kind k) {
    switch (k) {
        case Kind::Floppy360: return "Floppy360";
        case Kind::Floppy1440: return "Floppy1440";
        case Kind::HardDisk16: return "HardDisk16";
        case Kind::HardDisk32: return "HardDisk32";
    }
    return "?";
}
inline int BitsOf(Kind k) { return k == Kind::HardDisk16 ? 16 : k == Kind::HardDisk32 ? 32 : 12; }

// A hard-disk image of 48 MiB: partition 1 FAT16 (8 MiB from sector 2048), partition 2 FAT32
// (the rest, from sector 18432, 512-byte clusters so that it has more than 65,524).
const uint64_t HardDiskBytes = 48ull << 20;
const uint64_t Part1Sector = 2048, Part1Sectors = 16384, Part2Sector = 18432;

inline void MakeHardDisk(const std::string& path, const std::string& label = "") {
    std::string name = label.empty() ? "" : " -n " + label;
    MustRun("truncate -s " + std::to_string(HardDiskBytes) + " '" + path + "'");
    MustRun("printf 'label: dos\\nstart=2048, size=16384, type=e\\nstart=18432, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel '" + path +
            "'");
    MustRun("mkfs.fat --offset=2048 -F 16 -s 2" + name + " '" + path + "' 8192");
    MustRun("mkfs.fat --offset=18432 -F 32 -s 1" + name + " '" + path + "' " +
            std::to_string((HardDiskBytes / 512 - Part2Sector) / 2));
}

// Where the image of a kind lies in `dir`, and its volume in it.
inline Image ImageOf(Kind kind, const std::string& dir) {
    Image im;
    im.Path = dir + "/" + KindName(kind) + ".img";
    switch (kind) {
        case Kind::Floppy360: im.Length = 368640; break;
        case Kind::Floppy1440: im.Length = 1474560; break;
        case Kind::HardDisk16:
            im.Offset = Part1Sector * 512;
            im.Length = Part1Sectors * 512;
            im.Partition = 1;
            break;
        case Kind::HardDisk32:
            im.Offset = Part2Sector * 512;
            im.Length = HardDiskBytes - im.Offset;
            im.Partition = 2;
            break;
    }
    return im;
}

inline Image MakeImage(Kind kind, const std::string& dir, const std::string& label = "") {
    Image im = ImageOf(kind, dir);
    std::string name = label.empty() ? "" : " -n " + label;
    if (im.Offset == 0)
        MustRun("mkfs.fat -C" + name + " '" + im.Path + "' " + std::to_string(im.Length / 1024));
    else
        MakeHardDisk(im.Path, label);
    return im;
}

// fsck.fat -n on the volume (a partition is copied out first, as fsck.fat reads whole files):
// the empty text when it is clean, else what fsck.fat said.
inline std::string FsckProblems(const Image& im, const std::string& scratch) {
    std::string target = im.Path;
    if (im.Offset != 0) {
        target = scratch + "/volume.img";
        Shell("dd if='" + im.Path + "' of='" + target + "' bs=1M iflag=skip_bytes,count_bytes skip=" +
            std::to_string(im.Offset) + " count=" + std::to_string(im.Length) + " conv=sparse 2>/dev/null");
    }
    int rc;
    std::string out = Shell("fsck.fat -n '" + target + "' 2>&1", &rc);
    std::istringstream lines(out);
    std::string line, problems;
    while (std::getline(lines, line)) {
        if (line.rfind("fsck.fat ", 0) == 0) continue;                     // the version line
        // FAT32's free count marked unknown is allowed, and fsck.fat only mentions it.
        if (line.rfind("Free cluster summary uninitialized", 0) == 0) continue;
        if (line.find(" files, ") != std::string::npos && line.find("/") != std::string::npos) continue;  // summary
        problems += line + "\n";
    }
    if (rc != 0 && problems.empty()) problems = "exit code " + std::to_string(rc) + "\n";
    return problems;
}

// One line of mdir's listing.
struct MdirLine {
    std::string Name;  // as the layer shows it: NAME.EXT
    bool IsDir;
    uint32_t Size;
    int Year, Month, Day, Hour, Minute;
    bool operator==(const MdirLine& o) const {
        return Name == o.Name && IsDir == o.IsDir && Size == o.Size && Year == o.Year && Month == o.Month &&
               Day == o.Day && Hour == o.Hour && Minute == o.Minute;
    }
};
inline std::ostream& operator<<(std::ostream& os, const MdirLine& l) {
    char text[96];
    snprintf(text, sizeof text, "%s %s %u %04d-%02d-%02d %02d:%02d", l.Name.c_str(), l.IsDir ? "<DIR>" : "", l.Size,
             l.Year, l.Month, l.Day, l.Hour, l.Minute);
    return os << text;
}

inline std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// mdir -a of a directory ("::/SUB"), hidden and system files included.
inline std::vector<MdirLine> Mdir(const Image& im, const std::string& dir) {
    std::string out = Shell("mdir -a -i " + im.MtoolsImage() + " '" + dir + "' 2>/dev/null");
    std::vector<MdirLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 40 || line[0] == ' ' || line.compare(0, 13, "Directory for") == 0) continue;
        MdirLine l;
        // mdir shows a name stored with the lower-case flags of later systems in lower case;
        // DOS shows it as stored.
        for (char& c : line)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::string base = Trim(line.substr(0, 8)), ext = Trim(line.substr(9, 3));
        l.Name = ext.empty() ? base : base + "." + ext;
        std::istringstream rest(line.substr(12));
        std::string size, date, time;
        rest >> size >> date >> time;
        l.IsDir = size == "<DIR>";
        l.Size = l.IsDir ? 0 : static_cast<uint32_t>(std::stoul(size));
        if (sscanf(date.c_str(), "%d-%d-%d", &l.Year, &l.Month, &l.Day) != 3) continue;
        if (sscanf(time.c_str(), "%d:%d", &l.Hour, &l.Minute) != 2) continue;
        lines.push_back(l);
    }
    return lines;
}

inline MdirLine LineOf(const FatEntry& e) {
    MdirLine l;
    l.Name = e.Name;
    l.IsDir = (e.Attributes & FatDirectory) != 0;
    l.Size = l.IsDir ? 0 : e.Size;
    l.Year = 1980 + (e.Date >> 9);
    l.Month = (e.Date >> 5) & 15;
    l.Day = e.Date & 31;
    l.Hour = e.Time >> 11;
    l.Minute = (e.Time >> 5) & 63;
    return l;
}

// mattrib's letters (A, S, H, R) of one file.
inline std::string Mattrib(const Image& im, const std::string& path) {
    std::string out = Shell("mattrib -i " + im.MtoolsImage() + " '" + path + "' 2>/dev/null");
    std::string letters;
    for (size_t i = 0; i < out.size() && i < 12; ++i)
        if (out[i] != ' ') letters += out[i];
    return letters;
}

inline std::string LettersOf(uint8_t attributes) {
    std::string s;
    if (attributes & FatArchive) s += 'A';
    if (attributes & FatSystem) s += 'S';
    if (attributes & FatHidden) s += 'H';
    if (attributes & FatReadOnly) s += 'R';
    return s;
}

inline Bytes Mtype(const Image& im, const std::string& path) {
    std::string out = Shell("mtype -i " + im.MtoolsImage() + " '" + path + "' 2>/dev/null");
    return Bytes(out.begin(), out.end());
}

// The on-disk layout of a volume, read by the test itself from the boot sector.
struct Layout {
    int Bits;
    uint64_t FatStart, FatBytes, FatCount, DataStart, ClusterBytes, FsInfoFree;
    uint32_t Clusters;
};
inline Layout LayoutOf(const Bytes& b, uint64_t v) {
    Layout l;
    uint32_t bps = Read16(b, v + 11), spc = b[v + 13], reserved = Read16(b, v + 14), fats = b[v + 16];
    uint32_t rootEntries = Read16(b, v + 17), fat16 = Read16(b, v + 22);
    uint32_t total = Read16(b, v + 19) ? Read16(b, v + 19) : Read32(b, v + 32);
    uint32_t fatSectors = fat16 ? fat16 : Read32(b, v + 36);
    l.FatStart = v + uint64_t(reserved) * bps;
    l.FatBytes = uint64_t(fatSectors) * bps;
    l.FatCount = fats;
    uint64_t rootSectors = (rootEntries * 32 + bps - 1) / bps;
    l.DataStart = l.FatStart + fats * l.FatBytes + rootSectors * bps;
    l.ClusterBytes = uint64_t(bps) * spc;
    l.Clusters = static_cast<uint32_t>((total - (reserved + fats * fatSectors + rootSectors)) / spc);
    l.Bits = fat16 == 0 ? 32 : l.Clusters < 4085 ? 12 : 16;
    l.FsInfoFree = fat16 == 0 ? v + uint64_t(Read16(b, v + 48)) * bps + 488 : 0;
    return l;
}
inline uint32_t FatEntryOf(const Bytes& b, const Layout& l, uint32_t n, int copy = 0) {
    uint64_t f = l.FatStart + copy * l.FatBytes;
    if (l.Bits == 12) {
        uint32_t v = Read16(b, f + n + n / 2);
        return (n & 1) ? v >> 4 : v & 0xFFF;
    }
    if (l.Bits == 16) return Read16(b, f + 2 * n);
    return Read32(b, f + 4 * n) & 0x0FFFFFFF;
}
inline std::vector<uint32_t> ChainOf(const Bytes& b, const Layout& l, uint32_t first) {
    std::vector<uint32_t> chain;
    uint32_t end = l.Bits == 12 ? 0xFF8 : l.Bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    for (uint32_t n = first; n >= 2 && n < end && chain.size() <= l.Clusters; n = FatEntryOf(b, l, n))
        chain.push_back(n);
    return chain;
}
inline uint32_t FreeCount(const Bytes& b, const Layout& l) {
    uint32_t free = 0;
    for (uint32_t n = 2; n < l.Clusters + 2; ++n) free += FatEntryOf(b, l, n) == 0;
    return free;
}

// Checks that `after` differs from `before` only in the FATs (whose copies must agree), in
// FSInfo's free count, in the 32-byte slots at `slots`, and in the data clusters `clusters`.
inline void ExpectOnlyChanged(const Bytes& before, const Bytes& after, uint64_t volume,
                              const std::set<uint64_t>& slots, const std::set<uint32_t>& clusters) {
    ASSERT_EQ(before.size(), after.size());
    Layout l = LayoutOf(after, volume);
    int reported = 0;
    for (uint64_t p = 0; p < after.size() && reported < 5; ++p) {
        if (p % 4096 == 0 && p + 4096 <= after.size() && memcmp(&before[p], &after[p], 4096) == 0) {
            p += 4095;
            continue;
        }
        if (before[p] == after[p]) continue;
        if (p >= l.FatStart && p < l.FatStart + l.FatCount * l.FatBytes) continue;
        if (l.FsInfoFree && p >= l.FsInfoFree && p < l.FsInfoFree + 4) continue;
        bool inSlot = false;
        for (uint64_t s : slots) inSlot = inSlot || (p >= s && p < s + 32);
        if (inSlot) continue;
        if (p >= l.DataStart && clusters.count(static_cast<uint32_t>(2 + (p - l.DataStart) / l.ClusterBytes)))
            continue;
        ADD_FAILURE() << "byte " << p << " changed (" << int(before[p]) << " -> " << int(after[p]) << ")";
        ++reported;
    }
    for (uint64_t c = 1; c < l.FatCount; ++c)
        EXPECT_TRUE(std::equal(after.begin() + l.FatStart, after.begin() + l.FatStart + l.FatBytes,
                               after.begin() + l.FatStart + c * l.FatBytes))
            << "FAT copy " << c << " differs from the first";
}

// Opens an image with the layer, failing the test when it does not open.
struct Opened {
    FatImage* I = nullptr;
    Opened(const Image& im) {
        FatStatus s = FatOpenImage(im.Path, im.Partition, I);
        EXPECT_EQ(s, FatStatus::Ok) << FatStatusName(s) << " " << im.Path;
    }
    ~Opened() { FatCloseImage(I); }
    FatEntry At(const std::string& path) {
        FatEntry e = {};
        FatStatus s = FatResolvePath(I, path, e);
        EXPECT_EQ(s, FatStatus::Ok) << FatStatusName(s) << " " << path;
        return e;
    }
    Bytes ReadAll(FatEntry e) {
        Bytes b(e.Size);
        uint32_t moved = 0;
        FatStatus s = FatReadFile(I, e, 0, b.data(), e.Size, moved);
        EXPECT_EQ(s, FatStatus::Ok) << FatStatusName(s) << " " << e.Name;
        b.resize(moved);
        return b;
    }
};

inline std::string MksamplePath() { return std::string(KKORVU_TOOLS_DIR) + "/mksample"; }

}  // namespace fattest

#endif
