// The FAT layer under random damage: a small image's boot sector, FATs and directories get a
// few random bytes, then everything is listed and read. Nothing may crash (the suite runs under
// the sanitizers too), and reading never writes. Then every write call is tried on what was
// found: whatever it answers, it must not crash.
#include <random>

#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

const int Rounds = 400;
const int DepthLimit = 12;  // a damaged directory may lead back to its own ancestors

struct Walk {
    FatImage* I;
    int Files = 0, Reads = 0;
    std::vector<FatEntry> Found;
    void Directory(const FatEntry& dir, int depth) {
        std::vector<FatEntry> entries;
        FatListDirectory(I, dir, entries);
        for (FatEntry e : entries) {
            std::string name = e.Name;
            if (name == "." || name == "..") continue;
            Found.push_back(e);
            FatEntry resolved;
            FatResolvePath(I, name, resolved);  // from the root: any answer will do
            if (e.Attributes & FatDirectory) {
                if (depth < DepthLimit) Directory(e, depth + 1);
                continue;
            }
            ++Files;
            std::vector<uint8_t> buffer(4096);
            for (uint32_t offset = 0; offset < e.Size && offset < 64 * 1024; offset += 4096) {
                uint32_t moved = 0;
                FatStatus s = FatReadFile(I, e, offset, buffer.data(), 4096, moved);
                ASSERT_LE(moved, 4096u);
                ++Reads;
                if (s != FatStatus::Ok) break;
            }
        }
    }
};

// Builds a small volume with files, a long name, nested directories and a deleted entry, and
// gives the byte ranges where its metadata lies.
Bytes MakeVolume(const std::string& dir, const std::string& make, std::vector<std::pair<uint64_t, uint64_t>>& hot) {
    std::string path = dir + "/base.img", command = make;
    for (size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, "'" + path + "'");
    MustRun(command);
    Image im;
    im.Path = path;
    WriteBytes(dir + "/f.bin", Bytes(3000, 'x'));
    MustRun("mmd -i " + im.MtoolsImage() + " ::D1 ::D1/D2 ::D1/D2/D3");
    for (const char* target : {"::ONE.COM", "::D1/TWO.EXE", "::D1/D2/Long file name.txt", "::D1/D2/D3/FOUR.DAT",
                               "::D1/GONE.DAT"})
        MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir + "/f.bin' '" + target + "'");
    MustRun("mdel -i " + im.MtoolsImage() + " ::D1/GONE.DAT");
    Bytes b = ReadBytes(path);
    Layout l = LayoutOf(b, 0);
    // The parts in use: the parameter block, the start of each FAT copy (the entries of the
    // clusters taken), the root directory's first slots and the first data clusters (the
    // subdirectories and the first file).
    uint64_t root = l.FatStart + l.FatCount * l.FatBytes;
    hot.clear();
    hot.push_back({0, 64});
    for (uint64_t c = 0; c < l.FatCount; ++c) hot.push_back({l.FatStart + c * l.FatBytes, l.FatStart + c * l.FatBytes + 64});
    if (l.Bits != 32) hot.push_back({root, root + 256});
    hot.push_back({l.DataStart, l.DataStart + 4 * l.ClusterBytes});
    return b;
}

void Fuzz(const std::string& make, uint32_t seed) {
    TempDir dir;
    std::vector<std::pair<uint64_t, uint64_t>> hot;
    const Bytes base = MakeVolume(dir.Path, make, hot);
    std::string path = dir.Path + "/fuzz.img";
    WriteBytes(path, base);
    Bytes now = base;
    std::mt19937 random(seed);
    int opened = 0, files = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        Bytes b = base;
        int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const auto& range = hot[random() % hot.size()];
            uint64_t at = range.first + random() % (range.second - range.first);
            b[at] = random() % 4 == 0 ? 0xFF : static_cast<uint8_t>(random());
        }
        WriteChanged(path, now, b);
        FatImage* image = nullptr;
        if (FatOpenImage(path, 0, image) != FatStatus::Ok) {
            ASSERT_EQ(image, nullptr);
            continue;
        }
        ++opened;
        Walk walk{image};
        walk.Directory(FatRoot(image), 0);
        files += walk.Files;
        FatCloseImage(image);
        ASSERT_EQ(ReadBytes(path), b) << "a read wrote into the image";

        // Every write call on what was found: any answer, no crash, the image keeps its size.
        ASSERT_EQ(FatOpenImage(path, 0, image), FatStatus::Ok);
        uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        for (FatEntry e : walk.Found) {
            uint32_t moved;
            FatWriteFile(image, e, e.Size / 2, bytes, sizeof bytes, moved);
            FatCutFile(image, e, e.Size / 3);
            FatSetAttributes(image, e, FatArchive);
            FatSetDateTime(image, e, 0x2021, 0);
            FatEntry made;
            FatCreateFile(image, e, "NEW.TXT", 0, 0, 0, made);
            FatDeleteFile(image, e);
        }
        FatCloseImage(image);
        now = ReadBytes(path);
        ASSERT_EQ(now.size(), b.size());
    }
    // The damage was light enough that most rounds still open and show files.
    EXPECT_GT(opened, Rounds / 4);
    EXPECT_GT(files, Rounds / 4);
}

TEST(FatFuzz, Fat12FloppyWithRandomMetadataDamage) { Fuzz("mkfs.fat -C -F 12 {} 360", 1); }
TEST(FatFuzz, Fat16VolumeWithRandomMetadataDamage) { Fuzz("truncate -s 2200K {} && mkfs.fat -F 16 -s 1 {}", 2); }

}  // namespace
