// The copies of the originals (KKORVU_BACKUP) at the level of the DOS file services: a file
// the program makes itself is never copied, whatever it does to it later; a time set alone is
// a change, preceded by the copy; a copy that cannot be made is DOS's write-protect critical
// error, whose "retry" tries the copy again (and goes ahead once it can be made), whose
// "fail" leaves the file as it was, with one error line however often it is tried.
#include <stdio.h>
#include <stdlib.h>

#include "platform/interrupts.h"
#include "tests/unit/host/hostfixture.h"

namespace {

int RoutineCalls;
uint8_t LastCode;
uint8_t Answer;
std::string RemoveOnFirstCall;  // a link the routine takes away before it answers

void Routine(Registers& frame) {
    ++RoutineCalls;
    LastCode = LowByte(frame.DI);
    if (RoutineCalls == 1 && !RemoveOnFirstCall.empty()) unlink(RemoveOnFirstCall.c_str());
    frame.AX = MakeWord(HighByte(frame.AX), Answer);
}

class BackupTest : public HostTest {
protected:
    std::string Folder;

    void SetUp() override {
        char pattern[] = "/tmp/kkorvu-backup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        setenv("KKORVU_BACKUP", Folder.c_str(), 1);
        HostTest::SetUp();  // the reset reads the variable
        RoutineCalls = 0;
        Answer = 3;
        RemoveOnFirstCall.clear();
        CriticalErrorRoutine = Routine;
        SetIntVec(0x24, CriticalErrorEntry());
    }
    void TearDown() override {
        unsetenv("KKORVU_BACKUP");
        HostTest::TearDown();
        std::string command = "rm -rf '" + Folder + "'";
        if (std::system(command.c_str()) != 0) {}
    }
    std::string CopyOf(const std::string& relative) const { return Folder + Host(relative); }
    static bool Exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    static std::string ReadHost(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(BackupTest, AFileTheProgramMadeIsNeverCopied) {
    FileHandle h;
    uint16_t moved;
    ASSERT_EQ(FileCreate(TextRef("D:\\BAIT.COM"), 0, h), DosOk);
    EXPECT_EQ(FileWrite(h, "bait", 4, moved), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    ASSERT_EQ(FileOpen(TextRef("D:\\BAIT.COM"), OpenReadWrite, h), DosOk);
    EXPECT_EQ(FileWrite(h, "BAIT", 4, moved), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\BAIT.COM"), AttrReadOnly), DosOk);
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\BAIT.COM"), 0), DosOk);
    ASSERT_EQ(FileCreate(TextRef("D:\\BAIT.COM"), 0, h), DosOk);  // cut to nothing
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(FileDelete(TextRef("D:\\BAIT.COM")), DosOk);
    EXPECT_FALSE(Exists(Folder + Root)) << "a file the program made was copied";

    // A file that was there before is copied at its first write, once (the host may give it
    // the inode of the file deleted just now).
    Write("OLD.COM", "original");
    ASSERT_EQ(FileOpen(TextRef("D:\\OLD.COM"), OpenReadWrite, h), DosOk);
    EXPECT_EQ(FileWrite(h, "changed", 7, moved), DosOk);
    EXPECT_EQ(FileWrite(h, "again", 5, moved), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(ReadHost(CopyOf("OLD.COM")), "original");
    EXPECT_FALSE(Exists(CopyOf("OLD.COM") + ".~1~"));
    EXPECT_EQ(HostTakeOutput().find("ERROR!"), std::string::npos);
}

TEST_F(BackupTest, ATimeSetAloneIsPrecededByTheCopy) {
    Write("T.COM", "bytes");
    struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("T.COM").c_str(), times, 0), 0);
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\T.COM"), OpenReadWrite, h), DosOk);
    EXPECT_EQ(FileSetTime(h, 0x21000000u), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    struct stat copy, now;
    ASSERT_EQ(lstat(CopyOf("T.COM").c_str(), &copy), 0);
    ASSERT_EQ(lstat(Host("T.COM").c_str(), &now), 0);
    EXPECT_EQ(copy.st_mtime, 1500000000);
    EXPECT_NE(now.st_mtime, 1500000000) << "the time was not set";
    EXPECT_EQ(ReadHost(CopyOf("T.COM")), "bytes");
}

// A link in the way makes the copy fail: the write raises the write-protect critical error.
// Answered "fail", the file keeps its bytes and its time, and a second write says nothing
// more; answered "retry" once the link is gone, the copy is made and the write goes ahead.
TEST_F(BackupTest, ACopyThatCannotBeMadeIsAWriteProtectedDisk) {
    std::string first = Folder + Root.substr(0, Root.find('/', 1));  // Folder + "/tmp"
    for (uint8_t answer : {uint8_t(3), uint8_t(1)}) {
        SCOPED_TRACE(answer == 3 ? "fail" : "retry");
        RoutineCalls = 0;
        Answer = answer;
        HostTakeOutput();
        Write("P.COM", "original");
        struct stat before, after;
        ASSERT_EQ(lstat(Host("P.COM").c_str(), &before), 0);
        ASSERT_EQ(symlink("/nonexistent", first.c_str()), 0);
        RemoveOnFirstCall = answer == 1 ? first : "";
        FileHandle h;
        uint16_t moved = 99;
        ASSERT_EQ(FileOpen(TextRef("D:\\P.COM"), OpenReadWrite, h), DosOk);
        EXPECT_EQ(FileSetTime(h, 0x21000000u), DosOk);
        uint16_t r = FileWrite(h, "changed", 7, moved);
        EXPECT_EQ(LastCode, 0) << "not the write-protect error";
        if (answer == 3) {
            EXPECT_EQ(r, 83);
            EXPECT_EQ(FileWrite(h, "changed", 7, moved), 83);
            EXPECT_EQ(RoutineCalls, 2);
            EXPECT_EQ(FileClose(h), DosOk);
            EXPECT_EQ(Read("P.COM"), "original");
            ASSERT_EQ(lstat(Host("P.COM").c_str(), &after), 0);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "its time was set";
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "its time was set";
            EXPECT_FALSE(Exists(CopyOf("P.COM")));
            std::string output = HostTakeOutput();
            EXPECT_EQ(Count(output, "ERROR! Cannot keep a copy of \"" + Host("P.COM") + "\" in KKORVU_BACKUP: a link or a file stands at "),
                      1)
                << output;
            ASSERT_EQ(unlink(first.c_str()), 0);
        } else {
            EXPECT_EQ(r, DosOk);
            EXPECT_EQ(moved, 7);
            EXPECT_EQ(RoutineCalls, 1);
            EXPECT_EQ(FileClose(h), DosOk);
            EXPECT_EQ(Read("P.COM"), "changedl");
            EXPECT_EQ(ReadHost(CopyOf("P.COM")), "original");
        }
    }
}

}  // namespace
