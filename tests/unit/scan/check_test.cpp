// The infection check and repair on real files through the host backend: findings, repairs
// that give back the clean program byte for byte, dates and attributes, unknown variants,
// short data, read-only files, paths too long for DOS, and a fault sweep over every file
// operation of a repair.
#include <cerrno>

#include "scan/check.h"
#include "platform/dosservices.h"
#include "tests/unit/scan/scanfixture.h"

namespace {

using sample::Bytes;
using sample::Kind;
using scantest::ScanFixture;

// What the last Check answered: true when the check says it repaired the file.
bool Repaired;

// The finding of CheckFile at `path` as a string; Repaired gets its answer, which must say
// " removed!" exactly when the finding does.
std::string Check(TextRef path, bool repair) {
    FindingText finding;
    finding = "stale";  // the check sets the whole finding, also when it finds nothing
    Repaired = CheckFile(path, repair, finding);
    std::string text(finding.Chars, finding.Len);
    const std::string removed = " removed!", notRemoved = " not removed!";
    bool saysRemoved = text.size() >= removed.size() &&
                       text.compare(text.size() - removed.size(), removed.size(), removed) == 0 &&
                       !(text.size() >= notRemoved.size() &&
                         text.compare(text.size() - notRemoved.size(), notRemoved.size(), notRemoved) == 0);
    EXPECT_EQ(Repaired, saysRemoved) << text;
    return text;
}

sample::InfectOptions Options(Kind how, int sig, int at, size_t tail, bool unknown = false, int sig3At = 0) {
    sample::InfectOptions o;
    o.HowReached = how;
    o.SignatureNumber = sig;
    o.SignatureAt = at;
    o.TailSize = tail;
    o.Unknown = unknown;
    o.Signature3At = sig3At;
    return o;
}

struct InfectionCase {
    const char* Name;
    Kind CleanKind;
    sample::InfectOptions Infection;
    const char* Finding;         // without repair
    const char* RepairFinding;   // with repair
    bool Repaired;               // the file is the clean program afterwards
};

class CheckFileTest : public ScanFixture {
protected:
    // Checks the infected copy once without and once with repair (each time from fresh bytes,
    // with the year 2095 and, when asked, the read-only attribute) and compares the outcome.
    void RunCase(const InfectionCase& c, bool readOnly) {
        SCOPED_TRACE(std::string(c.Name) + (readOnly ? ", read-only" : ""));
        Bytes clean = sample::CleanProgram(c.CleanKind, 3001);
        Bytes infected = Infected(clean, c.Infection);
        for (bool repair : {false, true}) {
            SetReadOnly("SAMPLE.EXE", false);
            Write("SAMPLE.EXE", infected);
            SetYear("SAMPLE.EXE", 2095);
            SetReadOnly("SAMPLE.EXE", readOnly);
            DefaultOpenMode = 0x80;
            FilesCleaned = 7;
            std::string finding = Check(TextRef("D:\\SAMPLE.EXE"), repair);
            EXPECT_EQ(finding, repair ? c.RepairFinding : c.Finding);
            bool repaired = repair && c.Repaired;
            EXPECT_EQ(Repaired, repaired);
            EXPECT_EQ(Read("SAMPLE.EXE"), repaired ? clean : infected);
            EXPECT_EQ(Stamp("SAMPLE.EXE"), repaired ? "1995-06-01 12:30" : "2095-06-01 12:30");
            EXPECT_EQ(IsReadOnly("SAMPLE.EXE"), readOnly);
            EXPECT_EQ(FilesCleaned, repaired ? 8 : 7);
            EXPECT_EQ(DefaultOpenMode, 0x80);
            EXPECT_EQ(HostOpenHandleCount(), 0);
        }
    }
};

TEST_F(CheckFileTest, FindsAndRepairsEveryLayout) {
    const InfectionCase cases[] = {
        {"COM, signature 1, 1644", Kind::Com, Options(Kind::Com, 1, 0, 1644), "Korvu.1644", "Korvu.1644 removed!",
         true},
        {"COM behind skip bytes, signature 2 at 30, 1691", Kind::Com, Options(Kind::ComSkip, 2, 30, 1691),
         "Korvu.1691", "Korvu.1691 removed!", true},
        {"MZ, signature 1 at 14, more than 5001", Kind::ExeMz, Options(Kind::ExeMz, 1, 14, 6000), "Korvu.5001",
         "Korvu.5001 removed!", true},
        {"ZM, signature 2 over the key", Kind::ExeZm, Options(Kind::ExeZm, 2, 8, 1644), "Korvu.1644",
         "Korvu.1644 removed!", true},
        {"signature 3 at the end of its window (86)", Kind::Com, Options(Kind::Com, 1, 5, 1644, false, 38),
         "Korvu.1644", "Korvu.1644 removed!", true},
        {"signature 3 beyond its window (87)", Kind::Com, Options(Kind::Com, 1, 5, 1644, false, 39), "Korvu.1644",
         "Korvu.1644 unknown variant!", false},
        {"unknown variant", Kind::ExeMz, Options(Kind::ExeMz, 1, 0, 1644, true), "Korvu.1644",
         "Korvu.1644 unknown variant!", false},
        {"saved start not all there (262 bytes)", Kind::Com, Options(Kind::Com, 1, 0, 262), "Korvu.262",
         "Korvu.262 not removed!", false},
        {"saved start just there (263 bytes)", Kind::Com, Options(Kind::Com, 1, 0, 263), "Korvu.263",
         "Korvu.263 removed!", true},
        {"no body to decode (48 bytes)", Kind::Com, Options(Kind::Com, 2, 0, 48), "Korvu.48",
         "Korvu.48 unknown variant!", false},
        {"signature 1 at 15 is no finding", Kind::Com, Options(Kind::Com, 1, 15, 1644), "", "", false},
        {"signature 2 at 31 is no finding", Kind::ExeMz, Options(Kind::ExeMz, 2, 31, 1644), "", "", false},
        {"no signature", Kind::Com, Options(Kind::Com, 0, 0, 1644), "", "", false},
    };
    for (const auto& c : cases) {
        RunCase(c, false);
        RunCase(c, true);
    }
}

// The real program that nobody here wrote: its infected copy is repaired back to the file.
TEST_F(CheckFileTest, RepairsLoadlinBackToTheIdenticalFile) {
    std::string source = "/usr/lib/loadlin/loadlin.exe.gz";
    if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << "LOADLIN.EXE is absent: install Debian's loadlin";
    std::string command = "zcat '" + source + "' > '" + Host("LOADLIN.ORG") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Bytes clean = Read("LOADLIN.ORG");
    ASSERT_GT(clean.size(), 1000u);
    for (int sig : {1, 2}) {
        Write("LOADLIN.EXE", Infected(clean, Options(Kind::ExeMz, sig, 4, 1691)));
        EXPECT_EQ(Check(TextRef("D:\\LOADLIN.EXE"), true), "Korvu.1691 removed!");
        EXPECT_EQ(Read("LOADLIN.EXE"), clean);
    }
}

// A file that begins with PUSH DS and has no jump is examined from offset 0; its repair writes
// the saved start and cuts the file at 0.
TEST_F(CheckFileTest, PushDsFileIsExaminedFromTheStart) {
    std::string error;
    Bytes whole = sample::MakeTail(Bytes(24, 0x11), Options(Kind::Com, 2, 0, 1700), error);
    Write("PUSHDS.COM", whole);
    EXPECT_EQ(Check(TextRef("D:\\PUSHDS.COM"), false), "Korvu.1700");
    EXPECT_EQ(Check(TextRef("D:\\PUSHDS.COM"), true), "Korvu.1700 removed!");
    EXPECT_EQ(Read("PUSHDS.COM").size(), 0u);
}

// Entries of 1 and 2 are not examined, whatever stands there, nor an entry of 0 (no jump)
// unless the file begins with PUSH DS: signature 1 at the very start is no finding.
TEST_F(CheckFileTest, EntriesThatAreNotExamined) {
    struct StartCase {
        const char* Name;
        Bytes Start;  // signature 1 follows
    };
    const StartCase cases[] = {
        {"jump to 1", {0xE9, 0xFE, 0xFF}},
        {"jump to 2", {0xE9, 0xFF, 0xFF}},
        {"no jump", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = c.Start;
        const Bytes& signature = sample::SignatureBytes(1);
        b.insert(b.end(), signature.begin(), signature.end());
        b.resize(2000, 0);
        Write("SHORT.COM", b);
        EXPECT_EQ(Check(TextRef("D:\\SHORT.COM"), true), "");
        EXPECT_EQ(Read("SHORT.COM"), b);
    }
}

// Only bytes read from the file take part: after a main read of 3 bytes, the header bytes
// that followed the jump (signature 1 among them) are not matched.
TEST_F(CheckFileTest, HeaderBytesAreNotMatchedAsEntryBytes) {
    Bytes b(30, 0);
    b[0] = 0xE9;
    b[1] = 27 - 3;  // entry 27: three bytes are left there
    b[2] = 0;
    sample::Put(b, 3, sample::SignatureBytes(1));
    Write("STALE.COM", b);
    EXPECT_EQ(Check(TextRef("D:\\STALE.COM"), true), "");
    // The same signature where the main read delivers it is found.
    b[1] = 0;
    Write("STALE.COM", b);
    EXPECT_EQ(Check(TextRef("D:\\STALE.COM"), false), "Korvu.27");
}

// A path longer than the platform takes (79 characters on DOS) is left alone: cut, it would
// name another file.
TEST_F(CheckFileTest, PathTooLongForDosTouchesNothing) {
    std::string dir = scantest::DirectoryForPathOf(DosPathLimit + 1u, "A.COM");
    std::string mk = "mkdir -p '" + Host(dir) + "'";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    std::string tooLong = scantest::DosFormOnD(dir + "/A.COM");
    ASSERT_EQ(tooLong.size(), DosPathLimit + 1u);
    Bytes infected = Infected(sample::CleanProgram(Kind::Com, 3000), Options(Kind::Com, 1, 0, 1644));
    Write(dir + "/A.COM", infected);
    Write(dir + "/A.CO", infected);  // what the first 79 characters name
    EXPECT_EQ(Check(TextRef(tooLong.c_str()), true), "");
    EXPECT_EQ(Read(dir + "/A.COM"), infected);
    EXPECT_EQ(Read(dir + "/A.CO"), infected);
    EXPECT_EQ(HostOperationCount(HostOp::Any, ""), 0);
    // Cut by one character, the same path is checked.
    EXPECT_EQ(Check(TextRef(tooLong.c_str(), DosPathLimit), false), "Korvu.1644");
}

// A file that cannot be opened for writing (held by another program) is still examined and,
// for the repair, opened for writing again once its attributes are cleared.
TEST_F(CheckFileTest, FileRefusedForWritingIsStillExamined) {
    Bytes clean = sample::CleanProgram(Kind::Com, 3000);
    Write("HELD.COM", Infected(clean, Options(Kind::Com, 1, 0, 1644)));
    HostInjectFault(HostOp::Open, "HELD.COM", EACCES, 1, true);
    EXPECT_EQ(Check(TextRef("D:\\HELD.COM"), false), "Korvu.1644");
    HostInjectFault(HostOp::Open, "HELD.COM", EACCES, 1, true);
    EXPECT_EQ(Check(TextRef("D:\\HELD.COM"), true), "Korvu.1644 removed!");
    EXPECT_EQ(Read("HELD.COM"), clean);
    // Refused every time: reported, but not removed, and left as it was.
    Bytes infected = Infected(clean, Options(Kind::Com, 1, 0, 1644));
    Write("HELD.COM", infected);
    HostClearFaults();
    HostInjectFault(HostOp::Open, "HELD.COM", EACCES, 1, true);
    HostInjectFault(HostOp::Open, "HELD.COM", EACCES, 3, true);
    EXPECT_EQ(Check(TextRef("D:\\HELD.COM"), true), "Korvu.1644 not removed!");
    EXPECT_EQ(Read("HELD.COM"), infected);
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

// The open mode is put back on every path, whatever value it had.
TEST_F(CheckFileTest, OpenModeIsPutBack) {
    Write("CLEAN.COM", sample::CleanProgram(Kind::Com, 3000));
    for (uint8_t mode : {0x80, 0x00, 0x02, 0xC0}) {
        for (const char* path : {"D:\\CLEAN.COM", "D:\\MISSING.COM"}) {
            DefaultOpenMode = mode;
            Check(TextRef(path), true);
            EXPECT_EQ(DefaultOpenMode, mode) << path;
        }
    }
}

struct SilentFaultCase {
    const char* Name;
    HostSilentFault Kind;
    int Nth;         // of the writes of that kind (the cut is the only write of 0 bytes)
    uint16_t Moved;  // for WriteShort
    bool Removed;
};

// Writes and cuts that answer done without doing all of it: the repair is reported only when
// the disk shows it; else the file is as it was, date and attributes too, and not counted.
TEST_F(CheckFileTest, RepairIsReportedOnlyWhenTheDiskShowsIt) {
    const SilentFaultCase cases[] = {
        {"saved start written, nothing moved", HostSilentFault::WriteDropped, 1, 0, false},
        {"cut answered done, nothing cut", HostSilentFault::CutDropped, 1, 0, false},
        {"saved start moved in part", HostSilentFault::WriteShort, 1, 10, false},
        {"saved start all but its last byte", HostSilentFault::WriteShort, 1, 23, false},
        {"saved start, no byte moved", HostSilentFault::WriteShort, 1, 0, false},
        {"a second cut, never made", HostSilentFault::CutDropped, 2, 0, true},
    };
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    for (const auto& c : cases) {
        for (bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (readOnly ? ", read-only" : ""));
            SetReadOnly("QUIET.EXE", false);
            Write("QUIET.EXE", infected);
            SetYear("QUIET.EXE", 2095);
            SetReadOnly("QUIET.EXE", readOnly);
            HostClearFaults();
            HostInjectSilentFault(c.Kind, "QUIET.EXE", c.Nth, true, c.Moved);
            FilesCleaned = 7;
            std::string finding = Check(TextRef("D:\\QUIET.EXE"), true);
            EXPECT_EQ(finding, c.Removed ? "Korvu.1691 removed!" : "Korvu.1691 not removed!");
            EXPECT_EQ(Read("QUIET.EXE"), c.Removed ? clean : infected);
            EXPECT_EQ(Stamp("QUIET.EXE"), c.Removed ? "1995-06-01 12:30" : "2095-06-01 12:30");
            EXPECT_EQ(IsReadOnly("QUIET.EXE"), readOnly);
            EXPECT_EQ(FilesCleaned, c.Removed ? 8 : 7);
            EXPECT_EQ(Repaired, c.Removed);
            EXPECT_EQ(HostOpenHandleCount(), 0);
        }
    }
}

// Each write of a repair is committed before anything is read back: what the disk holds is
// read, not what DOS keeps in its buffers. A commit that fails is a write that failed: the
// saved start's commit fails the repair and the program's own start goes back.
std::vector<HostOp> RepairCalls;
void RecordRepairCall(HostOp op, const std::string& hostPath) {
    if (hostPath.find("COMMIT.EXE") != std::string::npos) RepairCalls.push_back(op);
}

TEST_F(CheckFileTest, EveryWriteIsCommittedBeforeItIsReadBack) {
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    Write("COMMIT.EXE", infected);
    RepairCalls.clear();
    HostWatchOperations(RecordRepairCall);
    EXPECT_EQ(Check(TextRef("D:\\COMMIT.EXE"), true), "Korvu.1691 removed!");
    HostWatchOperations(nullptr);
    EXPECT_EQ(Read("COMMIT.EXE"), clean);
    int writes = 0;
    for (size_t i = 0; i < RepairCalls.size(); ++i) {
        if (RepairCalls[i] != HostOp::Write) continue;
        ++writes;
        ASSERT_LT(i + 1, RepairCalls.size());
        EXPECT_EQ(RepairCalls[i + 1], HostOp::Commit) << "write " << writes;
    }
    EXPECT_EQ(writes, 2);  // the saved start, the cut
    EXPECT_EQ(HostOperationCount(HostOp::Commit, "COMMIT.EXE"), 2);
}

// Attributes that cannot be put back after a removal: the removal stands and is reported,
// the date is taken back, and the file is left writable; nothing else is said.
TEST_F(CheckFileTest, AttributesThatCannotBePutBackLeaveTheRepairedFileWritable) {
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Write("RO.EXE", Infected(clean, Options(Kind::ExeMz, 2, 3, 1691)));
    SetYear("RO.EXE", 2095);
    SetReadOnly("RO.EXE", true);
    HostInjectFault(HostOp::SetAttributes, "RO.EXE", EACCES, 2, true);  // the first clears, the second restores
    EXPECT_EQ(Check(TextRef("D:\\RO.EXE"), true), "Korvu.1691 removed!");
    EXPECT_EQ(Read("RO.EXE"), clean);
    EXPECT_EQ(Stamp("RO.EXE"), "1995-06-01 12:30");
    EXPECT_FALSE(IsReadOnly("RO.EXE"));
    EXPECT_EQ(HostOpenHandleCount(), 0);
}

struct TimeCase {
    int Year;
    int RepairedYear;
    unsigned Month;
    unsigned Day;
};

// The year taken back, every other field of the packed date and time as it was: the month
// with all four of its bits (October to December need the fourth), the day with its five.
TEST(RepairedFileTime, TakesBackACenturyAbove2070) {
    const TimeCase cases[] = {
        {1980, 1980, 6, 17}, {2070, 2070, 6, 17},  {2071, 2071, 6, 17},  {2079, 2079, 6, 17},
        {2080, 1980, 6, 17}, {2095, 1995, 6, 17},  {2107, 2007, 6, 17},  {2095, 1995, 10, 1},
        {2095, 1995, 11, 30}, {2095, 1995, 12, 31}, {2107, 2007, 12, 31}, {2070, 2070, 12, 31},
        {2095, 1995, 9, 30}, {2095, 1995, 1, 1},    {2095, 1995, 8, 31},  {2080, 1980, 10, 16},
    };
    const uint32_t time = (13u << 11) | (45u << 5) | 29u;  // 13:45:58
    for (const auto& c : cases) {
        uint32_t monthDay = c.Month << 5 | c.Day;
        uint32_t packed = ((static_cast<uint32_t>(c.Year - 1980) << 9 | monthDay) << 16) | time;
        uint32_t expected = ((static_cast<uint32_t>(c.RepairedYear - 1980) << 9 | monthDay) << 16) | time;
        EXPECT_EQ(RepairedFileTime(packed), expected) << c.Year << "-" << c.Month << "-" << c.Day;
    }
}

// The same through a whole repair on the host: the file's date after it, for dates late in
// the year, whose month needs all four bits.
TEST_F(CheckFileTest, RepairKeepsMonthAndDay) {
    const char* const dates[][2] = {
        {"2095-10-31 12:30", "1995-10-31 12:30"},
        {"2095-11-30 12:30", "1995-11-30 12:30"},
        {"2095-12-31 12:30", "1995-12-31 12:30"},
        {"2095-09-30 12:30", "1995-09-30 12:30"},
        {"2107-12-01 12:30", "2007-12-01 12:30"},
    };
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    for (const auto& d : dates) {
        SCOPED_TRACE(d[0]);
        Write("DATE.EXE", infected);
        struct tm t = {};
        ASSERT_EQ(sscanf(d[0], "%d-%d-%d %d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min), 5);
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        struct timeval times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
        ASSERT_EQ(utimes(Host("DATE.EXE").c_str(), times), 0);
        ASSERT_EQ(Stamp("DATE.EXE"), d[0]);
        EXPECT_EQ(Check(TextRef("D:\\DATE.EXE"), true), "Korvu.1691 removed!");
        EXPECT_EQ(Read("DATE.EXE"), clean);
        EXPECT_EQ(Stamp("DATE.EXE"), d[1]);
    }
}

// The fault sweep: the repair is run again with one failure moved to each file operation in
// turn. The file always ends either infected as it was or as the clean program, the finding
// says which, and attributes, date, handles and open mode come back (but for the one
// operation that was to restore them). The one exception: when the commit of the cut or the
// move to the end after it (the last move of a repair) fails, the disk may not hold the cut,
// so the file, clean as far as the program sees, is neither reported repaired nor written
// back, and its date stays.
TEST_F(CheckFileTest, FaultSweepNeverLeavesTheFileWorse) {
    const HostOp operations[] = {HostOp::Open, HostOp::Read, HostOp::Write, HostOp::Seek, HostOp::Close,
                                 HostOp::GetAttributes, HostOp::SetAttributes, HostOp::GetTime, HostOp::SetTime,
                                 HostOp::Commit};
    const char* names[] = {"Open", "Read", "Write", "Seek", "Close", "GetAttributes", "SetAttributes", "GetTime",
                           "SetTime", "Commit"};
    Bytes clean = sample::CleanProgram(Kind::ExeMz, 3001);
    Bytes infected = Infected(clean, Options(Kind::ExeMz, 2, 3, 1691));
    for (bool readOnly : {false, true}) {
        for (size_t k = 0; k < sizeof operations / sizeof operations[0]; ++k) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(names[k]) + " #" + std::to_string(nth) + (readOnly ? " read-only" : ""));
                HostClearFaults();
                SetReadOnly("SWEEP.EXE", false);
                Write("SWEEP.EXE", infected);
                SetYear("SWEEP.EXE", 2095);
                SetReadOnly("SWEEP.EXE", readOnly);
                HostReset();
                HostSetTestMode(true);
                HostMountDrive('D', Root);
                HostCaptureOutput(true);
                DefaultOpenMode = 0x80;
                FilesCleaned = 0;
                HostInjectFault(operations[k], "SWEEP.EXE", EACCES, nth, true);
                std::string finding = Check(TextRef("D:\\SWEEP.EXE"), true);
                int calls = HostOperationCount(operations[k], "SWEEP.EXE");
                Bytes now = Read("SWEEP.EXE");
                bool isClean = now == clean;
                // The last move, or the commit of the cut (the second): the cut may not be on
                // the disk, and the start is not written back over a program that may be cut.
                bool lengthUnknown = isClean && ((operations[k] == HostOp::Seek && nth == calls) ||
                                                 (operations[k] == HostOp::Commit && nth == 2));
                bool reported = isClean && !lengthUnknown;
                EXPECT_TRUE(isClean || now == infected);
                if (reported) {
                    EXPECT_EQ(finding, "Korvu.1691 removed!");
                    EXPECT_EQ(FilesCleaned, 1);
                    EXPECT_TRUE(Repaired);
                } else {
                    EXPECT_TRUE(finding == "" || finding == "Korvu.1691 not removed!") << finding;
                    EXPECT_EQ(FilesCleaned, 0);
                    EXPECT_FALSE(Repaired);
                }
                if (operations[k] != HostOp::SetTime)
                    EXPECT_EQ(Stamp("SWEEP.EXE"), reported ? "1995-06-01 12:30" : "2095-06-01 12:30");
                if (operations[k] != HostOp::SetAttributes) EXPECT_EQ(IsReadOnly("SWEEP.EXE"), readOnly);
                EXPECT_EQ(HostOpenHandleCount(), 0);
                EXPECT_EQ(DefaultOpenMode, 0x80);
                if (nth > calls) break;  // the fault was never reached: every call has been hit
            }
        }
    }
}

}  // namespace
