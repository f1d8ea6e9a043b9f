// Files that the walk's selection rule takes are opened as their directory is listed (once the
// walk has given its plan) and held until the walk opens them: the open then hands over that
// descriptor. A change by the program sends the next open to the host again; an open that the
// fault seam answers, or a listing that is let go, closes what it held; at most 128 are held (64
// where the host allows fewer than 1,024 descriptors).
#include <dirent.h>
#include <errno.h>
#include <sys/resource.h>

#include "platform/readahead.h"
#include "scan/walk.h"
#include "tests/unit/host/hostfixture.h"

namespace {

class HeldTest : public HostTest {
protected:
    // What the walk does at the start of a directory: the read-ahead is given its plan.
    static void GivePlan(bool allFiles = false) {
        ReadAheadPlan plan{};
        plan.Selected = FileSelected;
        plan.AllFiles = allFiles;
        SearchRec rec{};
        ReadAheadDirectory(plan, rec);
    }
    // Descriptors of this process open on files below the host directory `relative`.
    int OpenBelow(const std::string& relative) const {
        std::string prefix = Host(relative) + "/";
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        if (d == nullptr) return -1;
        while (struct dirent* e = readdir(d)) {
            char target[4096];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
            if (len <= 0) continue;
            if (std::string(target, static_cast<size_t>(len)).compare(0, prefix.size(), prefix) == 0) ++n;
        }
        closedir(d);
        return n;
    }
    static std::string ReadStart(const char* path, uint16_t count) {
        FileHandle h;
        if (FileOpen(TextRef(path), OpenRead, h) != DosOk) return "(not opened)";
        std::string bytes(count, '\0');
        uint16_t moved = 0;
        EXPECT_EQ(FileRead(h, &bytes[0], count, moved), DosOk);
        bytes.resize(moved);
        EXPECT_EQ(FileClose(h), DosOk);
        return bytes;
    }
    void MakeSub() {
        MakeDir("sub");
        Write("sub/PROG.COM", std::string(3000, 'A'));
        Write("sub/lower.exe", std::string(3000, 'L'));
        Write("sub/SMALL.COM", std::string(100, 'S'));  // the rule takes no file this small
        Write("sub/DATA.TXT", std::string(3000, 'D'));
    }
};

TEST_F(HeldTest, TheWalksFilesAreHeldFromTheListingAndOpenedThroughIt) {
    MakeSub();
    // Before the walk gives its plan, a listing holds nothing.
    EXPECT_EQ(Names("D:\\SUB\\*.*").size(), 6u);
    EXPECT_EQ(HostHeldFileCount(), 0);
    GivePlan();
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
    EXPECT_EQ(HostHeldFileCount(), 2);  // PROG.COM and lower.exe
    EXPECT_EQ(OpenBelow("sub"), 2);
    EXPECT_EQ(ReadStart("D:\\SUB\\PROG.COM", 30), std::string(30, 'A'));
    EXPECT_EQ(HostHeldFileCount(), 1);
    EXPECT_EQ(ReadStart("D:\\SUB\\LOWER.EXE", 4000), std::string(3000, 'L'));
    EXPECT_EQ(ReadStart("D:\\SUB\\DATA.TXT", 10), std::string(10, 'D'));  // opened by name
    EXPECT_EQ(HostHeldFileCount(), 0);
    EXPECT_EQ(OpenBelow("sub"), 0);
    while (FindNext(rec) == DosOk) {}
    // With -a every file the rule takes by its size is held; a listing let go closes them.
    GivePlan(true);
    ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
    EXPECT_EQ(HostHeldFileCount(), 3);
    while (FindNext(rec) == DosOk) {}
    EXPECT_EQ(HostHeldFileCount(), 0);
    EXPECT_EQ(OpenBelow("sub"), 0);
}

// The program's own changes are seen by the open that follows them: a file made read-only
// after the listing is refused for writing, as the host's status now says.
TEST_F(HeldTest, AChangeByTheProgramSendsTheNextOpenToTheHost) {
    MakeSub();
    GivePlan();
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
    ASSERT_EQ(HostHeldFileCount(), 2);
    ASSERT_EQ(FileSetAttributes(TextRef("D:\\SUB\\PROG.COM"), AttrReadOnly), DosOk);
    FileHandle h;
    EXPECT_EQ(FileOpen(TextRef("D:\\SUB\\PROG.COM"), OpenReadWrite, h), DosAccessDenied);
    EXPECT_EQ(ReadStart("D:\\SUB\\PROG.COM", 5), "AAAAA");
    EXPECT_EQ(ReadStart("D:\\SUB\\LOWER.EXE", 5), "LLLLL");
    while (FindNext(rec) == DosOk) {}
    EXPECT_EQ(HostHeldFileCount(), 0);
    EXPECT_EQ(OpenBelow("sub"), 0);
}

TEST_F(HeldTest, AnOpenTheSeamAnswersClosesTheHeldFile) {
    MakeSub();
    GivePlan();
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
    HostInjectFault(HostOp::Open, "PROG.COM", EACCES);
    FileHandle h;
    EXPECT_EQ(FileOpen(TextRef("D:\\SUB\\PROG.COM"), OpenRead, h), DosAccessDenied);
    EXPECT_EQ(HostHeldFileCount(), 1);  // lower.exe
    EXPECT_EQ(OpenBelow("sub"), 1);
    while (FindNext(rec) == DosOk) {}
    EXPECT_EQ(OpenBelow("sub"), 0);
}

TEST_F(HeldTest, AtMostAHundredAndTwentyEightAreHeldAndEveryFileIsReadWhole) {
    MakeDir("many");
    for (int i = 0; i < 200; ++i) {
        char name[32];
        snprintf(name, sizeof name, "many/F%03d.COM", i);
        Write(name, std::string(2000, static_cast<char>('a' + i % 26)));
    }
    GivePlan();
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\MANY\\*.*"), 0x37, rec), DosOk);
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(HostHeldFileCount(), limit.rlim_cur >= 1024 ? 128 : 64);  // 64 where descriptors are few
    int files = 0;
    do {
        if (rec.Name[0] == '.') continue;
        std::string path = std::string("D:\\MANY\\") + rec.Name;
        int i = atoi(rec.Name + 1);
        EXPECT_EQ(ReadStart(path.c_str(), 4000), std::string(2000, static_cast<char>('a' + i % 26))) << path;
        ++files;
    } while (FindNext(rec) == DosOk);
    EXPECT_EQ(files, 200);
    EXPECT_EQ(HostHeldFileCount(), 0);
    EXPECT_EQ(OpenBelow("many"), 0);
}

}  // namespace

namespace {

std::vector<std::string> Opened;
void RecordOpen(const char* hostName) { Opened.push_back(hostName); }

// A listing opens only the files it holds: a file the rule passes over by its size (1,640
// bytes or less) is looked at by its status alone, with or without -a. Only where nearly
// every file met lately was held is each file the rule takes by its name looked at through
// a descriptor of its path at once (never opened for reading when too small).
TEST_F(HeldTest, AListingOpensNoFileTooSmallToBeCheckedUnlessSuchFilesAreRare) {
    MakeDir("big");
    for (int i = 0; i < 40; ++i) Write("big/B" + std::to_string(i) + ".COM", std::string(3000, 'B'));
    MakeSub();
    Write("sub/tiny.exe", std::string(1640, 'T'));
    Write("sub/TINY.TXT", std::string(10, 't'));
    struct Case {
        bool AllFiles;
        bool BigFirst;  // a directory of large programs listed before
        std::vector<std::string> Opens;
    } cases[] = {
        {false, false, {"PROG.COM", "lower.exe"}},
        {false, true, {"PROG.COM", "SMALL.COM", "lower.exe", "tiny.exe"}},
        {true, false, {"DATA.TXT", "PROG.COM", "lower.exe"}},
        {true, true, {"DATA.TXT", "PROG.COM", "SMALL.COM", "TINY.TXT", "lower.exe", "tiny.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.AllFiles) + " " + std::to_string(c.BigFirst));
        HostReset();
        HostMountDrive('D', Root);
        GivePlan(c.AllFiles);
        SearchRec rec;
        if (c.BigFirst) {
            ASSERT_EQ(FindFirst(TextRef("D:\\BIG\\*.*"), 0x37, rec), DosOk);
            while (FindNext(rec) == DosOk) {}
        }
        Opened.clear();
        HostWatchFileOpens(RecordOpen);
        ASSERT_EQ(FindFirst(TextRef("D:\\SUB\\*.*"), 0x37, rec), DosOk);
        HostWatchFileOpens(nullptr);
        std::sort(Opened.begin(), Opened.end());
        EXPECT_EQ(Opened, c.Opens);
        EXPECT_EQ(HostHeldFileCount(), c.AllFiles ? 3 : 2);
        while (FindNext(rec) == DosOk) {}
        EXPECT_EQ(OpenBelow("sub"), 0);
    }
}

}  // namespace
