// The walk over damaged images: a subdirectory entry that leads back to its own directory or
// to the root is refused with the walk's two lines for a directory it cannot enter, and every
// file is checked once.
#include "tests/unit/imagesweep/sweepfixture.h"

namespace {

using namespace sweep;
using fattest::MustRun;
using fattest::ReadBytes;
using fattest::TempDir;
using fattest::WriteBytes;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ImageDamagedWalk, DirectoryEntriesThatLeadBackAreNotEntered) {
    for (const Volume& v : Volumes) {
        SCOPED_TRACE(v.Name);
        TempDir dir;
        Image im = MakeVolume(v, dir.Path);
        sample::InfectOptions o;
        std::string error;
        WriteBytes(dir.Path + "/INNER.COM", sample::Infect(sample::CleanProgram(sample::Kind::Com, 3000), o, error));
        MustRun("mmd -i " + im.MtoolsImage() + " ::/SUB ::/SUB/DEEP");
        MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir.Path + "/INNER.COM' ::/SUB/DEEP/");
        // In SUB\DEEP, after its entries: UP leads to SUB, SELF to DEEP itself, TOP to the root.
        FatImage* image = nullptr;
        ASSERT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::Ok);
        FatEntry sub, deep;
        ASSERT_EQ(FatResolvePath(image, "SUB", sub), FatStatus::Ok);
        ASSERT_EQ(FatResolvePath(image, "SUB\\DEEP", deep), FatStatus::Ok);
        std::vector<FatEntry> entries;
        ASSERT_EQ(FatListDirectory(image, deep, entries), FatStatus::Ok);
        FatCloseImage(image);
        Bytes b = ReadBytes(im.Path);
        uint64_t slot = entries.back().Offset + 32;
        struct Loop {
            const char* Stored;
            uint32_t Cluster;
        } loops[] = {{"UP         ", sub.FirstCluster}, {"SELF       ", deep.FirstCluster}, {"TOP        ", 0}};
        for (const Loop& l : loops) {
            for (int k = 0; k < 11; ++k) b[slot + k] = static_cast<uint8_t>(l.Stored[k]);
            b[slot + 11] = FatDirectory;
            fattest::Patch16(b, slot + 26, l.Cluster);
            fattest::Patch16(b, slot + 20, l.Cluster >> 16);
            slot += 32;
        }
        WriteBytes(im.Path, b);
        std::string output = RepairWalk(im, 0, Stop::Kill);
        EXPECT_EQ(Count(output, "ERROR! Cannot enter directory, skipping!"), 3u) << output;
        for (const char* path : {"E:\\SUB\\DEEP\\UP", "E:\\SUB\\DEEP\\SELF", "E:\\SUB\\DEEP\\TOP"})
            EXPECT_NE(output.find(path), std::string::npos) << path << "\n" << output;
        EXPECT_EQ(Count(output, "E:\\SUB\\DEEP\\INNER.COM"), 1u) << output;
        EXPECT_EQ(Count(output, " removed!"), 1u) << output;
        EXPECT_EQ(FilesChecked, 1) << output;
    }
}

}  // namespace
