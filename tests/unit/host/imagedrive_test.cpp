// The host file services over a disk image as drive E: (a 1.44 MB floppy image made by
// mkfs.fat and filled by mcopy): listings as stored, the calls that write, free space, and the
// write-protected image through the critical-error path.
#include "tests/unit/fatimage/fatfixture.h"
#include "tests/unit/host/hostfixture.h"

namespace {

int RoutineCalls;
Registers LastFrame;
uint8_t Answer;
void Routine(Registers& frame) {
    ++RoutineCalls;
    LastFrame = frame;
    frame.AX = MakeWord(HighByte(frame.AX), Answer);
}

class ImageDriveTest : public HostTest {
protected:
    fattest::Image Im;
    void SetUp() override {
        HostTest::SetUp();
        Im = fattest::MakeImage(fattest::Kind::Floppy1440, Root);
        Write("PROG.COM", std::string(3000, 'p'));
        Write("notes-long-name.txt", "long");
        Write("HID.SYS", "hidden");
        fattest::MustRun("mmd -i " + Im.MtoolsImage() + " ::/SUB");
        fattest::MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Host("PROG.COM") + "' '" + Host("notes-long-name.txt") +
                         "' '" + Host("HID.SYS") + "' ::/");
        fattest::MustRun("mcopy -i " + Im.MtoolsImage() + " '" + Host("PROG.COM") + "' ::/SUB/INNER.COM");
        fattest::MustRun("mattrib -i " + Im.MtoolsImage() + " +h +s -a ::/HID.SYS");
        RoutineCalls = 0;
        Answer = 3;
        CriticalErrorRoutine = Routine;
        SetIntVec(0x24, CriticalErrorEntry());
    }
    void Mount() { HostMountDrive('E', Im.Path); }
};

TEST_F(ImageDriveTest, ListingShowsTheStoredEntries) {
    Mount();
    // The long name's own short entry, the stored attributes; hidden and system only when asked.
    EXPECT_EQ(List("E:\\*.*", 0x37),
              (std::vector<std::pair<std::string, uint8_t>>{
                  {"SUB", 0x10}, {"PROG.COM", 0x20}, {"NOTES-~1.TXT", 0x20}, {"HID.SYS", 0x06}}));
    EXPECT_EQ(Names("E:\\*.*", 0), (std::vector<std::string>{"PROG.COM", "NOTES-~1.TXT"}));
    EXPECT_EQ(Names("E:\\SUB\\*.*"), (std::vector<std::string>{".", "..", "INNER.COM"}));
    EXPECT_EQ(Names("E:\\*.COM"), (std::vector<std::string>{"PROG.COM"}));
    EXPECT_EQ(DosChangeDir(TextRef("e:\\sub")), DosOk);
    Text cwd;
    ASSERT_EQ(DosGetCurrentDir(5, cwd), DosOk);
    EXPECT_EQ(std::string(cwd.Chars, cwd.Len), "SUB");
    EXPECT_EQ(DosChangeDir(TextRef("E:\\PROG.COM")), DosPathNotFound);
    uint16_t attributes = 0;
    EXPECT_EQ(FileGetAttributes(TextRef("E:\\HID.SYS"), attributes), DosOk);
    EXPECT_EQ(attributes, 0x06);
    EXPECT_EQ(FileGetAttributes(TextRef("E:\\NONE.COM"), attributes), DosFileNotFound);
    EXPECT_EQ(FileGetAttributes(TextRef("E:\\NODIR\\NONE.COM"), attributes), DosPathNotFound);
    EXPECT_EQ(HostPathOf("E:\\SUB\\INNER.COM"), Im.Path + "/SUB/INNER.COM");
}

TEST_F(ImageDriveTest, FreeSpaceIsTheImagesOwn) {
    Mount();
    uint16_t sectors = 0, clusters = 0, bytes = 0;
    ASSERT_TRUE(DosDiskFree(5, sectors, clusters, bytes));
    std::string out = fattest::Shell("mdir -i " + Im.MtoolsImage() + " ::/");
    size_t at = out.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << out;
    size_t start = out.rfind('\n', at) + 1;
    std::string number;
    for (char c : out.substr(start, at - start))  // "  1 449 984 bytes free"
        if (c >= '0' && c <= '9') number += c;
    EXPECT_EQ(static_cast<uint64_t>(sectors) * bytes * clusters, std::stoull(number));
    EXPECT_EQ(bytes, 512);
}

// The writes of a repair and a wipe, as the scan makes them: the start written, the file cut,
// its time set and attributes put back; then the same file cut to nothing and deleted.
TEST_F(ImageDriveTest, WritesGoIntoTheImage) {
    Mount();
    uint16_t attributes = 0;
    ASSERT_EQ(FileGetAttributes(TextRef("E:\\PROG.COM"), attributes), DosOk);
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("E:\\PROG.COM"), OpenReadWrite, h), DosOk);
    uint16_t moved = 0;
    EXPECT_EQ(FileWrite(h, "START", 5, moved), DosOk);
    EXPECT_EQ(moved, 5);
    uint32_t position = 0;
    ASSERT_EQ(FileSeek(h, 1000, SeekFromStart, position), DosOk);
    EXPECT_EQ(FileWrite(h, "", 0, moved), DosOk);  // the cut
    ASSERT_EQ(FileSeek(h, 0, SeekFromEnd, position), DosOk);
    EXPECT_EQ(position, 1000u);
    const uint32_t stamp = (15u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);
    EXPECT_EQ(FileSetTime(h, stamp), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(FileSetAttributes(TextRef("E:\\PROG.COM"), 0x01), DosOk);
    EXPECT_EQ(fattest::FsckProblems(Im, Root), "");
    fattest::Bytes expected(1000, 'p');
    memcpy(expected.data(), "START", 5);
    EXPECT_TRUE(fattest::Mtype(Im, "::/PROG.COM") == expected);
    EXPECT_EQ(fattest::Mattrib(Im, "::/PROG.COM"), "R");
    bool listed = false;
    for (const fattest::MdirLine& l : fattest::Mdir(Im, "::/"))
        if (l.Name == "PROG.COM") {
            listed = true;
            EXPECT_EQ(l.Year * 10000 + l.Month * 100 + l.Day, 19950615);
            EXPECT_EQ(l.Hour * 100 + l.Minute, 1230);
            EXPECT_EQ(l.Size, 1000u);
        }
    EXPECT_TRUE(listed);
    // DOS deletes no read-only file, opens none for writing; then the wipe.
    EXPECT_EQ(FileDelete(TextRef("E:\\PROG.COM")), DosAccessDenied);
    EXPECT_EQ(FileOpen(TextRef("E:\\PROG.COM"), OpenReadWrite, h), DosAccessDenied);
    EXPECT_EQ(FileSetAttributes(TextRef("E:\\PROG.COM"), 0), DosOk);
    ASSERT_EQ(FileCreate(TextRef("E:\\PROG.COM"), 0, h), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_EQ(FileDelete(TextRef("E:\\PROG.COM")), DosOk);
    EXPECT_EQ(FileDelete(TextRef("E:\\NOTES-~1.TXT")), DosOk);
    EXPECT_EQ(Names("E:\\*.*"), (std::vector<std::string>{"SUB", "HID.SYS"}));
    EXPECT_EQ(fattest::FsckProblems(Im, Root), "");
    EXPECT_EQ(RoutineCalls, 0);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

// An image without the owner's write permission is a write-protected disk: each call that
// would write raises the write-protect critical error (code 0, a write, on drive E:), the
// answer is honoured, and the image keeps every byte.
TEST_F(ImageDriveTest, ReadOnlyImageIsAWriteProtectedDisk) {
    fattest::Bytes before = fattest::ReadBytes(Im.Path);
    ASSERT_EQ(chmod(Im.Path.c_str(), 0444), 0);
    Mount();
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("E:\\PROG.COM"), OpenReadWrite, h), DosOk);
    char buffer[4];
    uint16_t moved = 0;
    EXPECT_EQ(FileRead(h, buffer, 4, moved), DosOk);  // reading is fine
    EXPECT_EQ(moved, 4);
    struct Call {
        const char* Name;
        uint16_t (*Run)(FileHandle);
    } calls[] = {
        {"write", [](FileHandle f) { uint16_t m = 0; return FileWrite(f, "ab", 2, m); }},
        {"cut", [](FileHandle f) { uint16_t m = 0; return FileWrite(f, "", 0, m); }},
        {"set attributes", [](FileHandle) { return FileSetAttributes(TextRef("E:\\PROG.COM"), 0); }},
        {"delete", [](FileHandle) { return FileDelete(TextRef("E:\\PROG.COM")); }},
        {"create", [](FileHandle) {
             FileHandle n = 0;
             uint16_t r = FileCreate(TextRef("E:\\NEW.COM"), 0, n);
             if (r == DosOk) FileClose(n);
             return r;
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.Name);
        RoutineCalls = 0;
        EXPECT_EQ(c.Run(h), 83);
        EXPECT_EQ(RoutineCalls, 1);
        EXPECT_EQ(LowByte(LastFrame.DI), 0);                // write protect
        EXPECT_EQ(HighByte(LastFrame.AX) & 0x01, 1);        // a write
        EXPECT_EQ(HighByte(LastFrame.AX) & 0x80, 0);        // a disk error
        EXPECT_EQ(LowByte(LastFrame.AX), 4);                // drive E:
    }
    EXPECT_EQ(FileClose(h), DosOk);
    EXPECT_TRUE(fattest::ReadBytes(Im.Path) == before);
}

// An image file replaced under its name (another file renamed over it) while the
// write-protect prompt waits, and the user answers retry: the other file is not the disk that
// was mounted and is never written; the prompt comes again and the call fails.
TEST_F(ImageDriveTest, AnImageReplacedUnderItsNameIsNeverWritten) {
    static std::string ImagePath, OtherPath;
    ImagePath = Im.Path;
    OtherPath = Host("other.img");
    struct Call {
        const char* Name;
        uint16_t (*Run)();
    } calls[] = {
        {"write", [] {
             FileHandle h = 0;
             if (FileOpen(TextRef("E:\\PROG.COM"), OpenReadWrite, h) != DosOk) return uint16_t(1);
             uint16_t m = 0, r = FileWrite(h, "ab", 2, m);
             FileClose(h);
             return r;
         }},
        {"set attributes", [] { return FileSetAttributes(TextRef("E:\\PROG.COM"), 0); }},
        {"delete", [] { return FileDelete(TextRef("E:\\PROG.COM")); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.Name);
        // The replacement is a copy of the same image, writable: only its identity tells it apart.
        ASSERT_EQ(chmod(Im.Path.c_str(), 0644), 0);
        fattest::MustRun("cp '" + Im.Path + "' '" + OtherPath + "'");
        fattest::Bytes other = fattest::ReadBytes(OtherPath);
        ASSERT_EQ(chmod(Im.Path.c_str(), 0444), 0);
        HostReset();
        HostSetTestMode(true);
        Mount();
        SetIntVec(0x24, CriticalErrorEntry());
        RoutineCalls = 0;
        CriticalErrorRoutine = [](Registers& frame) {
            if (++RoutineCalls == 1) {
                rename(OtherPath.c_str(), ImagePath.c_str());
                frame.AX = MakeWord(HighByte(frame.AX), 1);  // retry
            } else {
                frame.AX = MakeWord(HighByte(frame.AX), 3);  // fail
            }
        };
        EXPECT_EQ(c.Run(), 83);
        EXPECT_EQ(RoutineCalls, 2);
        EXPECT_TRUE(fattest::ReadBytes(Im.Path) == other) << "the file renamed over the image was written";
    }
}

// The image is opened for writing only at the first call that writes, as a host file is: a
// scan that repairs nothing opens nothing for writing. A retry at the write-protect prompt
// after the owner's write permission was given writes.
TEST_F(ImageDriveTest, TheImageIsOpenedForWritingOnlyToWrite) {
    Mount();
    EXPECT_EQ(Names("E:\\*.*").size(), 4u);
    FileHandle h;
    ASSERT_EQ(FileOpen(TextRef("E:\\PROG.COM"), OpenReadWrite, h), DosOk);
    char buffer[64];
    uint16_t moved = 0;
    EXPECT_EQ(FileRead(h, buffer, sizeof buffer, moved), DosOk);
    uint32_t packed = 0;
    EXPECT_EQ(FileGetTime(h, packed), DosOk);
    EXPECT_EQ(FileClose(h), DosOk);
    uint16_t attributes = 0;
    EXPECT_EQ(FileGetAttributes(TextRef("E:\\PROG.COM"), attributes), DosOk);
    EXPECT_EQ(HostWriteOpenCount(), 0);
    ASSERT_EQ(chmod(Im.Path.c_str(), 0444), 0);
    static std::string ImagePath;
    ImagePath = Im.Path;
    CriticalErrorRoutine = [](Registers& frame) {  // the tab moved, then retry
        ++RoutineCalls;
        chmod(ImagePath.c_str(), 0644);
        frame.AX = MakeWord(HighByte(frame.AX), 1);
    };
    EXPECT_EQ(FileSetAttributes(TextRef("E:\\PROG.COM"), 0x01), DosOk);
    EXPECT_EQ(RoutineCalls, 1);
    EXPECT_EQ(HostWriteOpenCount(), 1);
    EXPECT_EQ(fattest::Mattrib(Im, "::/PROG.COM"), "R");
    EXPECT_EQ(FileSetAttributes(TextRef("E:\\PROG.COM"), 0x20), DosOk);
    EXPECT_EQ(HostWriteOpenCount(), 1);
    EXPECT_EQ(fattest::Mattrib(Im, "::/PROG.COM"), "A");
}

TEST_F(ImageDriveTest, ImageWithoutFatVolumeIsNoDrive) {
    Write("zero.img", std::string(1474560, '\0'));
    HostMountDrive('E', Host("zero.img"));
    SearchRec rec;
    EXPECT_EQ(FindFirst(TextRef("E:\\*.*"), 0x37, rec), DosPathNotFound);
    uint16_t a, b, c;
    EXPECT_FALSE(DosDiskFree(5, a, b, c));
    Text cwd;
    EXPECT_EQ(DosGetCurrentDir(5, cwd), DosInvalidDrive);
    HostMountDrive('E', Im.Path + "@2");  // a floppy has no partition 2
    EXPECT_FALSE(DosDiskFree(5, a, b, c));
    HostMountDrive('E', Im.Path);
    EXPECT_TRUE(DosDiskFree(5, a, b, c));
}

}  // namespace
