// The repair of an image drive stopped at every write in turn: the process killed there (no
// write from that one on reaches the image) and the disk failing that one write alone. After
// each, the infected program is the original, the repaired program, or (only after a kill)
// the repaired start with the virus's bytes still after the program's end; no other file or
// directory lost a byte or a cluster; fsck.fat finds nothing worse than lost clusters; a
// finding is printed once, " removed!" only for a file that is repaired on the image and
// " not removed!" only for one that is as it was.
#include "tests/unit/imagesweep/sweepfixture.h"

namespace {

using namespace sweep;
using fattest::MustRun;
using fattest::Mtype;
using fattest::ReadBytes;
using fattest::TempDir;
using fattest::WriteBytes;

struct Tree {
    Bytes Clean, Infected, StartOnly, Data, Inner;
};

// PROG.COM infected (several clusters on every volume), DATA.BIN after it, SUB\INNER.COM;
// the image's bytes are returned.
Bytes MakeTree(const Image& im, const std::string& dir, Tree& t) {
    t.Clean = sample::CleanProgram(sample::Kind::Com, 3000);
    sample::InfectOptions o;
    std::string error;
    t.Infected = sample::Infect(t.Clean, o, error);
    EXPECT_EQ(error, "");
    t.StartOnly = t.Infected;
    std::copy(t.Clean.begin(), t.Clean.begin() + sample::SavedStartSize, t.StartOnly.begin());
    t.Data.resize(5000);
    for (size_t i = 0; i < t.Data.size(); ++i) t.Data[i] = static_cast<uint8_t>(i * 7 + 3);
    t.Inner = sample::CleanProgram(sample::Kind::Com, 1500);
    WriteBytes(dir + "/PROG.COM", t.Infected);
    WriteBytes(dir + "/DATA.BIN", t.Data);
    WriteBytes(dir + "/INNER.COM", t.Inner);
    MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir + "/PROG.COM' '" + dir + "/DATA.BIN' ::/");
    MustRun("mmd -i " + im.MtoolsImage() + " ::/SUB");
    MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir + "/INNER.COM' ::/SUB/");
    return ReadBytes(im.Path);
}

const char* StateOf(const Tree& t, const Bytes& prog) {
    if (prog == t.Infected) return "original";
    if (prog == t.Clean) return "repaired";
    if (prog == t.StartOnly) return "repaired start";
    return "other";
}

TEST(ImageStopSweep, EveryWriteStoppedLeavesTheProgramOriginalOrRepaired) {
    for (const Volume& v : Volumes) {
        for (Stop mode : {Stop::Kill, Stop::Fail}) {
            TempDir dir;
            Image im = MakeVolume(v, dir.Path);
            Tree t;
            Bytes pristine = MakeTree(im, dir.Path, t);
            std::string whole = RepairWalk(im, 0, mode);
            int writes = WriteCounter::Seen;
            ASSERT_GT(writes, 2) << v.Name << "\n" << whole;
            ASSERT_EQ(Mtype(im, "::/PROG.COM"), t.Clean) << v.Name << "\n" << whole;
            std::map<std::string, int> states;
            for (int at = 1; at <= writes; ++at) {
                SCOPED_TRACE(std::string(v.Name) + (mode == Stop::Kill ? " killed" : " failed") + " at write " +
                             std::to_string(at) + " of " + std::to_string(writes));
                WriteBytes(im.Path, pristine);
                std::string output = RepairWalk(im, at, mode);
                std::vector<std::string> repeated;
                std::map<std::string, std::string> findings = Findings(output, repeated);
                EXPECT_TRUE(repeated.empty()) << output;
                Bytes prog = Mtype(im, "::/PROG.COM");
                std::string state = StateOf(t, prog);
                ++states[state];
                EXPECT_NE(state, "other") << output;
                if (mode == Stop::Fail) {
                    // One failed write, and the program goes on: the file ends whole.
                    EXPECT_TRUE(state == "original" || state == "repaired") << state << "\n" << output;
                    const std::string& finding = findings["E:\\PROG.COM"];
                    bool removed = finding.size() >= 9 && finding.compare(finding.size() - 9, 9, " removed!") == 0 &&
                                   finding.find("not removed!") == std::string::npos;
                    EXPECT_EQ(removed, state == "repaired") << finding << "\n" << output;
                }
                EXPECT_EQ(Mtype(im, "::/DATA.BIN"), t.Data);
                EXPECT_EQ(Mtype(im, "::/SUB/INNER.COM"), t.Inner);
                EXPECT_EQ(FsckFaults(im, dir.Path), "") << fattest::FsckProblems(im, dir.Path);
            }
            // Both ends are reached: stopped at the first write nothing changed, and some
            // stop leaves the file repaired.
            EXPECT_GT(states["original"], 0) << v.Name;
            EXPECT_GT(states["repaired"], 0) << v.Name;
            // A kill between the start and the cut leaves the one state between them.
            if (mode == Stop::Kill) EXPECT_GT(states["repaired start"], 0) << v.Name;
        }
    }
}

// The same walk over a volume whose infected program's chain runs on into a directory's
// cluster: the repair is refused as a write fault before anything is written, the finding
// reads " not removed!", the walk goes on to the other files, and the image is unchanged.
TEST(ImageStopSweep, AChainThatRunsIntoAnotherIsNotRepaired) {
    for (const Volume& v : Volumes) {
        SCOPED_TRACE(v.Name);
        TempDir dir;
        Image im = MakeVolume(v, dir.Path);
        Tree t;
        MakeTree(im, dir.Path, t);
        fattest::Bytes b = ReadBytes(im.Path);
        fattest::Layout l = fattest::LayoutOf(b, 0);
        FatImage* image = nullptr;
        ASSERT_EQ(FatOpenImage(im.Path, 0, image), FatStatus::Ok);
        FatEntry prog, sub;
        ASSERT_EQ(FatResolvePath(image, "PROG.COM", prog), FatStatus::Ok);
        ASSERT_EQ(FatResolvePath(image, "SUB", sub), FatStatus::Ok);
        FatCloseImage(image);
        std::vector<uint32_t> chain = fattest::ChainOf(b, l, prog.FirstCluster);
        for (uint64_t c = 0; c < l.FatCount; ++c) {
            uint64_t f = l.FatStart + c * l.FatBytes;
            uint32_t n = chain.back(), value = sub.FirstCluster;
            if (l.Bits == 12) {
                uint64_t off = f + n + n / 2;
                uint32_t w = fattest::Read16(b, off);
                w = (n & 1) ? (w & 0x000F) | (value << 4) : (w & 0xF000) | (value & 0xFFF);
                fattest::Patch16(b, off, w);
            } else if (l.Bits == 16) {
                fattest::Patch16(b, f + 2 * n, value);
            } else {
                fattest::Patch32(b, f + 4 * n, value);
            }
        }
        WriteBytes(im.Path, b);
        std::string output = RepairWalk(im, 0, Stop::Kill);
        std::vector<std::string> repeated;
        std::map<std::string, std::string> findings = Findings(output, repeated);
        EXPECT_EQ(findings["E:\\PROG.COM"].find(" not removed!") != std::string::npos, true) << output;
        EXPECT_EQ(FilesChecked, 3) << output;  // every file, SUB\INNER.COM after PROG.COM
        EXPECT_EQ(ReadBytes(im.Path), b) << output;
        EXPECT_EQ(Mtype(im, "::/SUB/INNER.COM"), t.Inner);
    }
}

}  // namespace

namespace {

using namespace sweep;

// The delete walk (-d) stopped at every write in turn: the program is as it was, emptied or
// gone; nothing else on the volume changes, and fsck.fat finds nothing worse than lost clusters.
TEST(ImageStopSweep, EveryWriteStoppedLeavesAWipedProgramWholeEmptiedOrGone) {
    for (const Volume& v : Volumes) {
        for (Stop mode : {Stop::Kill, Stop::Fail}) {
            fattest::TempDir dir;
            Image im = MakeVolume(v, dir.Path);
            Tree t;
            Bytes pristine = MakeTree(im, dir.Path, t);
            std::string whole = RepairWalk(im, 0, mode, true);
            int writes = WriteCounter::Seen;
            ASSERT_GT(writes, 2) << v.Name << "\n" << whole;
            ASSERT_EQ(fattest::Mtype(im, "::/PROG.COM"), Bytes()) << whole;
            for (int at = 1; at <= writes; ++at) {
                SCOPED_TRACE(std::string(v.Name) + (mode == Stop::Kill ? " killed" : " failed") + " at write " +
                             std::to_string(at) + " of " + std::to_string(writes));
                fattest::WriteBytes(im.Path, pristine);
                std::string output = RepairWalk(im, at, mode, true);
                std::vector<std::string> repeated;
                Findings(output, repeated);
                EXPECT_TRUE(repeated.empty()) << output;
                Bytes prog = fattest::Mtype(im, "::/PROG.COM");
                EXPECT_TRUE(prog == t.Infected || prog.empty()) << StateOf(t, prog) << "\n" << output;
                EXPECT_EQ(fattest::Mtype(im, "::/DATA.BIN"), t.Data);
                EXPECT_EQ(fattest::Mtype(im, "::/SUB/INNER.COM"), t.Inner);
                EXPECT_EQ(FsckFaults(im, dir.Path), "") << fattest::FsckProblems(im, dir.Path);
            }
        }
    }
}

}  // namespace
