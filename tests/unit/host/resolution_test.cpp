// DOS paths resolved again and again, as the walk names them: the same answers whatever the
// host did between two calls (files made, deleted, renamed, replaced; a directory swapped
// under its name; a drive mounted again), whatever the current drive and directory, whatever
// form the text has; the fault seam sees the same host paths on every call.
#include <errno.h>
#include <stdio.h>

#include "tests/unit/host/hostfixture.h"

// The walk's way into a directory: made current by its full path, then listed to the end.
static void Enter(const char* path) {
    ASSERT_EQ(ChangeDirectory(TextRef(path)), DosOk) << path;
    SearchRec rec;
    for (uint16_t r = FindFirst(TextRef("*.*"), 0x37, rec); r == DosOk; r = FindNext(rec)) {}
}

// The bytes of a file read through a handle ("" when it does not open).
static std::string Content(const char* path, uint16_t* openResult = nullptr) {
    FileHandle h = 0;
    uint16_t r = FileOpen(TextRef(path), OpenRead, h);
    if (openResult) *openResult = r;
    if (r != DosOk) return "";
    char buffer[64];
    uint16_t moved = 0;
    std::string bytes;
    if (FileRead(h, buffer, sizeof buffer, moved) == DosOk) bytes.assign(buffer, moved);
    FileClose(h);
    return bytes;
}

static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

static std::string Current() {
    Text t = CurrentDirectory();
    return std::string(t.Chars, t.Len);
}

class ResolutionTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        MakeFiles();
    }
    void MakeFiles() {
        MakeDir("sub");
        Write("sub/f.exe", "first");
        Write("sub/g.exe", "other");
    }
    // The start of a run again: the files made anew, the host platform reset.
    void Fresh() {
        HostReset();
        HostSetTestMode(true);
        std::string command = "rm -rf '" + Root + "'/*";
        ASSERT_EQ(std::system(command.c_str()), 0);
        MakeFiles();
        HostMountDrive('D', Root);
    }
};

// Each change is made between two opens of the same path, after the path was opened once and
// its directory listed; the second open answers as a first one would on a fresh start.
TEST_F(ResolutionTest, ChangesBetweenTwoOpensAreSeen) {
    struct Case {
        const char* Name;
        void (*Change)(const std::string& root);
        const char* Path;
        uint16_t Result;
        const char* Bytes;
    } cases[] = {
        {"deleted on the host", [](const std::string& root) { ASSERT_EQ(unlink((root + "/sub/f.exe").c_str()), 0); },
         "D:\\SUB\\F.EXE", DosFileNotFound, ""},
        {"deleted by the program", [](const std::string&) { ASSERT_EQ(FileDelete(TextRef("D:\\SUB\\F.EXE")), DosOk); },
         "D:\\SUB\\F.EXE", DosFileNotFound, ""},
        {"replaced by another file", [](const std::string& root) {
             WriteFile(root + "/new.tmp", "replaced");
             ASSERT_EQ(rename((root + "/new.tmp").c_str(), (root + "/sub/f.exe").c_str()), 0);
         }, "D:\\SUB\\F.EXE", DosFileNotFound, ""},  // not the file listed
        {"renamed away", [](const std::string& root) {
             ASSERT_EQ(rename((root + "/sub/f.exe").c_str(), (root + "/sub/h.exe").c_str()), 0);
         }, "D:\\SUB\\H.EXE", DosOk, "first"},
        {"made after the listing", [](const std::string& root) { WriteFile(root + "/sub/new.exe", "made"); },
         "D:\\SUB\\NEW.EXE", DosOk, "made"},
        {"another file of the directory", [](const std::string&) {}, "D:\\SUB\\G.EXE", DosOk, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        Enter("D:\\SUB");
        EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "first");
        c.Change(Root);
        uint16_t r = 0xFFFF;
        EXPECT_EQ(Content(c.Path, &r), c.Bytes);
        EXPECT_EQ(r, c.Result);
        EXPECT_EQ(HostOpenHandleCount(), 0);
    }
}

// A directory renamed away and another made under its name: once the parent's listing shows
// the new one (as when the walk lists it again), its path names the new one and its files.
TEST_F(ResolutionTest, ADirectorySwappedUnderItsNameIsTheNewOneOnceListed) {
    Enter("D:\\SUB");
    EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "first");
    ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
    ASSERT_EQ(rename(Host("sub").c_str(), Host("old").c_str()), 0);
    MakeDir("sub");
    Write("sub/f.exe", "second");
    EXPECT_EQ(Names("D:\\*.*"), (std::vector<std::string>{"OLD", "SUB"}));
    Enter("D:\\SUB");
    EXPECT_EQ(Names("*.*"), (std::vector<std::string>{".", "..", "F.EXE"}));
    EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "second");
    EXPECT_EQ(Content("D:\\OLD\\F.EXE"), "first");
    EXPECT_EQ(Content("D:\\SUB\\G.EXE"), "");
}

// The same text on a drive mounted again names the new target's files.
TEST_F(ResolutionTest, ADriveMountedAgainIsResolvedAfresh) {
    Enter("D:\\SUB");
    EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "first");
    MakeDir("other");
    MakeDir("other/sub");
    Write("other/sub/f.exe", "mounted");
    HostMountDrive('D', Host("other"));
    EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "mounted");
    EXPECT_EQ(HostPathOf("D:\\SUB\\F.EXE"), Host("other/sub/f.exe"));
    HostMountDrive('D', Root);
    EXPECT_EQ(Content("D:\\SUB\\F.EXE"), "first");
}

// "..", "" (in a search) and relative names follow the current directory of the current
// drive, as it changes; a change of drive keeps each drive's own.
TEST_F(ResolutionTest, RelativePathsFollowTheCurrentDriveAndDirectory) {
    MakeDir("sub/deep");
    Write("sub/deep/d.exe", "deep");
    MakeDir("two");
    Write("two/t.exe", "two");
    MakeDir("e");
    MakeDir("e/sub");
    Write("e/sub/e.exe", "drive e");
    HostMountDrive('E', Host("e"));

    Enter("D:\\SUB\\DEEP");
    EXPECT_EQ(Current(), "D:\\SUB\\DEEP");
    EXPECT_EQ(Content("D.EXE"), "deep");
    ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_EQ(Current(), "D:\\SUB");
    EXPECT_EQ(Names("*.EXE"), (std::vector<std::string>{"F.EXE", "G.EXE"}));
    EXPECT_EQ(Content("F.EXE"), "first");
    ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_EQ(Current(), "D:\\");
    EXPECT_EQ(DosChangeDir(TextRef("..")), DosPathNotFound);  // above the root

    Enter("D:\\TWO");
    EXPECT_EQ(Names("*.*"), (std::vector<std::string>{".", "..", "T.EXE"}));
    Enter("E:\\SUB");
    EXPECT_EQ(Current(), "E:\\SUB");
    EXPECT_EQ(Names("*.*"), (std::vector<std::string>{".", "..", "E.EXE"}));
    EXPECT_EQ(Content("E.EXE"), "drive e");
    EXPECT_EQ(Content("D:T.EXE"), "two");  // D: keeps its own current directory
    ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_EQ(Current(), "E:\\");
    ASSERT_EQ(ChangeDirectory(TextRef("D:")), DosOk);
    EXPECT_EQ(Current(), "D:\\TWO");
    ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
    EXPECT_EQ(Current(), "D:\\");
}

// Every form of a path names what its plain form names, before and after the plain form was
// resolved; names that are not there, or not directories on the way, are refused alike.
TEST_F(ResolutionTest, EveryFormOfAPathNamesTheSameFile) {
    MakeDir("sub/deep");
    ASSERT_EQ(ChangeDirectory(TextRef("D:\\")), DosOk);
    const char* forms[] = {
        "D:\\SUB\\F.EXE", "d:\\sub\\f.exe", "D:/SUB/F.EXE",      "D:\\SUB\\\\F.EXE",     "D:\\SUB\\.\\F.EXE",
        "D:\\SUB\\DEEP\\..\\F.EXE", "D:\\.\\SUB\\F.EXE", "D:\\SUB/F.EXE", "\\SUB\\F.EXE", "D:\\SUB\\F.EXE",
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* form : forms) {
            EXPECT_EQ(HostPathOf(form), Host("sub/f.exe")) << form;
            EXPECT_EQ(Content(form), "first") << form;
        }
        Enter("D:\\SUB");
    }
    struct Case {
        const char* Path;
        uint16_t Result;
    } refused[] = {
        {"D:\\SUB\\NONE.EXE", DosFileNotFound}, {"D:\\NONE\\F.EXE", DosPathNotFound},
        {"D:\\SUB\\F.EXE\\X", DosPathNotFound}, {"D:\\SUB\\DEEP", DosAccessDenied},
        {"D:\\SUB\\..", DosAccessDenied},       {"D:\\SUB\\.", DosAccessDenied},
        {"D:\\SUB\\", DosAccessDenied},  // the directory
    };
    for (const auto& c : refused) {
        uint16_t r = 0xFFFF;
        Content(c.Path, &r);
        EXPECT_EQ(r, c.Result) << c.Path;
    }
    EXPECT_EQ(ChangeDirectory(TextRef("D:\\SUB\\DEEP\\..")), DosOk);
    EXPECT_EQ(Current(), "D:\\SUB");
    EXPECT_EQ(ChangeDirectory(TextRef("D:\\SUB\\DEEP\\.")), DosOk);
    EXPECT_EQ(Current(), "D:\\SUB\\DEEP");
}

static std::vector<std::pair<HostOp, std::string>> Watched;
static void Watch(HostOp op, const std::string& hostPath) { Watched.emplace_back(op, hostPath); }

// Each call on a file shows the seam its full host path, on the first open and on every
// later one, and a fault set for that path hits there.
TEST_F(ResolutionTest, TheSeamSeesTheSameHostPathOnEveryCall) {
    Enter("D:\\SUB");
    HostWatchOperations(Watch);
    for (int i = 0; i < 3; ++i) {
        Watched.clear();
        FileHandle h;
        ASSERT_EQ(FileOpen(TextRef("D:\\SUB\\F.EXE"), OpenRead, h), DosOk);
        char b[4];
        uint16_t moved;
        uint32_t at;
        EXPECT_EQ(FileRead(h, b, 2, moved), DosOk);
        EXPECT_EQ(FileSeek(h, 0, SeekFromStart, at), DosOk);
        EXPECT_EQ(FileClose(h), DosOk);
        std::string f = Host("sub/f.exe");
        EXPECT_EQ(Watched, (std::vector<std::pair<HostOp, std::string>>{
                               {HostOp::Open, f}, {HostOp::Read, f}, {HostOp::Seek, f}, {HostOp::Close, f}}));
        Watched.clear();
        ASSERT_EQ(ChangeDirectory(TextRef("D:\\SUB")), DosOk);
        ASSERT_EQ(DosChangeDir(TextRef("..")), DosOk);
        EXPECT_EQ(Watched, (std::vector<std::pair<HostOp, std::string>>{{HostOp::ChangeDir, Host("sub")},
                                                                         {HostOp::ChangeDir, Root}}));
        ASSERT_EQ(ChangeDirectory(TextRef("D:\\SUB")), DosOk);
    }
    HostWatchOperations(nullptr);
    EXPECT_EQ(HostOperationCount(HostOp::Open, "/sub/f.exe"), 3);
    HostInjectFault(HostOp::Open, "/sub/f.exe", EACCES);
    FileHandle h;
    EXPECT_EQ(FileOpen(TextRef("D:\\SUB\\F.EXE"), OpenRead, h), DosAccessDenied);
    HostInjectFault(HostOp::Read, "/sub/g.exe", EACCES);
    ASSERT_EQ(FileOpen(TextRef("D:\\SUB\\G.EXE"), OpenRead, h), DosOk);
    char b[4];
    uint16_t moved;
    EXPECT_EQ(FileRead(h, b, 2, moved), DosAccessDenied);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

// A critical-error routine that opens a file of its own while an open waits for its answer:
// the waiting open still opens its own file, under its own host path.
static std::string ReadByRoutine;
static void OpeningRoutine(Registers& frame) {
    ReadByRoutine = Content("D:\\B.BIN");
    frame.AX = MakeWord(HighByte(frame.AX), 1);  // retry
}

TEST_F(ResolutionTest, AnOpenInsideACriticalErrorKeepsTheWaitingOneApart) {
    Write("b.bin", "routine");
    Enter("D:\\SUB");
    ReadByRoutine.clear();
    HostInstallHandler(0x24, OpeningRoutine);
    HostInjectFault(HostOp::Open, "/sub/f.exe", EIO);
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\SUB\\F.EXE"), OpenRead, h), DosOk);
    EXPECT_EQ(ReadByRoutine, "routine");
    HostInjectFault(HostOp::Read, "/sub/f.exe", EACCES);
    char b[8];
    uint16_t moved;
    EXPECT_EQ(FileRead(h, b, 5, moved), DosAccessDenied);  // the handle's path is its own
    HostClearFaults();
    ASSERT_EQ(FileRead(h, b, 5, moved), DosOk);
    EXPECT_EQ(std::string(b, moved), "first");
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}
