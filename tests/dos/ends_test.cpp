// The ends of the DOS program under DOSBox, driven by ENDS.EXE: the exit steps run (the chain
// of two, the later one first) at a divide error (fault 200), at a failed GetMem (fault 203),
// at Ctrl-C (INT 23h), at Ctrl-Break (INT 1Bh, acted on at the next interrupt call) and at an
// end with an exit code; the fault line names the fault's address; and after every one of
// these ends the vectors 00h, 23h and 1Bh are again those from before the program started.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/dos/dosbox.h"

namespace {

const std::string StepA = "EXIT STEP A";
const char* const WatchedVectors[] = {"00", "23", "1B"};

// One way to end: the run's tag, ENDS.EXE's argument, the exit code, the stage that exit step
// B reports (how far the case got), and the fatal fault's number (0: none).
struct EndCase {
    const char* Tag;
    const char* Argument;
    int ExitCode;
    int Stage;
    int Fault;
};

const EndCase EndCases[] = {
    {"DIV", "div", 200, 1, 200},            // divide error: fault at the divide instruction
    {"MEM", "mem", 203, 1, 203},            // one byte more than the heap's arena
    {"MEMWRAP", "memwrap", 203, 1, 203},    // FFFFh bytes: the size rounded up wraps to 0
    {"CTRLC", "ctrlc", 255, 1, 0},          // INT 23h ends inside the interrupt
    {"BREAK", "break", 255, 2, 0},          // INT 1Bh returns; the DOS call after it ends
    {"BREAKI", "breakintr", 255, 1, 0},     // INT 1Bh through Intr: Intr's own return ends
    {"END", "end", 7, 1, 0},                // EndProgram(7)
    // Ctrl-C inside exit step B of the end with 7: the program ends with 255, and the rest of
    // the chain (step A) still runs, once.
    {"STEPC", "stepctrlc", 255, 1, 0},
};

std::string StepB(int stage) { return "EXIT STEP B, STAGE " + std::to_string(stage); }

// The lines "KEY nn SSSS:OOOO" and "KEY SSSS" of a vectors run, by "KEY nn" or "KEY".
std::map<std::string, std::string> VectorLines(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> values;
    for (const auto& line : lines) {
        size_t last = line.rfind(' ');
        if (last != std::string::npos) values[line.substr(0, last)] = line.substr(last + 1);
    }
    return values;
}

std::string SegmentOf(const std::string& farAddress) { return farAddress.substr(0, 4); }

TEST(DosProgramEnds, ExitStepsFaultsBreaksAndVectorsGivenBack) {
    std::string ends = std::string(KKORVU_DOS_EXE);
    ends = ends.substr(0, ends.rfind('/') + 1) + "ENDS.EXE";
    ASSERT_EQ(dosbox::MissingPieces({ends}), "");

    // A vectors run first, then each way to end followed by a vectors run.
    dosbox::Session session;
    ASSERT_TRUE(session.Install(ends, "ENDS.EXE"));
    session.Record("V0", "ENDS.EXE", "vectors");
    int n = 0;
    for (const EndCase& c : EndCases) {
        session.Record(c.Tag, "ENDS.EXE", c.Argument);
        session.Record("V" + std::to_string(++n), "ENDS.EXE", "vectors");
    }
    ASSERT_TRUE(session.Run()) << session.Log();

    const std::regex faultLine("Program error ([0-9]+) at ([0-9A-F]{4}):([0-9A-F]{4})\\.");
    for (const EndCase& c : EndCases) {
        SCOPED_TRACE(c.Argument);
        dosbox::RunRecord run = session.Result(c.Tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
        EXPECT_TRUE(dosbox::OnlyCrLfLineEnds(run.Output)) << run.Output;
        std::vector<std::string> lines = dosbox::Lines(run.Output);
        // The exit steps, the later registered first, and nothing after them but the fault
        // line.
        std::vector<std::string> expected{StepB(c.Stage), StepA};
        std::vector<std::string> tail = lines;
        if (c.Fault != 0) {
            // A line with the addresses first, the fault line last.
            ASSERT_EQ(lines.size(), 4u) << run.Output;
            tail = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
            std::smatch fault;
            ASSERT_TRUE(std::regex_match(lines[3], fault, faultLine)) << run.Output;
            EXPECT_EQ(std::stoi(fault[1]), c.Fault) << run.Output;
            std::string segment = fault[2], offset = fault[3];
            if (c.Fault == 200) {
                // The address of the divide instruction itself.
                EXPECT_EQ(lines[0], "DIVIDE AT " + segment + ":" + offset) << run.Output;
            } else {
                // An address in the program's code: "CODE SSSS:0100-EEEE".
                std::smatch code;
                ASSERT_TRUE(std::regex_match(lines[0], code,
                                             std::regex("CODE ([0-9A-F]{4}):([0-9A-F]{4})-([0-9A-F]{4})")))
                    << run.Output;
                EXPECT_EQ(segment, code[1].str()) << run.Output;
                long at = std::stol(offset, nullptr, 16);
                EXPECT_GE(at, std::stol(code[2].str(), nullptr, 16)) << run.Output;
                EXPECT_LT(at, std::stol(code[3].str(), nullptr, 16)) << run.Output;
            }
        }
        EXPECT_EQ(tail, expected) << run.Output;
    }

    // The vectors before the first run are DOS's: not the program's own, and the INT 23h
    // vector is the one DOS recorded in the program's PSP at load.
    dosbox::RunRecord first = session.Result("V0");
    ASSERT_TRUE(first.Recorded);
    std::map<std::string, std::string> dos = VectorLines(dosbox::Lines(first.Output));
    ASSERT_EQ(dos.count("SEGMENT"), 1u) << first.Output;
    EXPECT_EQ(dos["BEFORE 23"], dos["LOADED 23"]) << first.Output;
    for (const char* number : WatchedVectors) {
        SCOPED_TRACE(number);
        std::string own = dos["OWN " + std::string(number)], before = dos["BEFORE " + std::string(number)];
        ASSERT_EQ(own.size(), 9u) << first.Output;
        ASSERT_EQ(before.size(), 9u) << first.Output;
        EXPECT_EQ(SegmentOf(own), dos["SEGMENT"]) << first.Output;
        EXPECT_NE(SegmentOf(before), dos["SEGMENT"]) << first.Output;
        EXPECT_NE(before, "0000:0000") << first.Output;
    }

    // After each way to end, the next run finds the same vectors as the first.
    n = 0;
    for (const EndCase& c : EndCases) {
        std::string tag = "V" + std::to_string(++n);
        SCOPED_TRACE(std::string("vectors after ") + c.Argument);
        dosbox::RunRecord run = session.Result(tag);
        ASSERT_TRUE(run.Recorded);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        std::vector<std::string> lines = dosbox::Lines(run.Output);
        ASSERT_GE(lines.size(), 2u) << run.Output;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{StepB(1), StepA}))
            << run.Output;
        std::map<std::string, std::string> now = VectorLines(lines);
        for (const char* number : WatchedVectors) {
            std::string key = "BEFORE " + std::string(number);
            EXPECT_EQ(now[key], dos[key]) << number << "\n" << run.Output;
        }
    }
}

}  // namespace
