// The console on the screen under DOSBox, through the test program TELETYPE.EXE: the cells
// and the BIOS cursor that a script of writes, clears, colours, cursor moves and characters of
// someone else leaves, against a model of the teletype that stores every cell it is told to.
// The console stores only the cells that change; each case is a way for what it knows of the
// screen to go stale (a shorter line after a longer, another colour, a scroll, a cursor moved
// by someone else, a write in the middle of a row, a clear in the middle of a row). A
// progress line (WriteProgress: the text, the clear and a CR in one call, as the walk writes
// it) leaves what the three calls leave one after the other, the model's way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

std::string TeletypeProgram() {
    std::string exe = KKORVU_DOS_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + "TELETYPE.EXE";
}

// The screen as the teletype leaves it: 80 x 25 cells from a cleared screen (blanks in 07h).
struct Model {
    std::vector<int> Chars = std::vector<int>(80 * 25, ' ');
    std::vector<int> Attrs = std::vector<int>(80 * 25, 0x07);
    int Column = 0, Row = 0;
    int Attribute = 0x07;

    void NextRow() {
        if (Row + 1 < 25) {
            ++Row;
            return;
        }
        for (int i = 0; i < 80 * 24; ++i) {
            Chars[i] = Chars[i + 80];
            Attrs[i] = Attrs[i + 80];
        }
        for (int i = 80 * 24; i < 80 * 25; ++i) {
            Chars[i] = ' ';
            Attrs[i] = Attribute;
        }
    }
    void Put(char c) {
        if (c == '\r') {
            Column = 0;
        } else if (c == '\n') {
            NextRow();
        } else if (c == '\b') {
            if (Column > 0) --Column;
        } else {
            Chars[Row * 80 + Column] = static_cast<unsigned char>(c);
            Attrs[Row * 80 + Column] = Attribute;
            if (++Column >= 80) {
                Column = 0;
                NextRow();
            }
        }
    }
    void Step(const std::string& line) {
        switch (line[0]) {
        case 'W':
            Step("T" + line.substr(1));
            Step("C");
            Step("T|");
            break;
        case 'T':
            for (size_t i = 1; i < line.size(); ++i)
                Put(line[i] == '|' ? '\r' : line[i] == '~' ? '\n' : line[i] == '<' ? '\b' : line[i]);
            break;
        case 'C':
            for (int x = Column; x < 80; ++x) {
                Chars[Row * 80 + x] = ' ';
                Attrs[Row * 80 + x] = Attribute;
            }
            break;
        case 'A':
            Attribute = (Attribute & 0xF0) | std::stoi(line.substr(1), nullptr, 16);
            break;
        case 'P':
            Column = std::stoi(line.substr(1)) - 1;
            Row = std::stoi(line.substr(line.find(',') + 1)) - 1;
            break;
        case 'X':
            Chars[Row * 80 + Column] = static_cast<unsigned char>(line[1]);
            ++Column;
            break;
        default:
            break;
        }
    }
};

struct ScriptCase {
    std::string Name;
    std::vector<std::string> Steps;
};

// Progress lines as the walk writes them (WriteProgress: the path, the clear, a CR).
std::vector<std::string> Progress(const std::vector<std::string>& paths) {
    std::vector<std::string> steps;
    for (const auto& p : paths) steps.push_back("W" + p);
    return steps;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string Long = "C:\\GROUP\\DIRECTORY\\SUBDIRECTORY\\PROGRAM.EXE";
const std::string Row100 = std::string(60, 'a') + std::string(40, 'b');

const std::vector<ScriptCase> Cases = {
    {"shorter and longer progress lines",
     Progress({Long, "C:\\A.COM", "C:\\GROUP\\B.EXE", Long, "C:\\GROUP\\DIRECTORY\\C.OVL", ""})},
    {"the same text in another colour", Join(Progress({"C:\\SAME.EXE"}), {"AE", "TC:\\SAME.EXE", "C", "T|"})},
    {"a colour change in the middle of a line",
     Join(Progress({Long}), {"TC:\\GROUP\\", "AB", "TDIRECTORY", "A7", "C", "T|", "T" + Long, "C"})},
    {"a scroll under a known row",
     Join({"P1,25"}, Join(Progress({"C:\\BOTTOM.EXE"}), {"T~", "TC:\\BOTTOM.EXE", "C", "T|"}))},
    {"a long text that wraps and scrolls", Join({"P1,24", "T" + Row100, "C", "T|"}, Progress({"C:\\AFTER.COM"}))},
    {"a character of someone else moves the cursor",
     Join(Progress({"C:\\FIRST.EXE"}), {"XZ", "XY", "T|", "TC:\\FIRST.EXE", "C", "T|"})},
    {"the cursor set elsewhere and back",
     Join(Progress({"C:\\ROW.EXE"}), {"P5,1", "Txx", "P1,1", "TC:\\ROW.EXE", "C", "T|"})},
    {"a write in the middle of a known row",
     Join(Progress({Long}), {"P10,1", "T???", "T|", "T" + Long, "C", "T|"})},
    {"a clear in the middle of a known row",
     Join(Progress({Long}), {"TC:\\GROUP", "C", "T|", "T" + Long, "T|", "TC:\\G", "C", "T|"})},
    {"backspaces and line ends", {"TABC<<X", "C", "T|~", "TDEF~|G", "TH<I", "C", "F", "TJ"}},
    {"a flush between lines", Join(Progress({Long}), Join({"F"}, Progress({"C:\\X.EXE"})))},
    {"progress lines between the three calls they stand for",
     Join(Progress({Long}), Join({"TC:\\GROUP\\X.EXE", "C", "T|"}, Progress({"C:\\GROUP\\Y.EXE", Long})))},
    {"a progress line that wraps at the end of the last row and scrolls",
     Join({"P70,25"}, Join(Progress({Long}), Progress({"C:\\NEXT.EXE"})))},
    {"a progress line with a line end and a backspace in it",
     Join(Progress({Long}), Progress({"C:\\A~B<C.EXE", "C:\\D|E.EXE"}))},
};

TEST(DosTeletype, ScreenCellsAndCursorAreThoseOfTheTeletype) {
    ASSERT_EQ(dosbox::MissingPieces({TeletypeProgram()}), "");
    dosbox::Session session;
    ASSERT_TRUE(session.Install(TeletypeProgram(), "TELETYPE.EXE"));
    for (size_t i = 0; i < Cases.size(); ++i) {
        std::string script;
        for (const auto& s : Cases[i].Steps) script += s + "\r\n";
        std::string tag = "S" + std::to_string(i);
        dosbox::WriteHostFile(session.DriveD() + "/" + tag + ".TXT", script);
        session.Record(tag, "TELETYPE.EXE", "D:\\" + tag + ".TXT", dosbox::Output::Screen);
    }
    ASSERT_TRUE(session.Run()) << session.Log();
    for (size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(Cases[i].Name);
        dosbox::RunRecord run = session.Result("S" + std::to_string(i));
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 0);
        const dosbox::ScreenDump& dump = run.Screen;
        ASSERT_TRUE(dump.Valid);
        Model model;
        for (const auto& s : Cases[i].Steps) model.Step(s);
        std::string wrong;
        for (int row = 0; row < dosbox::ScreenRows; ++row) {
            for (int column = 0; column < dosbox::ScreenColumns; ++column) {
                int at = row * 80 + column;
                if (dump.Char(column, row) != model.Chars[at] || dump.Attr(column, row) != model.Attrs[at])
                    wrong += " " + std::to_string(column) + "," + std::to_string(row);
            }
        }
        EXPECT_EQ(wrong, "") << "cells that differ (column,row)";
        EXPECT_EQ(dump.CursorColumn, model.Column);
        EXPECT_EQ(dump.CursorRow, model.Row);
    }
}

}  // namespace
