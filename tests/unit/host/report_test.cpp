// The report for scripts over whole runs of the program on the host backend: whatever ends
// the run (the help screen, the normal end, a refused place, the virus in memory, the generic
// test, "Q" at the critical-error prompt, Ctrl-C), the report is there, every line is JSON,
// its last record says how the run ended, and no temporary file is left beside it.
#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "driver/kkorvu.h"
#include "scan/runstate.h"
#include "tests/unit/host/hostfixture.h"
#include "tools/samplelayout.h"

namespace {

using Json = nlohmann::ordered_json;

std::string DriveCRoot;
FarPtr DosBefore;

// A resident copy of the virus: answers the presence call.
void ResidentVirus(Registers& regs) {
    if (regs.AX == 0xABCD) {
        regs.AX = 0x1234;
        return;
    }
    HostCallVector(DosBefore, regs);
}

// A child run that grows every bait by 1644 bytes, as a resident infector would.
uint16_t GrowingChild(const std::string& hostPath, const std::string&) {
    std::string dos = "C:" + hostPath.substr(DriveCRoot.size());
    for (char& c : dos)
        if (c == '/') c = '\\';
    FileHandle handle;
    if (FileOpen(TextRef(dos.c_str()), OpenReadWrite, handle) != DosOk) return DosOk;
    uint32_t position;
    FileSeek(handle, 0, SeekFromEnd, position);
    std::string zeros(1644, '\0');
    uint16_t moved;
    FileWrite(handle, zeros.data(), static_cast<uint16_t>(zeros.size()), moved);
    FileClose(handle);
    return DosOk;
}

void BreakAtTheKeyRead() { raise(SIGINT); }

class ReportRun : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        MakeDir("C");
        MakeDir("C/PROG");
        MakeDir("TREE");
        DriveCRoot = Host("C");
        sample::Bytes clean = sample::CleanProgram(sample::Kind::Com, 2400);
        std::string error;
        sample::Bytes infected = sample::Infect(clean, sample::InfectOptions(), error);
        ASSERT_EQ(error, "");
        Write("TREE/I.COM", std::string(infected.begin(), infected.end()));
        Write("TREE/Z.COM", std::string(clean.begin(), clean.end()));
    }

    // Runs the program with the arguments and the report at Root/report.jsonl; `prepare`
    // sets up faults, keys and handlers. The exit code; the report's records in `records`.
    int Run(const std::vector<std::string>& arguments, const std::function<void()>& prepare,
            std::vector<Json>& records, std::string& output) {
        HostReset(arguments);
        HostSetTestMode(true);
        // The counts as a new process has them: a run that ends before the scan (the help
        // screen) reports them as they stand.
        FilesChecked = FilesInfected = FilesCleaned = BytesScanned = 0;
        MegabytesScanned = MegabyteRemainder = 0;
        HostMountDrive('C', Host("C"));
        HostMountDrive('D', Host("TREE"));
        HostSetProgramPath("C:\\PROG\\K-KORVU.EXE");
        HostSetEnvironment("KKORVU_REPORT", Host("report.jsonl"));
        prepare();
        int code = -1;
        try {
            RunProgram();
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        output = HostTakeOutput();
        records.clear();
        std::istringstream in(Read("report.jsonl"));
        std::string line;
        while (std::getline(in, line)) records.push_back(Json::parse(line));
        return code;
    }

    // Names beside the report that are not the tree, the drive C: or the report itself.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        DIR* d = opendir(Root.c_str());
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "C" && n != "TREE" && n != "report.jsonl") names.push_back(n);
        }
        closedir(d);
        return names;
    }
};

TEST_F(ReportRun, EveryEndOfTheRunIsItsLastRecord) {
    struct Case {
        const char* What;
        std::vector<std::string> Arguments;
        std::function<void()> Prepare;
        int ExitCode;
        bool CutShort;
        std::vector<std::string> Types;  // of the records before the end
    } const cases[] = {
        {"help screen", {"-?"}, [] {}, 0, false, {}},
        {"normal end", {"D:"}, [] {}, 0, false, {"finding"}},
        {"refused place", {"D:\\MISSING"}, [] {}, 2, false, {"refusal"}},
        {"virus in memory", {"D:"}, [] { DosBefore = HostInstallHandler(0x21, ResidentVirus); }, 3, false, {}},
        {"generic test", {"D:"}, [] { HostSetChildRun(GrowingChild); }, 4, false, {}},
        {"Q at the prompt", {"D:"},
         [] {
             HostInjectFault(HostOp::Read, "/Z.COM", EIO);
             HostPushKeys("Q");
         },
         1, true, {"finding"}},
        {"Ctrl-C at the prompt", {"D:"},
         [] {
             HostWatchKeyReads(BreakAtTheKeyRead);
             HostInjectFault(HostOp::Read, "/Z.COM", EIO);
             HostPushKeys("y");
         },
         255, true, {"finding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<Json> records;
        std::string output;
        EXPECT_EQ(Run(c.Arguments, c.Prepare, records, output), c.ExitCode) << output;
        ASSERT_EQ(records.size(), c.Types.size() + 1) << output;
        for (size_t i = 0; i < c.Types.size(); ++i) EXPECT_EQ(records[i].at("type"), c.Types[i]);
        const Json& end = records.back();
        EXPECT_EQ(end.at("type"), "end");
        EXPECT_EQ(end.at("exit_code"), c.ExitCode);
        EXPECT_EQ(end.at("cut_short"), c.CutShort);
        EXPECT_FALSE(end.at("how").get<std::string>().empty());
        int findings = 0;
        for (const Json& r : records) {
            if (r.at("type") != "finding") continue;
            ++findings;
            EXPECT_EQ(r.at("dos_path"), "D:\\I.COM");
            EXPECT_EQ(r.at("host_path"), Host("TREE/I.COM"));
            EXPECT_EQ(r.at("finding"), "Korvu.1644");
            EXPECT_EQ(r.at("action"), "found");
        }
        EXPECT_EQ(end.at("files_infected"), findings);
        EXPECT_TRUE(Leftovers().empty());
        unlink(Host("report.jsonl").c_str());
    }
}

// What the walk could not do is in the report: a read fault answered "fail" at the prompt
// leaves the file not checked (its record, its two lines, the count in the end record); a
// wipe whose delete is refused leaves the file emptied ("wiped", and one line); a wipe that
// changes nothing leaves the action of the check (and one line).
TEST_F(ReportRun, WhatTheWalkCouldNotDoIsRecorded) {
    struct Case {
        const char* What;
        std::vector<std::string> Arguments;
        std::function<void()> Prepare;
        const char* Type;    // of the record of I.COM
        const char* Action;
        std::vector<std::string> Lines;  // the error lines of the walk, in order
        int NotChecked;
    } const cases[] = {
        {"read fault answered fail", {"D:"},
         [] {
             HostInjectFault(HostOp::Read, "/I.COM", EIO);
             HostPushKeys("N");
         },
         "not_checked", "not checked", {"ERROR! Cannot read file, not checked!", "Path=D:\\I.COM"}, 1},
        {"delete refused", {"D:", "-d"}, [] { HostInjectFault(HostOp::Delete, "/I.COM", EACCES); }, "finding",
         "wiped", {"ERROR! File could not be deleted! It was wiped."}, 0},
        {"neither emptied nor deleted", {"D:", "-d"},
         [] {
             HostInjectFault(HostOp::Create, "/I.COM", EACCES);
             HostInjectFault(HostOp::Delete, "/I.COM", EACCES);
         },
         "finding", "found", {"ERROR! File could not be deleted!"}, 0},
        {"emptied and deleted", {"D:", "-d"}, [] {}, "finding", "deleted", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string error;
        sample::Bytes infected =
            sample::Infect(sample::CleanProgram(sample::Kind::Com, 2400), sample::InfectOptions(), error);
        ASSERT_EQ(error, "");
        Write("TREE/I.COM", std::string(infected.begin(), infected.end()));
        std::vector<Json> records;
        std::string output;
        EXPECT_EQ(Run(c.Arguments, c.Prepare, records, output), 0) << output;
        ASSERT_EQ(records.size(), 2u) << output;
        EXPECT_EQ(records[0].at("type"), c.Type);
        EXPECT_EQ(records[0].at("dos_path"), "D:\\I.COM");
        EXPECT_EQ(records[0].at("action"), c.Action);
        EXPECT_EQ(records[1].at("files_not_checked"), c.NotChecked);
        std::vector<std::string> lines;
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("ERROR!", 0) == 0 || line.rfind("Path=", 0) == 0) lines.push_back(line);
        EXPECT_EQ(lines, c.Lines) << output;
        unlink(Host("report.jsonl").c_str());
    }
}

// A run whose report is asked for and cannot be made: the error line, the run to its end,
// and 5 in place of the exit code 0; an earlier report at the name is left as it was.
TEST_F(ReportRun, ReportInAMissingDirectoryEndsWithFive) {
    HostReset({"D:"});
    HostSetTestMode(true);
    HostMountDrive('D', Host("TREE"));
    HostSetEnvironment("KKORVU_REPORT", Host("missing/report.jsonl"));
    int code = -1;
    try {
        RunProgram();
    } catch (const HostProgramEnd& end) {
        code = end.ExitCode;
    }
    std::string output = HostTakeOutput();
    EXPECT_EQ(code, 5);
    EXPECT_NE(output.find("ERROR! The report (KKORVU_REPORT) cannot be written: No such file or directory!\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("2 files checked. 1 MB scanned. 1 infected, 0 cleaned."), std::string::npos) << output;
}

}  // namespace
