// The generic virus test over the host platform: every verdict row (with the skipped verdict
// of a bait that was never run), the skips (no child programs, a floppy boot drive, too
// little room on C:, at the 74,999 / 75,000 edge), the bait names and sizes, fresh names
// when a file already has the first one, BootDrive and CompanionName.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "console/textutil.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "residenttest/bait.h"
#include "residenttest/generictest.h"
#include "tests/unit/residenttest/residentfixture.h"

namespace residenttest {
namespace {

class GenericTest : public ResidentTest {
protected:
    std::string Verdict() { return Str(GenericVirusTest()); }
};

// Where a companion file lies before the test, or is put by the child.
enum class Companion { None, BesideBait, BesideProgram, Both };

TEST_F(GenericTest, EveryVerdictRow) {
    struct Case {
        const char* What;
        int32_t ComGrowth, ExeGrowth;
        Companion Where;
        int BaitCompanionSize, ProgramCompanionSize;
        uint16_t ComResult, ExeResult;  // the EXEC's outcome for each bait
        bool ComNotCreated;
        const char* Verdict;
    } const cases[] = {
        {"nothing", 0, 0, Companion::None, 0, 0, DosOk, DosOk, false, "-- OK! --"},
        {"appender", 1644, 1644, Companion::None, 0, 0, DosOk, DosOk, false, "Type: COM=1.644/EXE=1.644 Virus"},
        {"EXE only", 0, 1691, Companion::None, 0, 0, DosOk, DosOk, false, "Type: EXE=1.691 Virus"},
        {"COM and empty companion", 35, 0, Companion::BesideBait, 0, 0, DosOk, DosOk, false,
         "Type: COM=35/Companion Virus"},
        {"EXE and companion", 0, 512, Companion::BesideBait, 700, 0, DosOk, DosOk, false,
         "Type: EXE=512/Companion=700 Virus"},
        {"companion beside the program", 0, 0, Companion::BesideProgram, 0, 1234, DosOk, DosOk, false,
         "Type: Companion=1.234 Virus"},
        {"small growths lose their blanks", 7, 5, Companion::None, 0, 0, DosOk, DosOk, false,
         "Type: COM=7/EXE=5 Virus"},
        {"both companions, the bait's has a size", 0, 0, Companion::Both, 700, 1234, DosOk, DosOk, false,
         "Type: Companion=700 Virus"},
        {"both companions, the bait's is empty", 0, 0, Companion::Both, 0, 1234, DosOk, DosOk, false,
         "Type: Companion=1.234 Virus"},
        // A bait that was never run tested nothing.
        {"neither bait runs", 0, 0, Companion::None, 0, 0, 8, 8, false, "-- ok! --"},
        {"the EXE bait does not run", 0, 0, Companion::None, 0, 0, DosOk, 11, false, "-- ok! --"},
        {"the COM bait cannot be created", 0, 0, Companion::None, 0, 0, DosOk, DosOk, true, "-- ok! --"},
        // What was found is still reported.
        {"COM grew, the EXE bait does not run", 1644, 0, Companion::None, 0, 0, DosOk, 8, false,
         "Type: COM=1.644 Virus"},
        {"nothing runs, a companion beside the program", 0, 0, Companion::BesideProgram, 0, 2000, 8, 8, false,
         "Type: Companion=2.000 Virus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Seen.clear();
        HostClearFaults();
        Plan = ChildPlan();
        Plan.ComGrowth = c.ComGrowth;
        Plan.ExeGrowth = c.ExeGrowth;
        Plan.ComResult = c.ComResult;
        Plan.ExeResult = c.ExeResult;
        if (c.Where == Companion::BesideBait || c.Where == Companion::Both) Plan.CompanionSize = c.BaitCompanionSize;
        std::string programCompanion = Host("PROG/K-KORVU.COM");
        if (c.Where == Companion::BesideProgram || c.Where == Companion::Both)
            WriteHost(programCompanion, std::string(static_cast<size_t>(c.ProgramCompanionSize), '\0'));
        if (c.ComNotCreated) HostInjectFault(HostOp::Create, ".COM", EACCES, 1, true);
        EXPECT_EQ(Verdict(), c.Verdict);
        EXPECT_EQ(Seen.size(), c.ComNotCreated ? 1u : 2u);
        // The baits are gone; companions stay where they are.
        std::vector<std::string> left = Entries();
        for (const std::string& name : left) {
            if (name == "PROG") continue;
            EXPECT_TRUE(c.Where == Companion::BesideBait || c.Where == Companion::Both) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".COM") << name;
            EXPECT_EQ(ReadHost(Host(name)).size(), static_cast<size_t>(c.BaitCompanionSize));
            unlink(Host(name).c_str());
        }
        unlink(programCompanion.c_str());
        EXPECT_EQ(HostOpenHandleCount(), 0);
    }
}

TEST_F(GenericTest, UndeletableBaitIsReportedWithItsSize) {
    HostInjectFault(HostOp::Delete, ".COM", EACCES, 1, false);
    std::string verdict = Verdict();
    ASSERT_EQ(Seen.size(), 2u);
    int32_t comSize = static_cast<int32_t>(Seen[0].Bytes.size());
    EXPECT_EQ(verdict, "Type: COM=" + Str(FormatThousands(comSize)) + " Virus");
}

TEST_F(GenericTest, ReadOnlyBaitsAreStillMeasuredAndDeleted) {
    Plan.ComGrowth = Plan.ExeGrowth = 1644;
    Plan.ReadOnly = true;
    EXPECT_EQ(Verdict(), "Type: COM=1.644/EXE=1.644 Virus");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"PROG"}));
}

TEST_F(GenericTest, SkippedWithoutWritingAnything) {
    struct Case {
        const char* What;
        bool ChildPrograms;
        bool BootKnown;
        uint8_t Boot;
        bool DriveC;
        uint16_t SectorsPerCluster, FreeClusters, BytesPerSector;
        bool Runs;
    } const cases[] = {
        {"no child programs", false, true, 3, true, 64, 1000, 512, false},
        {"booted from A:", true, true, 1, true, 64, 1000, 512, false},
        {"booted from B:", true, true, 2, true, 64, 1000, 512, false},
        {"booted from C:", true, true, 3, true, 64, 1000, 512, true},
        {"booted from D:", true, true, 4, true, 64, 1000, 512, true},
        {"no drive C:", true, true, 3, false, 0, 0, 0, false},
        {"74,999 bytes free", true, true, 3, true, 1, 2027, 37, false},
        {"75,000 bytes free", true, true, 3, true, 3, 1, 25000, true},
        {"nothing free", true, true, 3, true, 64, 0, 512, false},
        {"the most DOS reports", true, true, 3, true, 64, 65535, 512, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Seen.clear();
        HostSetChildRun(c.ChildPrograms ? FakeChildRun : nullptr);
        HostSetBootDrive(c.BootKnown, c.Boot);
        HostSetDiskFree(3, c.DriveC, c.SectorsPerCluster, c.FreeClusters, c.BytesPerSector);
        int createsBefore = HostOperationCount(HostOp::Create, "");
        EXPECT_EQ(Verdict(), c.Runs ? "-- OK! --" : "-- ok! --");
        EXPECT_EQ(Seen.size(), c.Runs ? 2u : 0u);
        EXPECT_EQ(HostOperationCount(HostOp::Create, "") - createsBefore, c.Runs ? 4 : 0);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"PROG"}));
    }
}

// The template of a bait's name before its random letters: "C:", the stored beginning, the
// size's four hexadecimal digits, the extension.
std::string NameTemplate(const std::string& start, int32_t size, const std::string& extension) {
    return "C:" + start + Str(HexDigits(static_cast<uint32_t>(size), 4)) + extension;
}

// Checks a bait's name against its template: places 3 to 8 hold a letter from B to U or the
// template's own character, the rest is the template's. Adds the changed places to `changed`
// and the letters put in to `letters`.
void CheckName(const std::string& name, const std::string& wanted, std::set<int>& changed, std::set<char>& letters) {
    ASSERT_EQ(name.size(), 14u) << name;
    for (size_t i = 0; i < 14; ++i) {
        int place = static_cast<int>(i) + 1;
        if (place >= 3 && place <= 8 && name[i] != wanted[i]) {
            EXPECT_GE(name[i], 'B') << name;
            EXPECT_LE(name[i], 'U') << name;
            changed.insert(place);
        } else {
            EXPECT_EQ(name[i], wanted[i]) << name << " place " << place;
        }
        if (place >= 3 && place <= 8 && name[i] >= 'B' && name[i] <= 'U') letters.insert(name[i]);
    }
}

TEST_F(GenericTest, BaitNamesAndSizes) {
    std::set<int> comChanged, exeChanged;
    std::set<char> letters;
    for (uint8_t run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        Seen.clear();
        HostSetTimeOfDay(static_cast<uint8_t>(run % 24), static_cast<uint8_t>(run), 7, static_cast<uint8_t>(run + 3));
        ASSERT_EQ(Verdict(), "-- OK! --");
        ASSERT_EQ(Seen.size(), 2u);
        int32_t comSize = static_cast<int32_t>(Seen[0].Bytes.size());
        int32_t exeSize = static_cast<int32_t>(Seen[1].Bytes.size());
        EXPECT_GE(comSize, 10001);
        EXPECT_LE(comSize, 25000);
        EXPECT_GE(exeSize - comSize, 2);
        EXPECT_LE(exeSize - comSize, 1501);
        // Drive-relative names on C:, whose current directory is its root.
        EXPECT_EQ(Seen[0].HostPath, Root + "/" + Seen[0].Name);
        CheckName("C:" + Seen[0].Name, NameTemplate("GDMX", comSize, ".COM"), comChanged, letters);
        CheckName("C:" + Seen[1].Name, NameTemplate("WUNZ", exeSize, ".EXE"), exeChanged, letters);
    }
    EXPECT_EQ(comChanged, (std::set<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(exeChanged, (std::set<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(letters.size(), 20u);
}

TEST_F(GenericTest, BaitsAreWrittenInTheCurrentDirectoryOfDriveC) {
    ASSERT_EQ(mkdir(Host("WORK").c_str(), 0755), 0);
    ASSERT_EQ(ChangeDirectory(TextRef("C:\\WORK")), DosOk);
    EXPECT_EQ(Verdict(), "-- OK! --");
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].HostPath, Root + "/WORK/" + Seen[0].Name);
    EXPECT_EQ(Seen[1].HostPath, Root + "/WORK/" + Seen[1].Name);
    EXPECT_EQ(Entries("WORK"), std::vector<std::string>{});
}

TEST_F(GenericTest, FreshNamesWhenAFileHasTheFirstOne) {
    // The same time of day gives the same names and sizes.
    ASSERT_EQ(Verdict(), "-- OK! --");
    ASSERT_EQ(Seen.size(), 2u);
    ChildSeen firstCom = Seen[0], firstExe = Seen[1];
    Seen.clear();
    ASSERT_EQ(Verdict(), "-- OK! --");
    ASSERT_EQ(Seen.size(), 2u);
    ASSERT_EQ(Seen[0].Name, firstCom.Name);
    ASSERT_EQ(Seen[1].Name, firstExe.Name);

    // A file under the COM bait's first name: a new size and name for the COM bait.
    WriteHost(Host(firstCom.Name), "keep");
    Seen.clear();
    EXPECT_EQ(Verdict(), "-- OK! --");
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_NE(Seen[0].Name, firstCom.Name);
    EXPECT_NE(Seen[0].Bytes.size(), firstCom.Bytes.size());
    EXPECT_EQ(ReadHost(Host(firstCom.Name)), "keep");
    unlink(Host(firstCom.Name).c_str());

    // A directory under the EXE bait's first name: the COM bait as before, the EXE bait
    // larger and under a new name.
    ASSERT_EQ(mkdir(Host(firstExe.Name).c_str(), 0755), 0);
    Seen.clear();
    EXPECT_EQ(Verdict(), "-- OK! --");
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].Name, firstCom.Name);
    EXPECT_NE(Seen[1].Name, firstExe.Name);
    EXPECT_GT(Seen[1].Bytes.size(), firstExe.Bytes.size());
    std::vector<std::string> expected{"PROG", firstExe.Name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}

TEST_F(GenericTest, BootDriveFromDosThenComspecThenC) {
    struct Case {
        bool Known;
        uint8_t Drive;
        const char* Comspec;  // "" unset
        uint8_t Boot;
    } const cases[] = {
        {true, 1, "C:\\COMMAND.COM", 1},
        {true, 2, "", 2},
        {true, 3, "A:\\COMMAND.COM", 3},
        {true, 5, "", 5},
        {false, 0, "A:\\COMMAND.COM", 1},
        {false, 0, "b:\\command.com", 2},
        {false, 0, "C:\\DOS\\COMMAND.COM", 3},
        {false, 0, "D:", 4},
        {false, 0, "", 3},                  // not set
        {false, 0, "A", 3},                 // too short
        {false, 0, "\\COMMAND.COM", 3},     // no colon in its second place
        {false, 0, "AB:\\COMMAND.COM", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Comspec);
        HostSetBootDrive(c.Known, c.Drive);
        HostSetEnvironment("COMSPEC", c.Comspec);
        EXPECT_EQ(BootDrive(), c.Boot);
    }
    // A command interpreter on A: and DOS without the function: the test is skipped.
    HostSetBootDrive(false, 0);
    HostSetEnvironment("COMSPEC", "A:\\COMMAND.COM");
    EXPECT_EQ(Verdict(), "-- ok! --");
    EXPECT_TRUE(Seen.empty());
}

TEST_F(GenericTest, CompanionNames) {
    ASSERT_EQ(mkdir(Host("SUB").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Host("SUB/DEEP").c_str(), 0755), 0);
    ASSERT_EQ(ChangeDirectory(TextRef("C:\\SUB\\DEEP")), DosOk);
    HostMountDrive('D', Root + "/PROG");
    // A directory whose companion path is one character longer than DOS takes.
    std::string tooLong(DosPathLimit - 11, 'A');
    struct Case {
        std::string Path, Companion;
    } const cases[] = {
        {"C:ABC.EXE", "C:\\SUB\\DEEP\\ABC.COM"},
        {"ABC.EXE", "C:\\SUB\\DEEP\\ABC.COM"},
        {"c:\\dos\\..\\prog.exe", "C:\\PROG.COM"},
        {"C:\\A\\PROG", "C:\\A\\PROG.COM"},
        {"C:\\A\\PROG.COM", "C:\\A\\PROG.COM"},
        {"C:\\A.B\\PROG", "C:\\A.B\\PROG.COM"},
        {"C:\\A\\PROG.TAR.GZ", "C:\\A\\PROG.TAR.COM"},
        {"C:\\LONGERNAME.EXE", "C:\\LONGERNA.COM"},
        {"..\\X.EXE", "C:\\SUB\\X.COM"},
        {".\\X.EXE", "C:\\SUB\\DEEP\\X.COM"},
        {"C:\\..\\..\\X.EXE", "C:\\X.COM"},
        {"\\ROOT.EXE", "C:\\ROOT.COM"},
        {"D:\\TOOLS\\K-KORVU.EXE", "D:\\TOOLS\\K-KORVU.COM"},
        {"d:x.exe", "D:\\X.COM"},
        {"C:\\" + tooLong.substr(1) + "\\FILE.EXE", "C:\\" + tooLong.substr(1) + "\\FILE.COM"},
        // Cut, the full form would name another entry: no companion name at all.
        {"C:\\" + tooLong + "\\FILE.EXE", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Str(CompanionName(TextRef(c.Path.c_str()))), c.Companion) << c.Path;
}

}  // namespace
}  // namespace residenttest
