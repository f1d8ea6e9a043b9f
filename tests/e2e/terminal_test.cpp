// The Linux program on a terminal (a pseudo terminal here): the first output begins on a
// fresh line when the terminal reports its cursor after some text.
#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer + 1);
        e2e::TerminalOptions options;
        options.CursorAnswer = c.Answer;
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

}  // namespace
