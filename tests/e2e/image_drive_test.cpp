// The host binary with disk images as drives: floppy images and partitioned hard-disk images
// (FAT12, FAT16, FAT32) made by mkfs.fat and sfdisk and filled by mcopy from a generated tree
// give the same findings and statistics as the same tree in a host directory; after a repair
// or a wipe fsck.fat finds the image clean and mtools show the files as the host-directory
// run left them; an image read-only on the host is a write-protected disk; a file that holds
// no FAT volume is no drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/unit/fatimage/fatfixture.h"

namespace {

using fattest::Image;
using fattest::Kind;

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";
const std::vector<std::string> Utc{"TZ=UTC"};

// Finding lines of the output: the path field (blanks cut) and the finding after it.
std::map<std::string, std::string> Findings(const std::string& output) {
    std::map<std::string, std::string> findings;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("Korvu.");
        if (at == std::string::npos || line.compare(0, 3, "D:\\") != 0) continue;
        std::string path = line.substr(0, at);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        findings[path] = line.substr(at);
    }
    return findings;
}

std::string StatisticsLine(const std::string& output) {
    size_t at = output.find(" files checked. ");
    if (at == std::string::npos) return "";
    size_t start = output.rfind('\n', at) + 1, end = output.find('\n', at);
    return output.substr(start, end - start);
}

std::vector<std::string> ManifestPaths(const std::string& manifest) {
    std::vector<std::string> paths;
    std::istringstream in(e2e::ReadFile(manifest));
    std::string line;
    while (std::getline(in, line)) paths.push_back(line.substr(0, line.find('\t')));
    return paths;
}

// The attribute letters (A, S, H, R) of every file and directory of the image, by path below
// its root, from mattrib.
std::map<std::string, std::string> Attributes(const Image& im) {
    std::map<std::string, std::string> attributes;
    std::istringstream in(fattest::Shell("mattrib -/ -i " + im.MtoolsImage() + " ::/ 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("::/");
        if (at == std::string::npos || at + 3 >= line.size()) continue;
        std::string letters;
        for (size_t i = 0; i < at; ++i)
            if (line[i] != ' ') letters += line[i];
        attributes[line.substr(at + 3)] = letters;
    }
    return attributes;
}

int FilesFor(Kind kind) { return kind == Kind::Floppy360 ? 40 : kind == Kind::Floppy1440 ? 120 : 300; }

// The drive's target in KKORVU_DRIVES: the first FAT partition of the hard disk needs no
// suffix, the second is named.
std::string TargetOf(const Image& im, Kind kind) {
    return kind == Kind::HardDisk32 ? im.Path + "@2" : im.Path;
}

// A tree from the sample maker and the same tree in an image of the kind.
struct Fixture {
    e2e::TempDir Temp;
    std::string Tree, Manifest;
    Image Im;
    explicit Fixture(Kind kind, const std::string& seed = "7") {
        Tree = Temp / "tree";
        Manifest = Temp / "manifest";
        e2e::RunResult made = e2e::Run(MkSample, {"tree", Tree, "--files", std::to_string(FilesFor(kind)), "--seed",
                                                  seed, "--manifest", Manifest},
                                       Temp.Path());
        EXPECT_EQ(made.ExitCode, 0) << made.Errors;
        Im = fattest::MakeImage(kind, Temp.Path());
        fattest::MustRun("cd '" + Tree + "' && mcopy -s -m -i " + Im.MtoolsImage() + " * ::/");
    }
};

class ImageDrive : public ::testing::TestWithParam<Kind> {};

TEST_P(ImageDrive, ScanAndAllFindWhatTheHostDirectoryGives) {
    Fixture f(GetParam());
    fattest::Bytes before = fattest::ReadBytes(f.Im.Path);
    for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"-a"}}) {
        std::vector<std::string> arguments{"D:"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<std::string> onImage = Utc, onTree = Utc;
        onImage.push_back("KKORVU_DRIVES=D=" + TargetOf(f.Im, GetParam()));
        onTree.push_back("KKORVU_DRIVES=D=" + f.Tree);
        e2e::RunResult image = e2e::RunKKorvu(arguments, f.Temp.Path(), onImage);
        e2e::RunResult tree = e2e::RunKKorvu(arguments, f.Temp.Path(), onTree);
        ASSERT_EQ(image.ExitCode, 0) << image.Output << image.Errors;
        ASSERT_EQ(tree.ExitCode, 0) << tree.Output;
        EXPECT_GE(Findings(tree.Output).size(), 6u);
        EXPECT_EQ(Findings(image.Output), Findings(tree.Output)) << image.Output;
        EXPECT_FALSE(StatisticsLine(tree.Output).empty());
        EXPECT_EQ(StatisticsLine(image.Output), StatisticsLine(tree.Output));
    }
    EXPECT_TRUE(fattest::ReadBytes(f.Im.Path) == before) << "a scan changed the image";
}

// After -r, -d and both: the same findings and statistics as the host-directory run; the
// image clean for fsck.fat; every file the host run kept is in the image with the same bytes,
// date and time, with the attributes it had; every file it wiped is gone.
TEST_P(ImageDrive, RepairAndWipeLeaveTheImageAsTheHostDirectory) {
    for (std::vector<std::string> options : {std::vector<std::string>{"-r"}, std::vector<std::string>{"-d"},
                                             std::vector<std::string>{"-r", "-d"}}) {
        SCOPED_TRACE(options.back());
        Fixture f(GetParam());
        std::vector<std::string> arguments{"D:"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<std::string> onImage = Utc, onTree = Utc;
        onImage.push_back("KKORVU_DRIVES=D=" + TargetOf(f.Im, GetParam()));
        onTree.push_back("KKORVU_DRIVES=D=" + f.Tree);
        std::map<std::string, std::string> attributesBefore = Attributes(f.Im);
        ASSERT_GE(attributesBefore.size(), ManifestPaths(f.Manifest).size());
        e2e::RunResult image = e2e::RunKKorvu(arguments, f.Temp.Path(), onImage);
        e2e::RunResult tree = e2e::RunKKorvu(arguments, f.Temp.Path(), onTree);
        ASSERT_EQ(image.ExitCode, 0) << image.Output << image.Errors;
        ASSERT_EQ(tree.ExitCode, 0) << tree.Output;
        EXPECT_EQ(Findings(image.Output), Findings(tree.Output)) << image.Output;
        EXPECT_EQ(StatisticsLine(image.Output), StatisticsLine(tree.Output));
        EXPECT_EQ(fattest::FsckProblems(f.Im, f.Temp.Path()), "");
        std::string out = f.Temp / "out";
        fattest::MustRun("mkdir '" + out + "' && mcopy -s -m -n -i " + f.Im.MtoolsImage() + " '::/*' '" + out + "'");
        std::map<std::string, std::string> attributesAfter = Attributes(f.Im);
        int kept = 0, gone = 0;
        for (const std::string& path : ManifestPaths(f.Manifest)) {
            std::string host = f.Tree + "/" + path, fromImage = out + "/" + path;
            if (!e2e::Exists(host)) {
                EXPECT_FALSE(e2e::Exists(fromImage)) << path << " is still in the image";
                EXPECT_EQ(attributesAfter.count(path), 0u) << path;
                ++gone;
                continue;
            }
            ++kept;
            ASSERT_TRUE(e2e::Exists(fromImage)) << path << " is gone from the image";
            EXPECT_TRUE(e2e::ReadFile(fromImage) == e2e::ReadFile(host)) << path;
            struct stat hs, is;
            ASSERT_EQ(stat(host.c_str(), &hs), 0);
            ASSERT_EQ(stat(fromImage.c_str(), &is), 0);
            EXPECT_EQ(is.st_mtime, hs.st_mtime / 2 * 2) << path;  // DOS keeps even seconds
            EXPECT_EQ(attributesAfter[path], attributesBefore[path]) << path;
        }
        EXPECT_GT(kept, 0);
        if (options.back() == "-d") EXPECT_GE(gone, 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageDrive,
                         ::testing::Values(Kind::Floppy360, Kind::Floppy1440, Kind::HardDisk16, Kind::HardDisk32),
                         [](const ::testing::TestParamInfo<Kind>& info) { return fattest::KindName(info.param); });

// Attributes that only an image holds (read-only, hidden, system as stored) do not hide a
// file from the scan, and the repair gives them back: the file is repaired to the same bytes
// as in the host-directory run and keeps its stored attributes.
TEST(ImageDriveAttributes, StoredAttributesAreKeptThroughTheRepair) {
    Fixture f(Kind::Floppy1440);
    const std::string file = "SPECIAL/INFZM.EXE";
    ASSERT_TRUE(e2e::Exists(f.Tree + "/" + file));
    fattest::MustRun("mattrib -i " + f.Im.MtoolsImage() + " +r +h +s '::/" + file + "'");
    ASSERT_EQ(Attributes(f.Im)[file], "ASHR");
    std::vector<std::string> onImage = Utc, onTree = Utc;
    onImage.push_back("KKORVU_DRIVES=D=" + f.Im.Path);
    onTree.push_back("KKORVU_DRIVES=D=" + f.Tree);
    e2e::RunResult image = e2e::RunKKorvu({"D:", "-r"}, f.Temp.Path(), onImage);
    e2e::RunResult tree = e2e::RunKKorvu({"D:", "-r"}, f.Temp.Path(), onTree);
    ASSERT_EQ(image.ExitCode, 0) << image.Output << image.Errors;
    std::map<std::string, std::string> findings = Findings(image.Output);
    EXPECT_EQ(findings, Findings(tree.Output)) << image.Output;
    EXPECT_NE(findings["D:\\SPECIAL\\INFZM.EXE"].find(" removed!"), std::string::npos) << image.Output;
    std::string bytes = e2e::ReadFile(f.Tree + "/" + file);
    EXPECT_TRUE(fattest::Mtype(f.Im, "::/" + file) == fattest::Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(Attributes(f.Im)[file], "ASHR");
    EXPECT_EQ(fattest::FsckProblems(f.Im, f.Temp.Path()), "");
}

// An image read-only on the host is a write-protected disk: the repair's write raises the
// write-protect critical error, which without a terminal is answered as Escape; the infected
// files are reported not removed and the image keeps every byte.
TEST(ImageDriveWriteProtected, RepairIsRefusedAndTheImageUnchanged) {
    Fixture f(Kind::Floppy1440);
    fattest::Bytes before = fattest::ReadBytes(f.Im.Path);
    ASSERT_EQ(chmod(f.Im.Path.c_str(), 0444), 0);
    std::vector<std::string> onImage = Utc;
    onImage.push_back("KKORVU_DRIVES=D=" + f.Im.Path);
    e2e::RunResult run = e2e::RunKKorvu({"D:", "-r"}, f.Temp.Path(), onImage);
    std::map<std::string, std::string> findings = Findings(run.Output);
    ASSERT_GE(findings.size(), 6u) << run.Output;
    int notRemoved = 0;
    for (const auto& finding : findings) {
        EXPECT_EQ(finding.second.find(" removed!") == std::string::npos ||
                      finding.second.find(" not removed!") != std::string::npos,
                  true)
            << finding.first << ": " << finding.second;
        if (finding.second.find(" not removed!") != std::string::npos) ++notRemoved;
    }
    EXPECT_GE(notRemoved, 1) << run.Output;
    EXPECT_NE(run.Output.find(" 0 cleaned."), std::string::npos) << run.Output;
    EXPECT_TRUE(fattest::ReadBytes(f.Im.Path) == before) << "the write-protected image was changed";
}

// An infected program whose chain runs on past its size into a directory's cluster, on each
// kind of image: the repair is refused before anything is written (" not removed!"), the walk
// goes on into that directory, and the image is byte for byte as it was.
TEST(ImageDriveDamaged, AChainIntoADirectoryIsNotRepaired) {
    for (Kind kind : {Kind::Floppy1440, Kind::HardDisk16, Kind::HardDisk32}) {
        SCOPED_TRACE(fattest::KindName(kind));
        e2e::TempDir temp;
        Image im = fattest::MakeImage(kind, temp.Path());
        std::string clean = temp / "clean.com", infected = temp / "P.COM";
        fattest::MustRun("'" + MkSample + "' clean --kind com --size 3000 '" + clean + "'");
        fattest::MustRun("'" + MkSample + "' infect --kind com --sig 1 '" + clean + "' '" + infected + "'");
        fattest::MustRun("mcopy -i " + im.MtoolsImage() + " '" + infected + "' ::/P.COM");
        fattest::MustRun("mmd -i " + im.MtoolsImage() + " ::/SUB");
        fattest::MustRun("mcopy -i " + im.MtoolsImage() + " '" + infected + "' ::/SUB/IN.COM");
        fattest::Bytes b = fattest::ReadBytes(im.Path);
        fattest::Layout l = fattest::LayoutOf(b, im.Offset);
        // The root's slots of P.COM and SUB, read from the layout (the first root cluster of FAT32).
        uint64_t root = l.Bits == 32 ? l.DataStart + (fattest::Read32(b, im.Offset + 44) - 2) * l.ClusterBytes
                                     : l.FatStart + l.FatCount * l.FatBytes;
        struct Slot {
            uint64_t Offset = 0;
            uint32_t FirstCluster = 0;
        } p, sub;
        for (uint64_t at = root; at < root + l.ClusterBytes; at += 32) {
            Slot s;
            s.Offset = at;
            s.FirstCluster = fattest::Read16(b, at + 26) | (l.Bits == 32 ? fattest::Read16(b, at + 20) << 16 : 0);
            if (memcmp(&b[at], "P       COM", 11) == 0) p = s;
            if (memcmp(&b[at], "SUB        ", 11) == 0) sub = s;
        }
        ASSERT_NE(p.FirstCluster, 0u);
        ASSERT_NE(sub.FirstCluster, 0u);
        uint32_t last = fattest::ChainOf(b, l, p.FirstCluster).back();
        for (uint64_t c = 0; c < l.FatCount; ++c) {
            uint64_t f = l.FatStart + c * l.FatBytes;
            if (l.Bits == 12) {
                uint64_t at = f + last + last / 2;
                uint32_t w = fattest::Read16(b, at);
                w = (last & 1) ? (w & 0x000F) | (sub.FirstCluster << 4) : (w & 0xF000) | (sub.FirstCluster & 0xFFF);
                fattest::Patch16(b, at, w);
            } else if (l.Bits == 16) {
                fattest::Patch16(b, f + 2 * last, sub.FirstCluster);
            } else {
                fattest::Patch32(b, f + 4 * last, sub.FirstCluster);
            }
        }
        fattest::WriteBytes(im.Path, b);
        std::string target = im.Partition ? im.Path + "@" + std::to_string(im.Partition) : im.Path;
        e2e::RunResult run = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"TZ=UTC", "KKORVU_DRIVES=D=" + target});
        std::map<std::string, std::string> findings = Findings(run.Output);
        EXPECT_EQ(findings["D:\\P.COM"], "Korvu.1644 not removed!") << run.Output;
        EXPECT_EQ(findings["D:\\SUB\\IN.COM"], "Korvu.1644 removed!") << run.Output;
        fattest::Bytes after = fattest::ReadBytes(im.Path);
        fattest::Bytes sameSub = fattest::Mtype(im, "::/SUB/IN.COM");
        EXPECT_EQ(sameSub, fattest::ReadBytes(clean));
        // Only SUB\IN.COM's repair changed the image: P.COM's entry, chain and bytes are as they were.
        fattest::Layout la = fattest::LayoutOf(after, im.Offset);
        EXPECT_EQ(fattest::ChainOf(after, la, p.FirstCluster), fattest::ChainOf(b, l, p.FirstCluster));
        EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(p.Offset),
                               after.begin() + static_cast<std::ptrdiff_t>(p.Offset + 32),
                               b.begin() + static_cast<std::ptrdiff_t>(p.Offset)));
    }
}

// A drive whose image holds no FAT volume (or not the partition named) does not exist: the
// scan of it is refused with exit code 2, and the file is not touched.
TEST(ImageDriveRefused, FileWithoutFatVolumeIsNoDrive) {
    e2e::TempDir temp;
    std::string text = temp / "notes.img", zeros = temp / "zeros.img";
    e2e::WriteFile(text, "not a disk image at all\n");
    e2e::WriteFile(zeros, std::string(1474560, '\0'));
    Image hd = fattest::MakeImage(Kind::HardDisk16, temp.Path());
    struct Case {
        const char* Name;
        std::string Target, File;
    } cases[] = {
        {"text file", text, text},
        {"zero-filled floppy size", zeros, zeros},
        {"no partition 3", hd.Path + "@3", hd.Path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string before = e2e::ReadFile(c.File);
        e2e::RunResult run = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), {"KKORVU_DRIVES=D=" + c.Target});
        EXPECT_EQ(run.ExitCode, 2) << run.Output << run.Errors;
        EXPECT_NE((run.Output + run.Errors).find("Cannot scan \"D:\""), std::string::npos) << run.Output << run.Errors;
        EXPECT_TRUE(e2e::ReadFile(c.File) == before);
    }
}

}  // namespace
