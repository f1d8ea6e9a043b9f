// The critical-error message and prompt: the error shown in the bottom screen row, black on
// light grey, with "Retry (Y/N/Q)?" in red beside it, two tones, one key, and the row and the
// cursor put back. Runs inside DOS's critical error: BIOS, video memory and the speaker only.
#include "console/screen.h"
#include "console/textutil.h"
#include "criterr/criterr.h"
#include "platform/console.h"

const char RetryPrompt[] = "Retry (Y/N/Q)?";

static const char DriveWord[] = "Laufwerk ";
static const char MessageStart[] = "Error: ";
static const char MessageEnd[] = "!";
static const char UnknownErrorText[] = "Unknown Critical Error: 0x";
// Working texts hold at most this many characters.
static const uint8_t WorkingTextLimit = 81;

// Where the drive text goes in an error text.
enum DriveTextPlace : uint8_t { NoDriveText, DriveTextAfter, DriveTextBefore };

struct ErrorText {
    const char* Text;  // 0: the code has no text of its own
    DriveTextPlace Drive;
};

// The error texts of DOS's codes 0 to 20 (12 is answered without a message). Codes 13 and
// 14 are also what the hook hands on for a non-disk error of a block or a character device;
// those keep DOS's texts for 13 and 14.
static const ErrorText ErrorTexts[] = {
    {"write-protection violation attempted in ", DriveTextAfter},  // 0
    {"critical disc error in ", DriveTextAfter},                    // 1
    {" ist nicht betriebsbereit", DriveTextBefore},                 // 2
    {"critical disc error in ", DriveTextAfter},                    // 3
    {"data error (bad CRC)", NoDriveText},                          // 4
    {"critical disc error in ", DriveTextAfter},                    // 5
    {"seek error", NoDriveText},                                    // 6
    {"unknown media type", NoDriveText},                            // 7
    {"sector not found", NoDriveText},                              // 8
    {"printer out of paper", NoDriveText},                          // 9
    {"write fault", NoDriveText},                                   // 10
    {"read fault", NoDriveText},                                    // 11
    {0, NoDriveText},                                               // 12
    {"(DOS 3+) sharing violation", NoDriveText},                    // 13
    {"(DOS 3+) lock violation", NoDriveText},                       // 14
    {"(DOS 3+) invalid disk change", NoDriveText},                  // 15
    {"(DOS 3+) FCB unavailable", NoDriveText},                      // 16
    {"(DOS 3+) sharing buffer overflow", NoDriveText},              // 17
    {"(DOS 4.0+) code page mismatch", NoDriveText},                 // 18
    {"(DOS 4.0+) out of input", NoDriveText},                       // 19
    {"(DOS 4.0+) insufficient disk space", NoDriveText},            // 20
};
static const uint8_t ErrorTextCount = sizeof ErrorTexts / sizeof ErrorTexts[0];

// The BIOS data area: the last text row (from 0) and the number of columns.
static const uint16_t BiosDataSegment = 0x40;
static const uint16_t BiosLastRowOffset = 0x84;
static const uint16_t BiosColumnsOffset = 0x4A;
// A row of video memory, whatever the screen's width.
static const uint16_t RowBytes = VideoRowCells * 2;

// The two tones: frequency and length.
static const uint16_t FirstToneHertz = 470;
static const uint16_t FirstToneMs = 500;
static const uint16_t SecondToneHertz = 940;
static const uint16_t SecondToneMs = 750;

ShortString<81> CriticalErrorMessage(uint8_t code, uint8_t drive) {
    ShortString<WorkingTextLimit> driveText;
    driveText = DriveWord;
    driveText += static_cast<char>(static_cast<uint8_t>(drive + 'A'));
    ShortString<WorkingTextLimit> errorText;
    if (code < ErrorTextCount && ErrorTexts[code].Text != 0) {
        const ErrorText& entry = ErrorTexts[code];
        errorText.Len = 0;
        if (entry.Drive == DriveTextBefore) errorText += driveText;
        errorText += entry.Text;
        if (entry.Drive == DriveTextAfter) errorText += driveText;
    } else {
        errorText = UnknownErrorText;
        errorText += HexDigits(code, 2);
    }
    ShortString<WorkingTextLimit> line;
    line = MessageStart;
    line += errorText;
    line += MessageEnd;
    return line;
}

// The video memory of a screen row.
static FarPtr RowAddress(uint8_t row, uint8_t cell) {
    return MakeFarPtr(ScreenSegment, static_cast<uint16_t>(row * RowBytes + cell * 2));
}
static uint8_t LastScreenRow() { return PeekByte(MakeFarPtr(BiosDataSegment, BiosLastRowOffset)); }

uint16_t CriticalErrorPrompt(uint8_t code, uint8_t drive) {
    if (code == GeneralFailure) return VerdictRetry;
    if (code == QuietIgnoreCode) return VerdictFailAtOnce;
    ShortString<WorkingTextLimit> line = CriticalErrorMessage(code, drive);

    uint8_t row = LastScreenRow();
    uint16_t rowCopy[VideoRowCells];
    for (uint8_t cell = 0; cell < VideoRowCells; ++cell) rowCopy[cell] = PeekWord(RowAddress(row, cell));
    uint8_t cursorColumn = CursorColumn();
    uint8_t cursorRow = CursorRow();

    // The line padded with blanks to the screen's width, at most 81 characters.
    uint16_t columns = PeekWord(MakeFarPtr(BiosDataSegment, BiosColumnsOffset));
    uint8_t width = columns < WorkingTextLimit ? static_cast<uint8_t>(columns) : WorkingTextLimit;
    while (line.Len < WorkingTextLimit) line += ' ';
    line.Cut(width);
    WriteAt(0, row, MessageAttribute, line);
    WriteAt(PromptColumn, row, PromptAttribute, RetryPrompt);

    SoundOn(FirstToneHertz);
    DelayMs(FirstToneMs);
    SoundOn(SecondToneHertz);
    DelayMs(SecondToneMs);
    SoundOff();

    uint8_t key = static_cast<uint8_t>(ReadKey());
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    uint16_t verdict = (key == 'J' || key == 'Y') ? VerdictRetry : VerdictFailAfterKey;

    SetCursor(cursorColumn, cursorRow);
    row = LastScreenRow();
    for (uint8_t cell = 0; cell < VideoRowCells; ++cell) PokeWord(RowAddress(row, cell), rowCopy[cell]);

    // Inside a repair, a wipe or a bait the end waits for the step to be rolled back or done.
    if (key == 'Q' && !HoldEnd(QuitExitCode)) EndProgram(QuitExitCode);
    return verdict;
}
