// Chains of many clusters: one that loops back stops a read at the cluster met again, wherever
// the loop closes (near the start, past the first few dozen clusters, onto itself near the
// end); one in pieces reads as its bytes, each piece of clusters that follow each other on
// the disk in one read of the image.
#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

// Cluster `n` set to `value` in every FAT copy of a FAT12 volume.
void SetFat12(Bytes& b, const Layout& l, uint32_t n, uint32_t value) {
    for (uint64_t c = 0; c < l.FatCount; ++c) {
        uint64_t off = l.FatStart + c * l.FatBytes + n + n / 2;
        uint32_t v = Read16(b, off);
        v = (n & 1) ? (v & 0x000F) | (value << 4) : (v & 0xF000) | (value & 0xFFF);
        Patch16(b, off, v);
    }
}

TEST(FatLongChain, ALoopAnywhereInALongChainStopsTheReadWhereItCloses) {
    TempDir scratch;
    Image im = MakeImage(Kind::Floppy1440, scratch.Path);  // 512-byte clusters
    const uint32_t clusters = 80, bytes = clusters * 512;
    Bytes text(bytes);
    for (uint32_t i = 0; i < bytes; ++i) text[i] = static_cast<uint8_t>('a' + i % 23);
    WriteBytes(scratch.Path + "/LONG.DAT", text);
    MustRun("mcopy -i " + im.MtoolsImage() + " '" + scratch.Path + "/LONG.DAT' ::");
    Bytes sound = ReadBytes(im.Path);
    Layout l = LayoutOf(sound, 0);
    uint32_t first;
    {
        Opened o(im);
        first = o.At("LONG.DAT").FirstCluster;
    }
    std::vector<uint32_t> chain = ChainOf(sound, l, first);
    ASSERT_EQ(chain.size(), clusters);
    struct Case {
        uint32_t From, To;  // the place in the chain whose link is turned back, and where to
    } cases[] = {{78, 0}, {78, 40}, {78, 78}, {50, 31}, {50, 32}, {33, 33}, {31, 0}, {40, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.To));
        Bytes damaged = sound;
        SetFat12(damaged, l, chain[c.From], chain[c.To]);
        WriteBytes(im.Path, damaged);
        Opened o(im);
        FatEntry f = o.At("LONG.DAT");
        Bytes got(bytes);
        uint32_t moved = 0;
        EXPECT_EQ(FatReadFile(o.I, f, 0, got.data(), bytes, moved), FatStatus::Damaged);
        EXPECT_EQ(moved, (c.From + 1) * 512);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + moved, text.begin()));
        FatEntry e;
        EXPECT_EQ(FatCutFile(o.I, f, 10), FatStatus::Damaged);
        EXPECT_EQ(ReadBytes(im.Path), damaged) << "a refused call wrote into the image";
    }
}

TEST(FatLongChain, AFileInPiecesReadsAsItsBytesOneReadForEachPiece) {
    TempDir scratch;
    Image im = MakeImage(Kind::Floppy1440, scratch.Path);  // 512-byte clusters
    Opened o(im);
    FatEntry a, b;
    ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "A.DAT", 0, 0, 0, a), FatStatus::Ok);
    ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "B.DAT", 0, 0, 0, b), FatStatus::Ok);
    // A's clusters in pieces of 3, 1 and 4 clusters, B's between them.
    Bytes text(8 * 512);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 + i / 512);
    const uint32_t pieces[] = {3, 1, 4};
    uint32_t moved, written = 0;
    for (uint32_t clusters : pieces) {
        ASSERT_EQ(FatWriteFile(o.I, a, written, text.data() + written, clusters * 512, moved), FatStatus::Ok);
        written += clusters * 512;
        ASSERT_EQ(FatWriteFile(o.I, b, b.Size, text.data(), 512, moved), FatStatus::Ok);
    }
    Bytes image = ReadBytes(im.Path);
    std::vector<uint32_t> chain = ChainOf(image, LayoutOf(image, 0), a.FirstCluster);
    ASSERT_EQ(chain.size(), 8u);
    ASSERT_NE(chain[3], chain[2] + 1);
    ASSERT_NE(chain[4], chain[3] + 1);
    struct Case {
        uint32_t Offset, Count, Reads;
    } cases[] = {
        {0, 4096, 3},    // the whole file: three pieces
        {0, 1536, 1},    // the first piece exactly
        {100, 1000, 1},  // inside the first piece
        {1000, 1000, 2}, // the first piece's end and the second piece
        {1500, 100, 2},  // across the first gap by a few bytes
        {1000, 1100, 3}, // through the second piece into the third
        {2048, 2048, 1}, // the last piece
        {2047, 2, 2},    // two bytes across the second gap
        {3000, 5000, 1}, // past the end: what there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Count));
        Bytes got(c.Count, 0);
        uint64_t reads = FatImageReads(o.I);
        ASSERT_EQ(FatReadFile(o.I, a, c.Offset, got.data(), c.Count, moved), FatStatus::Ok);
        EXPECT_EQ(FatImageReads(o.I) - reads, c.Reads);
        uint32_t expected = std::min<uint32_t>(c.Count, 4096 - c.Offset);
        ASSERT_EQ(moved, expected);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + moved, text.begin() + c.Offset));
    }
}

}  // namespace
