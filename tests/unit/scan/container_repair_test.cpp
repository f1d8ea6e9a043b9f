// Repairs and wipes of a ZIP's member, over the host backend with archives asked for: the
// change waits in memory until the walk is done with the ZIP (ScanPlaceDone), which is then
// written anew only when the new file was written, read back the same and put in place;
// every failure of that (a full disk, a read-back that differs, a rename refused) and "Q" at
// each file call of the repair in turn leave the ZIP byte for byte as it was or cleaned,
// never half repaired, and nothing beside it; a failure takes the repair back from the count
// and says the wipe was not done.
#include <dirent.h>
#include <stdio.h>

#include <cstdlib>

#include "criterr/criterr.h"
#include "platform/dosservices.h"
#include "platform/scanplace.h"
#include "scan/runstate.h"
#include "scan/check.h"
#include "scan/walk.h"
#include "tests/unit/scan/scanfixture.h"

namespace {

using sample::Bytes;
using sample::Kind;
using scantest::ScanFixture;

class ContainerRepairTest : public ScanFixture {
protected:
    void SetUp() override {
        setenv("KKORVU_ARCHIVES", "1", 1);
        ScanFixture::SetUp();
        Clean = sample::CleanProgram(Kind::ExeMz, 3001);
        sample::InfectOptions o;
        o.HowReached = Kind::ExeMz;
        o.SignatureNumber = 2;
        o.SignatureAt = 3;
        o.TailSize = 1691;
        Sick = ScanFixture::Infected(Clean, o);
        Write("QUIT.EXE", Sick);
        Write("OTHER.TXT", Bytes(100, 'x'));
        Run("zip -q -X QUIT.ZIP QUIT.EXE OTHER.TXT && rm QUIT.EXE OTHER.TXT");
        Original = Read("QUIT.ZIP");
    }
    void TearDown() override {
        ScanFixture::TearDown();
        unsetenv("KKORVU_ARCHIVES");
    }
    void Run(const std::string& command) const {
        ASSERT_EQ(std::system(("cd '" + Root + "' && " + command).c_str()), 0) << command;
    }
    // The member's bytes as unzip gives them.
    Bytes Member(const char* name) const {
        Bytes out;
        FILE* p = popen(("unzip -p '" + Host("QUIT.ZIP") + "' " + name + " 2>/dev/null").c_str(), "r");
        if (p == nullptr) return out;
        int c;
        while ((c = fgetc(p)) != EOF) out.push_back(static_cast<uint8_t>(c));
        pclose(p);
        return out;
    }
    // Every name in the directory: the ZIP alone, or something was left beside it.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        DIR* d = opendir(Root.c_str());
        while (dirent* e = d != nullptr ? readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        if (d != nullptr) closedir(d);
        return names;
    }
    Bytes Clean, Sick, Original;
};

TEST_F(ContainerRepairTest, ARepairWritesTheZipAnewWithTheCleanMember) {
    FindingText finding;
    EXPECT_TRUE(CheckFile(TextRef("D:\\QUIT.ZIP\\QUIT.EXE"), true, finding));
    EXPECT_EQ(Read("QUIT.ZIP"), Original);  // not before the walk is done with it
    EXPECT_EQ(HostContainersWritten(), 0u);
    ScanPlaceDone();
    EXPECT_EQ(HostContainersWritten(), 1u);
    EXPECT_EQ(Member("QUIT.EXE"), Clean);
    EXPECT_EQ(Member("OTHER.TXT"), Bytes(100, 'x'));
    EXPECT_EQ(Names(), std::vector<std::string>{"QUIT.ZIP"});
}

// Each failure of the writing anew, for a repair and for a wipe and delete: the ZIP keeps
// every byte, the repair is not counted, the delete is reported not done.
TEST_F(ContainerRepairTest, AFailedWritingAnewLeavesTheZipAsItWas) {
    for (HostRewriteFault fault :
         {HostRewriteFault::WriteFails, HostRewriteFault::ReadBackDiffers, HostRewriteFault::RenameFails}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Remount();
        HostFailRewrites(fault);
        RepairMode = true;
        ScanFile(TextRef("D:\\QUIT.ZIP\\QUIT.EXE"));
        EXPECT_EQ(HostTakeOutput(), "");  // the line waits for the ZIP
        EXPECT_EQ(FilesCleaned, 1);
        ScanPlaceDone();
        std::string line = HostTakeOutput();
        EXPECT_NE(line.find("Korvu.1691 not removed!"), std::string::npos) << line;
        EXPECT_EQ(FilesCleaned, 0);
        EXPECT_EQ(Read("QUIT.ZIP"), Original);
        RepairMode = false;
        Remount();
        HostFailRewrites(fault);
        WipeFile(TextRef("D:\\QUIT.ZIP\\QUIT.EXE"));
        ScanPlaceDone();
        std::string output = HostTakeOutput();
        EXPECT_NE(output.find("ERROR! File could not be deleted!"), std::string::npos) << output;
        EXPECT_EQ(output.find("It was wiped"), std::string::npos) << output;
        EXPECT_EQ(Read("QUIT.ZIP"), Original);
        EXPECT_EQ(Names(), std::vector<std::string>{"QUIT.ZIP"});
    }
}

int QuitAt;
int CallsSeen;
void CountCalls(HostOp, const std::string&) { ++CallsSeen; }

// "Q" at the critical error of each file call of the repair in turn: the program ends with
// exit code 1, and the ZIP is the original byte for byte (a repair cut short never reaches
// it) or, the repair done, holds the clean program (written at the end of the program);
// nothing is left beside it.
TEST_F(ContainerRepairTest, QuitAtEveryCallLeavesTheZipCleanedOrAsItWas) {
    int cleaned = 0, untouched = 0;
    for (QuitAt = 1;; ++QuitAt) {
        SCOPED_TRACE("\"Q\" at call " + std::to_string(QuitAt));
        Remount();
        InstallCriticalErrorHook();
        CallsSeen = 0;
        HostWatchOperations(CountCalls);
        HostInjectFault(HostOp::Any, "QUIT.EXE", EIO, QuitAt, true);
        HostPushKeys("Q");
        int exitCode = -1;
        try {
            FindingText finding;
            CheckFile(TextRef("D:\\QUIT.ZIP\\QUIT.EXE"), true, finding);
            ScanPlaceDone();
        } catch (const HostProgramEnd& end) {
            exitCode = end.ExitCode;
        }
        HostWatchOperations(nullptr);
        HostClearFaults();
        EXPECT_EQ(Names(), std::vector<std::string>{"QUIT.ZIP"});
        if (QuitAt > CallsSeen) {  // every call was hit: the last run repaired undisturbed
            EXPECT_EQ(exitCode, -1);
            EXPECT_EQ(Member("QUIT.EXE"), Clean);
            break;
        }
        EXPECT_EQ(exitCode, 1);
        Bytes zip = Read("QUIT.ZIP");
        if (zip == Original) {
            ++untouched;
        } else {
            EXPECT_EQ(Member("QUIT.EXE"), Clean);
            EXPECT_EQ(Member("OTHER.TXT"), Bytes(100, 'x'));
            ++cleaned;
        }
        // The original is put back for the next round.
        std::FILE* out = std::fopen(Host("QUIT.ZIP").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(Original.data(), 1, Original.size(), out);
        std::fclose(out);
    }
    EXPECT_GT(untouched, 3);
    EXPECT_GT(cleaned, 0);
}

}  // namespace
