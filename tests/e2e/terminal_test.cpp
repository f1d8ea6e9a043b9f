// The Linux program on a terminal (a pseudo terminal here): the first output begins on a
// fresh line when the terminal reports its cursor after some text.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
