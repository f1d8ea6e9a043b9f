// The directory walk over real trees through the host backend: the selection rule, the
// counters, the path limit, the finding line, wiping, directories that cannot be entered and
// the progress line.
#include <cerrno>

#include "platform/console.h"
#include "platform/dosservices.h"
#include "scan/walk.h"
#include "tests/unit/scan/scanfixture.h"

namespace {

using sample::Bytes;
using sample::Kind;
using scantest::ScanFixture;

struct SelectionCase {
    const char* Name;
    uint32_t Size;
    bool All;
    bool Selected;
};

TEST(FileSelected, Table) {
    const SelectionCase cases[] = {
        {"PROG.COM", 1640, false, false}, {"PROG.COM", 1641, false, true},  {"PROG.EXE", 1641, false, true},
        {"PROG.OVL", 1641, false, true},  {"PROG.OVR", 1641, false, true},  {"PROG.OV", 1641, false, true},
        {"PROG.OV1", 1641, false, true},  {"OVERLAY.DAT", 9999, false, false}, {"PROG.TXT", 9999, false, false},
        {"PROG.TXT", 9999, true, true},   {"PROG.TXT", 100, true, false},    {"PROG.TXT", 1640, true, false},
        {"A.EXE", 1641, false, true},     {".EXE", 9999, false, false},      {"EXE", 9999, false, false},
        {"PROG.exe", 9999, false, false}, {"X.EXE.DAT", 9999, false, true},  {"PROG", 4000000000u, false, false},
        {"PROG.COM", 4000000000u, false, true},
        // A mark counts by its first occurrence: one at the start rules out its later ones,
        // not those of the other marks.
        {".EXE.EXE", 9999, false, false}, {".COM.COM", 9999, false, false}, {".OV.OV", 9999, false, false},
        {".EXE.COM", 9999, false, true},  {".COMX.OV", 9999, false, true},  {"..EXE", 9999, false, true},
        {"P.EX", 9999, false, false},     {"P.CO", 9999, false, false},      {"P.O", 9999, false, false},
        {"P.", 9999, false, false},       {"P.E.EXE", 9999, false, true},    {"", 9999, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSelected(TextRef(c.Name), c.Size, c.All), c.Selected) << c.Name << " " << c.Size;
}

class WalkTest : public ScanFixture {
protected:
    // Walks the tree from the DOS directory `root` (made current first) and returns the output.
    std::string Walk(const char* root) {
        EXPECT_EQ(ChangeDirectory(TextRef(root)), DosOk);
        ScanDirectory(TextRef(root));
        return HostTakeOutput();
    }

    // An infected COM program of `total` bytes whose finding is Korvu.<tail>.
    static Bytes InfectedOfSize(size_t total, size_t tail) {
        sample::InfectOptions o;
        o.TailSize = tail;
        return Infected(sample::CleanProgram(Kind::Com, total - tail), o);
    }

    static std::vector<std::string> Lines(const std::string& output) {
        std::vector<std::string> lines;
        std::string line;
        for (char c : output) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }
};

// Which files reach the check, seen through their findings.
TEST_F(WalkTest, SelectionOnARealTree) {
    struct FileCase {
        const char* Name;
        size_t Size;
        bool Found;     // without -a
        bool FoundAll;  // with -a
    };
    const FileCase files[] = {
        {"S1640.COM", 1640, false, false}, {"S1641.COM", 1641, true, true}, {"PROG.OVL", 2000, true, true},
        {"PROG.OVR", 2000, true, true},    {"PROG.OV", 2000, true, true},   {"OVERLAY.DAT", 2000, false, true},
        {"PROG.TXT", 2000, false, true},   {"SMALL.TXT", 100, false, false}, {"PROG.EXE", 2000, true, true},
    };
    for (const auto& f : files) Write(f.Name, InfectedOfSize(f.Size, 60));
    for (bool all : {false, true}) {
        AllFiles = all;
        FilesChecked = FilesInfected = BytesScanned = 0;
        MegabytesScanned = MegabyteRemainder = 0;
        std::string output = Walk("D:");
        int32_t expectedInfected = 0;
        int64_t bytes = 0;
        for (const auto& f : files) {
            bool expected = all ? f.FoundAll : f.Found;
            bool shown = output.find(std::string("D:\\") + f.Name + " ") != std::string::npos;
            EXPECT_EQ(shown, expected) << f.Name << (all ? " with -a" : "");
            expectedInfected += expected;
            bytes += static_cast<int64_t>(f.Size);
        }
        EXPECT_EQ(FilesChecked, 9);
        EXPECT_EQ(FilesInfected, expectedInfected);
        EXPECT_EQ(BytesScanned, bytes);
    }
}

// Every file is counted with its bytes, hidden and read-only ones too; directories, "." and
// ".." are not.
TEST_F(WalkTest, CountsEveryFile) {
    MakeDir("SUB");
    MakeDir("SUB/DEEPER");
    MakeDir("EMPTY");
    Write("A.DAT", Bytes(10));
    Write(".hidden", Bytes(20));
    Write("SUB/B.DAT", Bytes(300));
    Write("SUB/DEEPER/C.COM", Bytes(4000));
    Write("SUB/RO.DAT", Bytes(5));
    SetReadOnly("SUB/RO.DAT", true);
    Walk("D:");
    EXPECT_EQ(FilesChecked, 5);
    EXPECT_EQ(BytesScanned, 10 + 20 + 300 + 4000 + 5);
    EXPECT_EQ(FilesInfected, 0);
}

// A directory path at the platform's limit (68 characters on DOS) is walked; one a character
// longer is refused with two lines, and the walk goes on with the parent's next entry. The
// current directory ends where it should: the parent of the start, which only a start below
// the root tells apart from the root itself (at the root a ".." too many is swallowed).
TEST_F(WalkTest, PathLimit) {
    struct StartCase {
        const char* Host;  // the start, relative to the drive's root
        const char* Dos;
        const char* EndsIn;
    };
    const StartCase starts[] = {{"", "D:", "D:\\"}, {"TOP", "D:\\TOP", "D:\\"}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.Dos);
        // "D:\" + base + "\AB" has DirectoryPathLimit characters, + "\ABC" one more.
        std::string prefix = std::string(start.Host).empty() ? "" : std::string(start.Host) + "/";
        std::string base = prefix + scantest::DirectoryForPathOf(DirectoryPathLimit - prefix.size(), "AB");
        std::string mk = "mkdir -p '" + Host(base + "/AB") + "' '" + Host(base + "/ABC") + "'";
        ASSERT_EQ(std::system(mk.c_str()), 0);
        Write(base + "/AB/IN68.DAT", Bytes(68));
        Write(base + "/ABC/IN69.DAT", Bytes(69));
        Write(base + "/ZZ.DAT", Bytes(1));
        FilesChecked = BytesScanned = 0;
        std::string output = Walk(start.Dos);
        std::string refused = scantest::DosFormOnD(base + "/ABC");
        ASSERT_EQ(scantest::DosFormOnD(base + "/AB").size(), DirectoryPathLimit + 0u);
        ASSERT_EQ(refused.size(), DirectoryPathLimit + 1u);
        EXPECT_EQ(Lines(output), (std::vector<std::string>{
                                     "ERROR! Path is longer than internal MS-DOS structure, skipping!",
                                     "Path=" + refused,
                                 }));
        EXPECT_EQ(FilesChecked, 2);
        EXPECT_EQ(BytesScanned, 69);
        EXPECT_EQ(std::string(CurrentDirectory().Chars, CurrentDirectory().Len), start.EndsIn);
    }
}

// The finding line: path in a field of 55 characters (shortened to 51 when longer than 50),
// a short path followed by its 43 blanks; no doubled backslash at the root or below it.
TEST_F(WalkTest, FindingLines) {
    MakeDir("SUB");
    std::string deep = "ABCDEFGH/IJKLMNOP/QRSTUVWX/YZABCDEF/GHIJKLMN";
    std::string mk = "mkdir -p '" + Host(deep) + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    Write("A.COM", InfectedOfSize(2000, 1644));
    Write("SUB/B.COM", InfectedOfSize(2000, 1691));
    Write(deep + "/LONGNAME.EXE", InfectedOfSize(3000, 1644));
    std::string output = Walk("D:");
    std::string longPath = "D:\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\YZABCDEF\\GHIJKLMN\\LONGNAME.EXE";
    std::string shortened = longPath.substr(0, 3) + ".." + longPath.substr(longPath.size() - 46);
    ASSERT_EQ(shortened.size(), 51u);
    EXPECT_EQ(Lines(output), (std::vector<std::string>{
                                 "D:\\A.COM" + std::string(43, ' ') + "Korvu.1644",
                                 shortened + std::string(4, ' ') + "Korvu.1644",
                                 "D:\\SUB\\B.COM" + std::string(43, ' ') + "Korvu.1691",
                             }));
    EXPECT_EQ(FilesInfected, 3);
}

// The finding is written in yellow beside the path in white, and the colour is 7 afterwards.
TEST_F(WalkTest, FindingColours) {
    HostSetOutputIsConsole(true);
    Write("A.COM", InfectedOfSize(2000, 1644));
    Walk("D:");
    int row = CursorRow() - 2;  // the finding line, above the cursor's line
    EXPECT_EQ(HostScreenCell(0, static_cast<uint8_t>(row)) >> 8 & 0x0F, 15);
    EXPECT_EQ(HostScreenCell(51, static_cast<uint8_t>(row)) >> 8 & 0x0F, 14);
    EXPECT_EQ(HostScreenRow(static_cast<uint8_t>(row)).substr(0, 61), "D:\\A.COM" + std::string(43, ' ') + "Korvu.1644");
    EXPECT_EQ(TextAttribute() & 0x0F, 7);
}

// Progress lines go to the console only: the path, cleared to the line end, a carriage return.
// On the screen a long path shows in its shortened form of 51 characters, and a short path
// written over it on the same row leaves nothing of it behind.
TEST_F(WalkTest, ProgressLineOnlyOnTheConsole) {
    Write("CLEAN.DAT", Bytes(10));
    EXPECT_EQ(Walk("D:"), "");
    HostSetOutputIsConsole(true);
    std::string output = Walk("D:");
    EXPECT_NE(output.find("D:\\CLEAN.DAT"), std::string::npos);
    EXPECT_EQ(output.find('\n'), std::string::npos);

    ASSERT_EQ(std::remove(Host("CLEAN.DAT").c_str()), 0);
    std::string deep = "ABCDEFGH/IJKLMNOP/QRSTUVWX/YZABCDEF/GHIJKLMN";
    std::string mk = "mkdir -p '" + Host(deep) + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    Write(deep + "/LONGNAME.DAT", Bytes(10));
    std::string longPath = "D:\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\YZABCDEF\\GHIJKLMN\\LONGNAME.DAT";
    std::string shortened = longPath.substr(0, 3) + ".." + longPath.substr(longPath.size() - 46);
    Walk("D:");
    uint8_t row = static_cast<uint8_t>(CursorRow() - 1);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(HostScreenRow(row), shortened + std::string(80 - 51, ' '));
    Write("Z.DAT", Bytes(10));  // listed after the directory: written over the long path
    Walk("D:");
    EXPECT_EQ(CursorRow() - 1, row);
    EXPECT_EQ(HostScreenRow(row), "D:\\Z.DAT" + std::string(80 - 8, ' '));
}

// With -d an infected file is wiped, also right after its repair; clean files stay.
TEST_F(WalkTest, WipesInfectedFiles) {
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "-r -d" : "-d");
        Write("INF.COM", InfectedOfSize(3000, 1644));
        Write("CLEAN.COM", sample::CleanProgram(Kind::Com, 3000));
        Write("RO.EXE", InfectedOfSize(3000, 1644));
        SetReadOnly("RO.EXE", true);
        RepairMode = repair;
        DeleteMode = true;
        FilesCleaned = 0;
        std::string output = Walk("D:");
        EXPECT_FALSE(Exists("INF.COM"));
        EXPECT_FALSE(Exists("RO.EXE"));
        EXPECT_EQ(Read("CLEAN.COM"), sample::CleanProgram(Kind::Com, 3000));
        EXPECT_EQ(FilesCleaned, repair ? 2 : 0);
        EXPECT_NE(output.find(repair ? "Korvu.1644 removed!" : "Korvu.1644"), std::string::npos);
    }
}

// Wiping: attributes cleared, contents cut, entry deleted; each step is tried even when an
// earlier one failed, and a path too long for DOS is left alone. Nothing is said for a file
// emptied and deleted; one error line for each other outcome: deleted while its length read
// back after the cut was not 0, emptied but not deleted, neither.
TEST_F(WalkTest, WipeFileSteps) {
    const std::string notWiped = "ERROR! File could not be wiped before deleting, it can be undeleted!";
    const std::string wipedOnly = "ERROR! File could not be deleted! It was wiped.";
    const std::string left = "ERROR! File could not be deleted!";
    enum Fault { NoFault, DeleteRefused, CreateRefused, CutDropped, CreateAndDeleteRefused };
    struct WipeCase {
        const char* What;
        Fault Faults;
        bool Remains;          // the file is still there afterwards
        size_t SizeAfter;      // when it remains
        std::vector<std::string> Lines;
    } const cases[] = {
        {"read-only, wiped and deleted", NoFault, false, 0, {}},
        {"cut, though not deleted", DeleteRefused, true, 0, {wipedOnly}},
        {"deleted, though not cut", CreateRefused, false, 0, {notWiped}},
        {"the create answered done and cut nothing: deleted all the same", CutDropped, false, 0, {notWiped}},
        {"neither cut nor deleted", CreateAndDeleteRefused, true, 100, {left}},
    };
    for (const WipeCase& c : cases) {
        SCOPED_TRACE(c.What);
        Write("W.DAT", Bytes(100, 7));
        SetReadOnly("W.DAT", true);
        if (c.Faults == DeleteRefused || c.Faults == CreateAndDeleteRefused)
            HostInjectFault(HostOp::Delete, "W.DAT", EACCES, 1, true);
        if (c.Faults == CreateRefused || c.Faults == CreateAndDeleteRefused)
            HostInjectFault(HostOp::Create, "W.DAT", EACCES, 1, true);
        if (c.Faults == CutDropped) HostInjectSilentFault(HostSilentFault::CutDropped, "W.DAT");
        WipeFile(TextRef("D:\\W.DAT"));
        EXPECT_EQ(Exists("W.DAT"), c.Remains);
        if (c.Remains) EXPECT_EQ(Read("W.DAT").size(), c.SizeAfter);
        EXPECT_EQ(HostOpenHandleCount(), 0);
        EXPECT_EQ(Lines(HostTakeOutput()), c.Lines);
        HostClearFaults();
        if (Exists("W.DAT")) SetReadOnly("W.DAT", false);
    }

    std::string dir = scantest::DirectoryForPathOf(DosPathLimit + 1u, "A.COM");
    std::string mk = "mkdir -p '" + Host(dir) + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    Write(dir + "/A.COM", Bytes(10, 1));
    Write(dir + "/A.CO", Bytes(10, 2));  // what the path cut to the limit names
    std::string tooLong = scantest::DosFormOnD(dir + "/A.COM");
    ASSERT_EQ(tooLong.size(), DosPathLimit + 1u);
    WipeFile(TextRef(tooLong.c_str()));
    EXPECT_EQ(Read(dir + "/A.COM"), Bytes(10, 1));
    EXPECT_EQ(Read(dir + "/A.CO"), Bytes(10, 2));
}

// A subdirectory that cannot be made current is skipped with two lines that name it (its
// files are missing from the report, which must say so): nothing else is listed under its
// name, the walk goes on with the next entry, and it never climbs too high afterwards.
TEST_F(WalkTest, DirectoryThatCannotBeEnteredIsSkippedWithTwoLines) {
    MakeDir("TOP");
    MakeDir("TOP/MID");
    MakeDir("TOP/MID/LOCKED");
    MakeDir("TOP/MID/OPEN");
    Write("TOP/MID/LOCKED/L.DAT", Bytes(1));
    Write("TOP/MID/OPEN/O.DAT", Bytes(2));
    Write("TOP/MID/Z.COM", InfectedOfSize(3000, 1644));
    HostInjectFault(HostOp::ChangeDir, "LOCKED", EACCES, 1, false);
    std::string output = Walk("D:\\TOP\\MID");
    EXPECT_EQ(FilesChecked, 2);
    EXPECT_EQ(BytesScanned, 3000 + 2);
    EXPECT_EQ(Lines(output), (std::vector<std::string>{
                                 "ERROR! Cannot enter directory, skipping!",
                                 "Path=D:\\TOP\\MID\\LOCKED",
                                 "D:\\TOP\\MID\\Z.COM" + std::string(39, ' ') + "Korvu.1644",
                             }));
    EXPECT_EQ(std::string(CurrentDirectory().Chars, CurrentDirectory().Len), "D:\\TOP");
}

// A selected file that the check cannot read is counted, and named in two lines instead of
// passing for clean: an open refused, a read of its header or at its entry point that fails,
// and an infected file at that. A file that reads fewer bytes than asked (an entry point past
// its end) is read, and clean; a file the check does not read is never named.
TEST_F(WalkTest, FileThatCannotBeReadIsNamedNotPassedAsClean) {
    const std::vector<std::string> notRead{"ERROR! Cannot read file, not checked!", "Path=D:\\X.COM"};
    Bytes pastTheEnd(2000, 0);
    pastTheEnd[0] = 0xE9;  // a jump far past the file's end
    pastTheEnd[1] = 0xFF;
    pastTheEnd[2] = 0x7F;
    struct ReadCase {
        const char* What;
        const char* Name;
        Bytes Contents;
        HostOp Op;      // the operation that fails with EACCES, from its `Nth` call on
        int Nth;
        std::vector<std::string> Lines;
    } const cases[] = {
        {"every open refused", "X.COM", InfectedOfSize(3000, 1644), HostOp::Open, 1, notRead},
        {"the header's read fails", "X.COM", InfectedOfSize(3000, 1644), HostOp::Read, 1, notRead},
        {"the read at the entry point fails", "X.COM", InfectedOfSize(3000, 1644), HostOp::Read, 2, notRead},
        {"an entry point past the end reads nothing", "X.COM", pastTheEnd, HostOp::Read, 3, {}},
        {"a file not selected is not opened", "X.DAT", InfectedOfSize(3000, 1644), HostOp::Open, 1, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.What);
        Write(c.Name, c.Contents);
        HostInjectFault(c.Op, c.Name, EACCES, c.Nth, false);
        FilesChecked = FilesInfected = 0;
        EXPECT_EQ(Lines(Walk("D:")), c.Lines);
        EXPECT_EQ(FilesChecked, 1);
        EXPECT_EQ(FilesInfected, 0);
        EXPECT_EQ(HostOpenHandleCount(), 0);
        HostClearFaults();
        ASSERT_EQ(std::remove(Host(c.Name).c_str()), 0);
    }
}

}  // namespace
