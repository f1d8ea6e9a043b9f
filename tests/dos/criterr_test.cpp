// The critical-error hook and prompt of the DOS build under DOSBox, driven by CRITERR.EXE:
// the real interrupt 24h entry called as DOS calls it (inside a DOS call, from a stack of
// DOS's own) with prepared registers and keys in the BIOS keyboard buffer: the answers in
// AL, every other register as it came, the bottom row shown while the prompt waits and put
// back after it (screen dump), "Q" ending with exit code 1 after DOS got the answer fail, and
// the vectors given back after every kind of end, an end DOS makes by itself included.
// CRITDEEP.EXE: the prompt on top of the deepest walk, within the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/e2e/e2e_util.h"

namespace {

std::string DosProgram(const std::string& name) {
    std::string path = std::string(KKORVU_DOS_EXE);
    return path.substr(0, path.rfind('/') + 1) + name;
}

const std::string RowPattern =
    "BOTTOM ROW BEFORE THE PROMPT 0123456789 abcdefghijklmnopqrstuvwxyz ..........!";
const std::string Prompt = "Retry (Y/N/Q)?";

// The bottom row as the prompt paints it: the message padded to 80 columns in 70h, the
// prompt at columns 59 to 72 in 74h.
std::string PromptRow(const std::string& message) {
    std::string row = (message + std::string(80, ' ')).substr(0, 80);
    return row.substr(0, 59) + Prompt + row.substr(73);
}
std::string PromptAttributes() {
    std::string hex;
    for (int c = 0; c < 80; ++c) hex += c >= 59 && c <= 72 ? "74" : "70";
    return hex;
}

// One critical error: the registers given to CRITERR.EXE, the key it finds (0: none is read), and
// what must come of it.
struct RaiseCase {
    const char* Setup;
    char Key;
    int Al;
    const char* Message;  // the prompt's message; 0 when no prompt shows
};

const RaiseCase RaiseCases[] = {
    {"38:00:0000:B", 'y', 1, "Error: write-protection violation attempted in Laufwerk A!"},
    {"38:02:0002:B", 'n', 3, "Error: Laufwerk C ist nicht betriebsbereit!"},
    {"38:02:000D:B", 'y', 0, "Error: (DOS 3+) sharing violation!"},  // above 12: ignore
    {"38:02:0020:B", 0, 0, nullptr},                                  // 32: ignore, no prompt
    {"38:02:000C:B", 0, 3, nullptr},                                  // 12, fail allowed
    {"30:02:000C:B", 0, 1, nullptr},                                  // 12, fail not allowed
    {"B8:00:0002:C", 'Y', 1, "Error: (DOS 3+) lock violation!"},     // character device: 14
    {"88:01:000C:B", 'y', 3, "Error: (DOS 3+) sharing violation!"},  // not a disk error, 12: fail
};

std::map<std::string, std::string> VectorLines(const std::string& report) {
    std::map<std::string, std::string> values;
    for (const std::string& line : dosbox::Lines(report)) {
        size_t last = line.rfind(' ');
        if (line.compare(0, 7, "VECTOR ") == 0) values[line.substr(0, last)] = line.substr(last + 1);
        if (line.compare(0, 5, "AREA ") == 0) values["AREA"] = line.substr(5);
    }
    return values;
}

TEST(DosCriticalError, AnswersRegistersAndTheBottomRowThroughTheRealEntry) {
    std::string program = DosProgram("CRITERR.EXE");
    ASSERT_EQ(dosbox::MissingPieces({program}), "");
    // Four errors a run: the command tail holds at most 126 characters.
    const size_t perRun = 4;
    const size_t runs = (sizeof RaiseCases / sizeof RaiseCases[0] + perRun - 1) / perRun;
    dosbox::Session session;
    ASSERT_TRUE(session.Install(program, "CRITERR.EXE"));
    for (size_t r = 0; r < runs; ++r) {
        std::string setups, keys;
        for (size_t i = r * perRun; i < (r + 1) * perRun && i < sizeof RaiseCases / sizeof RaiseCases[0]; ++i) {
            setups += std::string(" ") + RaiseCases[i].Setup;
            if (RaiseCases[i].Key != 0) keys += RaiseCases[i].Key;
        }
        std::string tag = "RAISE" + std::to_string(r);
        session.Command("CLS");
        if (!keys.empty()) session.Command("D:\\KEYS.COM " + keys);
        session.Record(tag, "CRITERR.EXE", "D:\\" + tag + ".TXT raise" + setups, dosbox::Output::Screen, false);
    }
    ASSERT_TRUE(session.Run()) << session.Log();

    for (size_t r = 0; r < runs; ++r) {
        std::string tag = "RAISE" + std::to_string(r);
        SCOPED_TRACE(tag);
        dosbox::RunRecord run = session.Result(tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 0);
        std::string report = session.ReadD(tag + ".TXT");
        std::vector<std::string> lines = dosbox::Lines(report);
        size_t at = 0;
        for (size_t i = r * perRun; i < (r + 1) * perRun && i < sizeof RaiseCases / sizeof RaiseCases[0]; ++i) {
            const RaiseCase& c = RaiseCases[i];
            std::string n = std::to_string(i - r * perRun + 1);
            SCOPED_TRACE(c.Setup);
            std::string expected = "CASE " + n + " AL 0" + std::to_string(c.Al) + " KEYS " + (c.Message ? "1" : "0") +
                                   " REGS SAME";
            ASSERT_LT(at, lines.size()) << report;
            EXPECT_EQ(lines[at++], expected);
            if (c.Message == nullptr) continue;
            ASSERT_LT(at + 1, lines.size()) << report;
            EXPECT_EQ(lines[at++], "ROW " + n + " " + PromptRow(c.Message));
            EXPECT_EQ(lines[at++], "ATTR " + n + " " + PromptAttributes());
        }
        EXPECT_EQ(at, lines.size()) << report;

        // After the prompts: the bottom row and the cursor as the program left them before.
        ASSERT_TRUE(run.Screen.Valid);
        EXPECT_EQ(run.Screen.RowText(24), RowPattern);
        for (int c = 0; c < static_cast<int>(RowPattern.size()); ++c) EXPECT_EQ(run.Screen.Attr(c, 24), 0x1E) << c;
        EXPECT_EQ(run.Screen.CursorColumn, 4);
        EXPECT_EQ(run.Screen.CursorRow, 2);
    }
}

// "Q": the row put back, DOS answered fail (the fake DOS call came back), exit code 1; with
// breaks held, the end waits for their release; and
// after every kind of end the next program finds interrupts 24h, 16h, 60h, 00h and 1Bh as
// before, and the program's exit steps ran (0040:00F2).
TEST(DosCriticalError, QuitAndEveryEndGiveTheVectorsBack) {
    std::string program = DosProgram("CRITERR.EXE");
    ASSERT_EQ(dosbox::MissingPieces({program}), "");
    struct End {
        const char* Tag;
        const char* Arguments;
        int ExitCode;
    };
    const End ends[] = {
        {"QUIT", "quit", 1},       {"QUITHELD", "quitheld", 1}, {"NORMAL", "raise", 0}, {"END3", "end 3", 3},
        {"END4", "end 4", 4},      {"CTRLC", "end ctrlc", 255}, {"DIV", "end div", 200},
        {"DOSEND", "end dos", 5},  {"INT20", "end int20", 0},
    };
    dosbox::Session session;
    ASSERT_TRUE(session.Install(program, "CRITERR.EXE"));
    session.Record("V0", "CRITERR.EXE", "D:\\V0.TXT vectors");
    int n = 0;
    for (const End& e : ends) {
        if (std::string(e.Tag) == "QUIT") {
            session.Command("CLS");
            session.Command("D:\\KEYS.COM Q");
            session.Record(e.Tag, "CRITERR.EXE", std::string("D:\\Q.TXT ") + e.Arguments, dosbox::Output::Screen, false);
        } else {
            if (std::string(e.Tag) == "QUITHELD") session.Command("D:\\KEYS.COM Q");
            session.Record(e.Tag, "CRITERR.EXE", std::string("D:\\") + e.Tag + ".TXT " + e.Arguments);
        }
        ++n;
        session.Record("V" + std::to_string(n), "CRITERR.EXE", "D:\\V" + std::to_string(n) + ".TXT vectors");
    }
    ASSERT_TRUE(session.Run()) << session.Log();

    std::map<std::string, std::string> first = VectorLines(session.ReadD("V0.TXT"));
    ASSERT_EQ(first.size(), 6u) << session.ReadD("V0.TXT");
    n = 0;
    for (const End& e : ends) {
        SCOPED_TRACE(e.Tag);
        dosbox::RunRecord run = session.Result(e.Tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, e.ExitCode) << run.Output;
        std::map<std::string, std::string> after = VectorLines(session.ReadD("V" + std::to_string(++n) + ".TXT"));
        for (const char* v : {"VECTOR 24", "VECTOR 16", "VECTOR 60", "VECTOR 00", "VECTOR 1B"})
            EXPECT_EQ(after[v], first[v]) << v;
        std::string area = after["AREA"];
        ASSERT_EQ(area.size(), 8u);
        EXPECT_EQ(area.substr(6), "5A") << "the exit steps ran";
        if (std::string(e.Tag) == "QUITHELD") {
            // Held: fail for the "Q", fail without a key for the next error, the end at the
            // release.
            EXPECT_EQ(session.ReadD("QUITHELD.TXT"), "HELD AL 03 KEYS 1\r\nAGAIN AL 03 KEYS 0\r\n");
        }
        if (std::string(e.Tag) == "QUIT") {
            EXPECT_EQ(area.substr(0, 5), "03 5A") << "DOS got fail, and the DOS call came back";
            EXPECT_EQ(session.ReadD("Q.TXT"), "");
            ASSERT_TRUE(run.Screen.Valid);
            EXPECT_EQ(run.Screen.RowText(24), RowPattern);
            EXPECT_EQ(run.Screen.CursorColumn, 4);
            EXPECT_EQ(run.Screen.CursorRow, 2);
        }
    }
}

// The prompt on top of the deepest walk: K-KORVU.EXE's driver (CRITDEEP.EXE) scans a chain
// 33 levels deep with -r, and DOS meets "drive not ready" at the open of the program on the
// deepest level; "N" fails the open, the scan goes on to its end, and the stack's high-water
// mark of the whole run stays below 12 KB. KKSTACK.EXE scans a copy of the tree without the
// error, for the share of the prompt.
TEST(DosCriticalError, PromptAtTheDeepestWalkLevelStaysWithinTheStack) {
    std::string critDeep = DosProgram("CRITDEEP.EXE"), kkStack = DosProgram("KKSTACK.EXE");
    ASSERT_EQ(dosbox::MissingPieces({critDeep, kkStack}), "");
    const std::string mkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
    const int levels = 33;
    const long stackLimit = 12 * 1024;

    e2e::TempDir temp;
    std::string chain;
    for (int i = 0; i < levels; ++i) chain += "/A";
    for (const std::string tree : {temp / "e", temp / "f"}) {
        ASSERT_EQ(std::system(("mkdir -p '" + tree + chain + "' '" + temp / "orig" + "'").c_str()), 0);
        struct File {
            std::string Relative;
            std::vector<std::string> Infect;
        };
        const File files[] = {
            {chain.substr(0, 31 * 2) + "/I.COM", {"--kind", "com", "--sig", "1", "--tail", "1644"}},
            {chain + "/I.EXE", {"--kind", "exe-mz", "--sig", "2", "--at", "3", "--tail", "1691"}},
        };
        for (const File& f : files) {
            bool exe = f.Relative.find(".EXE") != std::string::npos;
            std::string original = temp / "orig" + "/" + (exe ? "C.EXE" : "C.COM");
            e2e::RunResult made = e2e::Run(mkSample, {"clean", "--kind", exe ? "exe-mz" : "com", "--size", "3000", original},
                                           temp.Path());
            ASSERT_EQ(made.ExitCode, 0) << made.Errors;
            std::vector<std::string> arguments{"infect"};
            arguments.insert(arguments.end(), f.Infect.begin(), f.Infect.end());
            arguments.push_back(original);
            arguments.push_back(tree + f.Relative);
            made = e2e::Run(mkSample, arguments, temp.Path());
            ASSERT_EQ(made.ExitCode, 0) << made.Errors;
        }
    }

    dosbox::Session session;
    session.Mount('E', temp / "e");
    session.Mount('F', temp / "f");
    ASSERT_TRUE(session.Install(critDeep, "CRITDEEP.EXE"));
    ASSERT_TRUE(session.Install(kkStack, "KKSTACK.EXE"));
    session.Command("D:\\KEYS.COM n");
    session.Record("DEEP", "CRITDEEP.EXE", "E: -r");
    session.Record("PLAIN", "KKSTACK.EXE", "F: -r");
    ASSERT_TRUE(session.Run()) << session.Log();

    auto numberAfter = [](const std::vector<std::string>& lines, const std::string& key) {
        for (const std::string& line : lines) {
            if (line.compare(0, key.size() + 1, key + " ") != 0) continue;
            std::string digits;
            for (char c : line.substr(key.size() + 1))
                if (c != '.') digits += c;
            return std::atol(digits.c_str());
        }
        return -1L;
    };
    dosbox::RunRecord deep = session.Result("DEEP");
    ASSERT_TRUE(deep.Recorded);
    EXPECT_EQ(deep.ExitCode, 0) << deep.Output;
    std::vector<std::string> lines = dosbox::Lines(deep.Output);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CRITICAL 1 AL 03"), lines.end()) << deep.Output;
    EXPECT_NE(deep.Output.find("\\I.COM"), std::string::npos) << deep.Output;
    EXPECT_NE(deep.Output.find("files checked."), std::string::npos) << deep.Output;
    long deepStack = numberAfter(lines, "STACK");

    dosbox::RunRecord plain = session.Result("PLAIN");
    ASSERT_TRUE(plain.Recorded);
    EXPECT_EQ(plain.ExitCode, 0) << plain.Output;
    long plainStack = numberAfter(dosbox::Lines(plain.Output), "STACK");
    std::cout << "K-KORVU.EXE's driver on a chain of " << levels << " levels: stack high-water mark " << plainStack
              << " bytes; with the critical-error prompt at the deepest level " << deepStack << " bytes (limit "
              << stackLimit << ")\n";
    EXPECT_GT(deepStack, plainStack);
    EXPECT_LT(deepStack, stackLimit);
}

}  // namespace
