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
// Title block (3 lines) and help screen (21 lines).
const size_t HelpScreenLines = 24;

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
        EXPECT_EQ(dosbox::WithoutCarriageReturns(run.Output), dosbox::WithoutCarriageReturns(hostText));

        std::vector<std::string> lines = dosbox::Lines(run.Output);
        ASSERT_EQ(lines.size(), HelpScreenLines) << run.Output;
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
    // The screen was cleared before the run; 24 lines end with the cursor in row 24.
    EXPECT_EQ(dump.CursorColumn, 0);
    EXPECT_EQ(dump.CursorRow, static_cast<int>(HelpScreenLines));
    EXPECT_EQ(dump.RowText(1), TitleLine);

    for (int row = 0; row < dosbox::ScreenRows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::string line = row < static_cast<int>(lines.size()) ? lines[row] : "";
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
