// What the scan may touch, over the host backend: a scan that repairs and deletes nothing
// opens nothing for writing; write access is taken at the first write, on the file that was
// opened and on no other; entries swapped for links or other files between the listing, the
// open and the repair are never followed.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "criterr/criterr.h"
#include "platform/dosservices.h"
#include "scan/check.h"
#include "scan/walk.h"
#include "tests/unit/scan/scanfixture.h"

namespace {

using sample::Bytes;
using sample::Kind;
using scantest::ScanFixture;

std::string Finding(TextRef text) { return std::string(text.Chars, text.Len); }

sample::InfectOptions Options(Kind how, int sig, int at, size_t tail) {
    sample::InfectOptions o;
    o.HowReached = how;
    o.SignatureNumber = sig;
    o.SignatureAt = at;
    o.TailSize = tail;
    return o;
}

class ReliabilityTest : public ScanFixture {
protected:
    static std::vector<std::string> Names(const char* pattern) {
        std::vector<std::string> out;
        SearchRec rec;
        for (uint16_t r = FindFirst(TextRef(pattern), 0x37, rec); r == DosOk; r = FindNext(rec)) out.push_back(rec.Name);
        return out;
    }
    std::string Walk(const char* root) {
        EXPECT_EQ(ChangeDirectory(TextRef(root)), DosOk);
        ScanDirectory(TextRef(root));
        return HostTakeOutput();
    }
    // A small tree: infected programs (one read-only, one in a subdirectory), clean ones and
    // data files.
    void MakeTree() {
        Bytes clean = sample::CleanProgram(Kind::Com, 3000);
        Write("A.COM", Infected(clean, Options(Kind::Com, 1, 0, 1644)));
        Write("RO.COM", Infected(clean, Options(Kind::Com, 1, 0, 1644)));
        SetReadOnly("RO.COM", true);
        MakeDir("SUB");
        Write("SUB/B.EXE", Infected(sample::CleanProgram(Kind::ExeMz, 3001), Options(Kind::ExeMz, 2, 3, 1691)));
        Write("SUB/CLEAN.COM", clean);
        Write("SUB/DATA.TXT", Bytes(5000, 0x41));
    }
};

// Without -r and -d nothing is opened for writing, however the open mode asks for it; with
// -r the infected files are, and only they change.
TEST_F(ReliabilityTest, ScanWithoutRepairOpensNothingForWriting) {
    MakeTree();
    for (bool all : {false, true}) {
        AllFiles = all;
        std::string output = Walk("D:");
        EXPECT_NE(output.find("Korvu.1691"), std::string::npos);
        EXPECT_EQ(FilesInfected, 3);
        FilesInfected = 0;
        EXPECT_EQ(HostWriteOpenCount(), 0) << (all ? "with -a" : "");
    }
    RepairMode = true;
    AllFiles = false;
    std::string output = Walk("D:");
    EXPECT_NE(output.find("Korvu.1644 removed!"), std::string::npos);
    EXPECT_EQ(FilesCleaned, 3);
    EXPECT_EQ(HostWriteOpenCount(), 3);  // one for each repaired file
}

// A handle opened for reading and writing holds a descriptor for reading until its first
// write, which takes write access on the same file.
TEST_F(ReliabilityTest, WriteAccessIsTakenAtTheFirstWrite) {
    Write("F.BIN", Bytes{'a', 'b', 'c', 'd'});
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\F.BIN"), OpenReadWrite | 0x80, h), DosOk);
    char buffer[4];
    uint16_t moved = 0;
    EXPECT_EQ(FileRead(h, buffer, 4, moved), DosOk);
    EXPECT_EQ(HostWriteOpenCount(), 0);
    uint32_t position = 0;
    EXPECT_EQ(FileSeek(h, 1, SeekFromStart, position), DosOk);
    EXPECT_EQ(FileWrite(h, "XY", 2, moved), DosOk);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(FileWrite(h, "Z", 1, moved), DosOk);
    EXPECT_EQ(HostWriteOpenCount(), 1);
    EXPECT_EQ(FileSeek(h, 0, SeekFromStart, position), DosOk);
    EXPECT_EQ(FileRead(h, buffer, 4, moved), DosOk);
    EXPECT_EQ(std::string(buffer, 4), "aXYZ");
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(Read("F.BIN"), (Bytes{'a', 'X', 'Y', 'Z'}));
    // The DOS view still refuses write access to a read-only file at the open.
    SetReadOnly("F.BIN", true);
    EXPECT_EQ(FileOpen(TextRef("D:\\F.BIN"), OpenReadWrite | 0x80, h), DosAccessDenied);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

// A directory whose descriptor was given up (the table of open directories holds a few dozen)
// is opened again relative to its parent's, never through a path: a parent swapped for a
// link in the meantime makes it unreachable, not a way out of the tree.
TEST_F(ReliabilityTest, DirectoriesOpenedAgainAreNeverReachedThroughALink) {
    Bytes bytes(100, 0x42);
    MakeDir("P");
    MakeDir("P/A");
    Write("P/A/F.BIN", bytes);
    MakeDir("OUT");
    MakeDir("OUT/A");
    Write("OUT/A/F.BIN", Bytes(100, 0x43));
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\P\\A\\F.BIN"), OpenRead, h), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    for (int i = 0; i < 80; ++i) {  // enough directories to push P and P/A out of the table
        std::string name = "D" + std::to_string(i);
        MakeDir(name);
        EXPECT_EQ(Names(("D:\\" + name + "\\*.*").c_str()).size(), 2u) << name;
    }
    ASSERT_EQ(rename(Host("P").c_str(), Host("P.OLD").c_str()), 0);
    ASSERT_EQ(symlink(Host("OUT").c_str(), Host("P").c_str()), 0);
    EXPECT_EQ(Names("D:\\P\\A\\*.*"), (std::vector<std::string>{".", ".."}));  // listed afresh, as the walk lists
    EXPECT_NE(FileOpen(TextRef("D:\\P\\A\\F.BIN"), OpenReadWrite, h), DosOk);
    EXPECT_NE(FileDelete(TextRef("D:\\P\\A\\F.BIN")), DosOk);
    EXPECT_NE(FileSetAttributes(TextRef("D:\\P\\A\\F.BIN"), AttrReadOnly), DosOk);
    EXPECT_EQ(Read("OUT/A/F.BIN"), Bytes(100, 0x43));
    EXPECT_FALSE(IsReadOnly("OUT/A/F.BIN"));
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

// --- swaps between the listing, the open and the repair ---

// A change of the tree made by the watch at the `Nth` operation of kind `Op` on a host path
// ending with `Suffix`.
struct PendingSwap {
    HostOp Op;
    std::string Suffix;
    int Nth;
    int Seen;
    std::function<void()> Swap;
    bool Done;
};
PendingSwap Pending;

void SwapWatch(HostOp op, const std::string& hostPath) {
    if (Pending.Done || op != Pending.Op) return;
    if (hostPath.size() < Pending.Suffix.size() ||
        hostPath.compare(hostPath.size() - Pending.Suffix.size(), Pending.Suffix.size(), Pending.Suffix) != 0)
        return;
    if (++Pending.Seen < Pending.Nth) return;
    Pending.Done = true;
    Pending.Swap();
}

// Bytes (their count and hash), mode and modification time of every entry below a directory (links as their
// target's text), keyed by path.
std::map<std::string, std::string>* SnapshotInto;
int SnapshotEntry(const char* path, const struct stat* st, int, struct FTW*) {
    std::string value = std::to_string(st->st_mode) + ":" + std::to_string(st->st_mtime) + ":";
    if (S_ISREG(st->st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        value += std::to_string(bytes.str().size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes.str()));
    } else if (S_ISLNK(st->st_mode)) {
        char target[512];
        ssize_t n = readlink(path, target, sizeof target);
        value += std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    (*SnapshotInto)[path] = value;
    return 0;
}
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> snapshot;
    SnapshotInto = &snapshot;
    nftw(dir.c_str(), SnapshotEntry, 16, FTW_PHYS);
    return snapshot;
}

struct SwapCase {
    const char* Name;
    HostOp Op;            // the swap is made at this operation...
    const char* Suffix;   // ...on a path ending so
    int Nth;
    const char* Swap;     // what is swapped (see MakeSwap)
};

// The tree below the mounted directory "tree": IN/SUB/X.COM, IN/OTHER/Y.COM, all infected;
// the same names outside it in "out" (OUT/SUB/X.COM), so that a path followed through a link
// would find a file to repair or wipe there.
class SwapTest : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        Bytes infected = Infected(sample::CleanProgram(Kind::Com, 3000), Options(Kind::Com, 1, 0, 1644));
        for (const char* dir : {"tree", "tree/IN", "tree/IN/SUB", "tree/IN/OTHER", "out", "out/SUB"}) MakeDir(dir);
        Write("tree/IN/SUB/X.COM", infected);
        Write("tree/IN/OTHER/Y.COM", infected);
        Write("out/SUB/X.COM", infected);
        Write("out/X.COM", infected);
        Write("out/Y.COM", infected);
        HostMountDrive('D', Host("tree"));
        HostWatchOperations(SwapWatch);
    }
    void TearDown() override {
        HostWatchOperations(nullptr);
        ReliabilityTest::TearDown();
    }
    // The change of the tree named `what`.
    std::function<void()> MakeSwap(const std::string& what) {
        std::string tree = Host("tree"), out = Host("out");
        if (what == "parent for a link")  // the directory the walk is in
            return [=] {
                EXPECT_EQ(rename((tree + "/IN").c_str(), (tree + "/IN.OLD").c_str()), 0);
                EXPECT_EQ(symlink(out.c_str(), (tree + "/IN").c_str()), 0);
            };
        if (what == "directory for a link")
            return [=] {
                EXPECT_EQ(rename((tree + "/IN/SUB").c_str(), (tree + "/IN/SUB.OLD").c_str()), 0);
                EXPECT_EQ(symlink((out + "/SUB").c_str(), (tree + "/IN/SUB").c_str()), 0);
            };
        if (what == "directory for another one")
            return [=] {
                EXPECT_EQ(rename((tree + "/IN/SUB").c_str(), (tree + "/IN/SUB.OLD").c_str()), 0);
                EXPECT_EQ(rename((tree + "/IN/OTHER").c_str(), (tree + "/IN/SUB").c_str()), 0);
            };
        if (what == "file for a link")
            return [=] {
                EXPECT_EQ(rename((tree + "/IN/SUB/X.COM").c_str(), (tree + "/IN/SUB/X.OLD").c_str()), 0);
                EXPECT_EQ(symlink((out + "/X.COM").c_str(), (tree + "/IN/SUB/X.COM").c_str()), 0);
            };
        if (what == "file for a hard link")
            return [=] {
                EXPECT_EQ(rename((tree + "/IN/SUB/X.COM").c_str(), (tree + "/IN/SUB/X.OLD").c_str()), 0);
                EXPECT_EQ(link((out + "/X.COM").c_str(), (tree + "/IN/SUB/X.COM").c_str()), 0);
            };
        ADD_FAILURE() << what;
        return [] {};
    }
};

// Whatever is swapped, wherever between the listing and the repair or wipe, no file outside
// the tree changes: not its bytes, its mode or its date (a hard link shares them with the
// file outside).
TEST_F(SwapTest, NothingOutsideTheTreeIsTouched) {
    const SwapCase cases[] = {
        // between the listing and the open
        {"parent swapped before entering", HostOp::ChangeDir, "/IN/SUB", 1, "parent for a link"},
        {"directory swapped before entering", HostOp::ChangeDir, "/IN/SUB", 1, "directory for a link"},
        {"directory swapped for another", HostOp::ChangeDir, "/IN/SUB", 1, "directory for another one"},
        {"parent swapped before listing", HostOp::FindFirst, "/IN/SUB", 1, "parent for a link"},
        {"file swapped for a link before the open", HostOp::Open, "/X.COM", 1, "file for a link"},
        {"file swapped for a hard link before the open", HostOp::Open, "/X.COM", 1, "file for a hard link"},
        // between the open and the repair or wipe
        {"file for a link before the repair", HostOp::GetAttributes, "/X.COM", 1, "file for a link"},
        {"file for a hard link before the repair", HostOp::GetAttributes, "/X.COM", 1, "file for a hard link"},
        {"file for a hard link at the first write", HostOp::Write, "/X.COM", 1, "file for a hard link"},
        {"file for a link at the first write", HostOp::Write, "/X.COM", 1, "file for a link"},
        {"file for a hard link before the wipe", HostOp::Create, "/X.COM", 1, "file for a hard link"},
        {"file for a hard link before the delete", HostOp::Delete, "/X.COM", 1, "file for a hard link"},
        {"parent for a link before the wipe", HostOp::Create, "/X.COM", 1, "parent for a link"},
        {"directory for a link at the first change of attributes", HostOp::SetAttributes, "/X.COM", 1, "directory for a link"},
    };
    struct ModeCase {
        const char* Name;
        bool Repair, Delete;
    } modes[] = {{"-r", true, false}, {"-d", false, true}, {"-r -d", true, true}};
    for (const auto& c : cases) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(c.Name) + " " + m.Name);
            // Each case in a fresh directory: SetUp makes a new one, so the last is removed first.
            std::string command = "rm -rf '" + Root + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            HostReset();
            HostSetTestMode(true);
            HostCaptureOutput(true);
            DefaultOpenMode = 0x80;
            SetUp();
            std::map<std::string, std::string> outside = Snapshot(Host("out"));
            Pending = PendingSwap{c.Op, c.Suffix, c.Nth, 0, MakeSwap(c.Swap), false};
            RepairMode = m.Repair;
            DeleteMode = m.Delete;
            std::string output = Walk("D:");
            bool repairStep = c.Op == HostOp::GetAttributes || c.Op == HostOp::Write;
            bool wipeStep = c.Op == HostOp::Create || c.Op == HostOp::Delete;
            EXPECT_EQ(Pending.Done, (!repairStep || m.Repair) && (!wipeStep || m.Delete));
            EXPECT_EQ(Snapshot(Host("out")), outside) << output;
            EXPECT_EQ(HostOpenHandleCount(), 0);
        }
    }
}

// --- breaks during a repair or a wipe ---

// Raises a Ctrl-C (SIGINT, as the terminal sends it) at the `BreakAt`-th file operation.
int BreakAt;
int OperationsSeen;
void BreakWatch(HostOp, const std::string&) {
    if (++OperationsSeen == BreakAt) raise(SIGINT);
}

// The break arrives at each file call of a repair in turn. The program ends with 255 every
// time, and the file is either repaired (date taken back, read-only bit as before) or as it
// was, byte for byte, with its mode and date: never half repaired.
TEST_F(ReliabilityTest, BreakDuringARepairNeverLeavesTheFileHalfRepaired) {
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    for (bool readOnly : {false, true}) {
        int repaired = 0, untouched = 0;
        for (BreakAt = 1;; ++BreakAt) {
            SCOPED_TRACE("break at call " + std::to_string(BreakAt) + (readOnly ? ", read-only" : ""));
            SetReadOnly("BREAK.EXE", false);
            Write("BREAK.EXE", infected);
            SetYear("BREAK.EXE", 2095);
            SetReadOnly("BREAK.EXE", readOnly);
            HostReset();
            HostSetTestMode(true);
            HostMountDrive('D', Root);
            HostCaptureOutput(true);
            DefaultOpenMode = 0x80;
            OperationsSeen = 0;
            HostWatchOperations(BreakWatch);
            int exitCode = -1;
            try {
                FindingText finding;
                CheckFile(TextRef("D:\\BREAK.EXE"), true, finding);
            } catch (const HostProgramEnd& end) {
                exitCode = end.ExitCode;
            }
            HostWatchOperations(nullptr);
            if (BreakAt > OperationsSeen) {  // the repair made fewer calls: every one was hit
                EXPECT_EQ(exitCode, -1);
                EXPECT_EQ(Read("BREAK.EXE"), clean);
                break;
            }
            EXPECT_EQ(exitCode, 255);
            Bytes now = Read("BREAK.EXE");
            bool isClean = now == clean;
            EXPECT_TRUE(isClean || now == infected);
            EXPECT_EQ(Stamp("BREAK.EXE"), isClean ? "1995-06-01 12:30" : "2095-06-01 12:30");
            EXPECT_EQ(IsReadOnly("BREAK.EXE"), readOnly);
            ++(isClean ? repaired : untouched);
        }
        EXPECT_GT(repaired, 5);  // the repair's own calls were hit, not only those before it
        EXPECT_GT(untouched, 0);
    }
}

// "Q" at a critical error (a read or write fault) at each file call of a repair in turn, with
// the prompt installed as at start-up. Before the repair's first change the program ends at
// once; from there on the call is failed and the repair is finished or rolled back first. The
// program ends with exit code 1 every time, and the file is repaired or as it was, its mode
// and date too (but for the call that was to put the date or the mode back); only after a
// failed commit of the cut, or of the move that reads the length back, is the program left
// cut (clean) with its old date, as the disk may not hold the cut.
HostOp OperationAt;
void RecordOperationAt(HostOp op, const std::string&) {
    if (++OperationsSeen == BreakAt) OperationAt = op;
}

TEST_F(ReliabilityTest, QuitDuringARepairNeverLeavesTheFileHalfRepaired) {
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    for (bool readOnly : {false, true}) {
        int repaired = 0, untouched = 0;
        for (BreakAt = 1;; ++BreakAt) {
            SCOPED_TRACE("\"Q\" at call " + std::to_string(BreakAt) + (readOnly ? ", read-only" : ""));
            SetReadOnly("QUIT.EXE", false);
            Write("QUIT.EXE", infected);
            SetYear("QUIT.EXE", 2095);
            SetReadOnly("QUIT.EXE", readOnly);
            HostReset();
            HostSetTestMode(true);
            HostMountDrive('D', Root);
            HostCaptureOutput(true);
            InstallCriticalErrorHook();
            DefaultOpenMode = 0x80;
            OperationsSeen = 0;
            OperationAt = HostOp::Any;
            HostWatchOperations(RecordOperationAt);
            HostInjectFault(HostOp::Any, "QUIT.EXE", EIO, BreakAt, true);
            HostPushKeys("Q");
            int exitCode = -1;
            try {
                FindingText finding;
                CheckFile(TextRef("D:\\QUIT.EXE"), true, finding);
            } catch (const HostProgramEnd& end) {
                exitCode = end.ExitCode;
            }
            HostWatchOperations(nullptr);
            HostClearFaults();
            if (BreakAt > OperationsSeen) {  // the repair made fewer calls: every one was hit
                EXPECT_EQ(exitCode, -1);
                EXPECT_EQ(Read("QUIT.EXE"), clean);
                break;
            }
            EXPECT_EQ(exitCode, 1);
            Bytes now = Read("QUIT.EXE");
            bool isClean = now == clean;
            EXPECT_TRUE(isClean || now == infected);
            // The cut made but not known to be on the disk (its commit, or the move to the end
            // after it, failed): not counted as repaired, the date stays.
            bool cutUnsure = isClean && (OperationAt == HostOp::Commit || OperationAt == HostOp::Seek);
            // The date and the attributes put back are the calls that may fail themselves.
            if (OperationAt != HostOp::SetTime)
                EXPECT_EQ(Stamp("QUIT.EXE"), isClean && !cutUnsure ? "1995-06-01 12:30" : "2095-06-01 12:30");
            if (OperationAt != HostOp::SetAttributes) EXPECT_EQ(IsReadOnly("QUIT.EXE"), readOnly);
            ++(isClean ? repaired : untouched);
        }
        EXPECT_GT(repaired, 3);  // calls after the cut were hit, and the repair stood
        EXPECT_GT(untouched, 5);
    }
}

// The break at each file call of a scan in delete mode: the file is wiped and deleted, or
// left as it was; never emptied and left behind, nor left writable.
TEST_F(ReliabilityTest, BreakDuringAWipeNeverLeavesAnEmptiedFile) {
    Bytes infected = Infected(sample::CleanProgram(Kind::Com, 3000), Options(Kind::Com, 1, 0, 1644));
    int deleted = 0;
    for (BreakAt = 1;; ++BreakAt) {
        SCOPED_TRACE("break at call " + std::to_string(BreakAt));
        std::string command = "rm -rf '" + Host("W") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        MakeDir("W");
        Write("W/WIPE.COM", infected);
        SetYear("W/WIPE.COM", 2095);
        SetReadOnly("W/WIPE.COM", true);
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('D', Host("W"));
        HostCaptureOutput(true);
        DefaultOpenMode = 0x80;
        RepairMode = false;
        DeleteMode = true;
        OperationsSeen = 0;
        HostWatchOperations(BreakWatch);
        int exitCode = -1;
        try {
            Walk("D:");
        } catch (const HostProgramEnd& end) {
            exitCode = end.ExitCode;
        }
        HostWatchOperations(nullptr);
        if (BreakAt > OperationsSeen) {
            EXPECT_FALSE(Exists("W/WIPE.COM"));
            break;
        }
        EXPECT_EQ(exitCode, 255);
        if (Exists("W/WIPE.COM")) {
            EXPECT_EQ(Read("W/WIPE.COM"), infected);
            EXPECT_EQ(Stamp("W/WIPE.COM"), "2095-06-01 12:30");
            EXPECT_TRUE(IsReadOnly("W/WIPE.COM"));
        } else {
            ++deleted;
        }
    }
    EXPECT_GT(deleted, 3);  // the wipe's own calls were hit
}

}  // namespace
