// Files in the DOS view: attributes from the host mode, read-only refusals (for root too),
// DOS dates and times both ways, handles, reads, writes, seeks, the cut by a 0-byte write,
// and the critical errors that host errors raise through interrupt 24h.
#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include "tests/unit/host/hostfixture.h"

static uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    uint32_t tod = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | tod;
}

static time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST_F(HostTest, AttributesFromTheHostMode) {
    Write("rw.txt", "x");
    Write("ro.txt", "x");
    Chmod("ro.txt", 0444);
    MakeDir("dir");
    Write(".dot", "x");
    struct Case {
        const char* Path;
        uint16_t Attributes;
    } cases[] = {
        {"D:\\RW.TXT", AttrArchive},
        {"D:\\RO.TXT", AttrArchive | AttrReadOnly},
        {"D:\\DIR", AttrDirectory},
        {"D:\\DOT~1", AttrArchive | AttrHidden},
    };
    for (const auto& c : cases) {
        uint16_t a = 0xFFFF;
        EXPECT_EQ(FileGetAttributes(TextRef(c.Path), a), DosOk) << c.Path;
        EXPECT_EQ(a, c.Attributes) << c.Path;
    }
    uint16_t a;
    EXPECT_EQ(FileGetAttributes(TextRef("D:\\NONE.TXT"), a), DosFileNotFound);
}

TEST_F(HostTest, SettingAttributesChangesOnlyTheOwnerWriteBit) {
    Write("f.txt", "x");
    Chmod("f.txt", 0664);
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\F.TXT"), AttrReadOnly | AttrHidden | AttrSystem), DosOk);
    EXPECT_EQ(Mode("f.txt"), 0464u);
    uint16_t a;
    EXPECT_EQ(FileGetAttributes(TextRef("D:\\F.TXT"), a), DosOk);
    EXPECT_EQ(a, AttrReadOnly | AttrArchive);  // hidden and system have no host meaning
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\F.TXT"), 0), DosOk);
    EXPECT_EQ(Mode("f.txt"), 0664u);
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\F.TXT"), AttrDirectory), DosAccessDenied);
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\NONE"), 0), DosFileNotFound);
}

TEST_F(HostTest, WriteAccessToAReadOnlyFileIsRefusedEvenForRoot) {
    Write("ro.txt", "keep");
    Chmod("ro.txt", 0444);
    FileHandle h;
    EXPECT_EQ(FileOpen(TextRef("D:\\RO.TXT"), OpenWrite, h), DosAccessDenied);
    EXPECT_EQ(FileOpen(TextRef("D:\\RO.TXT"), OpenReadWrite | 0x80, h), DosAccessDenied);
    EXPECT_EQ(FileCreate(TextRef("D:\\RO.TXT"), 0, h), DosAccessDenied);
    EXPECT_EQ(FileDelete(TextRef("D:\\RO.TXT")), DosAccessDenied);
    EXPECT_EQ(Read("ro.txt"), "keep");
    EXPECT_EQ(HostOpenHandleCount(), 0);
    ASSERT_EQ(FileOpen(TextRef("D:\\RO.TXT"), OpenRead | 0x80, h), DosOk);  // reading is allowed
    EXPECT_EQ(FileClose(h), DosOk);
    // Once the attribute is cleared, all of it works.
    EXPECT_EQ(FileSetAttributes(TextRef("D:\\RO.TXT"), 0), DosOk);
    EXPECT_EQ(FileDelete(TextRef("D:\\RO.TXT")), DosOk);
    EXPECT_EQ(Mode("ro.txt"), 0u);
}

TEST_F(HostTest, DosTimesFromAndToTheHost) {
    Write("t.txt", "x");
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = LocalTime(1995, 6, 1, 12, 30, 11);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    ASSERT_EQ(utimes(Host("t.txt").c_str(), tv), 0);
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\T.TXT"), 0x27, rec), DosOk);
    // The search record is packed: its fields are copied out (uint32_t{...}), never bound to
    // the references that EXPECT_EQ takes.
    EXPECT_EQ(uint32_t{rec.Time}, Packed(1995, 6, 1, 12, 30, 10));  // seconds in steps of two
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\T.TXT"), OpenReadWrite, h), DosOk);
    uint32_t t = 0;
    EXPECT_EQ(FileGetTime(h, t), DosOk);
    EXPECT_EQ(t, Packed(1995, 6, 1, 12, 30, 10));
    // A time set on the open file survives later writes and the close.
    EXPECT_EQ(FileSetTime(h, Packed(1987, 2, 28, 23, 58, 44)), DosOk);
    uint16_t moved;
    EXPECT_EQ(FileWrite(h, "more", 4, moved), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    struct stat st;
    ASSERT_EQ(stat(Host("t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, LocalTime(1987, 2, 28, 23, 58, 44));
    ASSERT_EQ(FindFirst(TextRef("D:\\T.TXT"), 0x27, rec), DosOk);
    EXPECT_EQ(uint32_t{rec.Time}, Packed(1987, 2, 28, 23, 58, 44));
    EXPECT_EQ(uint32_t{rec.Size}, 4u);
    // Before 1980 DOS has no date: the first day it has.
    tv[0].tv_sec = tv[1].tv_sec = LocalTime(1975, 1, 1, 0, 0, 0);
    ASSERT_EQ(utimes(Host("t.txt").c_str(), tv), 0);
    ASSERT_EQ(FindFirst(TextRef("D:\\T.TXT"), 0x27, rec), DosOk);
    EXPECT_EQ(uint32_t{rec.Time}, Packed(1980, 1, 1, 0, 0, 0));
}

TEST_F(HostTest, HandlesReadWriteSeekAndCut) {
    Write("data.bin", "0123456789");
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\DATA.BIN"), OpenReadWrite | 0x80, h), DosOk);
    EXPECT_EQ(h, 5);  // DOS-like small numbers
    FileHandle second;
    ASSERT_EQ(FileOpen(TextRef("D:\\DATA.BIN"), OpenRead, second), DosOk);
    EXPECT_EQ(second, 6);
    EXPECT_EQ(HostOpenHandleCount(), 2);
    EXPECT_EQ(FileClose(second), DosOk);
    char buf[16] = {0};
    uint16_t moved = 0;
    uint32_t pos = 0;
    EXPECT_EQ(FileRead(h, buf, 4, moved), DosOk);
    EXPECT_EQ(std::string(buf, moved), "0123");
    struct Seek {
        int32_t Offset;
        uint8_t Origin;
        uint32_t Position;
    } seeks[] = {{2, SeekFromCurrent, 6}, {-3, SeekFromEnd, 7}, {1, SeekFromStart, 1}, {0, SeekFromEnd, 10}};
    for (const auto& s : seeks) {
        EXPECT_EQ(FileSeek(h, s.Offset, s.Origin, pos), DosOk);
        EXPECT_EQ(pos, s.Position);
    }
    EXPECT_EQ(FileRead(h, buf, 16, moved), DosOk);
    EXPECT_EQ(moved, 0);  // at the end
    EXPECT_EQ(FileSeek(h, 4, SeekFromStart, pos), DosOk);
    EXPECT_EQ(FileWrite(h, "ab", 2, moved), DosOk);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(FileWrite(h, "", 0, moved), DosOk);  // cuts at the position
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(Read("data.bin"), "0123ab");
    EXPECT_EQ(FileClose(h), DosInvalidHandle);
    EXPECT_EQ(FileRead(77, buf, 1, moved), DosInvalidHandle);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

TEST_F(HostTest, AccessModesAndCreate) {
    Write("w.bin", "abc");
    FileHandle h;
    char buf[4];
    uint16_t moved;
    ASSERT_EQ(FileOpen(TextRef("D:\\W.BIN"), OpenWrite, h), DosOk);
    EXPECT_EQ(FileRead(h, buf, 1, moved), DosAccessDenied);
    FileClose(h);
    ASSERT_EQ(FileOpen(TextRef("D:\\W.BIN"), OpenRead, h), DosOk);
    EXPECT_EQ(FileWrite(h, "z", 1, moved), DosAccessDenied);
    FileClose(h);
    EXPECT_EQ(FileOpen(TextRef("D:\\W.BIN"), 3, h), 12);  // invalid access code
    EXPECT_EQ(FileOpen(TextRef("D:\\NONE.BIN"), OpenRead, h), DosFileNotFound);
    EXPECT_EQ(FileOpen(TextRef("D:\\NODIR\\NONE.BIN"), OpenRead, h), DosPathNotFound);
    // Create cuts an existing file and makes new ones with attributes 0.
    ASSERT_EQ(FileCreate(TextRef("D:\\W.BIN"), 0, h), DosOk);
    FileClose(h);
    EXPECT_EQ(Read("w.bin"), "");
    ASSERT_EQ(FileCreate(TextRef("D:\\FRESH.COM"), 0, h), DosOk);
    EXPECT_EQ(FileWrite(h, "MZ", 2, moved), DosOk);
    FileClose(h);
    EXPECT_EQ(Read("FRESH.COM"), "MZ");
    EXPECT_EQ(Mode("FRESH.COM") & 0200, 0200u);
    EXPECT_EQ(FileCreate(TextRef("D:\\NODIR\\X.COM"), 0, h), DosPathNotFound);
}

// A file listed and then replaced by a symbolic link before the program opens it (a race with
// another program, while the walk is still in its listing) is not opened, not for reading,
// not for writing and not by a create: the link is never followed, and the file it points to
// keeps its bytes.
TEST_F(HostTest, AFileReplacedByALinkDuringTheListingIsNotOpened) {
    Write("target.bin", "keep these bytes");
    Write("PROG.COM", "listed program");
    SearchRec rec;
    ASSERT_EQ(FindFirst(TextRef("D:\\*.*"), 0x37, rec), DosOk);
    EXPECT_STREQ(rec.Name, "PROG.COM");
    ASSERT_EQ(unlink(Host("PROG.COM").c_str()), 0);
    ASSERT_EQ(symlink(Host("target.bin").c_str(), Host("PROG.COM").c_str()), 0);
    FileHandle h = 0;
    for (uint8_t mode : {OpenRead, OpenReadWrite}) EXPECT_NE(FileOpen(TextRef("D:\\PROG.COM"), mode, h), DosOk);
    EXPECT_NE(FileCreate(TextRef("D:\\PROG.COM"), 0, h), DosOk);
    EXPECT_EQ(HostOpenHandleCount(), 0);
    EXPECT_EQ(Read("target.bin"), "keep these bytes");
    while (FindNext(rec) == DosOk) {}
}

// --- critical errors ---

static int RoutineCalls;
static Registers LastFrame;
static uint8_t DeviceAttributeHigh;
static uint8_t Answer;
static void Routine(Registers& frame) {
    ++RoutineCalls;
    LastFrame = frame;
    DeviceAttributeHigh = PeekByte(MakeFarPtr(frame.BP, static_cast<uint16_t>(frame.SI + 5)));
    frame.AX = MakeWord(HighByte(frame.AX), Answer);
}

class CriticalErrorTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        RoutineCalls = 0;
        Answer = 3;
        CriticalErrorRoutine = Routine;
        SetIntVec(0x24, CriticalErrorEntry());
        Write("F.BIN", "0123456789");
    }
};

TEST_F(CriticalErrorTest, FrameAsDosBuildsIt) {
    struct Case {
        HostOp Op;
        int Errno;
        uint8_t Code;
        bool Writing;
    } cases[] = {
        {HostOp::Write, EROFS, 0, true},
        {HostOp::Open, ENOMEDIUM, 2, false},
        {HostOp::Open, ENXIO, 2, false},
        {HostOp::Read, EIO, 11, false},
        {HostOp::Write, EIO, 10, true},
    };
    for (const auto& c : cases) {
        HostClearFaults();
        RoutineCalls = 0;
        FileHandle h;
        if (c.Op == HostOp::Open) HostInjectFault(c.Op, "F.BIN", c.Errno);
        ASSERT_EQ(FileOpen(TextRef("D:\\F.BIN"), OpenReadWrite, h), c.Op == HostOp::Open ? 83 : 0);
        if (c.Op != HostOp::Open) {
            HostInjectFault(c.Op, "F.BIN", c.Errno);
            char buf[4];
            uint16_t moved = 99;
            uint16_t r = c.Op == HostOp::Read ? FileRead(h, buf, 4, moved) : FileWrite(h, "ab", 2, moved);
            EXPECT_EQ(r, 83);
            EXPECT_EQ(moved, 0);
            FileClose(h);
        }
        EXPECT_EQ(RoutineCalls, 1);
        EXPECT_EQ(HighByte(LastFrame.AX) & 0x80, 0);      // a disk error
        EXPECT_EQ(HighByte(LastFrame.AX) & 0x08, 0x08);   // fail allowed
        EXPECT_EQ(HighByte(LastFrame.AX) & 0x01, c.Writing ? 1 : 0);
        EXPECT_EQ(LowByte(LastFrame.AX), 3);               // drive D:
        EXPECT_EQ(LowByte(LastFrame.DI), c.Code);
        EXPECT_EQ(DeviceAttributeHigh & 0x80, 0);         // a block device
    }
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

TEST_F(CriticalErrorTest, AnswersAreHonoured) {
    struct Case {
        uint8_t Answer;
        uint16_t Result;
        uint16_t Moved;
        std::string Content;
    } cases[] = {
        {1, DosOk, 2, "ab23456789"},  // retry: the second try succeeds
        {3, 83, 0, "0123456789"},     // fail
        {0, DosOk, 0, "0123456789"},  // ignore: success, nothing written
    };
    for (const auto& c : cases) {
        Write("F.BIN", "0123456789");
        HostClearFaults();
        RoutineCalls = 0;
        Answer = c.Answer;
        FileHandle h;
        ASSERT_EQ(FileOpen(TextRef("D:\\F.BIN"), OpenReadWrite, h), DosOk);
        HostInjectFault(HostOp::Write, "F.BIN", EROFS);
        uint16_t moved = 99;
        EXPECT_EQ(FileWrite(h, "ab", 2, moved), c.Result);
        EXPECT_EQ(moved, c.Moved);
        FileClose(h);
        EXPECT_EQ(Read("F.BIN"), c.Content);
        EXPECT_EQ(RoutineCalls, 1);
    }
}

TEST_F(CriticalErrorTest, PlainErrorsAndNoRoutine) {
    HostInjectFault(HostOp::Delete, "F.BIN", EACCES);
    EXPECT_EQ(FileDelete(TextRef("D:\\F.BIN")), DosAccessDenied);
    EXPECT_EQ(RoutineCalls, 0);
    CriticalErrorRoutine = 0;  // the entry answers fail by itself
    HostInjectFault(HostOp::Delete, "F.BIN", EROFS);
    EXPECT_EQ(FileDelete(TextRef("D:\\F.BIN")), 83);
    EXPECT_EQ(Read("F.BIN"), "0123456789");
    // A handler of its own on the vector is called instead.
    CriticalErrorRoutine = Routine;
    static int OwnCalls;
    OwnCalls = 0;
    HostInstallHandler(0x24, [](Registers& r) {
        ++OwnCalls;
        r.AX = MakeWord(HighByte(r.AX), 1);
    });
    HostInjectFault(HostOp::Delete, "F.BIN", EIO);
    EXPECT_EQ(FileDelete(TextRef("D:\\F.BIN")), DosOk);
    EXPECT_EQ(OwnCalls, 1);
    EXPECT_EQ(RoutineCalls, 0);
    EXPECT_EQ(HostOperationCount(HostOp::Delete, "F.BIN"), 4);
}

TEST_F(CriticalErrorTest, FaultOnTheNthCallAndEveryLaterOne) {
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\F.BIN"), OpenRead, h), DosOk);
    HostInjectFault(HostOp::Read, "F.BIN", EACCES, 2, false);
    char buf[2];
    uint16_t moved;
    EXPECT_EQ(FileRead(h, buf, 1, moved), DosOk);
    EXPECT_EQ(FileRead(h, buf, 1, moved), DosAccessDenied);
    EXPECT_EQ(FileRead(h, buf, 1, moved), DosAccessDenied);
    HostClearFaults();
    EXPECT_EQ(FileRead(h, buf, 1, moved), DosOk);
    EXPECT_EQ(buf[0], '1');
    FileClose(h);
}

// A real read-only file system (a tmpfs mounted read-only; skipped where mounting is not
// allowed): opening for writing works as on a write-protected disc, writing and creating
// raise the write-protect error.
TEST_F(CriticalErrorTest, ReadOnlyFileSystemIsAWriteProtectedDisc) {
    MakeDir("ro");
    std::string mount = "mount -t tmpfs tmpfs '" + Host("ro") + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount here";
    Write("ro/F.BIN", "abc");
    std::string remount = "mount -o remount,ro '" + Host("ro") + "' 2>/dev/null";
    bool readOnly = std::system(remount.c_str()) == 0;
    if (readOnly) {
        FileHandle h;
        ASSERT_EQ(FileOpen(TextRef("D:\\RO\\F.BIN"), OpenReadWrite, h), DosOk);
        EXPECT_EQ(RoutineCalls, 0);
        char buf[3];
        uint16_t moved;
        EXPECT_EQ(FileRead(h, buf, 3, moved), DosOk);
        EXPECT_EQ(moved, 3);
        EXPECT_EQ(FileWrite(h, "x", 1, moved), 83);
        EXPECT_EQ(RoutineCalls, 1);
        EXPECT_EQ(LowByte(LastFrame.DI), 0);
        EXPECT_EQ(FileClose(h), DosOk);
        EXPECT_EQ(FileCreate(TextRef("D:\\RO\\NEW.BIN"), 0, h), 83);
        EXPECT_EQ(RoutineCalls, 2);
        EXPECT_EQ(LowByte(LastFrame.DI), 0);
    }
    HostReset();  // no descriptor left inside the mount
    std::string umount = "umount '" + Host("ro") + "'";
    EXPECT_EQ(std::system(umount.c_str()), 0);
    EXPECT_TRUE(readOnly);
}

// Local time on both sides of a change to summer time (where the zone data is installed).
TEST_F(HostTest, DosTimesFollowSummerTime) {
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no zone data";
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    HostReset();
    HostSetTestMode(true);
    HostMountDrive('D', Root);
    Write("t.txt", "x");
    // 2023-03-26 01:59:58 CET, then 03:00:00 CEST two seconds later.
    const time_t before = 1679792398;
    struct Case {
        time_t Host;
        uint32_t Dos;
    } cases[] = {{before, Packed(2023, 3, 26, 1, 59, 58)}, {before + 2, Packed(2023, 3, 26, 3, 0, 0)},
                 {before + 3600, Packed(2023, 3, 26, 3, 59, 58)}};
    for (const auto& c : cases) {
        struct timeval tv[2] = {{c.Host, 0}, {c.Host, 0}};
        ASSERT_EQ(utimes(Host("t.txt").c_str(), tv), 0);
        SearchRec rec;
        ASSERT_EQ(FindFirst(TextRef("D:\\T.TXT"), 0x27, rec), DosOk);
        EXPECT_EQ(uint32_t{rec.Time}, c.Dos) << c.Host;
    }
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("D:\\T.TXT"), OpenRead, h), DosOk);
    EXPECT_EQ(FileSetTime(h, Packed(2023, 3, 26, 3, 0, 0)), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    struct stat st;
    ASSERT_EQ(stat(Host("t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before + 2);
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    HostReset();
}

// The packed local time of a host time as the host's own conversion gives it, with the DOS
// range's bounds.
static uint32_t PackedByLocaltime(time_t t) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return 0x21u << 16;
    if (tm.tm_year > 207) return Packed(2107, 12, 31, 23, 59, 58);
    return Packed(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Times in a row in one zone (the conversions of one quarter hour serve the next ones), around
// quarter hours, changes of the offset, odd offsets and the ends of the DOS range: every one
// as the host's own conversion gives it.
TEST_F(HostTest, DosTimesAgreeWithTheHostAcrossQuarterHoursAndOffsetChanges) {
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    const time_t quarter = 1700000100;    // 2023-11-14 22:15:00 UTC, a quarter hour
    const time_t berlinSpring = 1679792400;  // 2023-03-26 01:00:00 UTC: CET to CEST
    const time_t berlinAutumn = 1698541200;  // 2023-10-29 01:00:00 UTC: CEST to CET
    const time_t oddChange = 1679792831;     // 2023-03-26 01:07:11 UTC, by the rule below
    struct Zone {
        const char* Tz;
        const char* Data;  // a zone file it needs, or null
        std::vector<time_t> Times;
    } zones[] = {
        {"UTC0", nullptr, {quarter - 1, quarter, quarter + 1, quarter + 59, quarter + 60, quarter + 899, quarter + 900}},
        // The same times right after a change of zone: nothing converted before is taken.
        {"AAA-1", nullptr, {quarter + 900, quarter + 899, quarter}},
        {"Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin",
         {berlinSpring - 901, berlinSpring - 2, berlinSpring - 1, berlinSpring, berlinSpring + 1, berlinSpring + 899,
          berlinAutumn - 1, berlinAutumn, berlinAutumn + 1, berlinAutumn + 3599, berlinAutumn + 3600}},
        {"America/St_Johns", "/usr/share/zoneinfo/America/St_Johns", {quarter, quarter + 1799, quarter + 1800}},
        {"Asia/Kathmandu", "/usr/share/zoneinfo/Asia/Kathmandu", {quarter - 1, quarter, quarter + 2699}},
        {"Australia/Lord_Howe", "/usr/share/zoneinfo/Australia/Lord_Howe",
         {1680357600 - 1, 1680357600, 1680357600 + 1, 1680357600 + 1800}},  // 30 minutes back
        // An offset of 7 1/2 minutes: the minutes of a quarter hour run past the hour.
        {"ODD-0:07:30", nullptr, {quarter, quarter + 449, quarter + 450, quarter + 451, quarter + 899}},
        // A change at an odd instant inside a quarter hour.
        {"AAA-1BBB-2,M3.5.0/2:07:11,M10.5.0/3", nullptr,
         {oddChange - 431, oddChange - 2, oddChange - 1, oddChange, oddChange + 1, oddChange - 431 + 899}},
        // The ends of the DOS range.
        {"UTC0", nullptr, {315532799, 315532800, 315533699, 4354819199, 4354819200}},
    };
    for (const Zone& z : zones) {
        if (z.Data != nullptr && access(z.Data, R_OK) != 0) continue;
        setenv("TZ", z.Tz, 1);
        HostReset();
        HostSetTestMode(true);
        HostMountDrive('D', Root);
        Write("t.txt", "x");
        for (time_t t : z.Times) {
            struct timeval tv[2] = {{t, 0}, {t, 0}};
            ASSERT_EQ(utimes(Host("t.txt").c_str(), tv), 0);
            SearchRec rec;
            ASSERT_EQ(FindFirst(TextRef("D:\\T.TXT"), 0x27, rec), DosOk);
            EXPECT_EQ(uint32_t{rec.Time}, PackedByLocaltime(t)) << z.Tz << " " << t;
        }
    }
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    HostReset();
}
