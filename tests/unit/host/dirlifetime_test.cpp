// The directories of the DOS view live while something uses them: the walk keeps those it is
// still walking, the searches, open files, current directories and remembered resolutions keep
// theirs, and of the rest only a few of the newest stay. A tree walked to its end leaves the
// same few alive, however large it was; a directory freed is found again with the same names,
// and whatever was held in it (a search, an open file) goes on as if nothing had been freed.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include "platform/host/files/filesinternal.h"
#include "platform/interrupts.h"
#include "scan/walk.h"
#include "tests/unit/host/hostfixture.h"

std::string DosFormOfHostPath(const std::string& hostPath);  // drives.cpp

namespace {

class DirLifetimeTest : public HostTest {
protected:
    // `top` directories below `base`, each with `per` subdirectories, each of those with a file
    // with a long name (its short name an alias).
    void MakeTree(const std::string& base, int top, int per) {
        MakeDir(base);
        for (int i = 0; i < top; ++i) {
            std::string d = base + "/D" + std::to_string(i);
            MakeDir(d);
            for (int j = 0; j < per; ++j) {
                std::string e = d + "/E" + std::to_string(j);
                MakeDir(e);
                Write(e + "/long file name.txt", "x");
            }
        }
    }
    // The walk of D:\<name> as the program makes it; its output dropped.
    static void Walk(const std::string& name) {
        SelectDisk(3);
        std::string place = "D:\\" + name;
        ASSERT_EQ(DosChangeDir(TextRef(place.c_str())), DosOk);
        ScanDirectory(TextRef(place.c_str()));
        HostTakeOutput();
    }
    // Every entry of the tree below the DOS directory `dir`, through searches: the directories
    // reached on the way are made again where they were freed.
    static void ListAll(const std::string& dir, int& count) {
        std::string pattern = dir + "\\*.*";
        SearchRec rec;
        for (uint16_t r = FindFirst(TextRef(pattern.c_str()), 0x37, rec); r == DosOk; r = FindNext(rec)) {
            std::string name = rec.Name;
            if (name == "." || name == "..") continue;
            ++count;
            if (rec.Attr & AttrDirectory) ListAll(dir + "\\" + name, count);
        }
    }
};

// A walk of 3 x 20 x 10 directories leaves as many alive at its peak as one of 1 x 20 x 10:
// what is kept is the work at hand and the caches, not the directories walked so far.
TEST_F(DirLifetimeTest, TheDirectoriesAliveAtOnceDoNotGrowWithTheTree) {
    MakeTree("small", 20, 10);
    MakeTree("large", 60, 10);
    struct Case {
        const char* Tree;
        size_t Directories;  // below the place walked
    } cases[] = {{"small", 20 + 200}, {"large", 60 + 600}};
    size_t peaks[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].Tree);
        HostReset();
        HostMountDrive('D', Root);
        Walk(cases[i].Tree);
        peaks[i] = DirectoriesAlivePeak();
        EXPECT_LT(peaks[i], cases[0].Directories);
        EXPECT_LE(DirectoriesAlive(), peaks[i]);
    }
    EXPECT_EQ(peaks[1], peaks[0]);
}

// Held across the walk of hundreds of other directories: a search goes on where it stood, an
// open file is written and closed (its directory's entry brought up to date), and the
// directories freed meanwhile are found again with the same short names (aliases too); a file
// there is deleted, and a critical error raised there reaches the INT 24h routine.
TEST_F(DirLifetimeTest, WhatIsHeldOutlivesTheWalkAndFreedDirectoriesAreFoundAgain) {
    MakeTree("tree", 30, 10);
    MakeDir("keep");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) Write(std::string("keep/") + name, "k");
    const std::vector<std::pair<std::string, uint8_t>> first = List("D:\\TREE\\D0\\E0\\*.*");
    ASSERT_EQ(first.size(), 3u);  // ".", ".." and the alias of the long name
    EXPECT_EQ(first[2].first, "LONGFI~1.TXT");

    SearchRec search;
    ASSERT_EQ(FindFirst(TextRef("D:\\KEEP\\*.*"), 0x37, search), DosOk);  // "."
    FileHandle handle;
    ASSERT_EQ(FileOpen(TextRef("D:\\KEEP\\B.TXT"), OpenReadWrite, handle), DosOk);

    int count = 0;
    ListAll("D:\\TREE", count);
    EXPECT_EQ(count, 30 + 300 + 300);
    EXPECT_LT(DirectoriesAlive(), 330u);  // most of the tree's directories were freed

    std::vector<std::string> rest;
    while (FindNext(search) == DosOk) rest.push_back(search.Name);
    EXPECT_EQ(rest, (std::vector<std::string>{"..", "A.TXT", "B.TXT", "C.TXT"}));
    uint16_t moved = 0;
    ASSERT_EQ(FileWrite(handle, "written", 7, moved), DosOk);
    EXPECT_EQ(FileClose(handle), DosOk);
    EXPECT_EQ(Read("keep/B.TXT"), "written");
    std::vector<std::pair<std::string, uint8_t>> again = List("D:\\KEEP\\B.TXT");
    ASSERT_EQ(again.size(), 1u);

    EXPECT_EQ(List("D:\\TREE\\D0\\E0\\*.*"), first);
    EXPECT_EQ(FileDelete(TextRef("D:\\TREE\\D0\\E0\\LONGFI~1.TXT")), DosOk);
    EXPECT_EQ(Mode("tree/D0/E0/long file name.txt"), 0u);  // gone
    EXPECT_EQ(Names("D:\\TREE\\D0\\E0\\*.*"), (std::vector<std::string>{".", ".."}));

    SetIntVec(0x24, CriticalErrorEntry());
    HostInjectFault(HostOp::Open, "tree/D1/E9/long file name.txt", EIO);
    ASSERT_EQ(FileOpen(TextRef("D:\\TREE\\D1\\E9\\LONGFI~1.TXT"), OpenRead, handle), DosFailOnInt24);
    HostTakeOutput();
}

// The directory the program started in keeps its DOS path for the whole run: the listings
// above it stay while the walk frees hundreds of other directories, so that the change back
// to it at the end finds it by the names derived at the start, even when a directory above it
// has meanwhile got an entry that a fresh listing would give its alias.
TEST_F(DirLifetimeTest, TheStartDirectoryIsFoundByItsDerivedPathAfterALongWalk) {
    MakeTree("tree", 30, 10);
    MakeDir("par dir");
    MakeDir("par dir/long name b");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(Host("par dir/long name b").c_str()), 0);
    HostReset();  // the working directory is the start directory of C:
    HostMountDrive('D', Root);
    Text cwd;
    ASSERT_EQ(DosGetCurrentDir(3, cwd), DosOk);
    std::string start = "C:\\" + std::string(cwd.Chars, cwd.Len);
    EXPECT_EQ(start.substr(start.size() - 18), "\\PARDIR~1\\LONGNA~1");
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(DosChangeDir(TextRef("C:\\")), DosOk);
    MakeDir("par dir/long name a");  // a fresh listing would call it LONGNA~1
    Walk("TREE");
    EXPECT_LT(DirectoriesAlive(), 330u);
    EXPECT_EQ(HostPathOf(start.c_str()), Host("par dir/long name b"));
    EXPECT_EQ(DosChangeDir(TextRef(start.c_str())), DosOk);
}

// The program's own path in DOS form, from the names of its directories' records: the same
// names as their listings give, aliases included (a sibling that sorts first takes the short
// name; a link or a FIFO takes no part).
TEST_F(DirLifetimeTest, TheProgramsOwnPathHasTheNamesOfTheListings) {
    MakeDir("Bin");
    MakeDir("BIN");  // upper case sorts first and keeps BIN
    MakeDir("Bin/tools");
    Write("Bin/tools/Run Me.exe", "x");
    Write("Bin/tools/run me.exe", "y");
    ASSERT_EQ(symlink("run me.exe", Host("Bin/tools/Run Me .exe").c_str()), 0);  // sorts first
    ASSERT_EQ(mkfifo(Host("Bin/tools/Run Me  .exe").c_str(), 0644), 0);
    ASSERT_EQ(Names("D:\\*.*"), (std::vector<std::string>{"BIN", "BIN~1"}));
    ASSERT_EQ(Names("D:\\BIN~1\\TOOLS\\*.*"), (std::vector<std::string>{".", "..", "RUNME~1.EXE", "RUNME~2.EXE"}));
    HostReset();  // no listing in hand: the names come from the records
    const std::string tail = "\\BIN~1\\TOOLS\\RUNME~2.EXE";
    std::string shown = DosFormOfHostPath(Host("Bin/tools/run me.exe"));
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    // Out of the DOS view from a link on: the rest upper-cased as given.
    shown = DosFormOfHostPath(Host("Bin/tools/Run Me .exe"));
    EXPECT_EQ(shown.substr(shown.size() - 18), "\\TOOLS\\RUN ME .EXE");
}

// Every entry of a directory of tricky names (cases, long names, names that upper-case alike,
// spaces, several points, leading points, subdirectories, links and FIFOs among them) has the
// same DOS name in the program's own path as in the directory's listing.
TEST_F(DirLifetimeTest, EveryEntryHasItsListingsNameInTheProgramsPath) {
    MakeDir("mix");
    const char* files[] = {"a.com", "A.COM", "Long File Name.exe", "long file name.exe", "LONGFI~1.EXE",
                           "x y.txt", "many.dots.in.name", ".hidden", "..two", "README", "readme",
                           "Readme.Md", "n\xc3\xa4me.com", "tilde~3.txt", "UPPER.TXT", "12345678.123",
                           "123456789.12", "ab+cd.com", "semi;colon"};
    for (const char* f : files) Write(std::string("mix/") + f, "x");
    for (const char* d : {"Sub Dir", "sub dir", "SUBDIR"}) MakeDir(std::string("mix/") + d);
    ASSERT_EQ(symlink("a.com", Host("mix/a link.com").c_str()), 0);
    ASSERT_EQ(mkfifo(Host("mix/a fifo.com").c_str(), 0644), 0);
    std::vector<std::pair<std::string, std::string>> listed;  // host path, DOS name
    for (const std::string& name : Names("D:\\MIX\\*.*", 0x37)) {
        if (name == "." || name == "..") continue;
        listed.emplace_back(HostPathOf(("D:\\MIX\\" + name).c_str()), name);
    }
    ASSERT_EQ(listed.size(), sizeof files / sizeof files[0] + 3);
    HostReset();  // no listing in hand
    for (const auto& entry : listed) {
        SCOPED_TRACE(entry.first);
        std::string shown = DosFormOfHostPath(entry.first);
        std::string tail = "\\" + entry.second;
        ASSERT_GE(shown.size(), tail.size());
        EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    }
}

}  // namespace
