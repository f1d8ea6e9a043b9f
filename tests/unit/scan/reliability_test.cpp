// What the scan may touch, over the host backend: a scan that repairs and deletes nothing
// opens nothing for writing; write access is taken at the first write, on the file that was
// opened and on no other; entries swapped for links or other files between the listing, the
// open and the repair are never followed.
#include <cerrno>
#include <cstdio>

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

}  // namespace
