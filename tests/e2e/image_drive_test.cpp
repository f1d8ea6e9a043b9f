// The host binary with disk images as drives: floppy images and partitioned hard-disk images
// (FAT12, FAT16, FAT32) made by mkfs.fat and sfdisk and filled by mcopy from a generated tree
// give the same findings and statistics as the same tree in a host directory; a file that
// holds no FAT volume is no drive.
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
        fattest::MustRun("cd '" + Tree + "' && mcopy -s -m -i " + Im.Spec() + " * ::/");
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

INSTANTIATE_TEST_SUITE_P(Kinds, ImageDrive,
                         ::testing::Values(Kind::Floppy360, Kind::Floppy1440, Kind::HardDisk16, Kind::HardDisk32),
                         [](const ::testing::TestParamInfo<Kind>& info) { return fattest::KindName(info.param); });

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
