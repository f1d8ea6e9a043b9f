// The walk's error lines on Linux go to standard error, as the program's other error lines:
// with both streams on one terminal the refusal replaces the progress line it interrupts and
// nothing of that line is left beside it; with one stream redirected, each stream gets its
// own lines only, and the file gets no terminal control.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/terminal_util.h"

namespace {

// The rows a terminal shows for the bytes it received: printable text at the cursor, CR to
// the row's start, LF to the next row, ESC [ K clearing to the row's end, other escape
// sequences (colours, the cursor query) changing nothing on the rows.
std::vector<std::string> ScreenRows(const std::string& bytes) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
            if (end < bytes.size() && bytes[end] == 'K' && column < rows[row].size()) rows[row].resize(column);
            i = end;
            continue;
        }
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
            if (rows.size() <= row) rows.resize(row + 1);
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    for (std::string& r : rows)
        while (!r.empty() && r.back() == ' ') r.pop_back();
    return rows;
}

const std::string Refusal = "ERROR! Path is longer than internal MS-DOS structure, skipping!";

class WalkErrors : public ::testing::Test {
protected:
    // D: holds A.DAT, whose progress line stands when the walk reaches a chain of directories
    // whose 27th level (a directory path of 245 characters) is refused.
    void SetUp() override {
        chmod(Temp.Path().c_str(), 0755);
        Drive = Temp / "d";
        mkdir(Drive.c_str(), 0755);
        e2e::WriteFile(Drive + "/A.DAT", "a");
        std::string host = Drive;
        RefusedDos = "D:";
        for (int level = 1; level <= 27; ++level) {
            host += "/ABCDEFGH";
            RefusedDos += "\\ABCDEFGH";
            mkdir(host.c_str(), 0755);
        }
        ASSERT_EQ(RefusedDos.size(), 245u);
    }
    // The program on a terminal through sh, with `redirect` (sh syntax) applied to it.
    e2e::TerminalRun Run(const std::string& redirect) {
        e2e::TerminalOptions options;
        options.Environment = {"KKORVU_DRIVES=D=" + Drive};
        return e2e::RunOnTerminal("/bin/sh", {"-c", "exec \"$0\" D: " + redirect, KKORVU_BINARY}, Temp.Path(), options);
    }
    e2e::TempDir Temp;
    std::string Drive, RefusedDos;
};

TEST_F(WalkErrors, BothStreamsOnTheTerminalShowTheRefusalOverTheProgressLine) {
    e2e::TerminalRun run = Run("");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::vector<std::string> rows = ScreenRows(run.Output);
    size_t at = 0;
    while (at < rows.size() && rows[at].find("ERROR!") == std::string::npos) ++at;
    ASSERT_LT(at, rows.size()) << e2e::WithoutEscapes(run.Output);
    EXPECT_EQ(rows[at], Refusal);
    ASSERT_LT(at + 1, rows.size());
    EXPECT_EQ(rows[at + 1].rfind("Path=D:\\ABCDEFGH\\", 0), 0u) << rows[at + 1];
    // The progress line was on the refusal's row, and nothing of it stays on the screen.
    EXPECT_NE(run.Output.find("D:\\A.DAT"), std::string::npos);
    for (const std::string& r : rows) EXPECT_EQ(r.find("A.DAT"), std::string::npos) << r;
}

TEST_F(WalkErrors, EachStreamRedirectedGetsItsOwnLines) {
    struct Case {
        const char* What;
        std::string Redirect;
        std::string File;          // the redirected stream's file
        bool FileHasTheRefusal;    // standard error went there
    } const cases[] = {
        {"standard error to a file", "2>'" + Temp / "errors" + "'", Temp / "errors", true},
        {"standard output to a file", ">'" + Temp / "output" + "'", Temp / "output", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        e2e::TerminalRun run = Run(c.Redirect);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        std::string file = e2e::ReadFile(c.File);
        std::string terminal = e2e::WithoutEscapes(run.Output);
        std::string lines = Refusal + "\nPath=" + RefusedDos + "\n";
        if (c.FileHasTheRefusal) {
            EXPECT_EQ(file, lines);  // plain text: no colour, no clearing, no progress line
            EXPECT_EQ(terminal.find("ERROR!"), std::string::npos) << terminal;
            EXPECT_NE(terminal.find("1 files checked."), std::string::npos) << terminal;
        } else {
            EXPECT_EQ(file.find("ERROR!"), std::string::npos) << file;
            EXPECT_EQ(file.find("A.DAT"), std::string::npos) << file;
            EXPECT_NE(file.find("1 files checked."), std::string::npos) << file;
            EXPECT_NE(terminal.find(Refusal), std::string::npos) << terminal;
        }
    }
}

}  // namespace
