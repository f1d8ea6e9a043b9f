// The bait programs over the host platform: their bytes for the COM and the EXE form, every
// count of filler bytes and every filler byte, the header words, the date stamp's ranges,
// the run with the tail "-?", and the growth in every case the bait can meet (untouched,
// grown, made read-only, undeletable, deleted, never created, never run, shorter than its
// code); then FileSizeOf and FileExists.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/textutil.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "residenttest/bait.h"
#include "residenttest/random.h"
#include "tests/unit/residenttest/residentfixture.h"

namespace residenttest {
namespace {

const std::string BaitCode =
    std::string("\xB4\x09\xBA\x16\x01\xCD\x21\xCD\x20", 9) + std::string(93, '$');

// The 28 header bytes of the EXE form before its size words are set: MZ, 101 and 3, no
// relocations, 32 header paragraphs, 29 and 30 extra paragraphs, SS FFF0h, SP 0200h, no
// checksum, IP 0100h, CS FFF0h, relocation table at 28, overlay 0.
std::string HeaderStart(uint16_t lastPage, uint16_t pages) {
    const uint16_t words[] = {0x5A4D, lastPage, pages, 0, 32, 29, 30, 0xFFF0, 0x0200, 0, 0x0100, 0xFFF0, 28, 0};
    std::string bytes;
    for (uint16_t w : words) {
        bytes += static_cast<char>(w & 0xFF);
        bytes += static_cast<char>(w >> 8);
    }
    return bytes;
}

// The little-endian word at the offset.
uint16_t Word(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

struct Layout {
    int Count = -1;       // filler bytes in front of the code
    uint8_t Filler = 0;
};

// Checks one bait's bytes as the child found them and returns its filler count and byte.
Layout CheckLayout(const std::string& bytes, bool exe, int32_t size) {
    Layout layout;
    EXPECT_EQ(bytes.size(), static_cast<size_t>(size));
    if (bytes.size() != static_cast<size_t>(size)) return layout;
    size_t base = exe ? 512 : 0;
    uint8_t filler = static_cast<uint8_t>(bytes[size - 1]);
    EXPECT_GE(filler, 0xF8);
    EXPECT_LE(filler, 0xFD);
    size_t k = 0;
    while (k < 8 && static_cast<uint8_t>(bytes[base + k]) == filler) ++k;
    EXPECT_LE(k, 7u);
    EXPECT_EQ(bytes.substr(base + k, BaitCode.size()), BaitCode) << "k " << k;
    // The bytes that the program never writes: the host fills the hole with zeros.
    size_t holeStart = base + k + BaitCode.size();
    EXPECT_EQ(bytes.substr(holeStart, size - 1 - holeStart), std::string(size - 1 - holeStart, '\0'));
    if (exe) {
        uint16_t lastPage = static_cast<uint16_t>(size % 512);
        uint16_t pages = static_cast<uint16_t>((size + 511) / 512);
        EXPECT_EQ(bytes.substr(0, 28), HeaderStart(lastPage, pages));
        EXPECT_EQ(bytes.substr(28, 484), std::string(484, '\0'));
    }
    layout.Count = static_cast<int>(k);
    layout.Filler = filler;
    return layout;
}

class BaitTest : public ResidentTest {};

TEST_F(BaitTest, LayoutOfBothFormsForEveryFillerCountAndByte) {
    struct Case {
        bool Exe;
        int32_t Size;
        uint16_t LastPage, Pages;  // the header's size words (EXE form)
    } const cases[] = {
        {false, 12345, 0, 0},
        {true, 12345, 57, 25},
        {true, 10240, 0, 20},  // a multiple of 512
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Exe ? "EXE " : "COM ") + std::to_string(c.Size));
        std::set<int> counts;
        std::set<int> fillers;
        for (uint32_t seed = 1; seed <= 120; ++seed) {
            Seen.clear();
            RandomSeed(seed);
            const char* name = c.Exe ? "C:\\BAIT.EXE" : "C:\\BAIT.COM";
            ASSERT_EQ(RunBait(c.Exe, TextRef(name), c.Size), 0);
            ASSERT_EQ(Seen.size(), 1u);
            Layout layout = CheckLayout(Seen[0].Bytes, c.Exe, c.Size);
            if (c.Exe) {
                EXPECT_EQ(Word(Seen[0].Bytes, 2), c.LastPage);
                EXPECT_EQ(Word(Seen[0].Bytes, 4), c.Pages);
            }
            counts.insert(layout.Count);
            fillers.insert(layout.Filler);
            EXPECT_EQ(Seen[0].Tail, "-?");
            if (HasFailure()) return;
        }
        EXPECT_EQ(counts, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(fillers, (std::set<int>{0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD}));
        EXPECT_EQ(Entries(), (std::vector<std::string>{"PROG"}));  // every bait deleted again
    }
}

TEST_F(BaitTest, DateStampStaysInItsRangesAndReachesTheirEnds) {
    std::set<int> hours, minutes, seconds, years, months, days;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Seen.clear();
        RandomSeed(seed);
        ASSERT_EQ(RunBait(false, TextRef("C:\\STAMP.COM"), 10001), 0);
        ASSERT_EQ(Seen.size(), 1u);
        const struct tm& t = Seen[0].Stamp;
        hours.insert(t.tm_hour);
        minutes.insert(t.tm_min);
        seconds.insert(t.tm_sec);
        years.insert(t.tm_year + 1900);
        months.insert(t.tm_mon + 1);
        days.insert(t.tm_mday);
    }
    auto range = [](int from, int to, int step = 1) {
        std::set<int> s;
        for (int v = from; v <= to; v += step) s.insert(v);
        return s;
    };
    EXPECT_EQ(hours, range(1, 23));
    EXPECT_EQ(minutes, range(1, 58));
    EXPECT_EQ(seconds, range(0, 58, 2));  // seconds 1 to 58, kept in steps of two
    EXPECT_EQ(years, range(1983, 1995));
    EXPECT_EQ(months, range(1, 12));
    EXPECT_EQ(days, range(1, 28));
}

TEST_F(BaitTest, NameIsUpperCasedAndADriveRelativeNameLandsInThatDrivesCurrentDirectory) {
    ASSERT_EQ(ChangeDirectory(TextRef("C:\\PROG")), DosOk);
    ASSERT_EQ(RunBait(false, TextRef("c:bait.com"), 10001), 0);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].HostPath, Root + "/PROG/BAIT.COM");
    EXPECT_EQ(Entries("PROG"), std::vector<std::string>{});
}

TEST_F(BaitTest, GrowthInEveryCase) {
    struct Case {
        const char* What;
        bool Exe;
        int32_t Size;
        ChildPlan Plan;
        bool DeleteRefused;
        bool CreateRefused;
        int32_t Growth;
        bool Run;  // BaitWasRun afterwards
    };
    ChildPlan untouched;
    ChildPlan grows;
    grows.ComGrowth = grows.ExeGrowth = 1644;
    ChildPlan growsReadOnly = grows;
    growsReadOnly.ReadOnly = true;
    ChildPlan deletes;
    deletes.DeleteIt = true;
    ChildPlan fails;
    fails.ComResult = fails.ExeResult = 8;  // not enough memory
    const Case cases[] = {
        {"untouched COM", false, 12345, untouched, false, false, 0, true},
        {"untouched EXE", true, 12345, untouched, false, false, 0, true},
        {"appender COM", false, 12345, grows, false, false, 1644, true},
        {"appender EXE", true, 10240, grows, false, false, 1644, true},
        {"appender and read-only COM", false, 12345, growsReadOnly, false, false, 1644, true},
        {"appender and read-only EXE", true, 12345, growsReadOnly, false, false, 1644, true},
        {"not deletable, not grown", false, 12345, untouched, true, false, 12345, true},
        {"not deletable, grown", true, 12345, grows, true, false, 1644, true},
        {"deleted by the child", false, 12345, deletes, false, false, -12345, true},
        {"not created", false, 12345, untouched, false, true, 0, false},
        {"run refused", true, 12345, fails, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Seen.clear();
        Plan = c.Plan;
        HostClearFaults();
        const char* name = c.Exe ? "C:\\GROW.EXE" : "C:\\GROW.COM";
        if (c.DeleteRefused) HostInjectFault(HostOp::Delete, c.Exe ? "GROW.EXE" : "GROW.COM", EACCES, 1, false);
        if (c.CreateRefused) HostInjectFault(HostOp::Create, "GROW.COM", EACCES, 1, true);
        EXPECT_EQ(RunBait(c.Exe, TextRef(name), c.Size), c.Growth);
        EXPECT_EQ(BaitWasRun, c.Run);
        EXPECT_EQ(Seen.size(), c.CreateRefused ? 0u : 1u);
        EXPECT_EQ(HostOpenHandleCount(), 0);
        HostClearFaults();
        std::string left = Host(c.Exe ? "GROW.EXE" : "GROW.COM");
        if (c.DeleteRefused) {
            // Left behind, but emptied.
            EXPECT_EQ(ReadHost(left), "");
            chmod(left.c_str(), 0644);
            unlink(left.c_str());
        }
        EXPECT_EQ(Entries(), (std::vector<std::string>{"PROG"}));
    }
}

TEST_F(BaitTest, SizeBelowTheWrittenPartKeepsTheWrittenLengthAndGivesAGrowth) {
    RandomSeed(7);
    int32_t growth = RunBait(false, TextRef("C:\\SHORT.COM"), 50);
    ASSERT_EQ(Seen.size(), 1u);
    const std::string& bytes = Seen[0].Bytes;
    ASSERT_GE(bytes.size(), 102u);
    size_t k = bytes.size() - 102;
    ASSERT_LE(k, 7u);
    // The last write (the filler byte at offset 49) landed inside the code.
    uint8_t filler = static_cast<uint8_t>(bytes[49]);
    EXPECT_GE(filler, 0xF8);
    EXPECT_LE(filler, 0xFD);
    std::string expected = std::string(k, static_cast<char>(filler)) + BaitCode;
    expected[49] = static_cast<char>(filler);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(growth, static_cast<int32_t>(bytes.size()) - 50);
    EXPECT_GT(growth, 0);
}

TEST_F(BaitTest, FileSizeOfAnOpenableFileElseZero) {
    WriteHost(Host("SIZE.DAT"), std::string(2000, 'x'));
    WriteHost(Host("EMPTY.DAT"), "");
    EXPECT_EQ(FileSizeOf(TextRef("C:\\MISSING.DAT")), 0);
    EXPECT_EQ(FileSizeOf(TextRef("C:\\SIZE.DAT")), 2000);  // the failed open left nothing behind
    EXPECT_EQ(FileSizeOf(TextRef("c:\\size.dat")), 2000);
    EXPECT_EQ(FileSizeOf(TextRef("C:\\EMPTY.DAT")), 0);
    EXPECT_EQ(FileSizeOf(TextRef("C:\\NOWHERE\\SIZE.DAT")), 0);
    // Cut to the platform's path limit (79 characters on DOS): a path of that length of ".\"
    // and the name would open it when cut after "SIZE.DAT".
    std::string dots;
    while (dots.size() < DosPathLimit - 11u) dots += ".\\";
    std::string path = "C:\\" + dots + "SIZE.DAT";
    ASSERT_EQ(path.size(), DosPathLimit + 0u);
    EXPECT_EQ(FileSizeOf(TextRef((path).c_str())), 2000);
    EXPECT_EQ(FileSizeOf(TextRef((path + "X").c_str())), 2000);  // cut back to SIZE.DAT
    EXPECT_EQ(FileSizeOf(TextRef(("C:\\" + dots + ".\\SIZE.DAT").c_str())), 0);  // cut inside the name
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

TEST_F(BaitTest, FileExistsForEveryKindOfEntryButNotForWildcards) {
    WriteHost(Host("PLAIN.COM"), "x");
    WriteHost(Host(".HIDDEN"), "x");
    ASSERT_EQ(mkdir(Host("DIR").c_str(), 0755), 0);
    WriteHost(Host("RO.COM"), "x");
    chmod(Host("RO.COM").c_str(), 0444);
    struct Case {
        const char* Path;
        bool Exists;
    } const cases[] = {
        {"C:\\PLAIN.COM", true},   {"c:\\plain.com", true},  {"C:\\RO.COM", true},
        {"C:\\DIR", true},         {"C:\\PROG", true},       {"C:\\MISSING.COM", false},
        {"C:\\PLAIN.CO?", false},  {"C:\\*.COM", false},     {"C:\\P*", false},
        {"C:\\NOWHERE\\PLAIN.COM", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FileExists(TextRef(c.Path)), c.Exists) << c.Path;
    // A hidden entry counts too (a name with a leading point is hidden on the host).
    SearchRec record;
    ASSERT_EQ(FindFirst(TextRef("C:\\*.*"), 0x3F, record), DosOk);
    bool hiddenSeen = false;
    std::string hiddenName;
    for (uint16_t r = DosOk; r == DosOk; r = FindNext(record))
        if (record.Attr & AttrHidden) {
            hiddenSeen = true;
            hiddenName = record.Name;
        }
    ASSERT_TRUE(hiddenSeen);
    EXPECT_TRUE(FileExists(TextRef(("C:\\" + hiddenName).c_str())));
}

}  // namespace
}  // namespace residenttest
