// The FAT layer against independent tools: images made with mkfs.fat (and sfdisk), filled
// with mcopy, mmd, mattrib and mdel; the layer's listing and reads equal what mtools shows,
// and after each of its writes fsck.fat -n finds the volume clean, mtools shows what it wrote,
// and nothing else of the image changed.
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/unit/fatimage/fatfixture.h"

using namespace fattest;

namespace {

// The files every image holds besides the sample tree.
const char* const LongName = "Long name file.txt";      // stored as LONGNA~1.TXT with long-name slots
// With the two dot entries MANY takes 42 slots of 32 bytes, 1344 bytes in all, so on 512-byte
// clusters its chain has three clusters.
const int ManyFiles = 40;                                // in MANY: more slots than one cluster holds

// The source tree, made once: the sample maker's tree, a file with a long name, a lower-case
// name, and a directory of many small files.
struct Source {
    // The filled images are made in this directory too, beside the tree, so deleting the Source
    // also takes away the paths kept in Filled.
    TempDir Dir;
    std::string Tree;
    Source() {
        Tree = Dir.Path + "/tree";
        // The fixed count and seed give the same tree on each run. Tests below name files such as
        // SPECIAL/INFZM.EXE and expect five directories, so a change of these arguments has to be
        // matched there.
        MustRun("TZ=UTC '" + MksamplePath() + "' tree '" + Tree + "' --files 24 --seed 7");
        MustRun("mkdir '" + Tree + "/MANY'");
        for (int i = 0; i < ManyFiles; ++i) {
            // F0.TXT to F39.TXT get lengths 100 to 139 and a letter by number, so F3.TXT is 103
            // bytes of 'd'. These upper-case 8.3 names need no long-name slots.
            std::string name = Tree + "/MANY/F" + std::to_string(i) + ".TXT";
            WriteBytes(name, Bytes(static_cast<size_t>(100 + i), static_cast<uint8_t>('a' + i % 26)));
        }
        WriteBytes(Tree + "/SPECIAL/" + LongName, Bytes(3000, 'L'));
        // Looked up later as LOWER.DAT. It is also the content of the file that FilledImage copies
        // in and deletes again.
        WriteBytes(Tree + "/lower.dat", Bytes(700, 'l'));
        // FAT keeps seconds in steps of two, so the even 56 survives the round trip to the image
        // exactly.
        MustRun("touch -d '1994-03-05 12:34:56' '" + Tree + "/lower.dat' '" + Tree + "/SPECIAL/" + LongName + "'");
    }
};
// Made on the first call of FilledImage, so a run that selects none of these tests never builds
// the tree.
std::unique_ptr<Source> TheSource;  // removed at the end of the program

// The filled images, made once per kind; each test works on its own copy.
std::map<Kind, std::string> Filled;

// Returns the path of the shared master image. Callers must copy it and never write to it, since
// later tests of the same kind start from the same file.
std::string FilledImage(Kind kind) {
    if (!TheSource) TheSource.reset(new Source);
    auto it = Filled.find(kind);
    if (it != Filled.end()) return it->second;
    Image im = MakeImage(kind, TheSource->Dir.Path, "KKVOLUME");
    // The asterisk stands outside the quotes so that the shell expands it and the tree's contents,
    // not the tree directory itself, land in the root. -s takes the subdirectories along and -m
    // keeps the host times that the time tests compare.
    MustRun("mcopy -s -m -i " + im.MtoolsImage() + " '" + TheSource->Tree + "'/* ::");
    // Attributes as DOS users set them, and a deleted file whose slots stay behind as E5h.
    MustRun("mattrib -i " + im.MtoolsImage() + " +r ::/SPECIAL/README.TXT");
    // mcopy leaves the archive bit set on what it copies. Taking it off here gives a file with
    // exactly H and S, while README.TXT keeps its archive bit next to R.
    MustRun("mattrib -i " + im.MtoolsImage() + " +h +s -a ::/SPECIAL/LOOK1.COM");
    // The name does not fit 8.3, so the file gets long-name slots and the short name GONEFO~1.DAT.
    // The listing and path tests check that neither comes back after the delete.
    MustRun("mcopy -i " + im.MtoolsImage() + " '" + TheSource->Tree + "/lower.dat' '::/SPECIAL/Gone for good.dat'");
    MustRun("mdel -i " + im.MtoolsImage() + " '::/SPECIAL/Gone for good.dat'");
    Filled[kind] = im.Path;
    return im.Path;
}

// Gives each test a scratch directory and a private copy of the filled image for its kind. The
// tests change that copy through the layer and then judge it from outside, by raw bytes, by mtools
// and by fsck, so the layer is not its own witness.
class FatTools : public ::testing::TestWithParam<Kind> {
  protected:
    TempDir Scratch;
    Image Im;
    void SetUp() override {
        // Im has to be set before Reset, which copies the master to Im.Path.
        Im = ImageOf(GetParam(), Scratch.Path);
        Reset();
    }
    // The image as filled, again.
    void Reset() { MustRun("cp --sparse=always '" + FilledImage(GetParam()) + "' '" + Im.Path + "'"); }
    // Reads the host file and not the layer's view. Taken while the layer still has the image
    // open, it shows just what has reached the file, so a write held back in memory would fail the
    // comparisons.
    Bytes Snapshot() { return ReadBytes(Im.Path); }
    // Comparing with the empty string makes a failure print the problems fsck reported.
    void ExpectClean() { EXPECT_EQ(FsckProblems(Im, Scratch.Path), ""); }
    // The data clusters of a file as the image holds them now.
    std::set<uint32_t> ClustersOf(const FatEntry& e) { return ClustersOf(e, Snapshot()); }
    // The entry must be current, because the walk starts at its FirstCluster. For a file cut to
    // length 0, whose FirstCluster is 0, the cut test expects an empty set. The set drops the
    // chain's order, which suits the membership and size checks made with it.
    std::set<uint32_t> ClustersOf(const FatEntry& e, const Bytes& b) {
        Layout l = LayoutOf(b, Im.Offset);
        std::vector<uint32_t> c = ChainOf(b, l, e.FirstCluster);
        return std::set<uint32_t>(c.begin(), c.end());
    }
};

// Every directory of the image, depth first, as paths below the root.
void EachDirectory(Opened& o, const std::string& path, const FatEntry& dir,
                   const std::function<void(const std::string&, const std::vector<FatEntry>&)>& visit) {
    std::vector<FatEntry> entries;
    // A failed ASSERT returns from this call alone: the directory is reported and skipped, and its
    // siblings are still visited. A caller that needs the full walk must check for that, as the
    // counts of directories and files below do.
    ASSERT_EQ(FatListDirectory(o.I, dir, entries), FatStatus::Ok) << path;
    visit(path, entries);
    for (const FatEntry& e : entries) {
        // The dot entries are directories too. Following them would lead back to this directory or
        // its parent and the recursion would not end.
        std::string name = e.Name;
        if ((e.Attributes & FatDirectory) && name != "." && name != "..")
            EachDirectory(o, path + "/" + name, e, visit);
    }
}

TEST_P(FatTools, OpensAsTheKindItIs) {
    Opened o(Im);
    FatGeometry g = FatGeometryOf(o.I);
    EXPECT_EQ(g.Bits, BitsOf(GetParam()));
    EXPECT_EQ(g.VolumeOffset, Im.Offset);
    EXPECT_EQ(g.Partition, Im.Partition);
    EXPECT_TRUE(g.Writable);
    Bytes b = Snapshot();
    // The layer's count is held against one made from the FAT bytes themselves.
    EXPECT_EQ(g.FreeClusters, FreeCount(b, LayoutOf(b, Im.Offset)));
}

TEST_P(FatTools, ListingEqualsMdirInEveryDirectory) {
    Opened o(Im);
    int directories = 0;
    EachDirectory(o, "", FatRoot(o.I), [&](const std::string& path, const std::vector<FatEntry>& entries) {
        ++directories;
        std::vector<MdirLine> ours;
        for (const FatEntry& e : entries) ours.push_back(LineOf(e));
        // The vectors are compared in order, so the layer must list entries in the sequence mdir
        // shows as well as with the same fields. The root's path is empty and needs the slash
        // added.
        EXPECT_EQ(ours, Mdir(Im, "::" + (path.empty() ? "/" : path))) << path;
    });
    // Guards the walk itself: if a directory were not reported as one, the comparisons inside it
    // would silently not run.
    EXPECT_EQ(directories, 5);  // the root, SPECIAL, MANY, G000 and G000/D000
}

TEST_P(FatTools, LongNamesDeletedEntriesAndTheLabelAreSkipped) {
    Opened o(Im);
    std::vector<FatEntry> root, special;
    ASSERT_EQ(FatListDirectory(o.I, FatRoot(o.I), root), FatStatus::Ok);
    ASSERT_EQ(FatListDirectory(o.I, o.At("SPECIAL"), special), FatStatus::Ok);
    std::vector<std::string> names;
    for (const FatEntry& e : special) names.push_back(e.Name);
    EXPECT_NE(std::find(names.begin(), names.end(), "LONGNA~1.TXT"), names.end());
    // Deleting overwrites just the first byte of a name, so GONEFO~1.DAT would still show its '~'
    // if its slot were listed. LONGNA~1.TXT is the one live name that may have one.
    for (const std::string& n : names)
        if (n != "LONGNA~1.TXT") EXPECT_EQ(n.find('~'), std::string::npos) << n;  // the deleted one
    // The volume label occupies a slot in the root directory like a file's, told apart by its
    // attribute.
    for (const FatEntry& e : root) EXPECT_STRNE(e.Name, "KKVOLUME");
    // Both the long and the deleted names are in the slots: the listing is shorter than them.
    EXPECT_EQ(names.size(), Mdir(Im, "::/SPECIAL").size());
    EXPECT_EQ(o.At("special/longna~1.txt").Size, 3000u);
}

TEST_P(FatTools, AttributesAndExactTimesAreAsStored) {
    Opened o(Im);
    EachDirectory(o, "", FatRoot(o.I), [&](const std::string& path, const std::vector<FatEntry>& entries) {
        for (const FatEntry& e : entries) {
            if (e.Attributes & FatDirectory) continue;
            EXPECT_EQ(LettersOf(e.Attributes), Mattrib(Im, "::" + path + "/" + e.Name)) << path << "/" << e.Name;
        }
    });
    EXPECT_EQ(o.At("SPECIAL/README.TXT").Attributes, FatReadOnly | FatArchive);
    EXPECT_EQ(o.At("SPECIAL/LOOK1.COM").Attributes, FatHidden | FatSystem);
    // mcopy -m keeps the host time: 1994-03-05 12:34:56 and noon of 1 June.
    FatEntry lower = o.At("LOWER.DAT");
    // Year since 1980, month and day are packed as 7, 4 and 5 bits: 14, 3 and 5 give 0x1C65.
    EXPECT_EQ(lower.Date, (1994 - 1980) << 9 | 3 << 5 | 5);
    // Hour, minute and half the seconds are packed as 5, 6 and 5 bits: 12, 34 and 28 give 0x645C.
    EXPECT_EQ(lower.Time, 12 << 11 | 34 << 5 | 56 / 2);
    EXPECT_EQ(o.At("SPECIAL/EDGE1640.COM").Time, 12 << 11);
}

TEST_P(FatTools, EveryFileReadsAsTheHostFile) {
    Opened o(Im);
    int files = 0;
    EachDirectory(o, "", FatRoot(o.I), [&](const std::string& path, const std::vector<FatEntry>& entries) {
        for (const FatEntry& e : entries) {
            if (e.Attributes & FatDirectory) continue;
            ++files;
            EXPECT_EQ(o.ReadAll(e), Mtype(Im, "::" + path + "/" + e.Name)) << path << "/" << e.Name;
        }
    });
    int hostFiles = std::stoi(Shell("find '" + TheSource->Tree + "' -type f | wc -l"));
    // The host's own count shows that the walk missed no file, which the comparison of contents
    // alone would not reveal.
    EXPECT_EQ(files, hostFiles);
    // Reads at an offset, across cluster ends, and past the end.
    FatEntry f = o.At("SPECIAL/INFZM.EXE");
    Bytes whole = o.ReadAll(f);
    ASSERT_EQ(whole.size(), f.Size);
    // The offsets lie on both sides of the 512-byte and 1024-byte borders and of the end of the
    // file. At f.Size - 1 one byte comes back; at f.Size and beyond the read answers Ok with
    // nothing moved.
    for (uint32_t offset : {0u, 1u, 511u, 512u, 1023u, 4097u, f.Size - 1, f.Size, f.Size + 10}) {
        Bytes part(1500);
        uint32_t moved;
        ASSERT_EQ(FatReadFile(o.I, f, offset, part.data(), 1500, moved), FatStatus::Ok);
        uint32_t expect = offset >= f.Size ? 0 : std::min<uint32_t>(1500, f.Size - offset);
        ASSERT_EQ(moved, expect) << offset;
        // std::min keeps the iterator within the vector for the offset past the end, where even
        // forming whole.begin() + offset would be undefined.
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + moved, whole.begin() + std::min(offset, f.Size)))
            << offset;
    }
}

// Covers both separators, an optional leading one, mixed case and dot entries in the middle of a
// path. A file used as a directory must answer NotADirectory, and a missing last name NotFound.
TEST_P(FatTools, PathsResolveCaseInsensitivelyAsDosDoes) {
    Opened o(Im);
    struct Case {
        const char* Path;
        FatStatus Status;
        const char* Name;
    } cases[] = {
        {"", FatStatus::Ok, "\\"},
        {"\\", FatStatus::Ok, "\\"},
        {"SPECIAL\\README.TXT", FatStatus::Ok, "README.TXT"},
        {"/special/readme.txt", FatStatus::Ok, "README.TXT"},
        {"G000\\..\\SPECIAL\\.\\Look2.Exe", FatStatus::Ok, "LOOK2.EXE"},
        {"SPECIAL", FatStatus::Ok, "SPECIAL"},
        {"SPECIAL\\NOSUCH.COM", FatStatus::NotFound, nullptr},
        {"SPECIAL\\README.TXT\\X", FatStatus::NotADirectory, nullptr},
        {"SPECIAL\\Long name file.txt", FatStatus::NotFound, nullptr},  // DOS sees only the 8.3 name
        {"SPECIAL\\GONEFO~1.DAT", FatStatus::NotFound, nullptr},        // deleted
        {"KKVOLUME", FatStatus::NotFound, nullptr},                     // the label is no file
        {"..", FatStatus::NotFound, nullptr},
    };
    for (const Case& c : cases) {
        // Zeroed so that Name is an empty string, and not garbage, if a lookup that should succeed
        // fails and the name is compared all the same.
        FatEntry e = {};
        EXPECT_EQ(FatResolvePath(o.I, c.Path, e), c.Status) << c.Path;
        if (c.Name) EXPECT_STREQ(e.Name, c.Name) << c.Path;
    }
}

TEST_P(FatTools, AWriteInsideTheFileChangesOnlyItsBytes) {
    Bytes before = Snapshot();
    Opened o(Im);
    FatEntry f = o.At("SPECIAL/INFZM.EXE");
    Bytes expect = o.ReadAll(f);
    Bytes data(24, 0xC3);
    uint32_t moved;
    ASSERT_EQ(FatWriteFile(o.I, f, 1000, data.data(), 24, moved), FatStatus::Ok);
    EXPECT_EQ(moved, 24u);
    // The write covers bytes 1000 to 1023 and ends exactly at the 1024-byte border, so the byte
    // after it belongs to the next sector and must stay.
    std::copy(data.begin(), data.end(), expect.begin() + 1000);
    EXPECT_EQ(Mtype(Im, "::/SPECIAL/INFZM.EXE"), expect);
    // The list of directory slots is empty: a write that does not change the size may not touch
    // the entry, its date included.
    ExpectOnlyChanged(before, Snapshot(), Im.Offset, {}, ClustersOf(f));
    ExpectClean();
}

TEST_P(FatTools, AWritePastTheEndGrowsTheFileWithZerosBetween) {
    Bytes before = Snapshot();
    Opened o(Im);
    FatEntry f = o.At("SPECIAL/EDGE1641.COM");
    // Taken before the write, because the write updates f and the image in place.
    std::set<uint32_t> old = ClustersOf(f);
    uint32_t freeBefore = FatGeometryOf(o.I).FreeClusters;
    Bytes expect = o.ReadAll(f);
    Bytes data(5000);
    // The factor 7 is odd, so the pattern repeats only after 256 bytes and data put at a wrong
    // place or written twice shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    uint32_t moved;
    // The file has 1641 bytes, so the data starts at 4641 and ends at 9641. The 3000 bytes between
    // must read as zeros, whatever the newly taken clusters held before.
    ASSERT_EQ(FatWriteFile(o.I, f, f.Size + 3000, data.data(), 5000, moved), FatStatus::Ok);
    EXPECT_EQ(moved, 5000u);
    EXPECT_EQ(f.Size, 1641u + 3000 + 5000);
    expect.resize(1641 + 3000, 0);
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(Mtype(Im, "::/SPECIAL/EDGE1641.COM"), expect);
    std::set<uint32_t> now = ClustersOf(f);
    // Growing may only append: the clusters the file had must still be in its chain.
    EXPECT_TRUE(std::includes(now.begin(), now.end(), old.begin(), old.end()));
    // With 512-byte clusters the file goes from 4 clusters to 19, so the free count has to fall by
    // 15.
    EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, freeBefore - (now.size() - old.size()));
    ExpectOnlyChanged(before, Snapshot(), Im.Offset, {f.Offset}, now);
    ExpectClean();
    // The date and time stay as stored: setting them is the caller's.
    auto lines = Mdir(Im, "::/SPECIAL");
    auto it = std::find_if(lines.begin(), lines.end(), [](const MdirLine& l) { return l.Name == "EDGE1641.COM"; });
    ASSERT_NE(it, lines.end());
    // Still the year from the sample tree, so the write did not stamp the entry with the current
    // date.
    EXPECT_EQ(it->Year, 2001);
    EXPECT_EQ(it->Size, f.Size);
}

TEST_P(FatTools, TheCutFreesTheClustersPastTheNewEndInEveryFat) {
    struct Case {
        const char* Path;
        uint32_t Length;
    } cases[] = {{"SPECIAL/INFZM.EXE", 1000}, {"SPECIAL/INFMZ.EXE", 0}, {"SPECIAL/LONGNA~1.TXT", 2999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        // Taken anew for each case, since the cuts add up on the same image.
        Bytes before = Snapshot();
        Opened o(Im);
        FatEntry f = o.At(c.Path);
        Bytes expect = o.ReadAll(f);
        std::set<uint32_t> old = ClustersOf(f);
        uint32_t freeBefore = FatGeometryOf(o.I).FreeClusters;
        ASSERT_EQ(FatCutFile(o.I, f, c.Length), FatStatus::Ok);
        expect.resize(c.Length);
        EXPECT_EQ(Mtype(Im, std::string("::/") + c.Path), expect);
        EXPECT_EQ(f.Size, c.Length);
        // FAT stores an empty file with first cluster 0. A number left here would point at a
        // cluster that is now free.
        if (c.Length == 0) EXPECT_EQ(f.FirstCluster, 0u);
        Bytes after = Snapshot();
        Layout l = LayoutOf(after, Im.Offset);
        std::set<uint32_t> now = ClustersOf(f, after);
        size_t kept = now.size();
        // The length rounded up to whole clusters: at 512 bytes, 1000 keeps (1000 + 511) / 512 = 2
        // and 0 keeps none. The cut from 3000 to 2999 bytes frees nothing, as the last byte shares
        // its cluster.
        EXPECT_EQ(kept, (c.Length + l.ClusterBytes - 1) / l.ClusterBytes);
        for (uint32_t n : old)
            if (!now.count(n))
                for (int copy = 0; copy < int(l.FatCount); ++copy) EXPECT_EQ(FatEntryOf(after, l, n, copy), 0u);
        EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, freeBefore + old.size() - kept);
        // No data cluster may change: a cut releases clusters in the FAT and leaves their
        // contents, and the tail of the last one kept, as they were.
        ExpectOnlyChanged(before, after, Im.Offset, {f.Offset}, {});
        ExpectClean();
    }
}

TEST_P(FatTools, AttributesAndDateAreSetInTheEntryOnly) {
    Bytes before = Snapshot();
    Opened o(Im);
    FatEntry f = o.At("SPECIAL/INFCOM1.COM");
    ASSERT_EQ(FatSetAttributes(o.I, f, FatReadOnly | FatHidden | FatSystem | FatArchive), FatStatus::Ok);
    // Hour, minute and seconds are at their highest values, so a field shifted or masked wrongly
    // would spill into its neighbour.
    uint16_t date = (1991 - 1980) << 9 | 11 << 5 | 30, time = 23 << 11 | 59 << 5 | 58 / 2;
    ASSERT_EQ(FatSetDateTime(o.I, f, date, time), FatStatus::Ok);
    EXPECT_EQ(Mattrib(Im, "::/SPECIAL/INFCOM1.COM"), "ASHR");
    auto lines = Mdir(Im, "::/SPECIAL");
    auto it = std::find_if(lines.begin(), lines.end(), [](const MdirLine& l) { return l.Name == "INFCOM1.COM"; });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(*it, (MdirLine{"INFCOM1.COM", false, f.Size, 1991, 11, 30, 23, 59}));
    // A fresh lookup, not the caller's f, shows what was stored. It also checks the seconds, which
    // MdirLine does not carry.
    FatEntry again = o.At("SPECIAL/INFCOM1.COM");
    EXPECT_EQ(again.Time, time);
    EXPECT_EQ(again.Date, date);
    // Back to none; the directory bit of a directory stays; other bits are refused.
    ASSERT_EQ(FatSetAttributes(o.I, f, 0), FatStatus::Ok);
    EXPECT_EQ(Mattrib(Im, "::/SPECIAL/INFCOM1.COM"), "");
    FatEntry dir = o.At("SPECIAL");
    // The directory bit is not passed, yet it must survive: losing it would turn SPECIAL into a
    // file.
    ASSERT_EQ(FatSetAttributes(o.I, dir, FatHidden), FatStatus::Ok);
    EXPECT_EQ(dir.Attributes, FatDirectory | FatHidden);
    ASSERT_EQ(FatSetAttributes(o.I, dir, 0), FatStatus::Ok);
    // A caller cannot turn a file into a directory or a label by its attributes.
    EXPECT_EQ(FatSetAttributes(o.I, f, FatDirectory), FatStatus::AccessDenied);
    EXPECT_EQ(FatSetAttributes(o.I, f, FatLabel), FatStatus::AccessDenied);
    FatEntry root = FatRoot(o.I);
    // The root has no directory entry of its own in which attributes could be kept.
    EXPECT_EQ(FatSetAttributes(o.I, root, 0), FatStatus::AccessDenied);
    ExpectOnlyChanged(before, Snapshot(), Im.Offset, {f.Offset, dir.Offset}, {});
    ExpectClean();
}

TEST_P(FatTools, CreatedFilesAreSeenByMtoolsAndFsck) {
    Opened o(Im);
    uint16_t date = (1993 - 1980) << 9 | 4 << 5 | 1, time = 8 << 11 | 15 << 5;
    FatEntry special = o.At("SPECIAL"), created;
    ASSERT_EQ(FatCreateFile(o.I, special, "new.com", FatArchive, date, time, created), FatStatus::Ok);
    EXPECT_STREQ(created.Name, "NEW.COM");
    Bytes data(2500, 0x90);
    uint32_t moved;
    // The entry handed back by the create is used directly for the write, which gives it its first
    // cluster and size.
    ASSERT_EQ(FatWriteFile(o.I, created, 0, data.data(), 2500, moved), FatStatus::Ok);
    EXPECT_EQ(Mtype(Im, "::/SPECIAL/NEW.COM"), data);
    FatEntry inRoot;
    ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "EMPTY", 0, date, time, inRoot), FatStatus::Ok);
    auto lines = Mdir(Im, "::/");
    EXPECT_NE(std::find(lines.begin(), lines.end(), (MdirLine{"EMPTY", false, 0, 1993, 4, 1, 8, 15})), lines.end());
    ExpectClean();
    // Over an existing file: cut to length 0 with the new attributes and date.
    FatEntry again;
    ASSERT_EQ(FatCreateFile(o.I, special, "INFZM.EXE", FatArchive | FatHidden, date, time, again), FatStatus::Ok);
    // The same offset shows that the existing slot was reused and no second entry of that name was
    // added.
    EXPECT_EQ(again.Offset, o.At("SPECIAL/INFZM.EXE").Offset);
    EXPECT_EQ(again.Size, 0u);
    EXPECT_EQ(again.FirstCluster, 0u);
    EXPECT_EQ(Mattrib(Im, "::/SPECIAL/INFZM.EXE"), "AH");
    // If the old chain had not been freed when the file was emptied, fsck would report its
    // clusters as belonging to no file.
    ExpectClean();
    // Refused: a read-only file, a directory, a bad name, attributes beyond the four.
    struct Case {
        const char* Name;
        uint8_t Attributes;
        FatStatus Status;
    } refused[] = {{"README.TXT", 0, FatStatus::AccessDenied}, {"..", 0, FatStatus::InvalidName},
                   {"TOOLONGNAME.COM", 0, FatStatus::InvalidName}, {"A.COMX", 0, FatStatus::InvalidName},
                   {"A B.COM", 0, FatStatus::InvalidName},        {"A*.COM", 0, FatStatus::InvalidName},
                   {"LABEL", FatLabel, FatStatus::AccessDenied}};
    Bytes before = Snapshot();
    for (const Case& c : refused) {
        FatEntry e;
        EXPECT_EQ(FatCreateFile(o.I, special, c.Name, c.Attributes, date, time, e), c.Status) << c.Name;
    }
    FatEntry e;
    EXPECT_EQ(FatCreateFile(o.I, FatRoot(o.I), "SPECIAL", 0, date, time, e), FatStatus::AccessDenied);
    // created is a file, so it cannot serve as the parent.
    EXPECT_EQ(FatCreateFile(o.I, created, "X.COM", 0, date, time, e), FatStatus::NotADirectory);
    // One comparison covers all the refusals above: none may leave a trace, such as a slot taken
    // before the name was checked.
    EXPECT_EQ(Snapshot(), before);
}

TEST_P(FatTools, ADirectoryWithoutAFreeSlotGrowsByAZeroedCluster) {
    Opened o(Im);
    FatEntry many = o.At("MANY");
    std::vector<FatEntry> entries;
    ASSERT_EQ(FatListDirectory(o.I, many, entries), FatStatus::Ok);
    Bytes b = Snapshot();
    Layout l = LayoutOf(b, Im.Offset);
    // A directory's size is not stored in its entry, so its capacity comes from the length of its
    // chain, at 32 bytes a slot.
    size_t slotsBefore = ChainOf(b, l, many.FirstCluster).size() * l.ClusterBytes / 32;
    int made = 0;
    // The limit is inclusive to make one file more than there are free slots. With 42 entries in
    // three clusters of 16 slots, i runs from 42 to 48: six files fill the gaps and the seventh
    // needs a new cluster.
    for (size_t i = entries.size(); i <= slotsBefore; ++i, ++made) {
        FatEntry e;
        ASSERT_EQ(FatCreateFile(o.I, many, "N" + std::to_string(i) + ".DAT", 0, 0x2021, 0, e), FatStatus::Ok) << i;
    }
    b = Snapshot();
    EXPECT_GT(ChainOf(b, l, many.FirstCluster).size() * l.ClusterBytes / 32, slotsBefore);
    // Old bytes left in the new cluster could be taken for entries, so an exact count, with fsck
    // after it, also shows that the cluster was cleared.
    EXPECT_EQ(Mdir(Im, "::/MANY").size(), entries.size() + made);
    ExpectClean();
}

// The kinds with a fixed root directory (FAT12 and FAT16), and FAT32 alone.
class FatToolsFixedRoot : public FatTools {};
// Both derived classes add no code. They exist because a suite is instantiated by class name,
// which lets their tests run on fewer kinds.
class FatToolsFat32 : public FatTools {};

TEST_P(FatToolsFixedRoot, TheFixedRootFillsUpAndSaysSo) {
    Opened o(Im);
    FatStatus s = FatStatus::Ok;
    int made = 0;
    // This root lies outside the cluster area and cannot grow as a subdirectory does. The bound of
    // 600 ends the loop even if no create fails; s is then still Ok and the next check reports it.
    while (s == FatStatus::Ok && made < 600) {
        FatEntry e;
        s = FatCreateFile(o.I, FatRoot(o.I), "R" + std::to_string(made) + ".DAT", 0, 0x2021, 0, e);
        if (s == FatStatus::Ok) ++made;
    }
    EXPECT_EQ(s, FatStatus::DirectoryFull);
    EXPECT_GT(made, 50);
    ExpectClean();
}

TEST_P(FatTools, TheDeleteMarksTheEntryAndItsLongNameAndFreesTheChain) {
    Bytes before = Snapshot();
    Opened o(Im);
    FatEntry f = o.At("SPECIAL/LONGNA~1.TXT");
    // The chain has to be collected before the delete, which clears the links it is read from.
    std::set<uint32_t> chain = ClustersOf(f);
    uint32_t freeBefore = FatGeometryOf(o.I).FreeClusters;
    // The long name's slots are the two right before the entry ("Long name file.txt" is 18
    // characters: two slots of 13).
    std::set<uint64_t> slots = {f.Offset, f.Offset - 32, f.Offset - 64};
    ASSERT_EQ(FatDeleteFile(o.I, f), FatStatus::Ok);
    Bytes after = Snapshot();
    for (uint64_t s : slots) EXPECT_EQ(after[s], 0xE5) << s;
    Layout l = LayoutOf(after, Im.Offset);
    for (uint32_t n : chain)
        for (int copy = 0; copy < int(l.FatCount); ++copy) EXPECT_EQ(FatEntryOf(after, l, n, copy), 0u);
    EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, freeBefore + chain.size());
    // The allowed changes are the three slots and no data cluster: the contents stay on the disk,
    // just unreachable.
    ExpectOnlyChanged(before, after, Im.Offset, slots, {});
    auto lines = Mdir(Im, "::/SPECIAL");
    for (const MdirLine& line : lines) EXPECT_NE(line.Name, "LONGNA~1.TXT");
    EXPECT_EQ(FatResolvePath(o.I, "SPECIAL/LONGNA~1.TXT", f), FatStatus::NotFound);
    ExpectClean();
    // A caller's copy of the deleted entry is stale now.
    uint32_t moved;
    uint8_t byte;
    // The stale copy may still name a first cluster that is free or soon belongs to another file,
    // so the read must notice the deleted slot and not return those bytes.
    EXPECT_EQ(FatReadFile(o.I, f, 0, &byte, 1, moved), FatStatus::NotFound);
    // Refused: a read-only file, a directory.
    FatEntry ro = o.At("SPECIAL/README.TXT"), dir = o.At("G000");
    Bytes kept = Snapshot();
    EXPECT_EQ(FatDeleteFile(o.I, ro), FatStatus::AccessDenied);
    EXPECT_EQ(FatDeleteFile(o.I, dir), FatStatus::AccessDenied);
    EXPECT_EQ(Snapshot(), kept);
}

TEST_P(FatTools, AnImageReadOnlyOnTheHostIsWriteProtected) {
    // Done before the image is opened, so that the layer meets the read-only file at opening.
    ASSERT_EQ(chmod(Im.Path.c_str(), 0444), 0);
    Bytes before = Snapshot();
    Opened o(Im);
    EXPECT_FALSE(FatGeometryOf(o.I).Writable);
    FatEntry f = o.At("SPECIAL/INFZM.EXE"), dir = o.At("SPECIAL"), e;
    EXPECT_EQ(o.ReadAll(f).size(), f.Size);  // reads still work
    uint32_t moved;
    uint8_t byte = 1;
    EXPECT_EQ(FatWriteFile(o.I, f, 0, &byte, 1, moved), FatStatus::WriteProtected);
    EXPECT_EQ(FatCutFile(o.I, f, 0), FatStatus::WriteProtected);
    EXPECT_EQ(FatSetAttributes(o.I, f, 0), FatStatus::WriteProtected);
    EXPECT_EQ(FatSetDateTime(o.I, f, 0x2021, 0), FatStatus::WriteProtected);
    EXPECT_EQ(FatCreateFile(o.I, dir, "NEW.COM", 0, 0x2021, 0, e), FatStatus::WriteProtected);
    EXPECT_EQ(FatDeleteFile(o.I, f), FatStatus::WriteProtected);
    // Each of the six write calls was refused, and none may have changed a byte first.
    EXPECT_EQ(Snapshot(), before);
}

TEST_P(FatToolsFat32, KeepsItsFreeClusterCountTrueOrUnknown) {
    for (bool unknown : {false, true}) {
        SCOPED_TRACE(unknown ? "unknown" : "known");
        // The first pass wrote to the image, so the second needs the filled state again.
        Reset();
        Bytes b = Snapshot();
        Layout l = LayoutOf(b, Im.Offset);
        // A precondition: the count must be true at the start, or the final comparison would say
        // nothing about the layer.
        ASSERT_EQ(Read32(b, l.FsInfoFree), FreeCount(b, l));  // as mtools left it
        if (unknown) {
            // In the FAT32 information sector all ones means that the free count is not known.
            Patch32(b, l.FsInfoFree, 0xFFFFFFFFu);
            WriteBytes(Im.Path, b);
        }
        {
            // The inner block closes the image before the count is read, so a count that is
            // written only on closing is seen as well.
            Opened o(Im);
            FatEntry f = o.At("SPECIAL/INFZM.EXE"), g = o.At("MANY/F3.TXT");
            Bytes data(3000, 1);
            uint32_t moved;
            // Growing F3.TXT from 103 to 3103 bytes takes clusters and the delete after it frees
            // some, so the count is tested in both directions.
            ASSERT_EQ(FatWriteFile(o.I, g, g.Size, data.data(), 3000, moved), FatStatus::Ok);
            ASSERT_EQ(FatDeleteFile(o.I, f), FatStatus::Ok);
        }
        b = Snapshot();
        // An unknown count must stay unknown. Adding to or subtracting from all ones would leave a
        // number that looks valid and is wrong.
        EXPECT_EQ(Read32(b, l.FsInfoFree), unknown ? 0xFFFFFFFFu : FreeCount(b, l));
        ExpectClean();
    }
}

// (Filling the FAT32 volume's 40 MB is not worth the time; its allocation is the same code.)
TEST_P(FatToolsFixedRoot, AFullDiskTakesWhatFitsAndSaysSo) {
    Opened o(Im);
    // SMALL.DAT holds part of one cluster before the disk fills up.
    FatEntry small;
    uint32_t moved;
    ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "SMALL.DAT", 0, 0x2021, 0, small), FatStatus::Ok);
    Bytes head(100, 0x11);
    ASSERT_EQ(FatWriteFile(o.I, small, 0, head.data(), 100, moved), FatStatus::Ok);
    // Read after SMALL.DAT has its cluster, so room leaves that one out. Creating BIG.DAT next
    // uses a slot of the fixed root and no cluster, so the figure still holds for the write.
    FatGeometry g = FatGeometryOf(o.I);
    uint32_t clusterBytes = g.BytesPerSector * g.SectorsPerCluster;
    uint64_t room = uint64_t(g.FreeClusters) * clusterBytes;
    FatEntry big;
    ASSERT_EQ(FatCreateFile(o.I, FatRoot(o.I), "BIG.DAT", 0, 0x2021, 0, big), FatStatus::Ok);
    Bytes data(room + 5000, 0x5A);
    EXPECT_EQ(FatWriteFile(o.I, big, 0, data.data(), static_cast<uint32_t>(data.size()), moved), FatStatus::DiskFull);
    // The part that fits is kept and reported: moved is the full room, although the status is an
    // error.
    EXPECT_EQ(moved, room);
    EXPECT_EQ(FatGeometryOf(o.I).FreeClusters, 0u);
    EXPECT_EQ(FatWriteFile(o.I, big, big.Size, data.data(), 1, moved), FatStatus::DiskFull);
    EXPECT_EQ(moved, 0u);
    // A write past the last cluster of a file on the full disk fills that cluster and keeps it.
    EXPECT_EQ(FatWriteFile(o.I, small, 50, data.data(), 5000, moved), FatStatus::DiskFull);
    // SMALL.DAT already owns one cluster, so the write can go from byte 50 to its end: 462 bytes
    // when the cluster has 512.
    EXPECT_EQ(moved, clusterBytes - 50);
    ExpectClean();
    EXPECT_EQ(Mtype(Im, "::/BIG.DAT").size(), room);
    Bytes wanted(clusterBytes, 0x5A);
    // Bytes 0 to 49 keep the first write; 50 to 99 were overwritten and the rest was added by the
    // second.
    std::fill(wanted.begin(), wanted.begin() + 50, 0x11);
    EXPECT_EQ(Mtype(Im, "::/SMALL.DAT"), wanted);
}

// Each FatTools test runs once for each of these four kinds. KindName gives the test's suffix,
// which googletest requires to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, FatTools,
                         ::testing::Values(Kind::Floppy360, Kind::Floppy1440, Kind::HardDisk16, Kind::HardDisk32),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });
// Only the tests declared with FatToolsFixedRoot run here; those of the base class are not
// repeated.
INSTANTIATE_TEST_SUITE_P(Kinds, FatToolsFixedRoot,
                         ::testing::Values(Kind::Floppy360, Kind::Floppy1440, Kind::HardDisk16),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });
INSTANTIATE_TEST_SUITE_P(Kinds, FatToolsFat32, ::testing::Values(Kind::HardDisk32),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
