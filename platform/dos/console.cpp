// Console of the DOS build. On the screen: characters stored into text video memory in the
// current attribute at the BIOS cursor, with the teletype's CR, LF, BS, BEL, wrap and scroll
// (INT 10h 06h), the cursor moved through INT 10h. Redirected: the plain bytes through DOS
// write (40h) to handle 1, buffered, with a cursor of its own that follows the text as the
// teletype would move it (the screen's cursor is left alone). Keys through INT 16h, the speaker through PIT channel 2.
// Sections: state, screen, text output, colours and cursor, keys, speaker and delays.
#include "platform/console.h"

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
static uint8_t Attribute = NormalAttribute;
static char Pending[PendingCapacity];
static uint8_t PendingLength;
// Cursor of the redirected text, counted from 0.
static uint8_t PlainColumn;
static uint8_t PlainRow;
static bool ScanCodePending;
static uint8_t PendingScanCode;

// --- screen ---

struct Screen {
    uint16_t Segment;
    uint16_t PageStart;
    uint8_t Page;
    uint8_t Columns;
    uint8_t Rows;
};

static uint8_t BiosByte(uint16_t offset) { return PeekByte(MakeFarPtr(BiosData, offset)); }
static uint16_t BiosWord(uint16_t offset) { return PeekWord(MakeFarPtr(BiosData, offset)); }

// The text screen as the BIOS data area describes it now.
static Screen CurrentScreen() {
    Screen s;
    s.Segment = BiosByte(BiosVideoMode) == MonoTextMode ? MonoVideoSegment : ColourVideoSegment;
    s.PageStart = BiosWord(BiosPageStart);
    s.Page = BiosByte(BiosActivePage);
    uint16_t columns = BiosWord(BiosColumns);
    s.Columns = (columns == 0 || columns > 255) ? DefaultColumns : static_cast<uint8_t>(columns);
    uint8_t lastRow = BiosByte(BiosLastRow);
    s.Rows = lastRow == 0 ? DefaultRows : static_cast<uint8_t>(lastRow + 1);
    return s;
}

static Registers VideoCall(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    Registers regs = {};
    regs.AX = ax;
    regs.BX = bx;
    regs.CX = cx;
    regs.DX = dx;
    Intr(VideoInterrupt, regs);
    return regs;
}

// Cursor of the page, counted from 0 (INT 10h 03h and 02h).
static void ReadCursor(const Screen& s, uint8_t& column, uint8_t& row) {
    Registers regs = VideoCall(0x0300, MakeWord(s.Page, 0), 0, 0);
    column = LowByte(regs.DX);
    row = HighByte(regs.DX);
}
static void PlaceCursor(const Screen& s, uint8_t column, uint8_t row) {
    VideoCall(0x0200, MakeWord(s.Page, 0), 0, MakeWord(row, column));
}

// One line up over the whole screen, the new bottom line blank in the current attribute.
static void ScrollScreen(const Screen& s) {
    VideoCall(0x0601, MakeWord(Attribute, 0), 0,
              MakeWord(static_cast<uint8_t>(s.Rows - 1), static_cast<uint8_t>(s.Columns - 1)));
}

static void StoreCell(const Screen& s, uint8_t column, uint8_t row, char c) {
    uint16_t offset = static_cast<uint16_t>(s.PageStart + (row * s.Columns + column) * 2);
    PokeWord(MakeFarPtr(s.Segment, offset), MakeWord(Attribute, static_cast<uint8_t>(c)));
}

static void NextRow(const Screen& s, uint8_t& row) {
    if (row + 1 >= s.Rows)
        ScrollScreen(s);
    else
        ++row;
}

// One character as the teletype shows it; column and row follow.
static void ScreenPut(const Screen& s, char c, uint8_t& column, uint8_t& row) {
    switch (c) {
    case '\r':
        column = 0;
        return;
    case '\n':
        NextRow(s, row);
        return;
    case '\b':
        if (column > 0) --column;
        return;
    case '\a':
        VideoCall(0x0E07, MakeWord(s.Page, 0), 0, 0);  // the teletype sounds it
        return;
    default:
        break;
    }
    StoreCell(s, column, row, c);
    if (++column >= s.Columns) {
        column = 0;
        NextRow(s, row);
    }
}

// --- text output ---

void ConsoleInit() {
    Registers regs = {};
    regs.AX = 0x4400;
    regs.BX = StandardOutput;
    Intr(DosInterrupt, regs);
    ToScreen = (regs.Flags & CarryFlag) == 0 && (regs.DX & DeviceBit) != 0 && (regs.DX & ConsoleOutputBit) != 0;
    Attribute = NormalAttribute;
    PlainColumn = 0;
    PlainRow = 0;
    if (!ToScreen) {
        uint8_t column;
        ReadCursor(CurrentScreen(), column, PlainRow);
    }
}

bool OutputIsConsole() { return ToScreen; }

void FlushOutput() {
    if (PendingLength == 0) return;
    Registers regs = {};
    regs.AX = 0x4000;
    regs.BX = StandardOutput;
    regs.CX = PendingLength;
    regs.DX = NearOffset(Pending);
    PendingLength = 0;  // first: an end of the program inside the call must not write it twice
    Intr(DosInterrupt, regs);
}

// DOS has no separate error stream for a program's messages (COMMAND.COM cannot redirect
// handle 2): error lines go to the console or the file like every other line.
void BeginErrorOutput() {}
void EndErrorOutput() {}

// The byte for the redirected output, and the move of its cursor; a line end sends the
// buffer.
static void PlainPut(const Screen& s, char c) {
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
    Screen s = CurrentScreen();
    if (!ToScreen) {
        for (uint8_t i = 0; i < text.Len; ++i) PlainPut(s, text.Chars[i]);
        return;
    }
    uint8_t column, row;
    ReadCursor(s, column, row);
    for (uint8_t i = 0; i < text.Len; ++i) ScreenPut(s, text.Chars[i], column, row);
    PlaceCursor(s, column, row);
}

void WriteChar(char c) { WriteText(TextRef(&c, 1)); }
void WriteGlyph(char c) { WriteChar(c); }  // no text of the program holds a control below 20h
void WriteLine() { WriteText(TextRef("\r\n", 2)); }
void WriteLineText(TextRef text) {
    WriteText(text);
    WriteLine();
}

// --- colours and cursor ---

void SetTextColour(uint8_t colour) { Attribute = static_cast<uint8_t>((Attribute & 0xF0) | (colour & 0x0F)); }
uint8_t TextAttribute() { return Attribute; }

void ClearToEndOfLine() {
    if (!ToScreen) return;
    Screen s = CurrentScreen();
    uint8_t column, row;
    ReadCursor(s, column, row);
    for (uint8_t x = column; x < s.Columns; ++x) StoreCell(s, x, row, ' ');
}

uint8_t WindowLeft() { return 0; }
uint8_t WindowTop() { return 0; }
uint8_t WindowRight() { return static_cast<uint8_t>(CurrentScreen().Columns - 1); }
uint8_t WindowBottom() { return static_cast<uint8_t>(CurrentScreen().Rows - 1); }

// The cursor counted from 0: the screen's, or the redirected text's.
static void CursorNow(uint8_t& column, uint8_t& row) {
    if (!ToScreen) {
        column = PlainColumn;
        row = PlainRow;
        return;
    }
    ReadCursor(CurrentScreen(), column, row);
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
    PlaceCursor(CurrentScreen(), x, y);
}

// --- keys ---

uint8_t ReadKey() {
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
