// The directory clusters the layer keeps: a walk that lists a directory and resolves the path
// of each of its entries reads each directory once, and whatever the layer writes (or fails
// to write) is what the next read sees, exactly as an image opened afresh shows it.
#include <errno.h>

#include <functional>
#include <sstream>

#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

// A small tree: a subdirectory two deep, files at each level, and a directory of many entries
// (more than one cluster of slots on every kind).
void Fill(const Image& im, const std::string& scratch) {
    std::string tree = scratch + "/tree";
    MustRun("mkdir -p '" + tree + "/SUB/DEEP' '" + tree + "/MANY'");
    MustRun("printf 'top' > '" + tree + "/TOP.COM'");
    MustRun("printf 'sub file' > '" + tree + "/SUB/ONE.EXE'");
    MustRun("head -c 3000 /dev/zero > '" + tree + "/SUB/DEEP/TWO.COM'");
    for (int i = 1; i <= 40; ++i) WriteBytes(tree + "/MANY/F" + std::to_string(i) + ".DAT", Bytes(1, 'x'));
    MustRun("mcopy -s -m -i " + im.MtoolsImage() + " '" + tree + "'/* ::");
}

// Every directory of the volume, depth first, as one line per entry: what a walk sees.
void Walk(FatImage* image, const std::string& path, const FatEntry& dir, std::ostream& out) {
    std::vector<FatEntry> entries;
    FatStatus s = FatListDirectory(image, dir, entries);
    out << path << " " << FatStatusName(s) << "\n";
    for (const FatEntry& e : entries) {
        out << path << "\\" << e.Name << " a" << int(e.Attributes) << " s" << e.Size << " c" << e.FirstCluster
            << " d" << e.Date << " t" << e.Time << "\n";
        std::string name = e.Name;
        if ((e.Attributes & FatDirectory) && name != "." && name != "..") Walk(image, path + "\\" + name, e, out);
    }
}
std::string WalkOf(FatImage* image) {
    std::ostringstream out;
    Walk(image, "", FatRoot(image), out);
    return out.str();
}

// A walk as the scanner makes it: each directory listed, then each of its entries resolved by
// its full path and read from its start.
void ScanLike(FatImage* image, const std::string& path, const FatEntry& dir) {
    std::vector<FatEntry> entries;
    ASSERT_EQ(FatListDirectory(image, dir, entries), FatStatus::Ok) << path;
    for (const FatEntry& listed : entries) {
        std::string name = listed.Name;
        if (name == "." || name == "..") continue;
        std::string full = path.empty() ? name : path + "\\" + name;
        FatEntry e;
        ASSERT_EQ(FatResolvePath(image, full, e), FatStatus::Ok) << full;
        if (e.Attributes & FatDirectory) {
            ScanLike(image, full, e);
            continue;
        }
        uint8_t head[30];
        uint32_t moved;
        ASSERT_EQ(FatReadFile(image, e, 0, head, sizeof head, moved), FatStatus::Ok) << full;
    }
}

class FatCache : public ::testing::TestWithParam<Kind> {
  protected:
    TempDir Scratch;
    Image Im;
    void SetUp() override {
        Im = MakeImage(GetParam(), Scratch.Path);
        Fill(Im, Scratch.Path);
    }
};

// A second walk reads from the image only the files' own bytes: one read for each file's
// first 30 bytes, none for a directory cluster, the fixed root or a FAT sector.
TEST_P(FatCache, ASecondWalkReadsNoDirectoryAgain) {
    Opened o(Im);
    ScanLike(o.I, "", FatRoot(o.I));
    uint64_t first = FatImageReads(o.I);
    std::string seen = WalkOf(o.I);
    EXPECT_EQ(FatImageReads(o.I), first) << "listing every directory again read the image";
    ScanLike(o.I, "", FatRoot(o.I));
    size_t files = 0;
    for (size_t at = seen.find(" a"); at != std::string::npos; at = seen.find(" a", at + 1))
        if (!(std::stoi(seen.substr(at + 2)) & FatDirectory)) ++files;
    EXPECT_EQ(FatImageReads(o.I) - first, files) << "reads of a second walk besides one for each file";
    // And what is kept is what the image holds.
    Opened fresh(Im);
    EXPECT_EQ(WalkOf(o.I), WalkOf(fresh.I));
}

// Each change made after a walk has kept the directories: the next walk through the same open
// image sees what an image opened afresh sees, also when the change stops half-way.
struct Change {
    const char* Name;
    std::function<void(Opened&)> Make;
};
int RefuseFrom = 0, WritesSeen = 0;
int RefuseLater(uint64_t, size_t) { return ++WritesSeen >= RefuseFrom ? EIO : 0; }

TEST_P(FatCache, AChangeIsSeenByTheNextWalk) {
    const uint16_t date = (1995 - 1980) << 9 | 6 << 5 | 7, time = 9 << 11;
    const Change changes[] = {
        {"create in a subdirectory",
         [&](Opened& o) {
             FatEntry e;
             ASSERT_EQ(FatCreateFile(o.I, o.At("SUB\\DEEP"), "NEW.COM", FatArchive, date, time, e), FatStatus::Ok);
         }},
        {"create in the root",
         [&](Opened& o) {
             FatEntry e;
             ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "ROOTNEW.EXE", 0, date, time, e), FatStatus::Ok);
         }},
        {"a directory grown by creates",
         [&](Opened& o) {
             FatEntry many = o.At("MANY");
             for (int i = 0; i < 60; ++i) {
                 FatEntry e;
                 ASSERT_EQ(FatCreateFile(o.I, many, "G" + std::to_string(i) + ".DAT", 0, date, time, e), FatStatus::Ok);
             }
         }},
        {"delete",
         [&](Opened& o) {
             FatEntry e = o.At("SUB\\ONE.EXE");
             ASSERT_EQ(FatDeleteFile(o.I, e), FatStatus::Ok);
         }},
        {"attributes and date",
         [&](Opened& o) {
             FatEntry e = o.At("MANY\\F7.DAT");
             ASSERT_EQ(FatSetAttributes(o.I, e, FatReadOnly | FatHidden), FatStatus::Ok);
             ASSERT_EQ(FatSetDateTime(o.I, e, date, time), FatStatus::Ok);
         }},
        {"a file grown and cut",
         [&](Opened& o) {
             FatEntry e = o.At("TOP.COM");
             std::vector<uint8_t> data(9000, 0xE9);
             uint32_t moved;
             ASSERT_EQ(FatWriteFile(o.I, e, 0, data.data(), 9000, moved), FatStatus::Ok);
             FatEntry deep = o.At("SUB\\DEEP\\TWO.COM");
             ASSERT_EQ(FatCutFile(o.I, deep, 10), FatStatus::Ok);
         }},
        {"a growth stopped at its third write",
         [&](Opened& o) {
             FatEntry e = o.At("SUB\\DEEP\\TWO.COM");
             std::vector<uint8_t> data(20000, 0x4D);
             uint32_t moved;
             RefuseFrom = 3;
             WritesSeen = 0;
             FatWatchWrites(&RefuseLater);
             FatStatus s = FatWriteFile(o.I, e, 0, data.data(), 20000, moved);
             FatWatchWrites(nullptr);
             EXPECT_NE(s, FatStatus::Ok);
         }},
        {"creates stopped at their second write",
         [&](Opened& o) {
             FatEntry many = o.At("MANY"), e;
             RefuseFrom = 2;
             WritesSeen = 0;
             FatWatchWrites(&RefuseLater);
             for (int i = 0; i < 60; ++i) FatCreateFile(o.I, many, "H" + std::to_string(i) + ".DAT", 0, date, time, e);
             FatWatchWrites(nullptr);
         }},
    };
    std::string original = Scratch.Path + "/original.img";
    MustRun("cp --sparse=always '" + Im.Path + "' '" + original + "'");
    for (const Change& c : changes) {
        SCOPED_TRACE(c.Name);
        MustRun("cp --sparse=always '" + original + "' '" + Im.Path + "'");
        Opened o(Im);
        std::string before = WalkOf(o.I);
        c.Make(o);
        std::string after = WalkOf(o.I);
        Opened fresh(Im);
        EXPECT_EQ(after, WalkOf(fresh.I));
        if (std::string(c.Name).find("stopped") == std::string::npos) EXPECT_NE(after, before) << "the change did nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatCache,
                         ::testing::Values(Kind::Floppy360, Kind::Floppy1440, Kind::HardDisk16, Kind::HardDisk32),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(KindName(i.param)); });

}  // namespace
