// Each speed-up of the host has a switch (fastpaths.h): with it off the code takes the plain
// path, and gives the same answers. Where the path taken can be seen from outside, these tests
// see it: no file is held open, a directory resolved before is not taken from memory, a
// place of its own is used; where it cannot, the answers of both paths are compared.
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "platform/host/files/filesinternal.h"
#include "platform/readahead.h"
#include "scan/walk.h"
#include "tests/unit/host/hostfixture.h"

namespace {

// The switches as given for the test's length, all back on after it (also when it fails).
class Switches {
    HostFastPaths Saved = HostFastPathsNow();

public:
    explicit Switches(const HostFastPaths& paths) { HostSetFastPaths(paths); }
    ~Switches() { HostSetFastPaths(Saved); }
};

HostFastPaths With(bool HostFastPaths::*off) {
    HostFastPaths p;
    p.*off = false;
    return p;
}

class FastPathsTest : public HostTest {
protected:
    static void GivePlan() {
        ReadAheadPlan plan{};
        plan.Selected = FileSelected;
        SearchRec rec{};
        ReadAheadDirectory(plan, rec);
    }
};

TEST_F(FastPathsTest, HeldFilesOffHoldsNoFileAndOpensEachByItsPath) {
    MakeDir("sub");
    Write("sub/PROG.COM", std::string(3000, 'A'));
    Write("sub/lower.exe", std::string(3000, 'L'));
    struct Case {
        bool Held;
        int Count;  // files held once the directory is listed
    } cases[] = {{true, 2}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Held);
        HostReset();
        HostMountDrive('D', Root);
        HostFastPaths paths;
        paths.HeldFiles = c.Held;
        Switches on(paths);
        GivePlan();
        SearchRec rec;
        ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
        EXPECT_EQ(HostHeldFileCount(), c.Count);
        FileHandle h;
        ASSERT_EQ(FileOpen(TextRef("D:\\SUB\\PROG.COM"), OpenRead, h), DosOk);
        char first = 0;
        uint16_t moved = 0;
        EXPECT_EQ(FileRead(h, &first, 1, moved), DosOk);
        EXPECT_EQ(first, 'A');
        EXPECT_EQ(FileClose(h), DosOk);
        EXPECT_EQ(HostHeldFileCount(), c.Count == 0 ? 0 : c.Count - 1);
        // One open either way: the held file handed over, or the file opened by its path.
        EXPECT_EQ(HostOperationCount(HostOp::Open, "sub/PROG.COM"), 1);
        while (FindNext(rec) == DosOk) {}
        EXPECT_EQ(HostHeldFileCount(), 0);
    }
}

// A directory gone from its parent's fresh listing: the plain path finds every directory from
// the drive's root, in the listings as they now stand, and misses it; the directories resolved
// before (Prefixes, and the recent ones among them) still give the one they resolved.
TEST_F(FastPathsTest, PrefixesOffFindsEachDirectoryFromTheRoot) {
    struct Case {
        const char* Name;
        HostFastPaths Paths;
        bool FoundFromMemory;
    } cases[] = {{"all on", HostFastPaths(), true},
                 {"recent off", With(&HostFastPaths::RecentDirs), true},
                 {"prefixes off", With(&HostFastPaths::Prefixes), false},
                 {"all off", HostFastPaths::AllOff(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeDir("gone");
        Write("gone/FILE.COM", "x");
        HostReset();
        HostMountDrive('D', Root);
        Switches on(c.Paths);
        EXPECT_EQ(HostPathOf("D:\\GONE\\FILE.COM"), Host("gone/FILE.COM"));
        ASSERT_EQ(system(("rm -r '" + Host("gone") + "'").c_str()), 0);
        EXPECT_EQ(Names("D:\\*.*"), std::vector<std::string>{});  // the root listed afresh
        EXPECT_EQ(HostPathOf("D:\\GONE\\FILE.COM"), c.FoundFromMemory ? Host("gone/FILE.COM") : "");
    }
}

// A change of directory by a name alone, as the walk makes it (after a listing of the current
// directory), and the other services on such a name: the same answers and the same current directory with the short way of bare names as
// without, at the root and below it (where a directory of the same name lies above), for an
// alias, a name in another case, a file, a missing name and a name with a point.
TEST_F(FastPathsTest, BareNamesOffResolvesEachNameAsTheShortWayDoes) {
    MakeDir("Long Directory");
    MakeDir("Long Directory/inner");
    MakeDir("Long Directory/lower");
    MakeDir("lower");
    MakeDir("DOT.DIR");
    Write("FILE.COM", "x");
    Write("Long Directory/PROG.EXE", "p");
    // Each step: the path given to the change of directory (then the attributes of it).
    const char* steps[] = {"LONGDI~1", "INNER", "..", "inner", "..", "lower", "..", "PROG.EXE", "MISSING", "..", "lower", "..",
                           "LOWER",   "..",    "FILE.COM", "DOT.DIR", "..", "dot.dir", "..", "Long Directory"};
    auto run = [&](const HostFastPaths& paths) {
        Switches on(paths);
        HostReset();
        HostMountDrive('D', Root);
        SelectDisk(3);
        std::vector<std::string> seen;
        EXPECT_EQ(DosChangeDir(TextRef("D:\\")), DosOk);
        for (const char* step : steps) {
            Names("*.*");  // the current directory listed first, as the walk lists it
            uint16_t attributes = 0xFFFF;
            uint16_t got = FileGetAttributes(TextRef(step), attributes);
            uint16_t changed = DosChangeDir(TextRef(step));
            Text cwd;
            DosGetCurrentDir(0, cwd);
            seen.push_back(std::string(step) + " " + std::to_string(got) + " " + std::to_string(attributes) + " " +
                           std::to_string(changed) + " " + std::string(cwd.Chars, cwd.Len));
        }
        return seen;
    };
    std::vector<std::string> fast = run(HostFastPaths()), plain = run(With(&HostFastPaths::BareNames)),
                             allOff = run(HostFastPaths::AllOff());
    EXPECT_EQ(plain, fast);
    EXPECT_EQ(allOff, fast);
    ASSERT_EQ(fast.size(), sizeof steps / sizeof steps[0]);
    EXPECT_EQ(fast[1], "INNER 0 16 0 LONGDI~1\\INNER");  // what is compared holds what it should
}

// A place whose texts keep their buffers is one shared place; with reused buffers off each
// call has one of its own.
TEST_F(FastPathsTest, ReusedBuffersOffGivesEachCallAPlaceOfItsOwn) {
    for (bool reused : {true, false}) {
        SCOPED_TRACE(reused);
        HostFastPaths paths;
        paths.ReusedBuffers = reused;
        Switches on(paths);
        ReusedPlace place;
        const char* self = reinterpret_cast<const char*>(&place);
        const char* used = reinterpret_cast<const char*>(&place.P);
        EXPECT_EQ(used >= self && used < self + sizeof place, !reused);
    }
}

// DOS times with and without the cache of quarter hours, in zones whose offsets change at
// whole hours, at odd minutes and at an odd instant.
TEST_F(FastPathsTest, TimeCacheOffConvertsEachTimeAsTheCacheDoes) {
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    const time_t quarter = 1700000100;
    const time_t change = 1679792831;  // an odd instant of the last rule below
    const char* zones[] = {"UTC0", "ODD-0:07:30", "AAA-1BBB-2,M3.5.0/2:07:11,M10.5.0/3"};
    const time_t times[] = {quarter - 1, quarter, quarter + 449, quarter + 450, quarter + 899, quarter + 900,
                            change - 431, change - 1, change, change + 1, 315532800, 0};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        std::vector<uint32_t> cached, plain;
        {
            Switches on(HostFastPaths{});
            ForgetConvertedTimes();
            for (time_t t : times) cached.push_back(PackedFromHost(t));
        }
        {
            Switches off(With(&HostFastPaths::TimeCache));
            ForgetConvertedTimes();
            for (time_t t : times) plain.push_back(PackedFromHost(t));
        }
        EXPECT_EQ(plain, cached);
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ForgetConvertedTimes();
}

// Listings and searches: names in and out of host order, own short names and aliases, every
// pattern: the same entries, names and order with the listings' short ways and without.
TEST_F(FastPathsTest, ListingsOffGiveTheSameEntriesNamesAndOrder) {
    MakeDir("sub");
    MakeDir("sub/Long Directory");
    const char* names[] = {"ZETA.COM", "alpha.exe", "Long File Name.com", "Long File Name.exe",
                           "LONGFI~1.COM", "b.c.d", "MIXED.Txt", "A", "AAAAAAAA.AAA", ".hidden"};
    for (const char* n : names) Write(std::string("sub/") + n, n);
    Write("sub/Long Directory/INNER.COM", "i");
    const char* patterns[] = {"D:\\SUB\\*.*", "D:\\SUB\\*.COM", "D:\\SUB\\LONG*.*", "D:\\SUB\\????????.???",
                              "D:\\SUB\\LONGDI~1\\*.*"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        std::vector<std::string> fast, plain;
        HostReset();
        HostMountDrive('D', Root);
        fast = Names(pattern);
        {
            Switches off(With(&HostFastPaths::Listings));
            HostReset();
            HostMountDrive('D', Root);
            plain = Names(pattern);
        }
        EXPECT_FALSE(fast.empty());
        EXPECT_EQ(plain, fast);
    }
}

}  // namespace
