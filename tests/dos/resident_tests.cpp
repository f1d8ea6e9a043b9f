// The memory check and the generic virus test of K-KORVU.EXE under DOSBox, with real bait
// programs run as child programs: without a resident program (the baits run, nothing is
// found, nothing is left on C:, the scan follows), with the resident test double RESIDENT.COM
// answering the presence call (exit code 3, no bait written), growing every program started
// (exit code 4 before any scan), also making it read-only, putting a companion beside it, or
// refusing to start it (the skipped verdict); and with a companion file beside the program.
// Also the program's memory request, which leaves the rest of memory to the baits, and the
// stack's high-water mark of a whole run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

using dosbox::FramedLine;

const std::string ResidentDouble = std::string(KKORVU_DOS_HELPERS_DIR) + "/RESIDENT.COM";
const std::string ProgramDirectory = std::string(KKORVU_DOS_EXE).substr(0, std::string(KKORVU_DOS_EXE).rfind('/') + 1);
const std::string KKStack = ProgramDirectory + "KKSTACK.EXE";

const std::string TitleLine = FramedLine("Korvu Virus Detector and Remover \xFE Version 1.11");
const std::string Warning = "Korvu virus is already activ! Please reboot from a clean system disc!";
const std::string Label = "Generic virus test: ";
// Lines of the title block before a scan run's own lines.
const size_t TitleLines = 3;
// The stack of a whole run stays below this many bytes.
const long StackGoal = 12 * 1024;

// The file on drive C: before every run.
const std::string TreeFile = "ONE.TXT";
const std::string TreeFileBytes(100, 'x');

std::vector<std::string> HostEntries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a run after its title block.
std::vector<std::string> RunLines(const dosbox::RunRecord& run) {
    std::vector<std::string> lines = dosbox::Lines(run.Output);
    EXPECT_GE(lines.size(), TitleLines) << run.Output;
    if (lines.size() < TitleLines) return {};
    EXPECT_EQ(lines[1], TitleLine);
    return std::vector<std::string>(lines.begin() + TitleLines, lines.end());
}

// The lines a finding of the generic test leaves: the empty line of the scan run, the
// verdict on the label's line, an empty line; nothing after.
std::vector<std::string> FindingLines(const std::string& verdict) { return {"", Label + verdict, ""}; }

class DosResidentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dosbox::MissingPieces({ResidentDouble, KKStack}), "");
        dosbox::WriteHostFile(session.DriveC() + "/" + TreeFile, TreeFileBytes);
        ASSERT_TRUE(session.InstallKKorvu());
        ASSERT_TRUE(session.Install(ResidentDouble, "RESIDENT.COM"));
    }
    // Loads the resident double with the words before the runs.
    void LoadDouble(const std::string& words) { session.Command("D:\\RESIDENT.COM " + words); }
    // Drive C: holds its one file, unchanged, and the further entries named.
    void ExpectDriveC(std::vector<std::string> further = {}) {
        further.push_back(TreeFile);
        std::sort(further.begin(), further.end());
        EXPECT_EQ(HostEntries(session.DriveC()), further);
        EXPECT_EQ(session.ReadC(TreeFile), TreeFileBytes);
    }

    dosbox::Session session;
};

TEST_F(DosResidentTest, WithoutAResidentProgramTheBaitsRunFindNothingAndTheScanFollows) {
    session.Record("SCAN", "K-KORVU.EXE", "C:");
    session.Record("STACK", "KKSTACK.EXE", "C: -r");
    // On an empty drive the walk is shallow: the mark is that of the generic test.
    std::string empty = session.DriveD() + "/EMPTY";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    session.Mount('E', empty);
    session.Record("BAITONLY", "KKSTACK.EXE", "E:");
    ASSERT_TRUE(session.Install(KKStack, "KKSTACK.EXE"));
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord scan = session.Result("SCAN");
    ASSERT_TRUE(scan.Recorded) << session.Log();
    EXPECT_EQ(scan.ExitCode, 0);
    std::vector<std::string> expected = {
        "",
        Label + "-- OK! --",
        "",
        "\xFE Memory check passed! Now scanning \"C:\"",
        "",
        FramedLine("C: (EXE, COM, OV?)"),
        "",
        FramedLine("Statistics"),
        "1 files checked. 1 MB scanned. 0 infected, 0 cleaned.",  // no bait was left for the walk
        FramedLine("Scanning finished! Have a virus free time!"),
    };
    EXPECT_EQ(RunLines(scan), expected) << scan.Output;
    ExpectDriveC();

    // The whole run of the driver, bait test and walk included, within the stack goal.
    for (const char* tag : {"STACK", "BAITONLY"}) {
        SCOPED_TRACE(tag);
        dosbox::RunRecord stack = session.Result(tag);
        ASSERT_TRUE(stack.Recorded);
        EXPECT_EQ(stack.ExitCode, 0);
        std::vector<std::string> lines = dosbox::Lines(stack.Output);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::find(lines.begin(), lines.end(), Label + "-- OK! --"), lines.end()) << stack.Output;
        ASSERT_EQ(lines.back().compare(0, 6, "STACK "), 0) << stack.Output;
        std::string digits;
        for (char c : lines.back().substr(6))
            if (c != '.') digits += c;
        long used = std::atol(digits.c_str());
        std::string where = std::string(tag) == "STACK" ? "on C: with -r" : "on an empty drive";
        std::cout << "K-KORVU.EXE's driver (KKSTACK.EXE) " << where
                  << ", bait test included: stack high-water mark " << used << " bytes\n";
        EXPECT_GT(used, 0);
        EXPECT_LT(used, StackGoal);
    }
}

TEST(DosResidentMemory, ProgramAsksForItsOwnMemoryOnlyAndLeavesTheRestToTheBaits) {
    // The MZ header: minimum and maximum extra paragraphs equal, within the program's caps.
    std::string header = dosbox::ReadHostFile(KKORVU_DOS_EXE).substr(0, 14);
    ASSERT_EQ(header.size(), 14u);
    auto word = [&](size_t at) {
        unsigned low = static_cast<unsigned char>(header[at]), high = static_cast<unsigned char>(header[at + 1]);
        return low | high << 8;
    };
    EXPECT_EQ(header.substr(0, 2), "MZ");
    unsigned minimum = word(10), maximum = word(12);
    EXPECT_EQ(minimum, maximum);
    EXPECT_GE(minimum, 1197u);
    EXPECT_LE(maximum, 29916u);
}

TEST_F(DosResidentTest, PresenceAnswerEndsWithTheWarningTheBellAndExitCodeThree) {
    LoadDouble("ANSWER");
    session.Record("TEXT", "K-KORVU.EXE", "C:");
    session.Record("SCREEN", "K-KORVU.EXE", "C:", dosbox::Output::Screen);
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 3);
    EXPECT_EQ(RunLines(text), (std::vector<std::string>{"", Warning, "\a"})) << text.Output;
    ExpectDriveC();  // no bait was written

    // On the screen the bell prints nothing: the line after the warning stays empty.
    dosbox::RunRecord screen = session.Result("SCREEN");
    ASSERT_TRUE(screen.Recorded);
    EXPECT_EQ(screen.ExitCode, 3);
    ASSERT_TRUE(screen.Screen.Valid);
    EXPECT_EQ(screen.Screen.RowText(1), TitleLine);
    EXPECT_EQ(screen.Screen.RowText(3), "");
    EXPECT_EQ(screen.Screen.RowText(4), Warning);
    EXPECT_EQ(screen.Screen.RowText(5), "");
    EXPECT_EQ(screen.Screen.CursorRow, 6);
    EXPECT_EQ(screen.Screen.CursorColumn, 0);
}

TEST_F(DosResidentTest, AppenderIsFoundInBothBaitsWithExitCodeFourBeforeAnyScan) {
    LoadDouble("GROW 1644");
    session.Record("TEXT", "K-KORVU.EXE", "C: -r");
    session.Record("SCREEN", "K-KORVU.EXE", "C:", dosbox::Output::Screen);
    ASSERT_TRUE(session.Run()) << session.Log();

    const std::string verdict = "Type: COM=1.644/EXE=1.644 Virus";
    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 4);
    EXPECT_EQ(RunLines(text), FindingLines(verdict)) << text.Output;
    ExpectDriveC();  // both baits deleted

    // The label in the normal colour, the verdict in the colours of coloured output.
    dosbox::RunRecord screen = session.Result("SCREEN");
    ASSERT_TRUE(screen.Recorded);
    EXPECT_EQ(screen.ExitCode, 4);
    ASSERT_TRUE(screen.Screen.Valid);
    const int row = 4;
    std::string line = Label + verdict;
    EXPECT_EQ(screen.Screen.RowText(row), line);
    std::string wrong;
    for (int column = 0; column < static_cast<int>(line.size()); ++column) {
        int expected = 7;  // the label, in the normal colour
        if (column >= static_cast<int>(Label.size())) expected = dosbox::ColourOf(static_cast<unsigned char>(line[column]));
        if (screen.Screen.Attr(column, row) != expected) wrong += " " + std::to_string(column);
    }
    EXPECT_EQ(wrong, "") << "columns in the wrong colour";
    EXPECT_EQ(screen.Screen.RowText(row + 1), "");
    EXPECT_EQ(screen.Screen.CursorRow, row + 2);
}

TEST_F(DosResidentTest, ReadOnlyAppenderIsStillMeasuredAndTheBaitsAreGone) {
    LoadDouble("GROW 1644 READONLY");
    session.Record("TEXT", "K-KORVU.EXE", "C:");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 4);
    EXPECT_EQ(RunLines(text), FindingLines("Type: COM=1.644/EXE=1.644 Virus")) << text.Output;
    ExpectDriveC();
}

// Baits that DOS would not start tested nothing: the test counts as skipped ("-- ok! --"),
// not as clean, and the scan goes on.
TEST_F(DosResidentTest, BaitsThatCannotBeStartedGiveTheSkippedVerdictAndTheScanGoesOn) {
    LoadDouble("FAIL");
    session.Record("TEXT", "K-KORVU.EXE", "C:");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 0);
    std::vector<std::string> lines = RunLines(text);
    ASSERT_GE(lines.size(), 4u) << text.Output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"", Label + "-- ok! --", "", "\xFE Memory check passed! Now scanning \"C:\""}))
        << text.Output;
    const std::string statistics = "1 files checked. 1 MB scanned. 0 infected, 0 cleaned.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), statistics), lines.end()) << text.Output;
    ExpectDriveC();  // the baits were written, not run, and deleted
}

TEST_F(DosResidentTest, CompanionBesideTheProgramIsFoundWithItsSize) {
    std::string companion = std::string("\xCD\x20", 2) + std::string(1998, '\0');
    dosbox::WriteHostFile(session.DriveD() + "/K-KORVU.COM", companion);
    session.Record("TEXT", "K-KORVU.EXE", "C:");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 4);
    EXPECT_EQ(RunLines(text), FindingLines("Type: Companion=2.000 Virus")) << text.Output;
    ExpectDriveC();
    EXPECT_EQ(session.ReadD("K-KORVU.COM"), companion);  // left where it was
}

TEST_F(DosResidentTest, CompanionBesideTheExeBaitIsFoundAndLeftThere) {
    LoadDouble("COMPANION 700");
    session.Record("TEXT", "K-KORVU.EXE", "C:");
    ASSERT_TRUE(session.Run()) << session.Log();

    dosbox::RunRecord text = session.Result("TEXT");
    ASSERT_TRUE(text.Recorded) << session.Log();
    EXPECT_EQ(text.ExitCode, 4);
    EXPECT_EQ(RunLines(text), FindingLines("Type: Companion=700 Virus")) << text.Output;
    // The EXE bait is gone; the companion the double put beside it stays: the bait's name
    // (its places 9 and 10 are hexadecimal digits) with .COM.
    std::vector<std::string> entries = HostEntries(session.DriveC());
    ASSERT_EQ(entries.size(), 2u);
    std::string left = entries[0] == TreeFile ? entries[1] : entries[0];
    ASSERT_EQ(left.size(), 12u) << left;
    EXPECT_EQ(left.substr(8), ".COM");
    EXPECT_NE(std::string("0123456789ABCDEF").find(left[6]), std::string::npos) << left;
    std::string bytes = dosbox::ReadHostFile(session.DriveC() + "/" + left);
    EXPECT_EQ(bytes, std::string("\xCD\x20", 2) + std::string(698, '\0'));
    ExpectDriveC({left});
}

}  // namespace
