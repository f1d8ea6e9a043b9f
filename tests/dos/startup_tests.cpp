// The start-up of K-KORVU.EXE under DOSBox: the DOS version check (DOSBox's VER SET gives
// each run its version) and the state in which the mouse set-up leaves DOSBox's mouse driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

const std::string RefusalOutput = "This program requires MS-DOS 3.30 or above!\x07\r\n";
const std::string RefusalText = "This program requires MS-DOS 3.30 or above!";
const std::string TitleLine = dosbox::FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11");

struct VersionCase {
    int Major, Minor;
    bool Accepted;
};

const std::vector<VersionCase> VersionCases = {
    {3, 20, false}, {3, 25, false}, {3, 0, false}, {2, 11, false},
    {3, 21, true},  {3, 30, true},  {3, 31, true}, {6, 22, true}, {10, 0, true},
};

std::string VersionName(const VersionCase& c) {
    return std::to_string(c.Major) + "." + (c.Minor < 10 ? "0" : "") + std::to_string(c.Minor);
}

TEST(DosStartup, VersionCheckRefusesOldDosWithOneLineAndExitCodeOne) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    for (size_t i = 0; i < VersionCases.size(); ++i) {
        const VersionCase& c = VersionCases[i];
        std::string n = std::to_string(i);
        session.Command("VER SET " + std::to_string(c.Major) + " " + std::to_string(c.Minor));
        session.Command("VER > D:\\V" + n + ".TXT");
        session.Record("T" + n, "K-KORVU.EXE", "-?");
        session.Record("S" + n, "K-KORVU.EXE", "-?", dosbox::Output::Screen);
    }
    ASSERT_TRUE(session.Run()) << session.Log();

    for (size_t i = 0; i < VersionCases.size(); ++i) {
        const VersionCase& c = VersionCases[i];
        std::string n = std::to_string(i);
        SCOPED_TRACE("DOS " + VersionName(c));
        // DOSBox reports the version that the run saw.
        EXPECT_NE(session.ReadD("V" + n + ".TXT").find("Reported DOS version " + VersionName(c) + "."),
                  std::string::npos)
            << session.ReadD("V" + n + ".TXT");
        dosbox::RunRecord text = session.Result("T" + n);
        dosbox::RunRecord screen = session.Result("S" + n);
        ASSERT_TRUE(text.Recorded);
        ASSERT_TRUE(screen.Recorded);
        ASSERT_TRUE(screen.Screen.Valid);
        if (c.Accepted) {
            EXPECT_EQ(text.ExitCode, 0);
            std::vector<std::string> lines = dosbox::Lines(text.Output);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], TitleLine);
            EXPECT_EQ(screen.ExitCode, 0);
            // The help screen's 25 lines scroll the screen up by one row: the title is in row 0.
            EXPECT_EQ(screen.Screen.RowText(0), TitleLine);
        } else {
            EXPECT_EQ(text.ExitCode, 1);
            EXPECT_EQ(text.Output, RefusalOutput);
            EXPECT_EQ(screen.ExitCode, 1);
            // On the screen: the line in row 0 in the normal colour, the bell unseen, the
            // cursor at the start of row 1, and nothing else.
            const dosbox::ScreenDump& dump = screen.Screen;
            EXPECT_EQ(dump.RowText(0), RefusalText);
            for (int row = 1; row < dosbox::ScreenRows; ++row) EXPECT_EQ(dump.RowText(row), "") << "row " << row;
            for (size_t column = 0; column < RefusalText.size(); ++column)
                EXPECT_EQ(dump.Attr(static_cast<int>(column), 0), 0x07) << "column " << column;
            EXPECT_EQ(dump.CursorColumn, 0);
            EXPECT_EQ(dump.CursorRow, 1);
        }
    }
}

struct CursorCase {
    int Column;    // where the cursor stands when the program starts, from 0, in row 2
    int TitleRow;  // where the title appears
};

// In column 1 the title block starts in the cursor's row with its empty line; further right a
// line end comes first.
const std::vector<CursorCase> CursorCases = {{0, 3}, {1, 4}, {11, 4}};

TEST(DosStartup, OutputStartsOnAFreshLine) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    for (size_t i = 0; i < CursorCases.size(); ++i) {
        session.Command("CLS");
        session.Command("D:\\SETCUR.COM " + std::to_string(CursorCases[i].Column) + " 2");
        session.Record("C" + std::to_string(i), "K-KORVU.EXE", "C:\\", dosbox::Output::Screen, false);
    }
    ASSERT_TRUE(session.Run()) << session.Log();
    for (size_t i = 0; i < CursorCases.size(); ++i) {
        SCOPED_TRACE("cursor column " + std::to_string(CursorCases[i].Column));
        dosbox::RunRecord run = session.Result("C" + std::to_string(i));
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 0);
        ASSERT_TRUE(run.Screen.Valid);
        EXPECT_EQ(run.Screen.CursorColumnBefore, CursorCases[i].Column);
        EXPECT_EQ(run.Screen.CursorRowBefore, 2);
        EXPECT_EQ(run.Screen.FindRow(TitleLine), CursorCases[i].TitleRow);
        for (int row = 0; row < CursorCases[i].TitleRow; ++row)
            EXPECT_EQ(run.Screen.RowText(row), "") << "row " << row;
    }
}

// MOUSEQ's answer: the position as left, then the maxima and the minima of the ranges.
const std::string MouseAsSet = "312 80\r\n624 192\r\n8 8\r\n";
// DOSBox's mouse driver as it starts: centre of 640 x 200, ranges 0..639 and 0..199.
const std::string MouseAtBoot = "320 100\r\n639 199\r\n0 0\r\n";

TEST(DosStartup, MouseDriverKeepsPositionAndRangesSetAtStart) {
    ASSERT_EQ(dosbox::MissingPieces(), "");
    dosbox::Session session;
    ASSERT_TRUE(session.InstallKKorvu());
    // A run refused for its DOS version ends before the mouse set-up: the driver is untouched.
    session.Command("VER SET 3 20");
    session.Record("OLD", "K-KORVU.EXE", "-?");
    session.Command("D:\\MOUSEQ.COM D:\\M0.TXT");
    session.Command("VER SET 5 0");
    session.Record("HELP", "K-KORVU.EXE", "-?");
    session.Command("D:\\MOUSEQ.COM D:\\M1.TXT");
    // A scan run goes through the same start-up (the probe above moved the mouse again).
    session.Record("SCAN", "K-KORVU.EXE", "C:\\");
    session.Command("D:\\MOUSEQ.COM D:\\M2.TXT");
    ASSERT_TRUE(session.Run()) << session.Log();

    EXPECT_EQ(session.Result("OLD").ExitCode, 1);
    EXPECT_EQ(session.ReadD("M0.TXT"), MouseAtBoot);
    EXPECT_EQ(session.Result("HELP").ExitCode, 0);
    EXPECT_EQ(session.ReadD("M1.TXT"), MouseAsSet);
    EXPECT_EQ(session.Result("SCAN").ExitCode, 0);
    EXPECT_EQ(session.ReadD("M2.TXT"), MouseAsSet);
}

}  // namespace
