// Console of the DOS build. On the screen: characters stored into text video memory in the
// current attribute at the BIOS cursor, with the teletype's CR, LF, BS, BEL, wrap and scroll
// (INT 10h 06h). Redirected: the plain bytes through DOS write (40h) to handle 1, buffered,
// with a cursor of its own that follows the text as the teletype would move it (the screen's
// cursor is left alone). Keys through INT 16h, the speaker through PIT channel 2.
// What the screen costs is kept small, for a progress line is drawn for every file: the
// screen's shape is read from the BIOS data area once and again after anything that may
// change it (FlushOutput, before a child program and at the end); the cursor is read from and
// written to the BIOS data area straight, where INT 10h 03h and every other program find it,
// and the hardware cursor is set through INT 10h 02h only at a line end that leaves it
// elsewhere than it stands, before a key is read and at FlushOutput; cells go into video
// memory with string instructions; and the clear to the end of a line stores only the cells
// that the row may hold other than blank in the attribute: the walk's progress lines all
// stand on one row, and the clear after each rewrites only what the longer line before left;
// a progress line (its text, the clear and the CR) is one call into screen.S.
// What the console knows of a row is dropped whenever the cursor is found other than it left
// it (another program wrote through the BIOS or DOS), at a scroll, at SetCursor (the
// critical-error prompt puts the bottom row back and the cursor with it) and at FlushOutput.
// A program that stores into the row's video memory and leaves the cursor where it was (a
// resident clock) is not seen: its cells stay until the console's own text there changes,
// where before every progress line wrote over them.
// Sections: state, screen, text output, colours and cursor, keys, speaker and delays.
#include "platform/console.h"

#include <stddef.h>

#include "platform/dos/dosmachine.h"
#include "platform/interrupts.h"

// --- state ---

static const uint8_t VideoInterrupt = 0x10;
static const uint8_t KeyboardInterrupt = 0x16;
static const uint8_t SystemInterrupt = 0x15;
static const uint8_t DosInterrupt = 0x21;
static const uint16_t StandardOutput = 1;
static const uint16_t DeviceBit = 0x80;         // IOCTL 4400h: a character device
static const uint16_t ConsoleOutputBit = 0x02;  // IOCTL 4400h: the console output device
static const uint8_t NormalAttribute = 0x07;
static const uint8_t MonoTextMode = 7;
static const uint16_t MonoVideoSegment = 0xB000;
static const uint16_t ColourVideoSegment = 0xB800;
static const uint16_t BiosData = 0x40;
static const uint16_t BiosVideoMode = 0x49;
static const uint16_t BiosColumns = 0x4A;
static const uint16_t BiosPageStart = 0x4E;
static const uint16_t BiosActivePage = 0x62;
static const uint16_t BiosLastRow = 0x84;
static const uint16_t BiosTimerTicks = 0x6C;
static const uint8_t DefaultColumns = 80;
static const uint8_t DefaultRows = 25;
static const uint8_t PendingCapacity = 128;

static bool ToScreen;
static char Pending[PendingCapacity];
static uint8_t PendingLength;
// Cursor of the redirected text, counted from 0.
static uint8_t PlainColumn;
static uint8_t PlainRow;
static bool ScanCodePending;
static uint8_t PendingScanCode;

// --- screen ---

static const uint16_t BiosCursors = 0x50;  // a word a page: row in the high byte, column in the low
static const uint8_t NoRow = 0xFF;

// platform/dos/screen.S: the screen's state, the text onto the screen and the blanks.
extern "C" {
struct ScreenStateBlock {
    uint16_t Segment;
    uint16_t PageStart;
    uint16_t CursorWord;  // offset of the active page's cursor in the BIOS data area
    uint8_t Page;
    uint8_t Columns;
    uint8_t Rows;
    // The cursor as the console last left it in the BIOS data area, and the hardware cursor
    // as it last set it (row NoRow: not known).
    uint8_t LeftColumn, LeftRow;
    uint8_t HardColumn, HardRow;
    // The row that the console knows (NoRow: none): from its start on it holds
    // ScreenShadow[0] to ScreenShadow[KnownEnd - 1] in KnownAttribute, then, when TailBlank,
    // blanks in KnownAttribute to its end.
    uint8_t KnownRow, KnownEnd, KnownAttribute, TailBlank;
    uint8_t LineEnd;  // the last text held a CR or LF
};
extern ScreenStateBlock ScreenState;
extern uint8_t ScreenAttribute;  // the current attribute
void ScreenText(const char* chars, uint8_t length);
void ScreenClear();
void ScreenProgress(const char* chars, uint8_t length);
}
static_assert(offsetof(ScreenStateBlock, Page) == 6 && offsetof(ScreenStateBlock, LeftColumn) == 9 &&
                  offsetof(ScreenStateBlock, KnownRow) == 13 && offsetof(ScreenStateBlock, LineEnd) == 17,
              "the screen state of screen.S");

static ScreenStateBlock& Scr = ScreenState;
static bool ShapeKnown;

static uint8_t BiosByte(uint16_t offset) { return PeekByte(MakeFarPtr(BiosData, offset)); }
static uint16_t BiosWord(uint16_t offset) { return PeekWord(MakeFarPtr(BiosData, offset)); }

// Nothing known of the screen: after anything that may have written it beside the console.
static void ForgetScreen() {
    ShapeKnown = false;
    Scr.KnownRow = Scr.HardRow = NoRow;
}

// The shape of the text screen as the BIOS data area describes it, read once until it is
// forgotten.
static void KnowScreen() {
    if (ShapeKnown) return;
    Scr.Segment = BiosByte(BiosVideoMode) == MonoTextMode ? MonoVideoSegment : ColourVideoSegment;
    Scr.PageStart = BiosWord(BiosPageStart);
    Scr.Page = BiosByte(BiosActivePage);
    Scr.CursorWord = static_cast<uint16_t>(BiosCursors + (Scr.Page & 7) * 2);
    uint16_t columns = BiosWord(BiosColumns);
    Scr.Columns = (columns == 0 || columns > 255) ? DefaultColumns : static_cast<uint8_t>(columns);
    uint8_t lastRow = BiosByte(BiosLastRow);
    Scr.Rows = lastRow == 0 ? DefaultRows : static_cast<uint8_t>(lastRow + 1);
    ShapeKnown = true;
}

// The cursor of the page counted from 0, from the BIOS data area (what INT 10h 03h answers).
// When someone else moved it since the console left it, nothing known of the row holds.
static void ReadCursor(uint8_t& column, uint8_t& row) {
    KnowScreen();
    uint16_t cursor = BiosWord(Scr.CursorWord);
    column = LowByte(cursor);
    row = HighByte(cursor);
    if (column != Scr.LeftColumn || row != Scr.LeftRow) Scr.KnownRow = Scr.HardRow = NoRow;
}

// The cursor into the BIOS data area and the hardware cursor (INT 10h 02h), unless the
// hardware cursor stands there already.
static void PlaceCursor(uint8_t column, uint8_t row) {
    Scr.LeftColumn = column;
    Scr.LeftRow = row;
    uint16_t at = MakeWord(row, column);
    if (column != Scr.HardColumn || row != Scr.HardRow) {
        Scr.HardColumn = column;
        Scr.HardRow = row;
        uint16_t ax = 0x0200, bx = MakeWord(Scr.Page, 0);
        asm volatile("pushl %%ebp; pushw %%ds; int $0x10; popw %%ds; popl %%ebp"
                     : "+a"(ax), "+b"(bx), "+d"(at)
                     :
                     : "ecx", "esi", "edi", "cc", "memory");
        return;
    }
    PokeWord(MakeFarPtr(BiosData, Scr.CursorWord), at);
}

// The hardware cursor where the BIOS data area has it, for a reader of the screen.
static void SettleCursor() {
    if (!ToScreen) return;
    uint8_t column, row;
    ReadCursor(column, row);
    PlaceCursor(column, row);
}

// The text as the teletype shows it; with a CR or LF in it the hardware cursor follows
// (screen.S).
static void ScreenWrite(TextRef text) {
    KnowScreen();
    ScreenText(text.Chars, text.Len);
}

// --- text output ---

void ConsoleInit() {
    Registers regs;  // DOS reads AX and BX alone here
    regs.AX = 0x4400;
    regs.BX = StandardOutput;
    DosIntrShort(regs);
    ToScreen = (regs.Flags & CarryFlag) == 0 && (regs.DX & DeviceBit) != 0 && (regs.DX & ConsoleOutputBit) != 0;
    ScreenAttribute = NormalAttribute;
    PlainColumn = 0;
    PlainRow = 0;
    ForgetScreen();
    Scr.LeftRow = NoRow;
    if (!ToScreen) {
        uint8_t column;
        ReadCursor(column, PlainRow);
    }
}

bool OutputIsConsole() { return ToScreen; }

// On the screen: the hardware cursor where the text left it, and nothing kept of the screen,
// which a child program or the program's end may change.
void FlushOutput() {
    SettleCursor();
    ForgetScreen();
    if (PendingLength == 0) return;
    Registers regs;
    regs.AX = 0x4000;
    regs.BX = StandardOutput;
    regs.CX = PendingLength;
    regs.DX = NearOffset(Pending);
    PendingLength = 0;  // first: an end of the program inside the call must not write it twice
    DosIntrShort(regs);
}

// DOS has no separate error stream for a program's messages (COMMAND.COM cannot redirect
// handle 2): error lines go to the console or the file like every other line.
void BeginErrorOutput() {}
void EndErrorOutput() {}

// The byte for the redirected output, and the move of its cursor; a line end sends the
// buffer.
static void PlainPut(char c) {
    KnowScreen();
    const ScreenStateBlock& s = Scr;
    if (PendingLength >= PendingCapacity) FlushOutput();
    Pending[PendingLength++] = c;
    switch (c) {
    case '\r':
        PlainColumn = 0;
        break;
    case '\n':
        if (PlainRow + 1 < s.Rows) ++PlainRow;
        FlushOutput();
        break;
    case '\b':
        if (PlainColumn > 0) --PlainColumn;
        break;
    case '\a':
        break;
    default:
        if (++PlainColumn >= s.Columns) {
            PlainColumn = 0;
            if (PlainRow + 1 < s.Rows) ++PlainRow;
        }
        break;
    }
}

void WriteText(TextRef text) {
    if (text.Len == 0) return;
    if (ToScreen) {
        ScreenWrite(text);
        return;
    }
    for (uint8_t i = 0; i < text.Len; ++i) PlainPut(text.Chars[i]);
}

void WriteChar(char c) { WriteText(TextRef(&c, 1)); }
void WriteGlyph(char c) { WriteChar(c); }  // no text of the program holds a control below 20h
void WriteLine() { WriteText(TextRef("\r\n", 2)); }
void WriteLineText(TextRef text) {
    WriteText(text);
    WriteLine();
}

// --- colours and cursor ---

void SetTextColour(uint8_t colour) {
    ScreenAttribute = static_cast<uint8_t>((ScreenAttribute & 0xF0) | (colour & 0x0F));
}
uint8_t TextAttribute() { return ScreenAttribute; }

// Only the cells of the row not known to be blank in the attribute are stored (screen.S).
void ClearToEndOfLine() {
    if (!ToScreen) return;
    KnowScreen();
    ScreenClear();
}

// One pass of screen.S for the text, the clear and the CR.
void WriteProgress(TextRef text) {
    if (!ToScreen) return;
    KnowScreen();
    ScreenProgress(text.Chars, text.Len);
}

uint8_t WindowLeft() { return 0; }
uint8_t WindowTop() { return 0; }
uint8_t WindowRight() {
    KnowScreen();
    return static_cast<uint8_t>(Scr.Columns - 1);
}
uint8_t WindowBottom() {
    KnowScreen();
    return static_cast<uint8_t>(Scr.Rows - 1);
}

// The cursor counted from 0: the screen's, or the redirected text's.
static void CursorNow(uint8_t& column, uint8_t& row) {
    if (!ToScreen) {
        column = PlainColumn;
        row = PlainRow;
        return;
    }
    ReadCursor(column, row);
}

uint8_t CursorColumn() {
    uint8_t column, row;
    CursorNow(column, row);
    return static_cast<uint8_t>(column + 1);
}

uint8_t CursorRow() {
    uint8_t column, row;
    CursorNow(column, row);
    return static_cast<uint8_t>(row + 1);
}

void SetCursor(uint8_t column, uint8_t row) {
    uint8_t x = static_cast<uint8_t>(column == 0 ? 0 : column - 1);
    uint8_t y = static_cast<uint8_t>(row == 0 ? 0 : row - 1);
    if (!ToScreen) {
        PlainColumn = x;
        PlainRow = y;
        return;
    }
    Scr.KnownRow = Scr.HardRow = NoRow;  // the row may have been written beside the console
    PlaceCursor(x, y);
}

// --- keys ---

uint8_t ReadKey() {
    SettleCursor();
    if (ScanCodePending) {
        ScanCodePending = false;
        return PendingScanCode;
    }
    Registers regs = {};
    regs.AX = 0x0000;
    Intr(KeyboardInterrupt, regs);
    uint8_t code = LowByte(regs.AX);
    if (code == 0) {
        ScanCodePending = true;
        PendingScanCode = HighByte(regs.AX);
    }
    return code;
}

// --- speaker and delays ---

static const uint32_t TimerClockHz = 1193182;
static const uint16_t TimerControlPort = 0x43;
static const uint16_t TimerChannel2Port = 0x42;
static const uint16_t SpeakerPort = 0x61;
static const uint8_t Channel2SquareWave = 0xB6;
static const uint8_t SpeakerGateBits = 0x03;
static const uint16_t MillisecondsPerTick = 55;

void SoundOn(uint16_t hertz) {
    if (hertz == 0) {
        SoundOff();
        return;
    }
    uint32_t divisor = TimerClockHz / hertz;
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    OutPort(TimerControlPort, Channel2SquareWave);
    OutPort(TimerChannel2Port, static_cast<uint8_t>(divisor));
    OutPort(TimerChannel2Port, static_cast<uint8_t>(divisor >> 8));
    OutPort(SpeakerPort, static_cast<uint8_t>(InPort(SpeakerPort) | SpeakerGateBits));
}

void SoundOff() { OutPort(SpeakerPort, static_cast<uint8_t>(InPort(SpeakerPort) & ~SpeakerGateBits)); }

void DelayMs(uint16_t milliseconds) {
    if (milliseconds == 0) return;
    // BIOS wait (INT 15h 86h) in microseconds; where the BIOS lacks it, count timer ticks.
    uint32_t microseconds = static_cast<uint32_t>(milliseconds) * 1000u;
    Registers regs = {};
    regs.AX = 0x8600;
    regs.CX = static_cast<uint16_t>(microseconds >> 16);
    regs.DX = static_cast<uint16_t>(microseconds);
    Intr(SystemInterrupt, regs);
    if ((regs.Flags & CarryFlag) == 0) return;
    uint16_t ticks = static_cast<uint16_t>((milliseconds + MillisecondsPerTick - 1) / MillisecondsPerTick);
    EnableInterrupts();
    uint16_t last = BiosWord(BiosTimerTicks);
    while (ticks != 0) {
        uint16_t now = BiosWord(BiosTimerTicks);
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}
