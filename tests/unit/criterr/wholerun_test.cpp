// Whole runs of the program over the host backend whose file operations fail through the
// fault seam as DOS would raise critical errors (an I/O error while reading, a write-
// protected drive while repairing): the prompt shows in the bottom row, "N" fails the
// operation and the scan goes on, "Y" retries it, "Q" ends with exit code 1 with the row,
// the cursor, the terminal's colours and the interrupt 24h vector put back.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver/kkorvu.h"
#include "tests/unit/criterr/criterrfixture.h"
#include "tools/samplelayout.h"

namespace criterrtest {
namespace {

// The bottom row each time the program waited for a key.
std::vector<std::string> PromptRows;
void WatchPrompt() {
    std::string row = HostScreenRow(24);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    PromptRows.push_back(row);
}

const std::string ReadFaultRow = "Error: read fault!" + std::string(41, ' ') + "Retry (Y/N/Q)?";
const std::string WriteProtectRow =
    "Error: write-protection violation attempted in Laufwerk D!" + std::string(1, ' ') + "Retry (Y/N/Q)?";

class FaultedRun : public CriticalErrorFixture {
protected:
    std::string Root;
    sample::Bytes Clean, Infected;

    void SetUp() override {
        CriticalErrorFixture::SetUp();
        char pattern[] = "/tmp/kkorvu-criterr-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        Clean = sample::CleanProgram(sample::Kind::Com, 2400);
        std::string error;
        Infected = sample::Infect(Clean, sample::InfectOptions(), error);
        ASSERT_EQ(error, "");
        WriteFile("A.COM", Clean);
        WriteFile("B.COM", Infected);
        PromptRows.clear();
    }
    void TearDown() override {
        CriticalErrorFixture::TearDown();
        std::string command = "rm -rf '" + Root + "'";
        if (system(command.c_str()) != 0) {}
    }
    void WriteFile(const std::string& name, const sample::Bytes& bytes) const {
        std::ofstream out(Root + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    sample::Bytes ReadFile(const std::string& name) const {
        std::ifstream in(Root + "/" + name, std::ios::binary);
        return sample::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Resets the platform with the arguments, drive D: at Root, the fault and keys given by
    // `prepare`; runs the program; the exit code and the output.
    template <class Prepare>
    int Run(const std::vector<std::string>& arguments, Prepare prepare, std::string& output) {
        HostReset(arguments);
        HostSetTestMode(true);
        ResetHookState();
        HostMountDrive('D', Root);
        HostWatchKeyReads(WatchPrompt);
        StartVector = GetIntVec(CriticalErrorInterrupt);
        prepare();
        int code = -1;
        try {
            RunProgram();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        output = HostTakeOutput();
        return code;
    }
    FarPtr StartVector;
};

const char* const Statistics2 = "2 files checked. 1 MB scanned. 1 infected, 0 cleaned.";

TEST_F(FaultedRun, NoFailsTheReadAndTheScanGoesOn) {
    std::string output;
    int code = Run({"D:"}, [] {
        HostInjectFault(HostOp::Read, "/A.COM", EIO);
        HostPushKeys("n");
    }, output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(PromptRows, std::vector<std::string>{ReadFaultRow});
    EXPECT_NE(output.find("B.COM"), std::string::npos) << output;
    EXPECT_NE(output.find(Statistics2), std::string::npos) << output;
    EXPECT_EQ(HostOperationCount(HostOp::Read, "/A.COM"), 1);
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), StartVector));
}

TEST_F(FaultedRun, YesRetriesTheRead) {
    std::string output;
    int code = Run({"D:"}, [] {
        HostInjectFault(HostOp::Read, "/A.COM", EIO, 1, true);
        HostPushKeys("y");
    }, output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(PromptRows, std::vector<std::string>{ReadFaultRow});
    EXPECT_GE(HostOperationCount(HostOp::Read, "/A.COM"), 2);  // the failed read and its retry
    EXPECT_NE(output.find(Statistics2), std::string::npos) << output;
}

// A fault that stays: every "Y" retries, and the "N" after them ends the series.
TEST_F(FaultedRun, EveryYesRetriesUntilNo) {
    std::string output;
    int code = Run({"D:"}, [] {
        HostInjectFault(HostOp::Read, "/A.COM", EIO, 1, false);
        HostPushKeys("yyJn");
    }, output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(PromptRows, std::vector<std::string>(4, ReadFaultRow));
    EXPECT_EQ(HostOperationCount(HostOp::Read, "/A.COM"), 4);
    EXPECT_NE(output.find(Statistics2), std::string::npos) << output;
}

// A write-protected drive under -r: the repair's writes are failed (no key: Escape), the
// file stays as it was, no repair is counted, and the run goes on to its end.
TEST_F(FaultedRun, WriteProtectedDriveFailsTheRepairAndTheScanGoesOn) {
    WriteFile("C.COM", Clean);
    std::string output;
    int code = Run({"D:", "-r"}, [] { HostInjectFault(HostOp::Write, "/B.COM", EROFS, 1, false); }, output);
    EXPECT_EQ(code, 0) << output;
    ASSERT_FALSE(PromptRows.empty());
    for (const std::string& row : PromptRows) EXPECT_EQ(row, WriteProtectRow);
    EXPECT_TRUE(ReadFile("B.COM") == Infected);
    EXPECT_NE(output.find("3 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos) << output;
}

// "Q": exit code 1, nothing after the prompt (no statistics, B.COM not reached), the row,
// cursor and vector back, and on a terminal its colours back to normal at the very end.
TEST_F(FaultedRun, QuitEndsWithExitCodeOneAndEverythingPutBack) {
    std::string output;
    std::vector<uint16_t> rowBefore;
    int code = Run({"D:"}, [&rowBefore] {
        HostSetOutputIsConsole(true);
        PaintRow(24);
        rowBefore = RowCells(24);
        HostInjectFault(HostOp::Read, "/A.COM", EIO);
        HostPushKeys("Q");
    }, output);
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(PromptRows, std::vector<std::string>{ReadFaultRow});
    EXPECT_EQ(output.find("files checked"), std::string::npos) << output;
    EXPECT_EQ(output.find("B.COM"), std::string::npos) << output;
    EXPECT_EQ(HostOperationCount(HostOp::Read, "/A.COM"), 1);
    EXPECT_EQ(RowCells(24), rowBefore);
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), StartVector));
    const std::string normal = "\x1b[0m";
    ASSERT_GE(output.size(), normal.size());
    EXPECT_EQ(output.substr(output.rfind("\x1b[")), normal) << output;
}

// Ctrl-C while the prompt waits: as under DOS, the break waits until the prompt is done
// (the row put back, DOS answered), then ends the run with 255 and the vector put back.
void BreakAtTheKeyRead() {
    WatchPrompt();
    raise(SIGINT);
}

TEST_F(FaultedRun, BreakAtThePromptEndsAfterTheRowIsBack) {
    std::string output;
    std::vector<uint16_t> rowBefore;
    int code = Run({"D:"}, [&rowBefore] {
        PaintRow(24);
        rowBefore = RowCells(24);
        HostWatchKeyReads(BreakAtTheKeyRead);
        HostInjectFault(HostOp::Read, "/A.COM", EIO);
        HostPushKeys("y");
    }, output);
    EXPECT_EQ(code, 255) << output;
    EXPECT_EQ(PromptRows, std::vector<std::string>{ReadFaultRow});
    EXPECT_EQ(RowCells(24), rowBefore);
    EXPECT_EQ(output.find("files checked"), std::string::npos) << output;
    EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), StartVector));
}

}  // namespace
}  // namespace criterrtest
