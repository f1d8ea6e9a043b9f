// The bait programs: building, stamping, running, measuring and deleting one bait, and the
// size and existence questions of the companion check. The order of the steps follows the
// life of a bait: create, write, stamp, close, run with the old vectors, free its
// attributes, measure, empty, delete, and a last look whether it is still there.
#include "residenttest/bait.h"

#include "console/textutil.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/sharing.h"
#include "residenttest/random.h"

bool BaitWasRun;

// The filler byte: one of the six one-byte instructions CLC, STC, CLI, STI, CLD and STD.
static const uint8_t FirstFillerByte = 0xF8;
static const uint8_t FillerByteChoices = 6;
// The nine instruction bytes of the bait: MOV AH,09h; MOV DX,0116h; INT 21h; INT 20h. The
// text at DS:0116h lies inside the run of "$" for every count of filler bytes, so the
// program prints nothing.
static const uint8_t BaitInstructions[] = {0xB4, 0x09, 0xBA, 0x16, 0x01, 0xCD, 0x21, 0xCD, 0x20};
static const char TextEnd = '$';
static const char BaitTail[] = "-?";

// Header words of the EXE form, by their byte offset.
static const uint16_t HeaderLastPageOffset = 2;
static const uint16_t FirstLastPageBytes = 101;
static const uint16_t FirstPageCount = 3;
static const uint16_t HeaderParagraphs = BaitHeaderSize / 16;
static const uint16_t MinimumExtraParagraphs = 29;
static const uint16_t MaximumExtraParagraphs = 30;
static const uint16_t PspRelativeSegment = 0xFFF0;  // -16 paragraphs: the PSP's segment
static const uint16_t InitialStackPointer = 0x0200;
static const uint16_t InitialInstructionPointer = 0x0100;
static const uint16_t RelocationTableOffset = 28;
static const uint16_t PageBytes = 512;

// The bait's date and time stamp: hour, minute, second, year, month and day, each drawn in
// this order from its range.
static const uint8_t FirstHour = 1, HourChoices = 23;
static const uint8_t FirstMinute = 1, MinuteChoices = 58;
static const uint8_t FirstSecond = 1, SecondChoices = 58;
static const uint16_t FirstYear = 1983, YearChoices = 13;
static const uint8_t FirstMonth = 1, MonthChoices = 12;
static const uint8_t FirstDay = 1, DayChoices = 28;
static const uint16_t DosEpochYear = 1980;

// Attribute mask of FileExists: every kind of entry, the volume label and directories too.
static const uint16_t AnyEntry = AttrReadOnly | AttrHidden | AttrSystem | AttrVolume | AttrDirectory | AttrArchive;

static void PutWord(uint8_t* bytes, uint16_t at, uint16_t value) {
    bytes[at] = LowByte(value);
    bytes[at + 1] = HighByte(value);
}

// The 512-byte header of the EXE form, with the size words at their first values.
static void BuildBaitHeader(uint8_t* header) {
    for (uint16_t i = 0; i < BaitHeaderSize; ++i) header[i] = 0;
    header[0] = 'M';
    header[1] = 'Z';
    PutWord(header, 2, FirstLastPageBytes);
    PutWord(header, 4, FirstPageCount);
    PutWord(header, 8, HeaderParagraphs);
    PutWord(header, 10, MinimumExtraParagraphs);
    PutWord(header, 12, MaximumExtraParagraphs);
    PutWord(header, 14, PspRelativeSegment);
    PutWord(header, 16, InitialStackPointer);
    PutWord(header, 20, InitialInstructionPointer);
    PutWord(header, 22, PspRelativeSegment);
    PutWord(header, 24, RelocationTableOffset);
}

// The 102 bytes of bait code: the instructions, then "$" to the end.
static void BuildBaitCode(uint8_t* code) {
    uint8_t i = 0;
    for (; i < sizeof BaitInstructions; ++i) code[i] = BaitInstructions[i];
    for (; i < BaitCodeSize; ++i) code[i] = static_cast<uint8_t>(TextEnd);
}

// A random stamp, packed as DOS keeps it: date in the high 16 bits, time in the low 16 bits
// (an odd second is kept as the even second below it).
static uint32_t RandomBaitStamp() {
    uint16_t hour = static_cast<uint16_t>(FirstHour + Random(HourChoices));
    uint16_t minute = static_cast<uint16_t>(FirstMinute + Random(MinuteChoices));
    uint16_t second = static_cast<uint16_t>(FirstSecond + Random(SecondChoices));
    uint16_t year = static_cast<uint16_t>(FirstYear + Random(YearChoices));
    uint16_t month = static_cast<uint16_t>(FirstMonth + Random(MonthChoices));
    uint16_t day = static_cast<uint16_t>(FirstDay + Random(DayChoices));
    uint16_t date = static_cast<uint16_t>(((year - DosEpochYear) << 9) | (month << 5) | day);
    uint16_t time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return (static_cast<uint32_t>(date) << 16) | time;
}

static void WriteBytes(FileHandle handle, const void* bytes, uint16_t count) {
    uint16_t moved;
    FileWrite(handle, bytes, count, moved);
}

// The size of the open file: its end, by a move of the file pointer.
static int32_t OpenFileSize(FileHandle handle) {
    uint32_t position = 0;
    if (FileSeek(handle, 0, SeekFromEnd, position) != DosOk) return 0;
    return static_cast<int32_t>(position);
}

// Writes the whole bait into the created file and sets its stamp; the file stays open.
static void WriteBait(FileHandle handle, bool exeForm, int32_t size, uint8_t filler) {
    if (exeForm) {
        uint8_t header[BaitHeaderSize];
        BuildBaitHeader(header);
        WriteBytes(handle, header, BaitHeaderSize);
    }
    uint8_t count = static_cast<uint8_t>(Random(MostFillerBytes + 1));
    for (uint8_t i = 0; i < count; ++i) WriteBytes(handle, &filler, 1);
    uint8_t code[BaitCodeSize];
    BuildBaitCode(code);
    WriteBytes(handle, code, BaitCodeSize);
    uint32_t position;
    FileSeek(handle, size - 1, SeekFromStart, position);
    WriteBytes(handle, &filler, 1);
    if (exeForm) {
        uint32_t written = static_cast<uint32_t>(OpenFileSize(handle));
        uint8_t sizeWords[4];
        PutWord(sizeWords, 0, static_cast<uint16_t>(written % PageBytes));
        PutWord(sizeWords, 2, static_cast<uint16_t>((written + PageBytes - 1) / PageBytes));
        FileSeek(handle, HeaderLastPageOffset, SeekFromStart, position);
        WriteBytes(handle, sizeWords, sizeof sizeWords);
    }
    FileSetTime(handle, RandomBaitStamp());
}

// Runs the bait with the handlers of before the program's start in the 19 saved vectors;
// true when DOS reported the run as done.
static bool RunWithOldVectors(TextRef path) {
    SwapSavedVectors();
    uint16_t error = RunChildProgram(path, BaitTail);
    SwapSavedVectors();
    return error == DosOk;
}

int32_t RunBait(bool exeForm, TextRef path, int32_t size) {
    BaitWasRun = false;
    Text name = UpperCaseUmlaut(path);
    uint8_t filler = static_cast<uint8_t>(FirstFillerByte + Random(FillerByteChoices));
    FileHandle handle;
    // A Ctrl-C or Ctrl-Break waits from the create to the delete: no bait is left behind.
    HoldBreaks();
    if (FileCreate(name, 0, handle) != DosOk) {
        ReleaseBreaks();
        return 0;
    }
    WriteBait(handle, exeForm, size, filler);
    FileClose(handle);

    BaitWasRun = RunWithOldVectors(name);

    // A read-only, hidden or system attribute set meanwhile must not hinder what follows.
    FileSetAttributes(name, 0);
    int32_t grown = 0;
    bool open = FileOpen(name, DefaultOpenMode, handle) == DosOk;
    if (open) grown = OpenFileSize(handle);
    int32_t growth = grown - size;

    // Emptied first, so that nothing of it can be undeleted, then deleted.
    if (open) FileClose(handle);
    if (FileCreate(name, 0, handle) == DosOk) FileClose(handle);
    FileDelete(name);
    if (growth == 0 && FileExists(name)) growth = size;
    ReleaseBreaks();
    return growth;
}

int32_t FileSizeOf(TextRef path) {
    ShortString<DosPathLimit> name;
    name = path;
    FileHandle handle;
    if (FileOpen(name, DefaultOpenMode, handle) != DosOk) return 0;
    int32_t size = OpenFileSize(handle);
    FileClose(handle);
    return size;
}

// True when the text holds a wildcard character.
static bool HasWildcard(TextRef path) {
    for (uint8_t i = 0; i < path.Len; ++i)
        if (path.Chars[i] == '?' || path.Chars[i] == '*') return true;
    return false;
}

bool FileExists(TextRef path) {
    ShortString<DosPathLimit> name;
    name = path;
    SearchRec record;
    if (FindFirst(name, AnyEntry, record) != DosOk) return false;
    return !HasWildcard(path);
}
