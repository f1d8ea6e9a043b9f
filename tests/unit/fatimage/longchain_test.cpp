// Chains of many clusters that loop back: a read stops at the cluster met again, wherever the
// loop closes (near the start, past the first few dozen clusters, onto itself near the end).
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

}  // namespace
