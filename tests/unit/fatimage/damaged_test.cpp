// The FAT layer on damaged images, made by a small generator from a sound image: each damage
// named, and the image refused, or read as far as it is sound; a call that would write into
// the damaged part refuses before it writes anything, and reading never writes.
#include <functional>

#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

// A 360 KB floppy (1 KB clusters) holding A.TXT (5,000 bytes: five clusters), SUB\B.TXT and
// BIG.DAT (200 KB), and where their entries and clusters lie.
struct Sound {
    TempDir Dir;
    Image Im;
    Bytes Original;
    Bytes TextA, TextBig;
    uint64_t EntryA, EntrySub, EntryBig;
    std::vector<uint32_t> ChainA, ChainSub, ChainBig;
    Layout L;
    Sound(Kind kind = Kind::Floppy360) {
        Im = MakeImage(kind, Dir.Path);
        TextA.resize(5000);
        for (size_t i = 0; i < TextA.size(); ++i) TextA[i] = static_cast<uint8_t>(i * 13 + 1);
        TextBig.assign(200 * 1024, 0);
        for (size_t i = 0; i < TextBig.size(); ++i) TextBig[i] = static_cast<uint8_t>(i / 1024);
        WriteBytes(Dir.Path + "/A.TXT", TextA);
        WriteBytes(Dir.Path + "/B.TXT", Bytes(100, 'b'));
        WriteBytes(Dir.Path + "/BIG.DAT", TextBig);
        MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Dir.Path + "/A.TXT' ::");
        MustRun("mmd -i " + Im.MtoolsImage() + " ::SUB");
        MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Dir.Path + "/B.TXT' ::SUB");
        if (kind == Kind::Floppy360) MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Dir.Path + "/BIG.DAT' ::");
        Original = ReadBytes(Im.Path);
        L = LayoutOf(Original, Im.Offset);
        Opened o(Im);
        FatEntry a = o.At("A.TXT"), sub = o.At("SUB");
        EntryA = a.Offset;
        EntrySub = sub.Offset;
        ChainA = ChainOf(Original, L, a.FirstCluster);
        ChainSub = ChainOf(Original, L, sub.FirstCluster);
        if (kind == Kind::Floppy360) {
            FatEntry big = o.At("BIG.DAT");
            EntryBig = big.Offset;
            ChainBig = ChainOf(Original, L, big.FirstCluster);
        }
    }
    // Sets FAT entry `n` to `value` in every copy.
    void SetFat(Bytes& b, uint32_t n, uint32_t value) const {
        for (uint64_t c = 0; c < L.FatCount; ++c) {
            uint64_t f = L.FatStart + c * L.FatBytes;
            if (L.Bits == 12) {
                uint64_t off = f + n + n / 2;
                uint32_t v = Read16(b, off);
                v = (n & 1) ? (v & 0x000F) | (value << 4) : (v & 0xF000) | (value & 0xFFF);
                Patch16(b, off, v);
            } else if (L.Bits == 16) {
                Patch16(b, f + 2 * n, value);
            } else {
                Patch32(b, f + 4 * n, value);
            }
        }
    }
    // The sound image with one damage (the file is brought there from what it holds now).
    void Damage(const std::function<void(Bytes&)>& damage) {
        Bytes b = Original;
        damage(b);
        Bytes now = ReadBytes(Im.Path);
        WriteChanged(Im.Path, now, b);
    }
    // The same, for a file that holds `now` (read less often: a hard-disk image is large).
    void Damage(Bytes& now, const std::function<void(Bytes&)>& damage) {
        Bytes b = Original;
        damage(b);
        WriteChanged(Im.Path, now, b);
    }
};

// Every call that would write into the damaged file refuses, and the image stays as it is.
void ExpectWritesRefused(const Image& im, const std::string& path) {
    Bytes before = ReadBytes(im.Path);
    Opened o(im);
    FatEntry f = o.At(path), e;
    uint8_t byte = 0x55;
    uint32_t moved = 1;
    EXPECT_EQ(FatWriteFile(o.I, f, 0, &byte, 1, moved), FatStatus::Damaged);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(FatWriteFile(o.I, f, f.Size + 100000, &byte, 1, moved), FatStatus::Damaged);
    EXPECT_EQ(FatCutFile(o.I, f, 0), FatStatus::Damaged);
    EXPECT_EQ(FatCutFile(o.I, f, 1), FatStatus::Damaged);
    EXPECT_EQ(FatDeleteFile(o.I, f), FatStatus::Damaged);
    EXPECT_EQ(FatCreateFile(o.I, FatRoot(o.I), path, 0, 0, 0, e), FatStatus::Damaged);
    EXPECT_EQ(ReadBytes(im.Path), before) << "a refused call wrote into the image";
}

TEST(FatDamaged, AChainThatIsUnsoundIsReadToTheSoundPartAndNeverWritten) {
    Sound s;
    const std::vector<uint32_t>& a = s.ChainA;
    ASSERT_EQ(a.size(), 5u);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
        FatStatus Read;
        uint32_t SoundBytes;  // what a read of the whole file delivers
    } cases[] = {
        {"the third cluster leads back to the first", [&](Bytes& b) { s.SetFat(b, a[2], a[0]); }, FatStatus::Damaged,
         3072},
        {"the third cluster leads back to the second", [&](Bytes& b) { s.SetFat(b, a[2], a[1]); },
         FatStatus::Damaged, 3072},
        {"a cluster leads to itself", [&](Bytes& b) { s.SetFat(b, a[0], a[0]); }, FatStatus::Damaged, 1024},
        {"the third cluster leads past the disk", [&](Bytes& b) { s.SetFat(b, a[2], 0xFF0); }, FatStatus::Damaged,
         3072},
        {"the third cluster leads to a free one", [&](Bytes& b) { s.SetFat(b, a[2], 0); }, FatStatus::Damaged, 3072},
        {"the third cluster leads to reserved cluster 1", [&](Bytes& b) { s.SetFat(b, a[2], 1); },
         FatStatus::Damaged, 3072},
        {"the third cluster is marked bad", [&](Bytes& b) { s.SetFat(b, a[2], 0xFF7); }, FatStatus::Damaged, 3072},
        {"the first cluster lies past the disk", [&](Bytes& b) { Patch16(b, s.EntryA + 26, 0xFF0); },
         FatStatus::Damaged, 0},
        {"the first cluster is 0 with a size", [&](Bytes& b) { Patch16(b, s.EntryA + 26, 0); }, FatStatus::Damaged, 0},
        {"the size is longer than the chain", [&](Bytes& b) { Patch32(b, s.EntryA + 28, 15000); },
         FatStatus::Damaged, 5120},
        {"the size is 4 GiB - 1", [&](Bytes& b) { Patch32(b, s.EntryA + 28, 0xFFFFFFFFu); }, FatStatus::Damaged,
         5120},
        // The end mark is missing after the last cluster: every byte of the file is there.
        {"the last cluster leads to a free one", [&](Bytes& b) { s.SetFat(b, a[4], 0); }, FatStatus::Ok, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.Damage(c.Damage);
        Bytes damaged = ReadBytes(s.Im.Path);
        {
            Opened o(s.Im);
            FatEntry f = o.At("A.TXT");
            Bytes got(f.Size > 20000 ? 20000 : f.Size);
            uint32_t moved = 1;
            EXPECT_EQ(FatReadFile(o.I, f, 0, got.data(), static_cast<uint32_t>(got.size()), moved), c.Read);
            EXPECT_EQ(moved, c.SoundBytes);
            uint32_t same = std::min<uint32_t>(moved, 5000);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + same, s.TextA.begin()));
            // The other files are not touched by the damage.
            EXPECT_EQ(o.ReadAll(o.At("SUB/B.TXT")), Bytes(100, 'b'));
        }
        EXPECT_EQ(ReadBytes(s.Im.Path), damaged) << "a read wrote into the image";
        ExpectWritesRefused(s.Im, "A.TXT");
    }
}

// A chain that is sound on its own but holds clusters that another entry owns, or more than
// its size needs: nothing of the file is written, cut or freed, so that no other file or
// directory loses a cluster; reads still deliver the file's own bytes.
TEST(FatDamaged, AChainThatIsNotTheFilesAloneIsNeverChanged) {
    Sound s;
    const std::vector<uint32_t>& a = s.ChainA;
    const std::vector<uint32_t>& big = s.ChainBig;
    uint32_t spare = big.back() + 10;  // a free cluster past everything mcopy wrote
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
    } cases[] = {
        {"the last cluster leads into a directory", [&](Bytes& b) { s.SetFat(b, a[4], s.ChainSub[0]); }},
        {"the last cluster leads into another file", [&](Bytes& b) { s.SetFat(b, a[4], big[0]); }},
        {"the last cluster leads on to clusters nobody owns",
         [&](Bytes& b) {
             s.SetFat(b, a[4], spare);
             s.SetFat(b, spare, 0xFFF);
         }},
        {"another file's chain joins it half-way", [&](Bytes& b) { s.SetFat(b, big.back(), a[3]); }},
        {"another entry starts inside it", [&](Bytes& b) { Patch16(b, s.EntryBig + 26, a[2]); }},
        {"another entry starts where it starts", [&](Bytes& b) { Patch16(b, s.EntryBig + 26, a[0]); }},
        {"its chain is a directory's", [&](Bytes& b) { Patch16(b, s.EntryA + 26, s.ChainSub[0]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.Damage(c.Damage);
        ExpectWritesRefused(s.Im, "A.TXT");
        Opened o(s.Im);
        EXPECT_EQ(o.ReadAll(o.At("SUB/B.TXT")), Bytes(100, 'b'));
    }
    // The sound image takes the same calls: the refusals above come from the damage alone.
    s.Damage([](Bytes&) {});
    Opened o(s.Im);
    FatEntry f = o.At("A.TXT");
    EXPECT_EQ(FatCutFile(o.I, f, 10), FatStatus::Ok);
    EXPECT_EQ(FatDeleteFile(o.I, f), FatStatus::Ok);
    EXPECT_EQ(FsckProblems(s.Im, s.Dir.Path), "");
}

// A subdirectory entry of a damaged volume that leads back to its own directory, to an
// ancestor or to the root is not entered: a path through it is refused, so that a walk ends.
TEST(FatDamaged, ADirectoryThatLeadsBackIsNotEntered) {
    Sound s;
    uint64_t subSlots = s.L.DataStart + uint64_t(s.ChainSub[0] - 2) * s.L.ClusterBytes;
    s.Damage([&](Bytes& b) {
        const char* names[] = {"SELF       ", "ROOT       "};
        uint32_t clusters[] = {s.ChainSub[0], 0};
        for (int i = 0; i < 2; ++i) {
            uint64_t slot = subSlots + 32 * (3 + i);  // after ".", ".." and B.TXT
            for (int k = 0; k < 11; ++k) b[slot + k] = static_cast<uint8_t>(names[i][k]);
            b[slot + 11] = FatDirectory;
            Patch16(b, slot + 26, clusters[i]);
        }
    });
    Opened o(s.Im);
    FatEntry e;
    for (const char* path : {"SUB/SELF", "SUB/ROOT", "SUB/SELF/B.TXT", "SUB/ROOT/A.TXT", "SUB/ROOT/SUB"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FatResolvePath(o.I, path, e), FatStatus::Damaged);
    }
    EXPECT_EQ(FatResolvePath(o.I, "SUB/B.TXT", e), FatStatus::Ok);
    std::vector<FatEntry> entries;
    EXPECT_EQ(FatListDirectory(o.I, o.At("SUB"), entries), FatStatus::Ok);
    EXPECT_EQ(entries.size(), 5u);  // listed as stored; only entering them is refused
}

TEST(FatDamaged, ADirectoryThatIsUnsoundIsListedToTheSoundPart) {
    Sound s;
    uint32_t sub = s.ChainSub.at(0);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
        size_t Listed;   // entries of SUB listed: ".", ".." and B.TXT when its cluster is there
        bool FindsB;
    } cases[] = {
        {"the directory lies past the end of the disk", [&](Bytes& b) { Patch16(b, s.EntrySub + 26, 0xFF0); }, 0,
         false},
        {"the directory's cluster leads to itself", [&](Bytes& b) { s.SetFat(b, sub, sub); }, 3, true},
        {"the directory's cluster leads past the disk", [&](Bytes& b) { s.SetFat(b, sub, 0xFF0); }, 3, true},
        {"the directory's cluster is free", [&](Bytes& b) { s.SetFat(b, sub, 0); }, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.Damage(c.Damage);
        Bytes damaged = ReadBytes(s.Im.Path);
        {
            Opened o(s.Im);
            FatEntry dir = o.At("SUB"), e;
            std::vector<FatEntry> entries;
            EXPECT_EQ(FatListDirectory(o.I, dir, entries), FatStatus::Damaged);
            EXPECT_EQ(entries.size(), c.Listed);
            EXPECT_EQ(FatResolvePath(o.I, "SUB\\B.TXT", e), c.FindsB ? FatStatus::Ok : FatStatus::Damaged);
            // A file cannot be made in it, nor can one go from it.
            EXPECT_EQ(FatCreateFile(o.I, dir, "NEW.TXT", 0, 0, 0, e), FatStatus::Damaged);
            if (c.FindsB) {
                FatEntry b = o.At("SUB\\B.TXT");
                EXPECT_EQ(o.ReadAll(b), Bytes(100, 'b'));
            }
            // The root and A.TXT are sound.
            EXPECT_EQ(o.ReadAll(o.At("A.TXT")), s.TextA);
        }
        EXPECT_EQ(ReadBytes(s.Im.Path), damaged);
    }
}

TEST(FatDamaged, AnImageCutShortIsReadAsFarAsItGoes) {
    Sound s;
    // Cut inside BIG.DAT's clusters: the first half of them are in the file.
    uint64_t cut = s.L.DataStart + uint64_t(s.ChainBig[100] - 2) * s.L.ClusterBytes;
    ASSERT_EQ(truncate(s.Im.Path.c_str(), static_cast<off_t>(cut)), 0);
    Bytes before = ReadBytes(s.Im.Path);
    {
        Opened o(s.Im);
        FatEntry big = o.At("BIG.DAT");
        Bytes got(big.Size);
        uint32_t moved;
        EXPECT_EQ(FatReadFile(o.I, big, 0, got.data(), big.Size, moved), FatStatus::Damaged);
        EXPECT_EQ(moved, 100u * 1024);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + moved, s.TextBig.begin()));
        EXPECT_EQ(o.ReadAll(o.At("A.TXT")), s.TextA);
        // Clusters past the end of the file are never taken: every free one lies there now,
        // so the disk is full until A.TXT gives its clusters back.
        FatEntry f;
        ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "NEW.TXT", 0, 0, 0, f), FatStatus::Ok);
        uint32_t free = FatGeometryOf(o.I).FreeClusters;
        Bytes data(2048, 'n');
        EXPECT_EQ(FatWriteFile(o.I, f, 0, data.data(), 2048, moved), FatStatus::DiskFull);
        EXPECT_EQ(moved, 0u);
        EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, free);
        FatEntry a = o.At("A.TXT");
        ASSERT_EQ(FatDeleteFile(o.I, a), FatStatus::Ok);
        EXPECT_EQ(FatWriteFile(o.I, f, 0, data.data(), 2048, moved), FatStatus::Ok);
        EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, free + 5 - 2);
        EXPECT_EQ(o.ReadAll(o.At("NEW.TXT")), data);
    }
    EXPECT_EQ(ReadBytes(s.Im.Path).size(), before.size()) << "the image grew";
    ExpectWritesRefused(s.Im, "BIG.DAT");
}

TEST(FatDamaged, ABootSectorThatIsUnsoundIsRefused) {
    // A 400 KB image: no floppy size, so a boot sector without a sound BIOS parameter block
    // leaves nothing to go by.
    TempDir dir;
    Image im;
    im.Path = dir.Path + "/odd.img";
    MustRun("mkfs.fat -C '" + im.Path + "' 400");
    const Bytes original = ReadBytes(im.Path);
    ASSERT_EQ(Read16(original, 22) > 0, true);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
    } cases[] = {
        {"boot sector zeroed", [](Bytes& b) { std::fill(b.begin(), b.begin() + 512, 0); }},
        {"300 bytes per sector", [](Bytes& b) { Patch16(b, 11, 300); }},
        {"8192 bytes per sector", [](Bytes& b) { Patch16(b, 11, 8192); }},
        {"3 sectors per cluster", [](Bytes& b) { b[13] = 3; }},
        {"0 sectors per cluster", [](Bytes& b) { b[13] = 0; }},
        {"no reserved sector", [](Bytes& b) { Patch16(b, 14, 0); }},
        {"no FAT", [](Bytes& b) { b[16] = 0; }},
        {"no root entries on FAT12", [](Bytes& b) { Patch16(b, 17, 0); }},
        {"no sectors", [](Bytes& b) { Patch16(b, 19, 0); Patch32(b, 32, 0); }},
        {"media byte 12h", [](Bytes& b) { b[21] = 0x12; }},
        {"media byte not repeated by the FAT", [](Bytes& b) { b[21] = b[21] == 0xF8 ? 0xF9 : 0xF8; }},
        {"FAT longer than the image", [](Bytes& b) { Patch16(b, 22, 60000); }},
        {"root directory past the image", [](Bytes& b) { Patch16(b, 17, 60000); }},
        {"reserved sectors past the image", [](Bytes& b) { Patch16(b, 14, 65000); }},
        {"fewer sectors than the FATs take", [](Bytes& b) { Patch16(b, 19, 5); }},
        {"cut inside the boot sector", [](Bytes& b) { b.resize(300); }},
        {"cut inside the FAT", [](Bytes& b) { b.resize(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = original;
        c.Damage(b);
        WriteBytes(im.Path, b);
        FatImage* image = nullptr;
        EXPECT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::NotFatImage);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(ReadBytes(im.Path), b);
    }
    // The same 360 KB floppy with its boot sector zeroed is read by its size.
    Sound s;
    s.Damage([](Bytes& b) { std::fill(b.begin(), b.begin() + 512, 0); });
    Opened o(s.Im);
    EXPECT_EQ(o.ReadAll(o.At("A.TXT")), s.TextA);
}

TEST(FatDamaged, Fat32RootAndFsInfoDamage) {
    Sound s(Kind::HardDisk32);
    uint64_t v = s.Im.Offset;
    uint32_t root = Read32(s.Original, v + 44);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
        FatStatus Open, List;
    } cases[] = {
        {"the root cluster lies past the disk", [&](Bytes& b) { Patch32(b, v + 44, 0x0FFFFFF0); },
         FatStatus::NoSuchPartition, FatStatus::Ok},
        {"the root cluster is 1", [&](Bytes& b) { Patch32(b, v + 44, 1); }, FatStatus::NoSuchPartition,
         FatStatus::Ok},
        {"the root's cluster leads to itself", [&](Bytes& b) { s.SetFat(b, root, root); }, FatStatus::Ok,
         FatStatus::Damaged},
        {"the FAT32 extension says the FAT is 0 sectors", [&](Bytes& b) { Patch32(b, v + 36, 0); },
         FatStatus::NoSuchPartition, FatStatus::Ok},
        {"the active FAT is the third of two", [&](Bytes& b) { Patch16(b, v + 40, 0x82); },
         FatStatus::NoSuchPartition, FatStatus::Ok},
    };
    Bytes now = s.Original;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        s.Damage(now, c.Damage);
        const Bytes damaged = now;
        FatImage* image = nullptr;
        ASSERT_EQ(FatOpenImage(s.Im.Path, 2, image), c.Open);
        if (image) {
            std::vector<FatEntry> entries;
            EXPECT_EQ(FatListDirectory(image, FatRoot(image), entries), c.List);
            EXPECT_EQ(entries.size(), 2u);  // A.TXT and SUB, in the root's one cluster
            FatCloseImage(image);
        }
        now = ReadBytes(s.Im.Path);
        EXPECT_EQ(now, damaged);
    }
    // An FSInfo sector without its marks is no FSInfo: it is never written.
    s.Damage(now, [&](Bytes& b) { Patch32(b, v + 512, 0x12345678); });
    Bytes before = now;
    {
        Opened o(s.Im);
        FatEntry a = o.At("A.TXT");
        ASSERT_EQ(FatDeleteFile(o.I, a), FatStatus::Ok);
    }
    Bytes after = ReadBytes(s.Im.Path);
    EXPECT_TRUE(std::equal(after.begin() + v + 512, after.begin() + v + 1024, before.begin() + v + 512));
}

TEST(FatDamaged, PartitionTablesThatPointNowhere) {
    TempDir dir;
    std::string path = dir.Path + "/disk.img";
    MustRun("truncate -s 8M '" + path + "'");
    MustRun("printf 'label: dos\\nstart=2048, size=4096, type=e\\nstart=6144, type=5\\nstart=8192, type=6\\n' | "
            "sfdisk -q --no-reread --no-tell-kernel '" + path + "'");
    MustRun("mkfs.fat --offset=2048 -F 12 '" + path + "' 2048");
    MustRun("mkfs.fat --offset=8192 -F 12 '" + path + "' 4096");
    const Bytes original = ReadBytes(path);
    Bytes now = original;
    uint64_t ebr = 6144 * 512;
    ASSERT_EQ(original[ebr + 510], 0x55);
    auto linkToItself = [&](Bytes& b) {
        b[ebr + 446 + 16 + 4] = 0x05;
        Patch32(b, ebr + 446 + 16 + 8, 0);
        Patch32(b, ebr + 446 + 16 + 12, 4096);
    };
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Damage;
        uint32_t Partition;
        FatStatus Status;
    } cases[] = {
        {"sound: partition 1", [](Bytes&) {}, 1, FatStatus::Ok},
        {"sound: logical 5", [](Bytes&) {}, 5, FatStatus::Ok},
        {"partition 1 starts past the image", [](Bytes& b) { Patch32(b, 446 + 8, 1u << 30); }, 1,
         FatStatus::NoSuchPartition},
        {"partition 1 is shorter than its volume", [](Bytes& b) { Patch32(b, 446 + 12, 100); }, 1, FatStatus::Ok},
        {"a status byte other than 00h and 80h", [](Bytes& b) { b[446] = 0x12; }, 1, FatStatus::NoSuchPartition},
        {"no 55AAh mark", [](Bytes& b) { b[510] = 0; }, 0, FatStatus::NotFatImage},
        // The link to the next boot record of the extended partition leads to this one.
        {"the extended chain leads to itself: 5 is there", linkToItself, 5, FatStatus::Ok},
        {"the extended chain leads to itself: 6 is not", linkToItself, 6, FatStatus::NoSuchPartition},
        {"the logical drive starts past the image", [&](Bytes& b) { Patch32(b, ebr + 446 + 8, 1u << 30); }, 5,
         FatStatus::NoSuchPartition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = original;
        c.Damage(b);
        WriteChanged(path, now, b);
        FatImage* image = nullptr;
        EXPECT_EQ(FatOpenImage(path, c.Partition, image), c.Status);
        if (image) {
            std::vector<FatEntry> entries;
            EXPECT_EQ(FatListDirectory(image, FatRoot(image), entries), FatStatus::Ok);
            FatCloseImage(image);
        }
        EXPECT_EQ(ReadBytes(path), b);
    }
}

}  // namespace
