// Whole runs of the program over the host backend whose file operations fail through the
// fault seam as DOS would raise critical errors (an I/O error while reading, a write-
// protected drive while repairing): the prompt shows in the bottom row, "N" fails the
// operation and the scan goes on, "Y" retries it, "Q" ends with exit code 1 with the row,
// the cursor, the terminal's colours and the interrupt 24h vector put back.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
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
    void SetReadOnly(const std::string& name) const { chmod((Root + "/" + name).c_str(), 0444); }
    bool IsReadOnly(const std::string& name) const {
        struct stat st;
        return stat((Root + "/" + name).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
    }
    int Year(const std::string& name) const {
        struct stat st;
        if (stat((Root + "/" + name).c_str(), &st) != 0) return -1;
        struct tm t;
        localtime_r(&st.st_mtime, &t);
        return t.tm_year + 1900;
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

// "Q" at a critical error in the middle of a repair (B.COM read-only, dated 2095): the
// step that met it is failed, the repair rolls back or ends as it would for a Ctrl-C, and
// only then the program ends with exit code 1, before the file after it (C.COM) is
// reached. The file is as it was, its read-only bit and its date too; only a cut whose
// commit failed is not undone (the start written back over a cut program would spoil it): the
// file is then the clean program, not counted as repaired, and its date stays.
struct QuitCase {
    const char* Name;
    HostOp Op;
    int Nth;  // the call of the repair's file that meets the error
    bool CutStays;
};

TEST_F(FaultedRun, QuitInTheMiddleOfARepairEndsAfterTheRollback) {
    const QuitCase cases[] = {
        {"the saved start's write", HostOp::Write, 1, false},
        {"the cut", HostOp::Write, 2, false},
        {"the commit of the saved start", HostOp::Commit, 1, false},
        {"the commit of the cut", HostOp::Commit, 2, true},
        {"the attributes cleared", HostOp::SetAttributes, 1, false},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        chmod((Root + "/B.COM").c_str(), 0644);
        WriteFile("B.COM", Infected);
        ASSERT_TRUE(sample::SetFileYear(Root + "/B.COM", 2095, 12, 30));
        SetReadOnly("B.COM");
        WriteFile("C.COM", Infected);
        PromptRows.clear();
        std::string output;
        int code = Run({"D:", "-r"}, [&c] {
            HostInjectFault(c.Op, "/B.COM", EROFS, c.Nth, true);
            HostPushKeys("Q");
        }, output);
        EXPECT_EQ(code, 1) << output;
        EXPECT_EQ(PromptRows, std::vector<std::string>{WriteProtectRow});
        EXPECT_TRUE(ReadFile("B.COM") == (c.CutStays ? Clean : Infected));
        EXPECT_TRUE(IsReadOnly("B.COM"));
        EXPECT_EQ(Year("B.COM"), 2095);
        EXPECT_TRUE(ReadFile("C.COM") == Infected) << "the run ended before the next file";
        // The file's finding line comes before the end: the user sees it was not repaired.
        size_t line = output.find("B.COM");
        ASSERT_NE(line, std::string::npos) << output;
        EXPECT_NE(output.find(" not removed!", line), std::string::npos) << output;
        EXPECT_EQ(output.find("files checked"), std::string::npos) << output;
        EXPECT_EQ(HostOpenHandleCount(), 0);
        EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), StartVector));
    }
}

// A write-protected disk under -r: the user is asked once for each infected file; once the
// answer for it is fail, the rest of its repair and its rollback are tried without asking
// again (and fail: the file stays as it was). A retry asks again. The next file asks anew.
struct ProtectedCase {
    const char* Keys;
    std::vector<HostOp> Refused;  // what the disk refuses, every time
    size_t Prompts;
};

TEST_F(FaultedRun, AWriteProtectedDiskAsksOncePerFile) {
    const ProtectedCase cases[] = {
        {"nn", {HostOp::Write, HostOp::SetAttributes, HostOp::SetTime}, 2},
        {"", {HostOp::Write, HostOp::SetAttributes, HostOp::SetTime}, 2},  // no key: Escape, fail
        {"ynn", {HostOp::Write, HostOp::SetAttributes, HostOp::SetTime}, 3},
        {"nn", {HostOp::Write}, 2},
        {"nn", {HostOp::Commit}, 2},
    };
    for (const ProtectedCase& c : cases) {
        SCOPED_TRACE(std::string("keys \"") + c.Keys + "\", " + std::to_string(c.Refused.size()) + " kinds refused");
        chmod((Root + "/B.COM").c_str(), 0644);
        WriteFile("B.COM", Infected);
        WriteFile("C.COM", Infected);
        PromptRows.clear();
        std::string output;
        int code = Run({"D:", "-r"}, [&c] {
            for (HostOp op : c.Refused) HostInjectFault(op, ".COM", EROFS, 1, false);
            HostPushKeys(c.Keys);
        }, output);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(PromptRows, std::vector<std::string>(c.Prompts, WriteProtectRow));
        EXPECT_TRUE(ReadFile("B.COM") == Infected);
        EXPECT_TRUE(ReadFile("C.COM") == Infected);
        EXPECT_NE(output.find("Korvu.1644 not removed!"), std::string::npos) << output;
        EXPECT_NE(output.find("3 files checked. 1 MB scanned. 2 infected, 0 cleaned."), std::string::npos) << output;
    }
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
