// The direct screen writer under DOSBox, through the test program WRITEAT.EXE: the cells it
// leaves in video memory of the colour text mode 3 and of the monochrome mode 7 (DOSBox as a
// Hercules machine), and the cursor, which stays where the program put it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

// WRITEAT.EXE lies beside K-KORVU.EXE.
std::string WriteAtProgram() {
    std::string exe = KKORVU_DOS_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + "WRITEAT.EXE";
}

// The cell that WRITEAT.EXE leaves at a column and row, as (character << 8) | attribute:
// "A" to "Z" over and over in 70h along row 24, "<" at the end of row 0 and ">" at the start
// of row 1 in 1Eh; every other cell as the cleared screen has it (a blank in 07h).
int ExpectedCell(int column, int row) {
    if (row == 24) return (('A' + column % 26) << 8) | 0x70;
    if (row == 0 && column == 79) return ('<' << 8) | 0x1E;
    if (row == 1 && column == 0) return ('>' << 8) | 0x1E;
    return (' ' << 8) | 0x07;
}

struct MachineCase {
    std::string Machine;  // DOSBox's [dosbox] machine
    int VideoMode;
};

const std::vector<MachineCase> MachineCases = {{"svga_s3", 3}, {"hercules", 7}};

TEST(DosScreenWriter, WriteAtFillsCellsAndLeavesTheCursor) {
    ASSERT_EQ(dosbox::MissingPieces({WriteAtProgram()}), "");
    for (const auto& m : MachineCases) {
        SCOPED_TRACE("machine " + m.Machine);
        dosbox::Session session;
        session.Configure("dosbox", "machine=" + m.Machine);
        ASSERT_TRUE(session.Install(WriteAtProgram(), "WRITEAT.EXE"));
        session.Record("W", "WRITEAT.EXE", "", dosbox::Output::Screen);
        ASSERT_TRUE(session.Run()) << session.Log();

        dosbox::RunRecord run = session.Result("W");
        ASSERT_TRUE(run.Recorded);
        // 0: the cursor did not move during the writes and interrupts were enabled after them.
        EXPECT_EQ(run.ExitCode, 0);
        const dosbox::ScreenDump& dump = run.Screen;
        ASSERT_TRUE(dump.Valid);
        EXPECT_EQ(dump.VideoMode, m.VideoMode);
        EXPECT_EQ(dump.CursorColumnBefore, 0);
        EXPECT_EQ(dump.CursorRowBefore, 0);
        EXPECT_EQ(dump.CursorColumn, 12);
        EXPECT_EQ(dump.CursorRow, 5);
        std::string wrong;
        for (int row = 0; row < dosbox::ScreenRows; ++row) {
            for (int column = 0; column < dosbox::ScreenColumns; ++column) {
                int cell = (dump.Char(column, row) << 8) | dump.Attr(column, row);
                if (cell != ExpectedCell(column, row))
                    wrong += " " + std::to_string(column) + "," + std::to_string(row);
            }
        }
        EXPECT_EQ(wrong, "") << "cells that differ (column,row)";
    }
}

}  // namespace
