// Whole runs of the program with repairs and wipes inside containers: every change the run
// makes to the members of one outermost container is written with it once, when the walk is
// done with it (two ZIPs side by side: two writings; an ISO 9660 image holding both: one),
// and the lines and records that tell of the changes come out only then. When the writing
// fails, the container keeps every byte, and its lines, records and counts say what the
// files are: " not removed!", "ERROR! File could not be deleted!", the repairs not counted;
// the host file beside it is cleaned and reported as it is.
#include <signal.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "driver/kkorvu.h"
#include "tests/unit/host/hostfixture.h"
#include "tools/samplelayout.h"

namespace {

using Json = nlohmann::ordered_json;

class ContainerWrites : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        MakeDir("C");
        MakeDir("C/PROG");
        MakeDir("TREE");
        MakeDir("PACK");
        MakeDir("PACK/SUB");
        Clean = sample::CleanProgram(sample::Kind::Com, 2400);
        std::string error;
        sample::Bytes infected = sample::Infect(Clean, sample::InfectOptions(), error);
        ASSERT_EQ(error, "");
        Sick = std::string(infected.begin(), infected.end());
        for (const char* name : {"PACK/ONE.COM", "PACK/TWO.COM", "PACK/SUB/THREE.COM", "PACK/FOUR.COM", "TREE/HOST.COM"})
            Write(name, Sick);
        Write("PACK/README.TXT", "read me\r\n");
        Shell("cd PACK && zip -q -X -r ../TREE/A.ZIP ONE.COM SUB README.TXT TWO.COM && zip -q -X ../TREE/B.ZIP FOUR.COM");
        setenv("KKORVU_ARCHIVES", "1", 1);
    }
    void TearDown() override {
        unsetenv("KKORVU_ARCHIVES");
        HostTest::TearDown();
    }
    void Shell(const std::string& command) const {
        ASSERT_EQ(std::system(("cd '" + Root + "' && " + command).c_str()), 0) << command;
    }
    // A member as unzip gives it ("" when missing), from a ZIP at `zip` below the root.
    std::string Member(const std::string& zip, const char* name) const {
        std::string out;
        FILE* p = popen(("unzip -p '" + Host(zip) + "' " + name + " 2>/dev/null").c_str(), "r");
        for (int c; p != nullptr && (c = fgetc(p)) != EOF;) out.push_back(static_cast<char>(c));
        if (p != nullptr) pclose(p);
        return out;
    }

    // A run over D: (the tree) with `options`; the writings it made, its output and records.
    struct Result {
        uint32_t Writings = 0;
        int ExitCode = -1;
        std::string Output;
        std::vector<Json> Records;
        std::map<std::string, std::string> Actions;  // by the path's end below D:
    };
    Result Run(const std::vector<std::string>& options, HostRewriteFault fault, HostOperationWatch watch = nullptr,
               bool console = false) {
        std::vector<std::string> arguments{"D:"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        HostReset(arguments);
        HostSetTestMode(true);
        HostCaptureOutput(true);
        HostSetOutputIsConsole(console);
        HostMountDrive('C', Host("C"));
        HostMountDrive('D', Host("TREE"));
        HostSetProgramPath("C:\\PROG\\K-KORVU.EXE");
        HostSetEnvironment("KKORVU_REPORT", Host("report.jsonl"));
        HostFailRewrites(fault);
        HostStreamRewrites(Streamed);
        HostWatchOperations(watch);
        Result r;
        uint32_t before = HostContainersWritten();
        try {
            RunProgram();
        } catch (const HostProgramEnd& end) {
            r.ExitCode = end.ExitCode;
        }
        HostWatchOperations(nullptr);
        r.Writings = HostContainersWritten() - before;
        r.Output = HostTakeOutput();
        std::istringstream in(Read("report.jsonl"));
        for (std::string line; std::getline(in, line);) r.Records.push_back(Json::parse(line));
        for (const Json& record : r.Records)
            if (record.value("type", "") == "finding") r.Actions[record["dos_path"].get<std::string>().substr(3)] = record["action"].get<std::string>();
        return r;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    sample::Bytes Clean;
    std::string Sick;
    bool Streamed = false;  // every ZIP written straight to its new file, as a large one is
};

const char* const ZipMembers[] = {"A.ZIP\\ONE.COM", "A.ZIP\\SUB\\THREE.COM", "A.ZIP\\TWO.COM", "B.ZIP\\FOUR.COM"};

TEST_F(ContainerWrites, EachContainerIsWrittenOnceAndItsLinesComeAfter) {
    std::string clean(Clean.begin(), Clean.end());
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "written straight to the new file" : "made in memory");
        Streamed = streamed;
        Result r = Run({"-r"}, HostRewriteFault::None);
        EXPECT_EQ(r.Writings, 2u) << r.Output;
        for (const char* name : {"ONE.COM", "TWO.COM", "SUB/THREE.COM"}) EXPECT_EQ(Member("TREE/A.ZIP", name), clean) << name;
        EXPECT_EQ(Member("TREE/A.ZIP", "README.TXT"), "read me\r\n");
        EXPECT_EQ(Member("TREE/B.ZIP", "FOUR.COM"), clean);
        EXPECT_EQ(Read("TREE/HOST.COM"), clean);
        EXPECT_EQ(Count(r.Output, " removed!"), 5) << r.Output;
        EXPECT_NE(r.Output.find("5 cleaned."), std::string::npos) << r.Output;
        for (const char* name : ZipMembers) EXPECT_EQ(r.Actions[name], "removed") << name;
        EXPECT_EQ(r.Records.back()["files_cleaned"], 5);
        Write("TREE/HOST.COM", Sick);
        Shell("rm TREE/A.ZIP TREE/B.ZIP && cd PACK && zip -q -X -r ../TREE/A.ZIP ONE.COM SUB README.TXT TWO.COM && "
              "zip -q -X ../TREE/B.ZIP FOUR.COM");
    }
    Streamed = false;

    // The same ZIPs in an ISO 9660 image: one writing for all four members.
    Shell("mkdir CD && rm TREE/A.ZIP TREE/B.ZIP && cd PACK && zip -q -X -r ../CD/A.ZIP ONE.COM SUB README.TXT TWO.COM && "
          "zip -q -X ../CD/B.ZIP FOUR.COM && cd .. && genisoimage -quiet -R -o TREE/CD.ISO CD && rm -r CD");
    Result r = Run({"-r"}, HostRewriteFault::None);
    EXPECT_EQ(r.Writings, 1u) << r.Output;
    EXPECT_EQ(Count(r.Output, " removed!"), 5) << r.Output;  // four in the image, and HOST.COM
    for (const char* name : ZipMembers) EXPECT_EQ(r.Actions[std::string("CD.ISO\\") + name], "removed") << name;
    Shell("mkdir OUT && cd OUT && 7z x -bd -y -o. ../TREE/CD.ISO >/dev/null");
    EXPECT_EQ(Member("OUT/A.ZIP", "SUB/THREE.COM"), clean);
    EXPECT_EQ(Member("OUT/B.ZIP", "FOUR.COM"), clean);
}

// A writing that fails (a full disk, a read-back that differs, a rename refused) for -r and
// for -d: the ZIPs are as they were, their members' lines and records say so, and the host
// file beside them is cleaned or deleted and says that.
TEST_F(ContainerWrites, AFailedWritingSaysTheFilesAreAsTheyWere) {
    const std::string zipA = Read("TREE/A.ZIP"), zipB = Read("TREE/B.ZIP");
    for (int way = 0; way < 6; ++way) {
        HostRewriteFault fault = way % 3 == 0 ? HostRewriteFault::WriteFails
                                 : way % 3 == 1 ? HostRewriteFault::ReadBackDiffers
                                                : HostRewriteFault::RenameFails;
        Streamed = way >= 3;
        SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + (Streamed ? ", written straight to the new file" : ""));
        Write("TREE/HOST.COM", Sick);
        Result r = Run({"-r"}, fault);
        EXPECT_EQ(r.Writings, 0u);
        EXPECT_EQ(Read("TREE/A.ZIP"), zipA);
        EXPECT_EQ(Read("TREE/B.ZIP"), zipB);
        EXPECT_EQ(Count(r.Output, " not removed!"), 4) << r.Output;
        EXPECT_EQ(Count(r.Output, " removed!"), 5) << r.Output;  // the four above, and HOST.COM's
        EXPECT_NE(r.Output.find("1 cleaned."), std::string::npos) << r.Output;
        for (const char* name : ZipMembers) EXPECT_EQ(r.Actions[name], "not removed") << name;
        EXPECT_EQ(r.Actions["HOST.COM"], "removed");
        for (const Json& record : r.Records)
            if (record.value("action", "") == "not removed") EXPECT_EQ(record["finding"], "Korvu.1644 not removed!");
        EXPECT_EQ(r.Records.back()["files_cleaned"], 1);

        Write("TREE/HOST.COM", Sick);
        r = Run({"-d"}, fault);
        EXPECT_EQ(Read("TREE/A.ZIP"), zipA);
        EXPECT_EQ(Read("TREE/B.ZIP"), zipB);
        EXPECT_EQ(Count(r.Output, "ERROR! File could not be deleted!"), 4) << r.Output;
        for (const char* name : ZipMembers) EXPECT_EQ(r.Actions[name], "found") << name;
        EXPECT_EQ(r.Actions["HOST.COM"], "deleted");

        Write("TREE/HOST.COM", Sick);
        r = Run({"-r", "-d"}, fault);
        EXPECT_EQ(Read("TREE/A.ZIP"), zipA);
        EXPECT_EQ(Count(r.Output, " not removed!"), 4) << r.Output;
        EXPECT_EQ(Count(r.Output, "ERROR! File could not be deleted!"), 4) << r.Output;
        for (const char* name : ZipMembers) EXPECT_EQ(r.Actions[name], "not removed") << name;
        for (const Json& record : r.Records)
            if (record.value("action", "") == "not removed") EXPECT_EQ(record["finding"], "Korvu.1644 not removed!");
        EXPECT_EQ(r.Records.back()["files_cleaned"], 1);
    }
}

// Ctrl-C during the repair of A.ZIP's last infected member: the repair ends, and the program
// with it, after the ZIP is written with all three members cleaned and their lines given
// out; B.ZIP, not reached, is as it was.
void BreakAtTwo(HostOp op, const std::string& hostPath) {
    static const std::string two = "/A.ZIP/TWO.COM";
    if (op == HostOp::Write && hostPath.size() > two.size() && hostPath.compare(hostPath.size() - two.size(), two.size(), two) == 0)
        raise(SIGINT);
}

TEST_F(ContainerWrites, ACtrlCWritesTheContainerAndItsLinesBeforeTheEnd) {
    const std::string zipB = Read("TREE/B.ZIP");
    Result r = Run({"-r"}, HostRewriteFault::None, BreakAtTwo);
    EXPECT_EQ(r.ExitCode, 255) << r.Output;
    EXPECT_EQ(r.Writings, 1u);
    std::string clean(Clean.begin(), Clean.end());
    for (const char* name : {"ONE.COM", "TWO.COM", "SUB/THREE.COM"}) EXPECT_EQ(Member("TREE/A.ZIP", name), clean) << name;
    EXPECT_EQ(Read("TREE/B.ZIP"), zipB);
    EXPECT_EQ(Count(r.Output, " removed!"), 3) << r.Output;
    for (const char* name : {"A.ZIP\\ONE.COM", "A.ZIP\\SUB\\THREE.COM", "A.ZIP\\TWO.COM"})
        EXPECT_EQ(r.Actions[name], "removed") << name;
    EXPECT_EQ(r.Records.back()["files_cleaned"], 3);
}

// On the screen, the lines held for a ZIP and given out when it is written leave every cell
// as the same files in a directory named A.ZIP do: the progress lines drawn meanwhile go.
TEST_F(ContainerWrites, TheScreenShowsWhatTheSameFilesInADirectoryShow) {
    auto screen = [] {
        std::vector<uint16_t> cells;
        for (uint8_t row = 0; row < 25; ++row)
            for (uint8_t column = 0; column < 80; ++column) cells.push_back(HostScreenCell(column, row));
        return cells;
    };
    Shell("rm TREE/B.ZIP && rm PACK/FOUR.COM");
    Result r = Run({"-r"}, HostRewriteFault::None, nullptr, true);
    EXPECT_EQ(r.Writings, 1u);
    std::vector<uint16_t> zipped = screen();
    Shell("rm TREE/A.ZIP && mv PACK TREE/A.ZIP");
    Write("TREE/HOST.COM", Sick);
    r = Run({"-r"}, HostRewriteFault::None, nullptr, true);
    EXPECT_EQ(r.Writings, 0u);
    EXPECT_EQ(screen(), zipped) << r.Output;
    for (uint8_t row = 0; row < 25; ++row) {
        std::string text = HostScreenRow(row);
        if (text.find("removed!") != std::string::npos) EXPECT_NE(text.find("Korvu.1644 removed!"), std::string::npos) << text;
    }
}

// A ZIP that gives one name twice (a clean RUN.COM, then an infected one): both are written
// back, the second cleaned, whether the ZIP is made in memory or written straight to its file
// (where the read-back matches the two by their order).
TEST_F(ContainerWrites, ANameGivenTwiceIsWrittenBackTwice) {
    std::string clean(Clean.begin(), Clean.end());
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "written straight to the new file" : "made in memory");
        Streamed = streamed;
        Shell("rm -f TREE/*.ZIP && mkdir -p TWO && cp PACK/ONE.COM TWO/RUX.COM");
        Write("TWO/RUN.COM", clean);
        // The second member's name made the first's, in its local header and in the directory.
        Shell("cd TWO && zip -q -X -0 ../TREE/D.ZIP RUN.COM RUX.COM && cd .. && sed -i 's/RUX\\.COM/RUN.COM/g' TREE/D.ZIP");
        Result r = Run({"-r"}, HostRewriteFault::None);
        EXPECT_EQ(r.Writings, 1u) << r.Output;
        EXPECT_EQ(Member("TREE/D.ZIP", "RUN.COM"), clean + clean);  // unzip -p gives both, in order
        EXPECT_EQ(Count(r.Output, " removed!"), 2) << r.Output;       // RUN.COM;2, and HOST.COM
        Write("TREE/HOST.COM", Sick);
    }
}

// Names outside ASCII keep their bytes when the ZIP is written anew: a ZIP that stores its
// names' bytes without saying their charset (read, as DOS does, in code page 437) gets them
// back in code page 437; one whose names are UTF-8, flagged so, with a name code page 437
// cannot hold, keeps them in UTF-8.
TEST_F(ContainerWrites, NamesOutsideAsciiKeepTheirBytes) {
    Shell("rm -f TREE/*.ZIP && mkdir -p NAMES && cp PACK/ONE.COM \"NAMES/$(printf 'CAF\\303\\211.COM')\" && cp PACK/ONE.COM \"NAMES/$(printf '\\346\\227\\245.COM')\"");
    for (const char* maker : {"zip -q -X", "7z a -bd -tzip"}) {  // 7z flags its names as UTF-8
        SCOPED_TRACE(maker);
        Shell(std::string("rm -f TREE/N.ZIP && cd NAMES && ") + maker + " ../TREE/N.ZIP * >/dev/null");
        Shell("unzip -Z1 TREE/N.ZIP > names.before");
        Result r = Run({"-r"}, HostRewriteFault::None);
        EXPECT_EQ(r.Writings, 1u) << r.Output;
        EXPECT_EQ(Count(r.Output, " removed!"), 3) << r.Output;  // both, and HOST.COM
        Shell("unzip -Z1 TREE/N.ZIP > names.after");
        EXPECT_EQ(Read("names.after"), Read("names.before"));
        Write("TREE/HOST.COM", Sick);
    }
}

}  // namespace
