// The title block and help screen of K-KORVU.EXE under DOSBox: with standard output redirected
// (the same text as the host program's, in code page 437 with CR LF line ends), and on the
// screen (the same rows, with the colours of coloured output and frames).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

using dosbox::FramedLine;

const std::string TitleLine = FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11");
const std::string UsageLine =
    "usage: K-Korvu drive:[\\path] [-r(emove)|-k(ill)|-d(elete)] [-?|/?] {-a(ll)}";
const std::string FrameOpening = "\xC4\xC4-\xC4\xCD[ ";
// Title block (3 lines) and help screen (22 lines).
const size_t HelpScreenLines = 25;
// The line that points to the program's information: beside K-KORVU.EXE on DOS; the Linux
// program names its manual page instead. Every other line is the same in both.
const std::string DosHomePageLine =
    "\xFE News on the project's home page; details in K-KORVU.TXT beside the program.";
const size_t HomePageRow = 3;

// The lines that the help screen has word for word, in this order (others lie between them).
const std::vector<std::string> HelpAnchorLines = {
    "",
    TitleLine,
    FramedLine("Usage and parameters"),
    UsageLine,
    "-? /?              Show this short help.",
    "Drive:  Drive:\\    Scanns recursivly the drive from the root directory.",
    "Drive:\\Path        Scanns recursivly the drive from the given directory.",
    ".                  Scanns recursivly the current directory.",
    "-a /a              Scann all files (*.*), default: .EXE, .COM & .OV?",
    "-d /d              Deletes infected files. Undeleteable! No query is made!",
    "-r /r -k /k        Remove/kill the virus from the infected files. NO QUERY!",
    "Two options at most, one per argument: -r -a, not -ra.",
    FramedLine("Detects und removes the following variants"),
    "      \xFE Korvu.1644,  Korvu.1644.Gen-1",
    "      \xFE Korvu.1691",
};

// True when the line is written with coloured output: framed lines and the "■" lines.
bool IsColouredLine(const std::string& line) {
    return line.compare(0, FrameOpening.size(), FrameOpening) == 0 || line.compare(0, 2, "\xFE ") == 0 ||
           line.compare(0, 7, "      \xFE") == 0;
}

class DosHelpScreen : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(dosbox::MissingPieces(), ""); }
};

// Argument lists that ask for the help screen.
const std::vector<std::string> HelpArguments = {"", "-?", "/?", "x?"};

TEST_F(DosHelpScreen, RedirectedOutputMatchesHostProgramAndHasTheFixedLines) {
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    for (size_t i = 0; i < HelpArguments.size(); ++i)
        session.Record("H" + std::to_string(i), "K-KORVU.EXE", HelpArguments[i]);
    ASSERT_TRUE(session.Run()) << session.Log();

    for (size_t i = 0; i < HelpArguments.size(); ++i) {
        SCOPED_TRACE("arguments \"" + HelpArguments[i] + "\"");
        dosbox::RunRecord run = session.Result("H" + std::to_string(i));
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_TRUE(dosbox::OnlyCrLfLineEnds(run.Output));

        dosbox::HostRun host = dosbox::RunHostKKorvu(HelpArguments[i]);
        EXPECT_EQ(host.ExitCode, 0);
        bool converted = false;
        std::string hostText = dosbox::Utf8ToCp437(host.Output, converted);
        EXPECT_TRUE(converted) << "host output has characters outside the expected set";

        std::vector<std::string> lines = dosbox::Lines(run.Output);
        ASSERT_EQ(lines.size(), HelpScreenLines) << run.Output;
        EXPECT_EQ(lines[HomePageRow], DosHomePageLine);
        std::vector<std::string> hostLines = dosbox::Lines(hostText);
        ASSERT_EQ(hostLines.size(), HelpScreenLines) << hostText;
        EXPECT_NE(hostLines[HomePageRow].find("man k-korvu"), std::string::npos) << hostLines[HomePageRow];
        hostLines[HomePageRow] = DosHomePageLine;
        EXPECT_EQ(lines, hostLines);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], TitleLine);
        EXPECT_EQ(lines[1].size(), 78u);
        EXPECT_EQ(lines[3].compare(0, 2, "\xFE "), 0) << lines[3];
        EXPECT_EQ(lines[4].compare(0, 2, "\xFE "), 0) << lines[4];
        EXPECT_EQ(lines.back().compare(0, FrameOpening.size(), FrameOpening), 0) << lines.back();
        size_t next = 0;
        for (const auto& anchor : HelpAnchorLines) {
            while (next < lines.size() && lines[next] != anchor) ++next;
            EXPECT_LT(next, lines.size()) << "missing or out of order: " << anchor;
        }
    }
}

TEST_F(DosHelpScreen, ScreenShowsTheSameRowsInTheColoursOfColouredOutput) {
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    session.Record("TEXT", "K-KORVU.EXE", "-?");
    session.Record("SCREEN", "K-KORVU.EXE", "-?", dosbox::Output::Screen);
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    dosbox::RunRecord screen = session.Result("SCREEN");
    ASSERT_TRUE(screen.Recorded);
    EXPECT_EQ(screen.ExitCode, 0);
    const dosbox::ScreenDump& dump = screen.Screen;
    ASSERT_TRUE(dump.Valid);
    EXPECT_EQ(dump.VideoMode, 3);
    std::vector<std::string> lines = dosbox::Lines(text.Output);
    ASSERT_EQ(lines.size(), HelpScreenLines);
    // The screen was cleared before the run; the line end of the 25th line scrolls the
    // screen up by one row (the empty first line goes), and the cursor stands in the last row.
    const int scrolled = static_cast<int>(HelpScreenLines) + 1 - dosbox::ScreenRows;
    EXPECT_EQ(dump.CursorColumn, 0);
    EXPECT_EQ(dump.CursorRow, dosbox::ScreenRows - 1);
    EXPECT_EQ(dump.RowText(1 - scrolled), TitleLine);

    for (int row = 0; row < dosbox::ScreenRows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const size_t at = static_cast<size_t>(row + scrolled);
        std::string line = at < lines.size() ? lines[at] : "";
        std::string trimmed = line;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        EXPECT_EQ(dump.RowText(row), trimmed);
        bool coloured = IsColouredLine(line);
        std::string wrong;
        for (int column = 0; column < dosbox::ScreenColumns; ++column) {
            int expected = 0x07;
            if (coloured && column < static_cast<int>(line.size()))
                expected = dosbox::ColourOf(static_cast<unsigned char>(line[column]));
            if (dump.Attr(column, row) != expected)
                wrong += " " + std::to_string(column) + ":" + std::to_string(dump.Attr(column, row)) + "/" +
                         std::to_string(expected);
        }
        EXPECT_EQ(wrong, "") << "cells column:attribute/expected";
    }
}

}  // namespace
