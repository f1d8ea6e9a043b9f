// Host backend, the console: a virtual text screen in the simulated video memory (cells,
// cursor and window in the BIOS data area), mirrored to a terminal with ANSI colours or
// written as plain UTF-8 text when standard output is redirected; keys, speaker and delays.
// Sections: state, output stream, virtual screen, console interface, keys, speaker, seam.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/colours.h"
#include "platform/console.h"
#include "platform/host/hostinternal.h"
#include "scan/check.h"
#include "scan/walk.h"

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------
static const uint32_t ModeByte = BiosDataArea + 0x49;
static const uint32_t ColumnsWord = BiosDataArea + 0x4A;
static const uint32_t CursorWord = BiosDataArea + 0x50;  // page 0: column, then row
static const uint32_t LastRowByte = BiosDataArea + 0x84;
static const uint32_t CellsPerRow = 80;                    // video memory rows are 160 bytes
static const uint8_t NormalAttribute = 0x07;
static const size_t FlushThreshold = 1 << 16;

static bool IsConsole;        // output goes to a terminal (or a test says so)
static bool RealTerminal;     // standard output really is a terminal
static bool UseColours = true;  // colour sequences on the terminal (not with NO_COLOR, TERM=dumb)
static bool Capture;          // output kept for HostTakeOutput
static bool ErrorOutput;      // between BeginErrorOutput and EndErrorOutput: to standard error
static bool SavedIsConsole;   // IsConsole outside the error output
static std::string Captured;
static std::string OutBuf;
static uint8_t Attribute = NormalAttribute;
static uint8_t WinLeft, WinTop, WinRight, WinBottom;
static int SentAttribute = -1;  // the SGR state of the terminal: -1 its default colours
static int TerminalRows = 25;
static int TerminalColumns;  // 0: unknown, taken as wide as the screen
// Terminal rows that the last narrow form of each screen row took (0 and 1: its own alone).
static uint8_t FoldedRows[256];

static std::string PushedKeys;
static size_t PushedAt;
static int PendingSecondCode = -1;
static int TtyFd = -2;  // -2: not opened yet, -1: none
static std::vector<HostTone> Tones;

// Code page 437 glyphs as Unicode code points (0 shows as a blank).
static const uint16_t Cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ---------------------------------------------------------------------------------------
// Output stream
// ---------------------------------------------------------------------------------------
// Line ends are LF, as on Linux: a CR is held back until something other than an LF
// follows it (the progress line's return to column 1 on a terminal), and a CR LF goes out
// as LF alone. A terminal turns the LF into its own line end.
static bool PendingReturn;

// Progress lines on a terminal. A progress line (its text from the window's left column, a
// clear to the end of the row, a CR) for every file would be one more line for the terminal
// to draw: a fast walk makes thousands a second, more than anyone reads and more than a slow
// terminal (over ssh) keeps up with. So the bytes of such a line are held back in the
// buffer, and when the next one comes before the progress interval (40 ms: at most 25 lines
// a second; KKORVU_PROGRESS_MS sets another, 0 draws every line) has passed since the last
// progress line was drawn, the held one is dropped: the new one covers it whole (the first
// one is drawn at once, so that a scan shows at once where it is). Anything else
// (a line end, a colour change, a cursor move, a cell of the critical-error prompt, a bell)
// keeps the held line; a key read, an error line, a delay and the end write the buffer at
// once. A line end on the terminal writes the buffer when the interval has passed, and
// otherwise the first platform call of any kind after the interval writes the complete lines
// that wait, so that a file that takes long to check shows its own line, and a finding line
// appears whole within the interval. The virtual screen gets every line: only its mirror on
// the terminal is thinned. With the output redirected nothing is held (there are no progress
// lines) and the buffer is written when full.
static const int DefaultProgressIntervalMs = 40;
static int ProgressIntervalMs = DefaultProgressIntervalMs;
static bool Drawn;                // a progress line went to the terminal
static struct timespec LastDraw;  // when the last one did
static size_t LineStart;   // OutBuf offset where the line being written began
static bool LineCovers;    // that line began in the window's left column, and holds glyphs and clears only
static bool LineCleared;   // ... and its last output was a clear to the end of the row
static bool Held;          // OutBuf[HeldStart, HeldEnd) is the last progress line, not written yet
static size_t HeldStart, HeldEnd;
static size_t CompleteEnd;  // OutBuf up to here holds complete lines (0: none wait)
bool HostOutputWaiting;

static bool Thinned() { return RealTerminal && IsConsole && !Capture && !ErrorOutput; }
static void StartLine(bool atLeft) {
    LineStart = OutBuf.size();
    LineCovers = atLeft;
    LineCleared = false;
}
// Output that a progress line never holds: the line is no longer one, and a held one stays.
static void LineNotCovering() {
    LineCovers = false;
    Held = false;
}
static bool WriteDue() {
    if (ProgressIntervalMs == 0 || !Drawn) return true;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    long ms = (now.tv_sec - LastDraw.tv_sec) * 1000L + (now.tv_nsec - LastDraw.tv_nsec) / 1000000L;
    return ms >= ProgressIntervalMs;
}
// The end of a line on the terminal (a CR, or an LF when `progress` is false).
static void AtLineEnd(bool progress) {
    if (progress) {
        if (Held && HeldEnd == LineStart) {
            size_t n = HeldEnd - HeldStart;
            OutBuf.erase(HeldStart, n);
            LineStart -= n;
        }
        Held = true;
        HeldStart = LineStart;
        HeldEnd = OutBuf.size();
    } else {
        Held = false;
    }
    CompleteEnd = OutBuf.size();
    if (WriteDue())
        FlushOutput();
    else
        HostOutputWaiting = true;
}

static void EmitPendingReturn() {
    if (!PendingReturn) return;
    PendingReturn = false;
    OutBuf.push_back('\r');
}
static void Emit(const char* bytes, size_t n) {
    EmitPendingReturn();
    OutBuf.append(bytes, n);
    if (OutBuf.size() >= FlushThreshold) FlushOutput();
}
static void Emit(const std::string& s) { Emit(s.data(), s.size()); }
static void EmitByte(char c) {
    EmitPendingReturn();
    OutBuf.push_back(c);
    if (OutBuf.size() >= FlushThreshold) FlushOutput();
}

// The UTF-8 form of a code page 437 glyph.
static void AppendGlyph(std::string& out, uint8_t c) {
    uint16_t u = Cp437[c];
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}
std::string Utf8OfDosText(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            AppendGlyph(out, c);
    }
    return out;
}

static void EmitGlyph(uint8_t c) {
    if (c >= 0x20 && c < 0x7F) {
        EmitByte(static_cast<char>(c));
        return;
    }
    std::string g;
    AppendGlyph(g, c);
    Emit(g);
}

// SGR sequence for a text attribute; the normal attribute is the terminal's own colours.
static void AppendSgr(std::string& out, uint8_t attribute) {
    if (!UseColours) return;
    static const char AnsiOrder[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    if (attribute == NormalAttribute) {
        out += "\x1b[0m";
        return;
    }
    uint8_t fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    out += "\x1b[0;";
    out += fg >= 8 ? "9" : "3";
    out += AnsiOrder[fg & 7];
    out += ";4";
    out += AnsiOrder[bg];
    out += 'm';
}
static void SyncColours() {
    if (SentAttribute == Attribute) return;
    LineNotCovering();
    std::string s;
    AppendSgr(s, Attribute);
    Emit(s);
    SentAttribute = Attribute;
}

// Terminal row (from 1) of a screen row: the virtual screen sits at the bottom of the
// terminal, where the program's output scrolls.
static int TerminalRowOf(uint8_t row) {
    int lastRow = WinBottom;
    int r = TerminalRows - (lastRow - row);
    return r < 1 ? 1 : r;
}
static void AppendMove(std::string& out, uint8_t column, uint8_t row) {
    out += "\x1b[" + std::to_string(TerminalRowOf(row)) + ";" + std::to_string(column + 1) + "H";
}

// ---------------------------------------------------------------------------------------
// Virtual screen
// ---------------------------------------------------------------------------------------
static uint32_t VideoBase() { return HostMemory[ModeByte] == 7 ? 0xB0000 : 0xB8000; }
static uint8_t ScreenColumns() {
    uint16_t c = static_cast<uint16_t>(HostMemory[ColumnsWord] | (HostMemory[ColumnsWord + 1] << 8));
    if (c == 0) return 1;
    return c > CellsPerRow ? CellsPerRow : static_cast<uint8_t>(c);
}
static uint8_t CursorX() { return HostMemory[CursorWord]; }
static uint8_t CursorY() { return HostMemory[CursorWord + 1]; }
static void PutCursor(uint8_t x, uint8_t y) {
    HostMemory[CursorWord] = x;
    HostMemory[CursorWord + 1] = y;
}
static void PutCell(uint8_t x, uint8_t y, uint8_t c, uint8_t attribute) {
    uint32_t at = VideoBase() + (static_cast<uint32_t>(y) * CellsPerRow + x) * 2;
    if (at + 1 >= HostMemorySize) return;
    HostMemory[at] = c;
    HostMemory[at + 1] = attribute;
}

// Scrolls the window up one line; the new bottom line is blank in the normal attribute.
static void ScrollWindow() {
    uint32_t base = VideoBase();
    for (uint8_t y = WinTop; y < WinBottom; ++y) {
        uint32_t to = base + (static_cast<uint32_t>(y) * CellsPerRow + WinLeft) * 2;
        uint32_t from = to + CellsPerRow * 2;
        memmove(&HostMemory[to], &HostMemory[from], (WinRight - WinLeft + 1) * 2u);
    }
    for (uint8_t x = WinLeft; x <= WinRight; ++x) PutCell(x, WinBottom, ' ', NormalAttribute);
}

static void LineFeed() {
    uint8_t y = CursorY();
    if (y >= WinBottom) {
        ScrollWindow();
        y = WinBottom;
    } else {
        ++y;
    }
    PutCursor(CursorX(), y);
}

// A cell stored into video memory is mirrored to the terminal at its place. A terminal
// narrower than the screen would stack every cell beyond its right edge in its last column
// and cut the critical-error prompt off (the prompt stands at columns 59 to 72 of its row).
// There the whole row is shown instead, in a narrow form: its runs of blanks shortened to
// one and its trailing blanks dropped, the rest of the terminal's width filled in the
// colour of the row's last cell, and folded, when it is still wider, over as many terminal
// rows as it needs, upwards from its own. When the row is put back in a shorter form, the
// terminal rows that the longer one took above it show the screen rows above it again (cut
// at the terminal's width). `row` is the terminal row (from 1) that shows screen row y.
static void AppendNarrowRow(std::string& out, uint8_t y, int columns, int row) {
    uint32_t base = VideoBase();
    uint8_t width = ScreenColumns();
    std::vector<uint16_t> cells;  // attribute in the high byte, character in the low byte
    for (uint8_t x = 0; x < width; ++x) {
        uint32_t at = base + (static_cast<uint32_t>(y) * CellsPerRow + x) * 2;
        uint8_t c = HostMemory[at] == 0 ? ' ' : HostMemory[at];
        if (c == ' ' && !cells.empty() && (cells.back() & 0xFF) == ' ') continue;
        cells.push_back(static_cast<uint16_t>(HostMemory[at + 1] << 8 | c));
    }
    while (!cells.empty() && (cells.back() & 0xFF) == ' ') cells.pop_back();
    uint8_t fill = HostMemory[base + (static_cast<uint32_t>(y) * CellsPerRow + width - 1) * 2 + 1];
    int rows = cells.empty() ? 1 : static_cast<int>((cells.size() + columns - 1) / columns);
    if (rows > row) rows = row;
    if (rows > y + 1) rows = y + 1;
    int before = FoldedRows[y] > 1 ? FoldedRows[y] : 1;
    int sent = -1;  // the colours last sent in `out`
    auto colour = [&out, &sent](uint8_t attribute) {
        if (attribute == sent) return;
        AppendSgr(out, attribute);
        sent = attribute;
    };
    for (int r = before; r > rows; --r) {  // given back: screen row y - (r - 1), as it is
        uint8_t above = static_cast<uint8_t>(y - (r - 1));
        out += "\x1b[" + std::to_string(row - (r - 1)) + ";1H";
        for (int x = 0; x < columns && x < width; ++x) {
            uint32_t at = base + (static_cast<uint32_t>(above) * CellsPerRow + x) * 2;
            colour(HostMemory[at + 1]);
            AppendGlyph(out, HostMemory[at]);
        }
        colour(NormalAttribute);
        out += "\x1b[K";
    }
    size_t shown = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    for (size_t i = 0; i < shown; ++i) {
        if (i % static_cast<size_t>(columns) == 0)
            out += "\x1b[" + std::to_string(row - rows + 1 + static_cast<int>(i / columns)) + ";1H";
        uint16_t cell = i < cells.size() ? cells[i] : static_cast<uint16_t>(fill << 8 | ' ');
        colour(static_cast<uint8_t>(cell >> 8));
        AppendGlyph(out, static_cast<uint8_t>(cell & 0xFF));
    }
    FoldedRows[y] = static_cast<uint8_t>(rows);
}

// The terminal's width as it reports it now (it may have been resized); 0 when unknown.
static int ColumnsOf(int fd) {
    struct winsize ws;
    return ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

static void MirrorCellToKeyTerminal(uint32_t linear);

// The cell of the visible screen that the video memory address `linear` holds (column,
// row, and the address of its character, its attribute after it): false when it lies
// outside the screen's rows and columns.
static bool VisibleCell(uint32_t linear, uint8_t& x, uint32_t& y, uint32_t& at) {
    uint32_t base = VideoBase();
    if (linear < base) return false;
    uint32_t cell = (linear - base) / 2;
    x = static_cast<uint8_t>(cell % CellsPerRow);
    y = cell / CellsPerRow;
    at = base + cell * 2;
    return y <= WinBottom && x < ScreenColumns();
}

void ScreenCellPoked(uint32_t linear) {
    if (!IsConsole) {
        MirrorCellToKeyTerminal(linear);
        return;
    }
    uint8_t x;
    uint32_t y, at;
    if (!VisibleCell(linear, x, y, at)) return;
    LineNotCovering();
    if (RealTerminal && !Capture) TerminalColumns = ColumnsOf(1);
    if (TerminalColumns > 0 && TerminalColumns < ScreenColumns()) {
        std::string s = "\x1b" "7";
        AppendNarrowRow(s, static_cast<uint8_t>(y), TerminalColumns, TerminalRowOf(static_cast<uint8_t>(y)));
        s += "\x1b" "8";
        Emit(s);
        SentAttribute = -2;
        return;
    }
    std::string s = "\x1b" "7";
    AppendMove(s, x, static_cast<uint8_t>(y));
    AppendSgr(s, HostMemory[at + 1]);
    AppendGlyph(s, HostMemory[at]);
    s += "\x1b" "8";
    Emit(s);
    SentAttribute = -2;  // unknown after the restore: sent again before the next text
}

// ---------------------------------------------------------------------------------------
// Held output (HoldOutput): the console calls kept in order, made when it is given out
// ---------------------------------------------------------------------------------------
enum class HeldKind : uint8_t { Text, Char, Glyph, Colour, Clear, BeginError, EndError, Flush, Cursor, Finding, Deletion, Record };
struct HeldOp {
    HeldKind Kind;
    uint8_t A, B;
    std::string Chars;  // Text
    size_t Index;       // Record
};
static bool Holding;
static std::vector<HeldOp> HeldOps;
static uint8_t HeldAttribute;  // what TextAttribute answers while output is held
static unsigned HeldGiven;     // the times held output was given out

// Keeps the call when output is held (with the break check every console call makes).
static bool HoldsOp(HeldKind kind, uint8_t a = 0, uint8_t b = 0) {
    if (!Holding) return false;
    CheckBreak();
    if (!Holding) return false;  // a break gave the output out and ends the program
    HeldOps.push_back(HeldOp{kind, a, b, std::string(), 0});
    return true;
}

void HoldOutput() {
    if (Holding) return;
    Holding = true;
    HeldAttribute = Attribute;
}

bool OutputHeld() { return Holding; }

void NoteHeldFinding(bool repaired) {
    if (Holding) HeldOps.push_back(HeldOp{HeldKind::Finding, repaired, 0, std::string(), 0});
}

void NoteHeldDeletion(bool emptied, bool deleted) {
    if (Holding) HeldOps.push_back(HeldOp{HeldKind::Deletion, emptied, deleted, std::string(), 0});
}

void NoteHeldRecord(size_t index) {
    if (Holding) HeldOps.push_back(HeldOp{HeldKind::Record, 0, 0, std::string(), index});
}

static bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool UndoRemoval(std::string& finding) {
    if (!EndsWith(finding, RemovedSuffix) || EndsWith(finding, NotRemovedSuffix)) return false;
    finding.replace(finding.size() - strlen(RemovedSuffix), std::string::npos, NotRemovedSuffix);
    return true;
}

int GiveHeldOutput(bool undone) {
    if (!Holding && HeldOps.empty()) return 0;
    Holding = false;
    ++HeldGiven;
    BreaksWait whole;  // given out whole
    std::vector<HeldOp> ops;
    ops.swap(HeldOps);
    // The progress line drawn meanwhile goes, as the next line would cover it.
    if (IsConsole && !ErrorOutput) ClearToEndOfLine();
    int repairsUndone = 0;
    bool repaired = false;  // the finding text that follows is that of a repair
    for (HeldOp& op : ops) {
        switch (op.Kind) {
        case HeldKind::Text:
            if (repaired && undone && UndoRemoval(op.Chars)) ++repairsUndone;
            if (repaired && op.Chars.find(RemovedSuffix) != std::string::npos) repaired = false;
            WriteText(TextRef(op.Chars.data(), static_cast<uint8_t>(op.Chars.size())));
            break;
        case HeldKind::Char: WriteChar(static_cast<char>(op.A)); break;
        case HeldKind::Glyph: WriteGlyph(static_cast<char>(op.A)); break;
        case HeldKind::Colour: SetTextColour(op.A); break;
        case HeldKind::Clear: ClearToEndOfLine(); break;
        case HeldKind::BeginError: BeginErrorOutput(); break;
        case HeldKind::EndError: EndErrorOutput(); break;
        case HeldKind::Flush: FlushOutput(); break;
        case HeldKind::Cursor: SetCursor(op.A, op.B); break;
        case HeldKind::Finding: repaired = op.A != 0; break;
        case HeldKind::Deletion:
            // A wipe that did not happen: the file is as it was, and its error line says so.
            if (undone && (op.A != 0 || op.B != 0)) {
                BeginErrorOutput();
                WriteColoured(TextRef(NotDeletedMessage, NotDeletedLength));
                EndErrorOutput();
            }
            break;
        case HeldKind::Record: GiveHeldRecord(op.Index, undone); break;
        }
    }
    DropHeldRecords();
    return repairsUndone;
}

// ---------------------------------------------------------------------------------------
// Console interface
// ---------------------------------------------------------------------------------------
// The window is the whole screen as the BIOS data area gives it.
static void WindowFromBios() {
    WinLeft = 0;
    WinTop = 0;
    WinRight = static_cast<uint8_t>(ScreenColumns() - 1);
    WinBottom = HostMemory[LastRowByte] != 0 ? HostMemory[LastRowByte] : 24;
}

void ConsoleInit() {
    CheckBreak();
    Attribute = NormalAttribute;
    WindowFromBios();
    if (RealTerminal) {
        struct winsize ws;
        if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) TerminalRows = ws.ws_row;
    }
}

bool OutputIsConsole() { return IsConsole; }

// A character at the cursor: with `controls`, CR, LF, BS and 7 act as controls; every other
// code (all of them without `controls`) is a glyph of code page 437, on the screen and in
// redirected output alike, so that no code below 20h reaches a log raw.
static void PutChar(uint8_t ch, bool controls) {
    CheckBreakOnly();
    switch (controls ? ch : 0x20) {
    case 7:
        LineNotCovering();
        EmitByte('\a');
        return;
    case 13:
        PutCursor(WinLeft, CursorY());
        EmitPendingReturn();
        PendingReturn = true;
        if (Thinned()) AtLineEnd(LineCovers && LineCleared);
        StartLine(true);
        return;
    case 10: {
        uint8_t x = CursorX();
        LineFeed();
        PendingReturn = false;  // CR LF: the LF alone
        EmitByte('\n');
        if (IsConsole && x != 0) Emit("\x1b[" + std::to_string(x + 1) + "G");  // LF alone keeps the column
        if (Thinned()) AtLineEnd(false);
        StartLine(CursorX() == WinLeft);
        return;
    }
    case 8:
        LineNotCovering();
        if (CursorX() > WinLeft) PutCursor(static_cast<uint8_t>(CursorX() - 1), CursorY());
        EmitByte('\b');
        return;
    default:
        break;
    }
    uint8_t x = CursorX(), y = CursorY();
    PutCell(x, y, ch, Attribute);
    LineCleared = false;
    if (IsConsole) {
        SyncColours();
        EmitGlyph(ch);
    } else if (ch >= 0x20 && ch < 0x7F) {
        EmitByte(static_cast<char>(ch));
    } else {
        EmitGlyph(ch);
    }
    if (x >= WinRight) {
        PutCursor(WinLeft, y);
        LineFeed();
        LineNotCovering();  // the text goes on in the next row
        if (IsConsole) EmitByte('\n');
    } else {
        PutCursor(static_cast<uint8_t>(x + 1), y);
    }
}

void WriteChar(char c) {
    if (HoldsOp(HeldKind::Char, static_cast<uint8_t>(c))) return;
    PutChar(static_cast<uint8_t>(c), true);
}
void WriteGlyph(char c) {
    if (HoldsOp(HeldKind::Glyph, static_cast<uint8_t>(c))) return;
    PutChar(static_cast<uint8_t>(c), false);
}

// Printable characters that end before the window's right column, stored and sent as one
// run: the same cells, cursor and bytes as one PutChar each (a progress line is such a run).
static void PutRun(const char* chars, uint8_t n) {
    CheckBreakOnly();
    uint8_t x = CursorX(), y = CursorY();
    // Video memory rows lie below 0xC2000 (row 255, column 79): inside the simulated memory.
    uint8_t* cell = &HostMemory[VideoBase() + (static_cast<uint32_t>(y) * CellsPerRow + x) * 2];
    for (uint8_t i = 0; i < n; ++i) {
        cell[2 * i] = static_cast<uint8_t>(chars[i]);
        cell[2 * i + 1] = Attribute;
    }
    LineCleared = false;
    if (IsConsole) SyncColours();
    Emit(chars, n);
    PutCursor(static_cast<uint8_t>(x + n), y);
}

void WriteText(TextRef text) {
    if (HoldsOp(HeldKind::Text)) {
        HeldOps.back().Chars.assign(text.Chars, text.Len);
        return;
    }
    uint8_t i = 0;
    while (i < text.Len) {
        uint8_t x = CursorX();
        uint8_t n = 0;
        while (i + n < text.Len && x + n < WinRight) {
            uint8_t c = static_cast<uint8_t>(text.Chars[i + n]);
            if (c < 0x20 || c >= 0x7F) break;
            ++n;
        }
        if (n == 0) {
            WriteChar(text.Chars[i++]);
        } else {
            PutRun(text.Chars + i, n);
            i = static_cast<uint8_t>(i + n);
        }
    }
}

void WriteLine() {
    WriteChar('\r');
    WriteChar('\n');
}

void WriteLineText(TextRef text) {
    WriteText(text);
    WriteLine();
}

// Writes the first `size` bytes of the buffer to their place and takes them out of it.
static void WriteOut(size_t size) {
    if (Capture) {
        Captured.append(OutBuf, 0, size);
    } else if (!HostOutputLost || ErrorOutput) {
        if (Held && HeldEnd <= size) {
            clock_gettime(CLOCK_MONOTONIC_COARSE, &LastDraw);
            Drawn = true;
        }
        const char* p = OutBuf.data();
        size_t left = size;
        while (left > 0) {
            ssize_t n = write(ErrorOutput ? 2 : 1, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A closed pipe (SIGPIPE is ignored: EPIPE) or a full disc: nothing more is
                // written, and the run ends at the next platform call with exit code 5,
                // without a word (as a pipe into head expects).
                if (!ErrorOutput) {
                    HostOutputLost = true;
                    HostBreakPending = 1;
                }
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    OutBuf.erase(0, size);
}

void FlushOutput() {
    if (HoldsOp(HeldKind::Flush)) return;
    if (OutBuf.empty()) return;
    if (LineStart < OutBuf.size()) LineCovers = false;  // a line half written is not dropped
    WriteOut(OutBuf.size());
    LineStart = 0;
    Held = false;
    CompleteEnd = 0;
    HostOutputWaiting = false;
}

void WriteWaitingOutput() {
    if (!WriteDue()) return;
    HostOutputWaiting = false;
    if (CompleteEnd == 0 || !Thinned()) return;
    size_t n = CompleteEnd;
    WriteOut(n);
    LineStart -= n;
    Held = false;
    CompleteEnd = 0;
}

// Error lines go to standard error, coloured only when standard error is a terminal too.
void BeginErrorOutput() {
    if (HoldsOp(HeldKind::BeginError)) return;
    if (ErrorOutput) return;
    FlushOutput();
    ErrorOutput = true;
    SavedIsConsole = IsConsole;
    if (!Capture) IsConsole = IsConsole && isatty(2) != 0;
}

void EndErrorOutput() {
    if (HoldsOp(HeldKind::EndError)) return;
    if (!ErrorOutput) return;
    if (UseColours && IsConsole && SentAttribute != -1 && SentAttribute != NormalAttribute) Emit("\x1b[0m", 4);
    FlushOutput();
    SentAttribute = -1;
    ErrorOutput = false;
    IsConsole = SavedIsConsole;
}

void SetTextColour(uint8_t colour) {
    if (Holding) HeldAttribute = static_cast<uint8_t>((HeldAttribute & 0xF0) | (colour & 0x0F));
    if (HoldsOp(HeldKind::Colour, colour)) return;
    CheckBreak();
    Attribute = static_cast<uint8_t>((Attribute & 0xF0) | (colour & 0x0F));
}

uint8_t TextAttribute() { return Holding ? HeldAttribute : Attribute; }

void ClearToEndOfLine() {
    if (HoldsOp(HeldKind::Clear)) return;
    CheckBreak();
    if (!IsConsole) return;
    uint8_t* row = &HostMemory[VideoBase() + static_cast<uint32_t>(CursorY()) * CellsPerRow * 2];
    for (uint32_t x = CursorX(); x <= WinRight; ++x) {
        row[2 * x] = ' ';
        row[2 * x + 1] = Attribute;
    }
    SyncColours();
    Emit("\x1b[K", 3);
    LineCleared = true;
}

// Drawn at once, whatever lines are held: it is the line of the file being checked.
void WriteProgress(TextRef text) {
    if (!OutputIsConsole()) return;
    bool holding = Holding;
    unsigned given = HeldGiven;
    Holding = false;
    WriteText(text);
    ClearToEndOfLine();
    WriteChar('\r');
    Holding = holding && given == HeldGiven;  // unless a break gave the held output out
}

uint8_t WindowLeft() { return WinLeft; }
uint8_t WindowRight() { return WinRight; }
uint8_t WindowTop() { return WinTop; }
uint8_t WindowBottom() { return WinBottom; }
uint8_t CursorColumn() { return static_cast<uint8_t>(CursorX() - WinLeft + 1); }
uint8_t CursorRow() { return static_cast<uint8_t>(CursorY() - WinTop + 1); }

void SetCursor(uint8_t column, uint8_t row) {
    if (HoldsOp(HeldKind::Cursor, column, row)) return;
    CheckBreak();
    int x = WinLeft + (column == 0 ? 0 : column - 1);
    int y = WinTop + (row == 0 ? 0 : row - 1);
    if (x > WinRight) x = WinRight;
    if (y > WinBottom) y = WinBottom;
    HostSetCursor(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

void HostSetCursor(uint8_t column, uint8_t row) {
    PutCursor(column, row);
    LineNotCovering();
    if (IsConsole) {
        std::string s;
        AppendMove(s, column, row);
        Emit(s);
    }
}

// Ctrl-C on a terminal: the prompt that follows must begin on a fresh line. A line that the
// cursor stands in (a progress line after its CR, or one half written) is cleared when it
// holds normal-coloured text only, as a progress line does; a line with colours (a finding
// being written) is kept, the rest of the row cleared, and ended.
void ConsoleAtBreak() {
    if (!IsConsole) return;
    LineNotCovering();
    uint8_t x = CursorX(), y = CursorY();
    bool plain = true;
    for (uint8_t c = WinLeft; c < x; ++c) {
        uint32_t at = VideoBase() + (static_cast<uint32_t>(y) * CellsPerRow + c) * 2;
        if (HostMemory[at + 1] != NormalAttribute) plain = false;
    }
    if (plain) {
        for (uint8_t c = WinLeft; c <= WinRight; ++c) PutCell(c, y, ' ', NormalAttribute);
        PutCursor(WinLeft, y);
        PendingReturn = false;
        Emit("\r\x1b[K", 4);
    } else {
        Emit("\x1b[K", 3);
        WriteLine();
    }
}

void ConsoleAtExit() {
    if (!IsConsole) PendingReturn = false;  // a file gets no CR of a line left open
    if (UseColours && IsConsole && SentAttribute != -1 && SentAttribute != NormalAttribute) Emit("\x1b[0m", 4);
    SentAttribute = -1;
    FlushOutput();
}

// ---------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------
static int OpenTerminal() {
    if (TtyFd == -2) TtyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return TtyFd;
}

// One byte from the terminal within `ms` milliseconds (-1 for waiting without end);
// -1 when none came.
static int TerminalByte(int fd, int ms) {
    for (;;) {
        if (ms >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, ms);
            if (r < 0 && errno == EINTR && !HostBreakPending) continue;
            if (r <= 0) return -1;
        }
        unsigned char b;
        ssize_t n = read(fd, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR && !HostBreakPending) continue;
        return -1;
    }
}

// A number in a terminal's answer (a key's sequence, the cursor position) with one more
// decimal digit: a run of digits, however long, stops at AnswerNumberCap, above every key
// number and every cursor row and column a terminal has (its size is 16-bit), so that it
// never overflows and reads as a number too large for anything: no key, a cursor past the
// screen's edge.
static const int AnswerNumberCap = 1 << 16;
static int WithDigit(int number, int digit) {
    if (number >= AnswerNumberCap / 10) return AnswerNumberCap;
    int value = number * 10 + (digit - '0');
    return value < AnswerNumberCap ? value : AnswerNumberCap;
}

// Scan code of the escape sequence after ESC (as xterm and the Linux console send them);
// 0 when it is not known.
static uint8_t EscapeSequenceScan(int fd) {
    int b = TerminalByte(fd, 30);
    if (b != '[' && b != 'O') return 0;
    int c = TerminalByte(fd, 30);
    switch (c) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    default: break;
    }
    int number = 0;
    while (c >= '0' && c <= '9') {
        number = WithDigit(number, c);
        c = TerminalByte(fd, 30);
    }
    while (c == ';' || (c >= '0' && c <= '9')) c = TerminalByte(fd, 30);  // modifiers
    if (c != '~') return 0;
    static const struct { int Number; uint8_t Scan; } Tilde[] = {
        {1, 0x47}, {2, 0x52}, {3, 0x53}, {4, 0x4F}, {5, 0x49}, {6, 0x51}, {11, 0x3B}, {12, 0x3C},
        {13, 0x3D}, {14, 0x3E}, {15, 0x3F}, {17, 0x40}, {18, 0x41}, {19, 0x42}, {20, 0x43},
        {21, 0x44}, {23, 0x85}, {24, 0x86}};
    for (const auto& t : Tilde)
        if (t.Number == number) return t.Scan;
    return 0;
}

// A key from the terminal in raw mode (restored at once); false when there is no terminal.
static bool TerminalKey(uint8_t& ascii, uint8_t& scan) {
    int fd = OpenTerminal();
    if (fd < 0) return false;
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) return false;
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | ISTRIP));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    int b = TerminalByte(fd, -1);
    scan = 0;
    ascii = 0;
    if (b == 0x1B) {
        uint8_t s = EscapeSequenceScan(fd);
        if (s != 0)
            scan = s;
        else
            ascii = 0x1B, scan = 0x01;
    } else if (b >= 0xC0) {  // UTF-8: back to code page 437 where the glyph has a code
        uint32_t u = static_cast<uint32_t>(b) & (b >= 0xE0 ? 0x0F : 0x1F);
        int more = b >= 0xE0 ? 2 : 1;
        for (int i = 0; i < more; ++i) u = (u << 6) | (static_cast<uint32_t>(TerminalByte(fd, 30)) & 0x3F);
        ascii = '?';
        for (int c = 0x80; c < 256; ++c)
            if (Cp437[c] == u) ascii = static_cast<uint8_t>(c);
    } else if (b == 0x7F) {
        ascii = 8;
        scan = 0x0E;
    } else if (b == 3) {
        HostBreakPending = 1;  // Ctrl-C typed at the key read: the key, and the break
        ascii = 3;
        scan = 0x2E;
    } else if (b >= 0) {
        ascii = static_cast<uint8_t>(b == '\n' ? '\r' : b);
    } else {
        ascii = 0x1B;  // the terminal went away: Escape
        scan = 0x01;
    }
    tcsetattr(fd, TCSANOW, &saved);
    return true;
}

static HostKeyWatch KeyWatch;

void HostWatchKeyReads(HostKeyWatch watch) { KeyWatch = watch; }

void ReadKeyPair(uint8_t& ascii, uint8_t& scan) {
    if (KeyWatch) KeyWatch();
    FlushOutput();
    if (HostBreakPending) {  // a break not acted on yet (inside the critical error): Ctrl-C
        ascii = 3;
        scan = 0x2E;
        return;
    }
    if (PushedAt < PushedKeys.size()) {
        ascii = static_cast<uint8_t>(PushedKeys[PushedAt++]);
        scan = 0;
        if (ascii == 0 && PushedAt < PushedKeys.size()) scan = static_cast<uint8_t>(PushedKeys[PushedAt++]);
        return;
    }
    if (!HostTestMode && TerminalKey(ascii, scan)) {
        CheckBreak();
        return;
    }
    ascii = 0x1B;  // no terminal: Escape, at once
    scan = 0x01;
}

uint8_t ReadKey() {
    CheckBreak();
    if (PendingSecondCode >= 0) {
        uint8_t code = static_cast<uint8_t>(PendingSecondCode);
        PendingSecondCode = -1;
        return code;
    }
    uint8_t ascii, scan;
    ReadKeyPair(ascii, scan);
    if (ascii == 0) PendingSecondCode = scan;
    return ascii;
}

// With standard output redirected, the keys still come from the controlling terminal: a
// cell stored into video memory (the critical-error row) is shown on that terminal too, in
// its bottom rows, so that a prompt that waits for a key is seen. Never in test mode.
static void MirrorCellToKeyTerminal(uint32_t linear) {
    if (HostTestMode || RealTerminal) return;
    int fd = OpenTerminal();
    if (fd < 0) return;
    uint8_t x;
    uint32_t y, at;
    if (!VisibleCell(linear, x, y, at)) return;
    int rows = 25;
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
    int row = rows - (WinBottom - static_cast<int>(y));
    if (row < 1) row = 1;
    int columns = ColumnsOf(fd);
    std::string s = "\x1b" "7";
    if (columns > 0 && columns < ScreenColumns()) {
        AppendNarrowRow(s, static_cast<uint8_t>(y), columns, row);
    } else {
        s += "\x1b[" + std::to_string(row) + ";" + std::to_string(x + 1) + "H";
        AppendSgr(s, HostMemory[at + 1]);
        AppendGlyph(s, HostMemory[at]);
    }
    s += "\x1b[0m\x1b" "8";
    for (size_t done = 0; done < s.size();) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// ---------------------------------------------------------------------------------------
// Speaker and delays: each tone entry is a speaker state and the delay time spent in it.
// ---------------------------------------------------------------------------------------
void SoundOn(uint16_t hertz) {
    CheckBreak();
    Tones.push_back(HostTone{hertz, 0});
}

void SoundOff() {
    CheckBreak();
    Tones.push_back(HostTone{0, 0});
}

void DelayMs(uint16_t milliseconds) {
    CheckBreak();
    if (Tones.empty()) Tones.push_back(HostTone{0, 0});
    uint32_t total = Tones.back().Milliseconds + static_cast<uint32_t>(milliseconds);
    Tones.back().Milliseconds = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
    if (RealTerminal && !HostTestMode) {
        FlushOutput();
        struct timespec t = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR && !HostBreakPending) {}
        CheckBreak();
    }
}

// ---------------------------------------------------------------------------------------
// Seam
// ---------------------------------------------------------------------------------------
// Colours on a terminal, unless NO_COLOR is set to something or TERM is unset or "dumb"
// (https://no-color.org). The progress line shows all the same.
static bool ColoursWanted() {
    const char* noColour = getenv("NO_COLOR");
    if (noColour != nullptr && noColour[0] != 0) return false;
    const char* term = getenv("TERM");
    return term != nullptr && term[0] != 0 && strcmp(term, "dumb") != 0;
}

void ConsoleReset() {
    Holding = false;
    HeldOps.clear();
    OutBuf.clear();
    Captured.clear();
    OutBuf.reserve(FlushThreshold * 2);
    RealTerminal = isatty(1) != 0;
    IsConsole = RealTerminal;
    UseColours = HostTestMode || ColoursWanted();  // tests see the colours whatever runs them
    Capture = false;
    ErrorOutput = false;
    PendingReturn = false;
    SentAttribute = -1;
    ProgressIntervalMs = ProgressIntervalAsked(DefaultProgressIntervalMs);
    Drawn = false;
    LastDraw = {0, 0};
    LineStart = 0;
    LineCovers = false;
    LineCleared = false;
    Held = false;
    HeldStart = HeldEnd = 0;
    CompleteEnd = 0;
    HostOutputWaiting = false;
    TerminalColumns = 0;
    memset(FoldedRows, 0, sizeof FoldedRows);
    PushedKeys.clear();
    PushedAt = 0;
    PendingSecondCode = -1;
    KeyWatch = nullptr;
    Tones.clear();
    HostMemory[ModeByte] = 3;
    HostMemory[ColumnsWord] = 80;
    HostMemory[ColumnsWord + 1] = 0;
    HostMemory[LastRowByte] = 24;
    for (uint32_t i = 0; i < 0x8000; i += 2) {
        HostMemory[0xB0000 + i] = ' ';
        HostMemory[0xB0001 + i] = NormalAttribute;
        HostMemory[0xB8000 + i] = ' ';
        HostMemory[0xB8001 + i] = NormalAttribute;
    }
    PutCursor(0, 0);
    ConsoleInit();
}

// Milliseconds that the terminal has to answer the question for the cursor position.
static const int CursorReportTimeoutMs = 200;

// The terminal's cursor column (from 1), asked with ESC [ 6 n and read back as
// ESC [ row ; column R within a short time; 0 when no answer came (no terminal, or one that
// does not answer). Other bytes that arrive meanwhile are passed over.
static int TerminalCursorColumn() {
    int fd = OpenTerminal();
    if (fd < 0) return 0;
    if (tcgetpgrp(fd) != getpgrp()) return 0;  // in the background: the terminal is not ours to ask
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) return 0;
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    int column = 0;
    if (write(fd, "\x1b[6n", 4) == 4) {
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        int state = 0, row = 0, number = 0;  // 0: before ESC, 1: ESC seen, 2: row, 3: column
        for (;;) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long left = CursorReportTimeoutMs - ((now.tv_sec - start.tv_sec) * 1000L +
                                                 (now.tv_nsec - start.tv_nsec) / 1000000L);
            if (left <= 0) break;
            int b = TerminalByte(fd, static_cast<int>(left));
            if (b < 0) break;
            if (b == 0x1B) {
                state = 1;
            } else if (state == 1) {
                state = b == '[' ? 2 : 0;
                number = 0;
            } else if (state == 2 && b >= '0' && b <= '9') {
                number = WithDigit(number, b);
            } else if (state == 2 && b == ';') {
                row = number;
                number = 0;
                state = 3;
            } else if (state == 3 && b >= '0' && b <= '9') {
                number = WithDigit(number, b);
            } else if (state == 3 && b == 'R') {
                if (row > 0 && number > 0) column = number;
                break;
            } else {
                state = 0;
            }
        }
    }
    tcsetattr(fd, TCSANOW, &saved);
    return column;
}

// Start of the real program: the cursor on the bottom row, where a terminal's prompt was,
// in the column where the terminal says its cursor stands (column 1 without an answer, and
// for a terminal that cannot answer: TERM unset or "dumb"), so that the start-up checks
// begin on a fresh line when the cursor stands after some text.
void ConsoleStartAtBottom() {
    uint8_t x = 0;
    const char* term = getenv("TERM");
    bool answers = term != nullptr && term[0] != 0 && strcmp(term, "dumb") != 0;  // a dumb one never does
    if (RealTerminal && !HostTestMode && answers) {
        int column = TerminalCursorColumn();
        if (column > 1) x = static_cast<uint8_t>(column - 1 > WinRight ? WinRight : column - 1);
    }
    PutCursor(x, WinBottom);
}

std::string HostTakeOutput() {
    FlushOutput();
    std::string s;
    s.swap(Captured);
    return s;
}

void HostCaptureOutput(bool capture) {
    FlushOutput();
    Capture = capture;
}

void HostSetOutputIsConsole(bool console) {
    FlushOutput();
    IsConsole = console;
    SentAttribute = -1;
}

void HostPushKeys(const std::string& keyCodes) {
    PushedKeys.erase(0, PushedAt);
    PushedAt = 0;
    PushedKeys += keyCodes;
}

std::vector<HostTone> HostTakeTones() {
    std::vector<HostTone> t;
    t.swap(Tones);
    return t;
}

void HostSetVideoMode(uint8_t mode) { HostMemory[ModeByte] = mode; }

void HostSetTerminalColumns(int columns) { TerminalColumns = columns; }

void HostSetScreenSize(uint8_t columns, uint8_t rows) {
    HostMemory[ColumnsWord] = columns;
    HostMemory[ColumnsWord + 1] = 0;
    HostMemory[LastRowByte] = static_cast<uint8_t>(rows == 0 ? 0 : rows - 1);
    WindowFromBios();
}

uint16_t HostScreenCell(uint8_t column, uint8_t row) {
    uint32_t at = VideoBase() + (static_cast<uint32_t>(row) * CellsPerRow + column) * 2;
    return static_cast<uint16_t>(HostMemory[at] | (HostMemory[at + 1] << 8));
}

std::string HostScreenRow(uint8_t row) {
    std::string s;
    uint8_t columns = ScreenColumns();
    for (uint8_t x = 0; x < columns; ++x) s += static_cast<char>(HostScreenCell(x, row) & 0xFF);
    return s;
}
