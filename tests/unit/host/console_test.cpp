// The console and the simulated machine: the virtual screen (wrap, scroll, colours, control
// characters, clear to end of line), the bytes of redirected and terminal output, keys,
// tones, interrupts and vectors, ports, Ctrl-C and the fatal fault.
#include <signal.h>

#include "criterr/criterr.h"
#include "tests/e2e/terminal_util.h"
#include "tests/unit/host/hostfixture.h"

static std::string Row(uint8_t row) {
    std::string s = HostScreenRow(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(HostTest, ScreenWrapsAndScrolls) {
    ConsoleInit();
    EXPECT_EQ(WindowRight(), 79);
    EXPECT_EQ(WindowBottom(), 24);
    HostSetCursor(78, 0);
    WriteText(TextRef("abc"));
    EXPECT_EQ(HostScreenCell(78, 0), 'a' | 0x0700);
    EXPECT_EQ(HostScreenCell(79, 0), 'b' | 0x0700);
    EXPECT_EQ(HostScreenCell(0, 1), 'c' | 0x0700);
    EXPECT_EQ(CursorColumn(), 2);
    EXPECT_EQ(CursorRow(), 2);
    HostSetCursor(0, 24);
    WriteText(TextRef("bottom"));
    WriteLine();
    EXPECT_EQ(Row(23), "bottom");
    EXPECT_EQ(Row(24), "");
    EXPECT_EQ(Row(0), "c");  // the top line scrolled away
    EXPECT_EQ(CursorRow(), 25);
    EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(HostTest, ControlCharactersOnTheScreen) {
    ConsoleInit();
    struct Case {
        const char* Text;
        const char* Row0;
        uint8_t Column;  // from 1
        uint8_t Row;     // from 1
    } cases[] = {
        {"abc\rX", "Xbc", 2, 1},
        {"abc\b\bZ", "aZc", 3, 1},
        {"ab\a", "ab", 3, 1},
        {"ab\ncd", "ab", 5, 2},  // a line feed alone keeps the column
        {"\b", "", 1, 1},         // not left of the window
    };
    for (const auto& c : cases) {
        HostReset();
        HostSetTestMode(true);
        ConsoleInit();
        WriteText(TextRef(c.Text));
        EXPECT_EQ(Row(0), c.Row0) << c.Text;
        EXPECT_EQ(CursorColumn(), c.Column) << c.Text;
        EXPECT_EQ(CursorRow(), c.Row) << c.Text;
    }
}

TEST_F(HostTest, ColoursAndClearToEndOfLine) {
    ConsoleInit();
    EXPECT_EQ(TextAttribute(), 0x07);
    SetTextColour(14);
    WriteChar('Y');
    EXPECT_EQ(HostScreenCell(0, 0), 'Y' | 0x0E00);
    SetTextColour(0x1F);  // only the low four bits
    EXPECT_EQ(TextAttribute(), 0x0F);
    // Redirected: the screen and the file stay as they are.
    HostSetCursor(0, 0);
    ClearToEndOfLine();
    EXPECT_EQ(HostScreenCell(0, 0), 'Y' | 0x0E00);
    HostSetOutputIsConsole(true);
    HostTakeOutput();
    ClearToEndOfLine();
    EXPECT_EQ(HostScreenCell(0, 0), ' ' | 0x0F00);
    EXPECT_EQ(HostScreenCell(79, 0), ' ' | 0x0F00);
    EXPECT_EQ(CursorColumn(), 1);
    std::string out = HostTakeOutput();
    EXPECT_NE(out.find("\x1b[K"), std::string::npos);
}

TEST_F(HostTest, RedirectedOutputIsPlainUtf8) {
    ConsoleInit();
    SetTextColour(14);
    WriteText(TextRef("\x84\xC4\xFE\xCD ok"));
    WriteLine();
    SetTextColour(7);
    WriteLineText(TextRef("line"));
    EXPECT_EQ(HostTakeOutput(), "\xC3\xA4\xE2\x94\x80\xE2\x96\xA0\xE2\x95\x90 ok\nline\n");
}

// Line ends on Linux are LF: CR LF goes out as LF, a CR followed by anything else (the return
// of a progress line) stays, a CR followed by LF later on is one line end.
TEST_F(HostTest, LineEndsAreLineFeedsAndABareReturnStays) {
    ConsoleInit();
    WriteText(TextRef("a\rb"));
    WriteLine();
    WriteText(TextRef("c\n"));
    WriteLine();
    WriteText(TextRef("d\r\re"));
    WriteLineText(TextRef(""));
    EXPECT_EQ(HostTakeOutput(), "a\rb\nc\n\nd\r\re\n");
}

TEST_F(HostTest, TerminalOutputCarriesColours) {
    HostSetOutputIsConsole(true);
    ConsoleInit();
    SetTextColour(14);
    WriteChar('A');
    SetTextColour(7);
    WriteChar('B');
    EXPECT_EQ(HostTakeOutput(), "\x1b[0;93;40mA\x1b[0mB");
    // A poke into the visible page shows on the terminal without moving the cursor.
    PokeWord(MakeFarPtr(0xB800, (24 * 80 + 59) * 2), 0x7452);
    std::string out = HostTakeOutput();
    EXPECT_EQ(out, "\x1b" "7\x1b[25;60H\x1b[0;31;47mR\x1b" "8");
    EXPECT_EQ(HostScreenCell(59, 24), 0x7452);
    EXPECT_EQ(CursorColumn(), 3);
}

TEST_F(HostTest, KeysWithoutATerminalAndFromTheSeam) {
    EXPECT_EQ(ReadKey(), 27);  // no terminal: Escape, at once
    HostPushKeys(std::string("y\0\x3B", 3));
    EXPECT_EQ(ReadKey(), 'y');
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 0x3B);
    EXPECT_EQ(ReadKey(), 27);
}

TEST_F(HostTest, TonesAreRecorded) {
    SoundOn(470);
    DelayMs(500);
    SoundOn(940);
    DelayMs(750);
    SoundOff();
    std::vector<HostTone> tones = HostTakeTones();
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[0].Hertz, 470);
    EXPECT_EQ(tones[0].Milliseconds, 500);
    EXPECT_EQ(tones[1].Hertz, 940);
    EXPECT_EQ(tones[1].Milliseconds, 750);
    EXPECT_EQ(tones[2].Hertz, 0);
    EXPECT_TRUE(HostTakeTones().empty());
}

TEST_F(HostTest, BiosDataAreaAndVideoInterrupt) {
    EXPECT_EQ(PeekByte(MakeFarPtr(0x40, 0x49)), 3);
    EXPECT_EQ(PeekWord(MakeFarPtr(0x40, 0x4A)), 80);
    EXPECT_EQ(PeekByte(MakeFarPtr(0x40, 0x84)), 24);
    Registers r = {};
    r.AX = 0x0F00;
    Intr(0x10, r);
    EXPECT_EQ(LowByte(r.AX), 3);
    EXPECT_EQ(HighByte(r.AX), 80);
    EXPECT_EQ(HighByte(r.BX), 0);
    HostSetVideoMode(7);
    PokeWord(MakeFarPtr(0xB000, 0), 0x0741);
    EXPECT_EQ(HostScreenCell(0, 0), 0x0741);
    r.AX = 0x0F00;
    Intr(0x10, r);
    EXPECT_EQ(LowByte(r.AX), 7);
    r.AX = 0x0200;
    r.DX = 0x0305;  // row 3, column 5
    Intr(0x10, r);
    EXPECT_EQ(CursorColumn(), 6);
    EXPECT_EQ(CursorRow(), 4);
    r.AX = 0x0300;
    Intr(0x10, r);
    EXPECT_EQ(r.DX, 0x0305);
}

TEST_F(HostTest, DosInterruptAnswersAsDos) {
    struct Case {
        uint16_t AX;
        uint16_t AXOut;
        bool Carry;
    } cases[] = {
        {0xABCD, 0xABCD, false},  // the presence call: no resident copy
        {0x3000, 0x1606, false},  // version 6.22
        {0x6C00, 0x0001, true},   // anything else: invalid function
    };
    for (const auto& c : cases) {
        Registers r = {};
        r.AX = c.AX;
        Intr(0x21, r);
        EXPECT_EQ(r.AX, c.AXOut) << std::hex << c.AX;
        EXPECT_EQ((r.Flags & CarryFlag) != 0, c.Carry) << std::hex << c.AX;
    }
    Registers r = {};
    r.AX = 0x3305;
    Intr(0x21, r);
    EXPECT_EQ(LowByte(r.DX), 3);
    // Vectors through 25h and 35h.
    r.AX = 0x2560;
    r.DS = 0x1234;
    r.DX = 0x5678;
    Intr(0x21, r);
    EXPECT_TRUE(SameFarPtr(GetIntVec(0x60), MakeFarPtr(0x1234, 0x5678)));
    r.AX = 0x3560;
    Intr(0x21, r);
    EXPECT_EQ(r.ES, 0x1234);
    EXPECT_EQ(r.BX, 0x5678);
}

static Registers Seen;
static FarPtr Previous;
static void Resident(Registers& r) {
    if (r.AX == 0xABCD) {
        r.AX = 0x1234;
        return;
    }
    HostCallVector(Previous, r);
}

TEST_F(HostTest, InstalledHandlersChainAndVectorsSwap) {
    EXPECT_TRUE(SameFarPtr(GetIntVec(0x33), MakeFarPtr(0, 0)));  // no mouse driver
    Previous = HostInstallHandler(0x21, Resident);
    FarPtr mine = GetIntVec(0x21);
    EXPECT_NE(PeekByte(mine), 0xCF);  // code, not a bare IRET
    Registers r = {};
    r.AX = 0xABCD;
    Intr(0x21, r);
    EXPECT_EQ(r.AX, 0x1234);
    r.AX = 0x3000;
    Intr(0x21, r);
    EXPECT_EQ(r.AX, 0x1606);
    SwapSavedVectors();
    EXPECT_TRUE(SameFarPtr(GetIntVec(0x21), Previous));
    SwapSavedVectors();
    EXPECT_TRUE(SameFarPtr(GetIntVec(0x21), mine));
    // The program's interrupt 24h entry calls the routine; only AX comes back.
    static int calls;
    calls = 0;
    CriticalErrorRoutine = [](Registers& f) {
        ++calls;
        f.AX = 0x3901;
        f.BX = 0xFFFF;
    };
    r = {};
    r.AX = 0x3902;
    r.BX = 7;
    HostCallVector(CriticalErrorEntry(), r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.AX, 0x3901);
    EXPECT_EQ(r.BX, 7);
    CriticalErrorRoutine = 0;
    HostCallVector(CriticalErrorEntry(), r);
    EXPECT_EQ(LowByte(r.AX), 3);
}

TEST_F(HostTest, RetracePortAndInterruptFlag) {
    uint8_t a = InPort(0x3DA) & 1, b = InPort(0x3DA) & 1, c = InPort(0x3DA) & 1;
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(HostPortReads(0x3DA), 3);
    EXPECT_EQ(HostPortReads(0x60), 0);
    DisableInterrupts();
    EXPECT_FALSE(HostInterruptsEnabled());
    EnableInterrupts();
    EXPECT_TRUE(HostInterruptsEnabled());
}

static int StepRuns;
static void CountingStep() { ++StepRuns; }

TEST_F(HostTest, CtrlCEndsWithExitStepsAndCode255) {
    StepRuns = 0;
    ExitStep = CountingStep;
    raise(SIGINT);
    try {
        CurrentDisk();
        FAIL() << "the break was not taken";
    } catch (const HostProgramEnd& end) {
        EXPECT_EQ(end.ExitCode, 255);
    }
    EXPECT_EQ(StepRuns, 1);
    EXPECT_EQ(CurrentDisk(), 2);  // taken once
}

// Ctrl-C on a terminal leaves it on a fresh line: a progress line (plain text, its CR written
// or not yet) is cleared first; a line with colours (a finding half written) is kept and ended.
TEST_F(HostTest, CtrlCOnATerminalClearsTheProgressLineOrEndsAColouredOne) {
    struct Case {
        const char* Name;
        void (*Write)();
        const char* OutputEnd;  // the last bytes written
        bool RowCleared;
    } const cases[] = {
        {"progress line after its CR",
         [] { WriteText(TextRef("C:\\DIR\\FILE.COM")); ClearToEndOfLine(); WriteChar('\r'); },
         "C:\\DIR\\FILE.COM\x1b[K\r\x1b[K", true},
        {"progress line half written", [] { WriteText(TextRef("C:\\DIR\\FI")); }, "C:\\DIR\\FI\r\x1b[K", true},
        {"finding half written",
         [] {
             SetTextColour(15);
             WriteText(TextRef("C:\\DIR\\FILE.COM    "));
         },
         "\x1b[K\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HostReset();
        HostSetOutputIsConsole(true);
        ConsoleInit();
        HostSetCursor(0, 5);
        c.Write();
        raise(SIGINT);
        int code = -1;
        try {
            CurrentDisk();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        EXPECT_EQ(code, 255);
        std::string output = HostTakeOutput();
        while (output.size() >= 4 && output.compare(output.size() - 4, 4, "\x1b[0m") == 0) output.resize(output.size() - 4);
        std::string end = c.OutputEnd;
        ASSERT_GE(output.size(), end.size()) << output;
        EXPECT_EQ(output.substr(output.size() - end.size()), end) << output;
        EXPECT_EQ(HostScreenRow(5).find_first_not_of(' ') == std::string::npos, c.RowCleared) << HostScreenRow(5);
        EXPECT_EQ(CursorColumn(), 1);
    }
}

TEST_F(HostTest, FatalFaultWritesTheLineAndEnds) {
    StepRuns = 0;
    ExitStep = CountingStep;
    try {
        FatalFaultAt(203, 0x0000, 0x1A2B);
        FAIL();
    } catch (const HostProgramEnd& end) {
        EXPECT_EQ(end.ExitCode, 203);
    }
    EXPECT_EQ(StepRuns, 1);
    EXPECT_EQ(HostTakeOutput(), "Program error 203 at 0000:1A2B.\n");
}

TEST_F(HostTest, ArgumentsAndEnvironment) {
    HostReset({"C:\\DATA", "-r"});
    HostSetTestMode(true);
    EXPECT_EQ(ArgumentCount(), 2);
    Text a = Argument(1);
    EXPECT_EQ(std::string(a.Chars, a.Len), "C:\\DATA");
    EXPECT_EQ(Argument(3).Len, 0);
    Text self = Argument(0);
    EXPECT_EQ(std::string(self.Chars, 3), "C:\\");
    HostSetProgramPath("C:\\K-KORVU.EXE");
    self = Argument(0);
    EXPECT_EQ(std::string(self.Chars, self.Len), "C:\\K-KORVU.EXE");
    HostSetEnvironment("COMSPEC", "C:\\COMMAND.COM");
    Text v;
    EXPECT_TRUE(GetEnvironment(TextRef("COMSPEC"), v));
    EXPECT_EQ(std::string(v.Chars, v.Len), "C:\\COMMAND.COM");
    HostSetEnvironment("COMSPEC", "");
    EXPECT_FALSE(GetEnvironment(TextRef("COMSPEC"), v));
    EXPECT_FALSE(ChildProgramsSupported());
    EXPECT_EQ(RunChildProgram(TextRef("C:\\X.COM"), TextRef("-?")), DosFileNotFound);
}

// --- the critical-error prompt on a terminal of any width ---

static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

static e2e::TerminalScreen* PromptTerminal;
static std::string PromptSeen;  // the bottom rows of the terminal while the key is awaited
static void LookAtTheTerminal() {
    PromptTerminal->Feed(HostTakeOutput());
    PromptSeen = PromptTerminal->Bottom(3);
}

// The prompt's row is 80 cells wide: on a terminal as narrow as 20 columns the message and
// "Retry (Y/N/Q)?" are still seen whole while the key is awaited (on fewer rows' worth of
// width, over more rows), and after the key the row shows again what it held, and the rows
// that the prompt took above it the lines above it. Once, every cell past the terminal's
// right edge was written into its last column, and the prompt read "...Laufwerk C!" cut, or
// nothing of "Retry (Y/N/Q)?" but its last character.
TEST_F(HostTest, CriticalErrorPromptIsReadableOnATerminalOfAnyWidth) {
    const std::string Protect = "Error: write-protection violation attempted in Laufwerk C!";  // 58
    const std::string Fault = "Error: write fault!";
    const std::string Prompt = "Retry (Y/N/Q)?";
    struct Case {
        uint8_t Code;
        int Columns;
        std::string Seen;  // in the bottom three rows of the terminal, one after the other
    } const cases[] = {
        {0, 80, Protect + " " + Prompt},
        {0, 100, Protect + " " + Prompt},
        {0, 79, Protect + " " + Prompt},
        {0, 73, Protect + " " + Prompt},
        {0, 60, Protect + " " + Prompt},
        {0, 40, Protect + " " + Prompt},
        {0, 25, Protect + " " + Prompt},
        {10, 80, Fault + std::string(59 - Fault.size(), ' ') + Prompt},
        {10, 60, Fault + " " + Prompt},
        {10, 59, Fault + " " + Prompt},
        {10, 34, Fault + " " + Prompt},
        {10, 20, Fault + " " + Prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Code) + " on " + std::to_string(c.Columns) + " columns");
        HostReset();
        HostSetTestMode(true);
        HostSetOutputIsConsole(true);
        ConsoleInit();
        HostSetTerminalColumns(c.Columns < 80 ? c.Columns : 0);
        e2e::TerminalScreen terminal(c.Columns);
        // Two lines of output, and a progress line in the bottom row where the cursor stands.
        SetCursor(1, 24);
        WriteLineText(TextRef("C:\\GAMES\\ONE.COM"));
        WriteText(TextRef("C:\\GAMES\\TWO.COM"));
        WriteChar('\r');
        terminal.Feed(HostTakeOutput());
        ASSERT_EQ(Trimmed(terminal.RowText(e2e::TerminalScreen::Rows - 1)), "C:\\GAMES\\TWO.COM");
        ASSERT_EQ(Trimmed(terminal.RowText(e2e::TerminalScreen::Rows - 2)), "C:\\GAMES\\ONE.COM");
        std::string before = terminal.Bottom(3);
        PromptTerminal = &terminal;
        PromptSeen.clear();
        HostWatchKeyReads(LookAtTheTerminal);
        HostPushKeys("N");
        EXPECT_EQ(CriticalErrorPrompt(c.Code, 2), VerdictFailAfterKey);
        HostWatchKeyReads(nullptr);
        terminal.Feed(HostTakeOutput());
        EXPECT_NE(PromptSeen.find(c.Seen), std::string::npos) << "[" << PromptSeen << "]";
        // The row and the lines above it as the terminal showed them before the prompt.
        EXPECT_EQ(terminal.Bottom(3), before);
        EXPECT_EQ(terminal.Row, e2e::TerminalScreen::Rows - 1);
        EXPECT_EQ(terminal.Column, 0);
    }
}
