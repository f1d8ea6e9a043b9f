// The Linux program's progress lines on a terminal: within the progress interval
// (KKORVU_PROGRESS_MS) a progress line covered by the next one is not drawn, with the
// interval 0 every one is; whatever else the run writes (a finding line, a refusal on
// standard error, the statistics) reaches the terminal complete, and the terminal ends up
// showing the same rows whichever progress lines were left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/terminal_util.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
const int Directories = 8, FilesPerDirectory = 250;

// The rows that a terminal of unbounded height shows for the bytes it received: text at the
// cursor, CR to the row's start, LF to the next row, ESC [ K clearing to the row's end, any
// other escape sequence (colours, the cursor query) leaving the rows as they are. Trailing
// blanks are not kept.
std::vector<std::string> ShownRows(const std::string& bytes) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
            if (end < bytes.size() && bytes[end] == 'K' && column < rows[row].size()) rows[row].resize(column);
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (rows.size() <= ++row) rows.resize(row + 1);
            column = 0;
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    for (std::string& r : rows)
        while (!r.empty() && r.back() == ' ') r.pop_back();
    return rows;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The paths of the data files whose progress line (the path, then a clear to the end of the
// row) the terminal received, once for each time it was drawn.
std::vector<std::string> DrawnProgressPaths(const std::string& output) {
    std::vector<std::string> paths;
    const std::string end = ".DAT\x1b[K";
    for (size_t at = output.find(end); at != std::string::npos; at = output.find(end, at + 1)) {
        size_t start = output.rfind("D:\\", at);
        if (start != std::string::npos) paths.push_back(output.substr(start, at + 4 - start));
    }
    return paths;
}

// The colour sequence (ESC [ ... m) in force at each drawn progress line: the last one
// received before it ("" when none was).
std::vector<std::string> ColoursOfProgressLines(const std::string& output) {
    std::vector<std::string> colours;
    std::string current;
    const std::string end = ".DAT\x1b[K";
    for (size_t i = 0; i < output.size(); ++i) {
        if (output.compare(i, end.size(), end) == 0) colours.push_back(current);
        if (output[i] != '\x1b' || i + 1 >= output.size() || output[i + 1] != '[') continue;
        size_t at = i + 2;
        while (at < output.size() && ((output[at] >= '0' && output[at] <= '9') || output[at] == ';')) ++at;
        if (at < output.size() && output[at] == 'm') current = output.substr(i, at + 1 - i);
    }
    return colours;
}

// A line as the rows of 80 columns that it fills on the screen (counted in glyphs).
std::vector<std::string> RowsOfLine(const std::string& line) {
    std::vector<std::string> rows(1);
    int glyphs = 0;
    for (char c : line) {
        bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && glyphs == 80) {
            rows.emplace_back();
            glyphs = 0;
        }
        if (starts) ++glyphs;
        rows.back() += c;
    }
    return rows;
}

// D: holds DIR0 to DIR7 of 250 small data files each, an infected program in DIR3 and, in
// DIR5, a chain of directories whose 27th level (a directory path of 245 characters) is
// refused: a finding line on standard output and two error lines on standard error amid the
// progress lines.
class TerminalProgress : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(Temp.Path().c_str(), 0755);
        Drive = Temp / "d";
        mkdir(Drive.c_str(), 0755);
        for (int d = 0; d < Directories; ++d) {
            std::string directory = Drive + "/DIR" + std::to_string(d);
            mkdir(directory.c_str(), 0755);
            for (int f = 0; f < FilesPerDirectory; ++f)
                e2e::WriteFile(directory + "/F" + std::to_string(f) + ".DAT", "x");
        }
        ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", Temp / "clean.com"}, Temp.Path()).ExitCode, 0);
        ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", Temp / "clean.com", Drive + "/DIR3/I.COM"},
                           Temp.Path())
                      .ExitCode,
                  0);
        std::string host = Drive + "/DIR5";
        for (int level = 1; level <= 27; ++level) {
            host += "/ABCDEFGH";
            mkdir(host.c_str(), 0755);
        }
    }
    // The run on a terminal; `interval` "" leaves KKORVU_PROGRESS_MS unset.
    e2e::TerminalRun RunOnTerminal(const std::string& interval) {
        e2e::TerminalOptions options;
        options.CursorAnswer = "\x1b[25;1R";
        options.Environment = {"TERM=xterm", "KKORVU_DRIVES=D=" + Drive,
                               interval.empty() ? "KKORVU_PROGRESS_MS" : "KKORVU_PROGRESS_MS=" + interval};
        return e2e::RunOnTerminal(KKORVU_BINARY, {"D:"}, Temp.Path(), options);
    }
    e2e::TempDir Temp;
    std::string Drive;
};

TEST_F(TerminalProgress, ProgressLinesAreThinnedAndEverythingElseArrivesWhole) {
    e2e::RunResult redirected = e2e::RunKKorvu({"D:"}, Temp.Path(), {"KKORVU_DRIVES=D=" + Drive});
    ASSERT_NE(redirected.Output.find("Korvu.1644"), std::string::npos) << redirected.Output;
    ASSERT_NE(redirected.Errors.find("ERROR!"), std::string::npos) << redirected.Errors;
    const size_t files = Directories * FilesPerDirectory;

    struct Case {
        const char* Interval;
        bool EveryLine;     // every data file's progress line is drawn
        size_t MostDrawn;   // at most this many are (0: no bound asserted)
    } const cases[] = {
        {"0", true, 0},
        // Drawn only at the start and where other output stands next to a progress line: the
        // first (with the colours put back) and the one after it, the one after the finding
        // line (again with the colours put back), the one before the refusal and the one
        // after it; the last is covered by the clearing of the row before the statistics.
        {"600000", false, 5},
        {"", false, 0},  // the default interval: as many as the machine's speed gives
    };
    std::vector<std::string> everyLineRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("KKORVU_PROGRESS_MS=") + c.Interval);
        e2e::TerminalRun run = RunOnTerminal(c.Interval);
        ASSERT_EQ(run.ExitCode, redirected.ExitCode) << e2e::WithoutEscapes(run.Output);

        std::vector<std::string> drawn = DrawnProgressPaths(run.Output);
        std::set<std::string> distinct(drawn.begin(), drawn.end());
        if (c.EveryLine) EXPECT_EQ(distinct.size(), files);
        if (c.MostDrawn != 0) EXPECT_LE(drawn.size(), c.MostDrawn);
        EXPECT_GE(drawn.size(), 1u) << "the first progress line is drawn at once";
        // In the terminal's own colours, as the virtual screen has them.
        for (const std::string& colour : ColoursOfProgressLines(run.Output))
            EXPECT_TRUE(colour.empty() || colour == "\x1b[0m") << testing::PrintToString(colour);

        // Each line of each redirected stream is a row of the terminal, whole, in its order.
        std::vector<std::string> rows = ShownRows(run.Output);
        for (const std::string& stream : {redirected.Output, redirected.Errors}) {
            size_t next = 0;
            for (const std::string& line : Lines(stream)) {
                for (const std::string& part : RowsOfLine(line)) {
                    if (part.empty()) continue;
                    while (next < rows.size() && rows[next] != part) ++next;
                    EXPECT_LT(next, rows.size()) << "not shown whole: " << line;
                    next = next < rows.size() ? next + 1 : 0;
                }
            }
        }
        // The rows are those of the run that drew every progress line.
        if (c.EveryLine)
            everyLineRows = rows;
        else
            EXPECT_EQ(rows, everyLineRows);
    }
}

}  // namespace
