// The Linux program on a terminal (a pseudo terminal here): the first output begins on a
// fresh line when the terminal reports its cursor after some text; the critical-error prompt
// is seen whole on a terminal narrower than the screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/terminal_util.h"

namespace {

// The line ends before the title frame, in the text as the terminal shows it.
int LineEndsBeforeTitle(const std::string& output) {
    std::string shown = e2e::WithoutEscapes(output);
    size_t frame = shown.find("\xE2\x94\x80\xE2\x94\x80-");  // "──-"
    if (frame == std::string::npos) return -1;
    int count = 0;
    for (size_t i = 0; i < frame; ++i)
        if (shown[i] == '\n') ++count;
        else return -2;  // anything else before the title
    return count;
}

TEST(Terminal, FreshLineWhenTheTerminalReportsItsCursorAfterText) {
    e2e::TempDir dir;
    struct Case {
        const char* Answer;
        int LineEnds;  // the title block's own empty line, and one more for a fresh line
    } const cases[] = {
        {"\x1b[24;12R", 2},
        {"\x1b[3;80R", 2},
        {"\x1b[24;1R", 1},
        {"", 1},  // no answer: column 1 is taken, as before
        // Numbers too long for any integer: a cursor past the screen's edge, after text (in
        // 32-bit arithmetic the first would be column 1, the second row 0, no answer).
        {"\x1b[24;4294967297R", 2},
        {"\x1b[4294967296;12R", 2},
        {"\x1b[24;99999999999999999999999999999999999999999999999999R", 2},
        {"\x1b[99999999999999999999999999999999999999999999999999;1R", 1},
        {"\x1b[24;00000000000000000000000000000000000000000000000001R", 1},  // many digits, 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Answer)));
        e2e::TerminalOptions options;
        options.CursorAnswer = c.Answer;
        options.Environment = {"TERM=xterm"};
        e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"-?"}, dir.Path(), options);
        EXPECT_EQ(run.ExitCode, 0);
        ASSERT_EQ(run.Output.compare(0, 4, "\x1b[6n"), 0) << run.Output;
        EXPECT_EQ(LineEndsBeforeTitle(run.Output.substr(4)), c.LineEnds) << run.Output;
    }
}

// True when the text holds a colour sequence (ESC [ ... m).
bool HasColourSequence(const std::string& text) {
    for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) ++i;
        if (i < text.size() && text[i] == 'm') return true;
    }
    return false;
}

// No colours with NO_COLOR set to something, or TERM unset or "dumb"; the progress line
// (the path, clear to the end of the line, CR) shows all the same.
TEST(Terminal, ColoursOnlyWhenWantedAndTheProgressLineAlways) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "SOMEFILE.DAT", "x");
    struct Case {
        std::vector<std::string> Environment;
        bool Colours;
    } const cases[] = {
        {{"TERM=xterm", "NO_COLOR"}, true},
        {{"TERM=xterm", "NO_COLOR="}, true},  // empty: not set
        {{"TERM=xterm", "NO_COLOR=1"}, false},
        {{"TERM=dumb", "NO_COLOR"}, false},
        {{"TERM", "NO_COLOR"}, false},
        {{"TERM=", "NO_COLOR"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Environment[0] + " " + c.Environment[1]);
        e2e::TerminalOptions options;
        options.CursorAnswer = "\x1b[1;1R";
        options.Environment = c.Environment;
        e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"."}, dir.Path(), options);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(HasColourSequence(run.Output), c.Colours) << run.Output;
        EXPECT_NE(run.Output.find("\\SOMEFILE.DAT\x1b[K\r"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("1 files checked."), std::string::npos) << run.Output;
    }
}

// The last line of the terminal after the bytes: CR, ESC [ K (clear to the end of the line)
// and plain characters are played; other sequences pass.
std::string LastTerminalLine(const std::string& output) {
    std::string line;
    size_t column = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        char c = output[i];
        if (c == '\n') {
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            size_t j = i + 2;
            while (j < output.size() && !(output[j] >= '@' && output[j] <= '~')) ++j;
            if (j < output.size() && output[j] == 'K') line.resize(std::min(line.size(), column));
            i = j;
        } else if (c == '\x1b') {
            ++i;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    return line;
}

// Ctrl-C (SIGINT) in the middle of a walk on a terminal: exit code 255, and the progress line
// is cleared, so that the shell's prompt begins on a fresh, empty line.
// A terminal that cannot answer (TERM unset or dumb) is not asked, and nothing waits.
TEST(Terminal, DumbTerminalIsNotAskedForItsCursor) {
    e2e::TempDir dir;
    for (const char* term : {"TERM=dumb", "TERM"}) {
        e2e::TerminalOptions options;
        options.Environment = {term};
        e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"-?"}, dir.Path(), options);
        EXPECT_EQ(run.ExitCode, 0) << term;
        EXPECT_EQ(run.Output.find("\x1b[6n"), std::string::npos) << term;
        EXPECT_EQ(LineEndsBeforeTitle(run.Output), 1) << term;
    }
}

TEST(Terminal, CtrlCClearsTheProgressLine) {
    e2e::TempDir dir;
    for (int d = 0; d < 100; ++d) {
        std::string sub = dir / ("DIR" + std::to_string(d));
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 100; ++f) e2e::WriteFile(sub + "/FILE" + std::to_string(f) + ".DAT", "");
    }
    e2e::TerminalOptions options;
    options.CursorAnswer = "\x1b[1;1R";
    options.Environment = {"TERM=xterm"};
    options.SignalAfter = ".DAT\x1b[K";
    e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"."}, dir.Path(), options);
    ASSERT_TRUE(run.Signalled);
    EXPECT_EQ(run.ExitCode, 255);
    EXPECT_EQ(run.Output.find("Statistics"), std::string::npos) << "the walk ended before the signal";
    EXPECT_EQ(LastTerminalLine(run.Output), "");
    EXPECT_NE(run.Output.rfind("\r\x1b[K"), std::string::npos);
}

// A repair on a write-protected floppy image (the image file without write permission)
// raises DOS's write-protect prompt. On terminals narrower than 80 columns the message and
// "Retry (Y/N/Q)?" are seen whole in the bottom rows while the key is awaited; "N" fails the
// repair and the scan goes on; afterwards the rows show the output again, not the prompt.
TEST(Terminal, CriticalErrorPromptIsSeenWholeOnANarrowTerminal) {
    const std::string mksample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    e2e::TempDir dir;
    const std::string image = dir / "floppy.img";
    ASSERT_EQ(e2e::Run(mksample, {"clean", "--kind", "com", "--size", "3000", dir / "clean.com"}, dir.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run(mksample, {"infect", "--kind", "com", "--sig", "1", dir / "clean.com", dir / "I.COM"}, dir.Path())
                  .ExitCode,
              0);
    ASSERT_EQ(e2e::Run("/sbin/mkfs.fat", {"-C", image, "1440"}, dir.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run("/usr/bin/mcopy", {"-i", image, dir / "I.COM", "::/I.COM"}, dir.Path()).ExitCode, 0);
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    const std::string shown =
        "Error: write-protection violation attempted in Laufwerk A! Retry (Y/N/Q)?";
    for (unsigned short columns : {30}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        e2e::TerminalOptions options;
        options.Columns = columns;
        options.Rows = 25;
        options.CursorAnswer = "\x1b[25;1R";
        options.Environment = {"TERM=xterm", "KKORVU_DRIVES=A=" + image};
        options.KeysAfter = "(Y/N/Q)?";  // "Retry" may be folded between two rows
        options.Keys = "n";
        e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"A:", "-r"}, dir.Path(), options);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("1 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos);
        // The terminal as it stood when the prompt was whole: the end of the draw that
        // completed it.
        size_t whole = run.Output.find("(Y/N/Q)?");
        ASSERT_NE(whole, std::string::npos) << run.Output;
        size_t drawn = run.Output.find("\x1b" "8", whole);
        ASSERT_NE(drawn, std::string::npos);
        e2e::TerminalScreen terminal(columns);
        terminal.Feed(run.Output.substr(0, drawn + 2));
        std::string bottom = terminal.Bottom(3);
        EXPECT_NE(bottom.find(shown), std::string::npos) << "[" << bottom << "]";
        terminal.Feed(run.Output.substr(drawn + 2));
        EXPECT_EQ(terminal.Bottom(5).find("Retry"), std::string::npos) << "[" << terminal.Bottom(5) << "]";
    }
    EXPECT_EQ(e2e::Run("/usr/bin/mdir", {"-i", image, "::/"}, dir.Path()).ExitCode, 0);
}

// A key sequence whose number has more digits than any integer holds (ESC [ digits ~) is no
// key that a terminal sends: the prompt takes it as Escape and fails. Two infected files on a
// write-protected floppy image give two prompts, each answered with such a sequence: both
// repairs fail and the scan goes on to its end. (In 32-bit arithmetic 4294967302 would be 6,
// Page Down, an extended key whose second code, "Q", would answer the next prompt.)
TEST(Terminal, KeySequenceWithEndlessDigitsIsNoKey) {
    const std::string mksample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    e2e::TempDir dir;
    const std::string image = dir / "floppy.img";
    ASSERT_EQ(e2e::Run(mksample, {"clean", "--kind", "com", "--size", "3000", dir / "clean.com"}, dir.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run(mksample, {"infect", "--kind", "com", "--sig", "1", dir / "clean.com", dir / "I.COM"}, dir.Path())
                  .ExitCode,
              0);
    ASSERT_EQ(e2e::Run("/sbin/mkfs.fat", {"-C", image, "1440"}, dir.Path()).ExitCode, 0);
    for (const char* name : {"::/A.COM", "::/B.COM"})
        ASSERT_EQ(e2e::Run("/usr/bin/mcopy", {"-i", image, dir / "I.COM", name}, dir.Path()).ExitCode, 0);
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    for (const std::string& digits : {std::string("4294967302"), std::string(60, '6')}) {
        SCOPED_TRACE(digits);
        e2e::TerminalOptions options;
        options.Columns = 30;  // the prompt drawn whole, so that its text shows when to type
        options.Rows = 25;
        options.CursorAnswer = "\x1b[25;1R";
        options.Environment = {"TERM=xterm", "KKORVU_DRIVES=A=" + image};
        options.KeysAfter = "(Y/N/Q)?";
        options.Keys = "\x1b[" + digits + "~";
        e2e::TerminalRun run = e2e::RunOnTerminal(KKORVU_BINARY, {"A:", "-r"}, dir.Path(), options);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("2 files checked. 1 MB scanned. 2 infected, 0 cleaned."), std::string::npos)
            << run.Output;
    }
}

}  // namespace
