// The host binary with KKORVU_ARCHIVES=1 on containers inside containers, made by the tools
// collections are made with: mkfs.fat and mcopy (a floppy image, a hard-disk image with a
// partition table made by sfdisk), zip, 7z, genisoimage, tar, gcab. Each nesting of the
// sample tree gives, member for member, the findings of the tree unpacked; a file whose name
// says nothing is known by its bytes, a program never is; the three levels are counted over
// the whole chain; damaged and hostile containers one and two levels down are refused with
// the walk's lines; nothing is ever changed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/e2e/archive_util.h"
#include "tests/e2e/tree_util.h"

namespace {

using archives::Finding;
using archives::MustRun;
using archives::Scan;
using archives::ScanOf;

bool Have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// mtools without its check of the image's geometry against a real drive's.
const std::string Mtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";

// A 1.44 MB floppy image holding every file of `dir`.
std::string FloppyOf(const std::string& dir, const std::string& image) {
    return "mkfs.fat -C -n SAMPLES " + Quoted(image) + " 1440 >/dev/null && " + Mtools + "mcopy -s -i " +
           Quoted(image) + " " + Quoted(dir) + "/* ::";
}

// CLEAN.COM and INF.COM (signature 1) in `src`.
void MakeSamples(const e2e::TempDir& temp, const std::string& src) {
    ASSERT_EQ(e2e::Run(archives::MkSample(), {"clean", "--kind", "com", "--size", "3000", src + "/CLEAN.COM"}, temp.Path())
                  .ExitCode,
              0);
    ASSERT_EQ(e2e::Run(archives::MkSample(), {"infect", "--kind", "com", "--sig", "1", src + "/CLEAN.COM", src + "/INF.COM"},
                       temp.Path())
                  .ExitCode,
              0);
}

// The sample tree in "tree", and in "arch" the same files in containers inside containers.
struct Fixture {
    e2e::TempDir Temp;
    std::string Tree = Temp / "tree", Arch = Temp / "arch", Work = Temp / "work";
    std::vector<std::string> Places;  // where a copy of the tree lies below Arch
    Fixture() {
        e2e::RunResult made = e2e::Run(archives::MkSample(), {"tree", Tree, "--files", "40", "--seed", "12"}, Temp.Path());
        EXPECT_EQ(made.ExitCode, 0) << made.Errors;
        MustRun("mkdir " + Quoted(Arch) + " " + Quoted(Work) + " " + Quoted(Work + "/iso"));
        std::string w = Quoted(Work), a = Quoted(Arch), t = Quoted(Tree);
        // A floppy image in a host directory, under an image's name and under one that says
        // nothing; a hard-disk image with a partition table.
        MustRun(FloppyOf(Tree, Work + "/FLOPPY.IMA") + " && cp " + w + "/FLOPPY.IMA " + a + " && cp " + w +
                "/FLOPPY.IMA " + a + "/DISK1.DAT");
        MustRun("truncate -s 20M " + w + "/HARD.IMG && echo 'start=2048, type=06' | sfdisk -q " + w +
                "/HARD.IMG && mkfs.fat -F 16 --offset=2048 " + w + "/HARD.IMG 16384 >/dev/null 2>&1 && " + Mtools +
                "mcopy -s -i " + w + "/HARD.IMG@@1M " + t + "/* :: && cp " + w + "/HARD.IMG " + a);
        // A ZIP of the floppy image, the same as an IMZ, a 7z of it.
        MustRun("cd " + w + " && zip -q " + a + "/DISKS.ZIP FLOPPY.IMA && zip -q " + a + "/FLOPPY.IMZ FLOPPY.IMA && 7z a -bd " +
                a + "/SET.7Z FLOPPY.IMA >/dev/null");
        // An ISO of ZIPs; an image holding a ZIP.
        MustRun("cd " + t + " && zip -qr " + w + "/iso/SAMPLES.ZIP . && genisoimage -quiet -o " + a + "/CD.ISO " + w +
                "/iso && mkfs.fat -C " + w + "/WITHZIP.IMA 1440 >/dev/null && " + Mtools + "mcopy -i " + w +
                "/WITHZIP.IMA " + w + "/iso/SAMPLES.ZIP :: && cp " + w + "/WITHZIP.IMA " + a);
        // TAR compressed two ways, and a CAB.
        MustRun("cd " + t + " && tar czf " + a + "/SAMPLES.TGZ * && tar cJf " + a + "/SAMPLES.TAR.XZ *");
        Places = {"FLOPPY.IMA",       "DISK1.DAT",           "HARD.IMG",    "DISKS.ZIP/FLOPPY.IMA",
                  "FLOPPY.IMZ/FLOPPY.IMA", "SET.7Z/FLOPPY.IMA", "CD.ISO/SAMPLES.ZIP", "WITHZIP.IMA/SAMPLES.ZIP",
                  "SAMPLES.TGZ",      "SAMPLES.TAR.XZ"};
        if (Have("gcab")) {
            MustRun("cd " + t + " && gcab -c " + a + "/SAMPLES.CAB $(find . -type f | sed 's|^./||')");
            Places.push_back("SAMPLES.CAB");
        }
    }
    std::map<std::string, std::string> Bytes() const {
        std::map<std::string, std::string> b;
        for (const std::string& p : Places) {
            std::string top = p.substr(0, p.find('/'));
            b[top] = e2e::ReadFile(Arch + "/" + top);
        }
        return b;
    }
};

TEST(NestedContainers, EachNestingGivesTheFindingsOfTheUnpackedTree) {
    Fixture f;
    std::map<std::string, std::string> before = f.Bytes();
    for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"-a"}}) {
        SCOPED_TRACE(options.empty() ? "programs" : "all files");
        Scan tree = ScanOf(f.Temp, f.Tree, options, true);
        Scan arch = ScanOf(f.Temp, f.Arch, options, true);
        ASSERT_EQ(tree.Run.ExitCode, arch.Run.ExitCode) << arch.Run.Output;
        std::map<std::string, Finding> expected = tree.Below(f.Tree);
        ASSERT_GE(expected.size(), 6u) << tree.Run.Output;
        for (const std::string& place : f.Places) {
            SCOPED_TRACE(place);
            EXPECT_TRUE(arch.Below(f.Arch + "/" + place) == expected) << arch.Run.Output;
        }
        long n = static_cast<long>(f.Places.size());
        EXPECT_EQ(arch.End("files_checked"), n * tree.End("files_checked")) << arch.Run.Output;
        EXPECT_EQ(arch.End("files_infected"), n * static_cast<long>(expected.size()));
        EXPECT_TRUE(arch.Refused().empty()) << arch.Run.Output << arch.Run.Errors;
    }
    EXPECT_TRUE(f.Bytes() == before) << "a scan changed a container";
    // Without the variable each container is one file.
    Scan plain = ScanOf(f.Temp, f.Arch, {"-a"}, false);
    EXPECT_EQ(plain.End("files_checked"), static_cast<long>(f.Bytes().size())) << plain.Run.Output;
    EXPECT_EQ(plain.End("files_infected"), 0);
}

// The files below a directory, by their paths upper-cased (mtools gives an image's names in
// lower case), with their bytes.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : e2e::TreeSnapshot(dir, false)) {
        if (e.second == "dir") continue;
        std::string key = e.first;
        for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        files[key] = e.second;
    }
    return files;
}

// The files below a place of the fixture's containers, unpacked by the tools that made them,
// one container after the other down the chain (a floppy image checked by fsck.fat first,
// wherever it lies), as FilesBelow gives them.
std::map<std::string, std::string> Unpacked(const e2e::TempDir& temp, const std::string& arch, const std::string& place) {
    std::string from = arch, into;
    size_t level = 0;
    for (size_t at = 0; at <= place.size(); ++level) {
        size_t end = place.find('/', at);
        if (end == std::string::npos) end = place.size();
        std::string name = place.substr(at, end - at), file = from + "/" + name;
        into = temp / ("unpacked-" + std::to_string(level));
        std::string q = Quoted(file), d = Quoted(into);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        auto ends = [&](const char* tail) {
            size_t n = strlen(tail);
            return upper.size() >= n && upper.compare(upper.size() - n, n, tail) == 0;
        };
        std::string command = "rm -rf " + d + " && mkdir " + d + " && ";
        if (ends(".ZIP") || ends(".IMZ")) command += "unzip -q " + q + " -d " + d;
        else if (ends(".7Z") || ends(".ISO")) command += "7z x -bd -y -o" + d + " " + q + " >/dev/null";
        else if (ends(".TGZ") || ends(".TAR.XZ")) command += "tar xf " + q + " -C " + d;
        else if (ends(".CAB")) command += "gcab -x -C " + d + " " + q;
        else if (ends("HARD.IMG")) command += Mtools + "mcopy -s -n -i " + q + "@@1M :: " + d;
        else command += "fsck.fat -n " + q + " >/dev/null && " + Mtools + "mcopy -s -n -i " + q + " :: " + d;  // sound, then unpacked
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
        from = into;
        at = end + 1;
    }
    return FilesBelow(into);
}

// -r and -d inside every nesting: each container is written anew holding what a plain run
// leaves of the unpacked tree (the same files repaired, the same deleted), as the tools that
// made it unpack it; the findings are those of the plain run; the tools' own checks pass on
// what was written.
TEST(NestedContainers, RepairAndDeleteWriteEachContainerAnewAsAPlainRunLeavesTheTree) {
    for (const char* option : {"-r", "-d"}) {
        SCOPED_TRACE(option);
        Fixture f;
        std::map<std::string, std::string> before = f.Bytes();
        std::string plain = f.Temp / "plain";
        MustRun("cp -r " + Quoted(f.Tree) + " " + Quoted(plain));
        Scan reference = ScanOf(f.Temp, plain, {option}, false);
        Scan arch = ScanOf(f.Temp, f.Arch, {option}, true);
        EXPECT_EQ(arch.Run.ExitCode, reference.Run.ExitCode) << arch.Run.Output << arch.Run.Errors;
        std::map<std::string, Finding> expected = reference.Below(plain);
        ASSERT_GE(expected.size(), 6u);
        std::map<std::string, std::string> left = FilesBelow(plain);
        for (const std::string& place : f.Places) {
            SCOPED_TRACE(place);
            if (place == "SAMPLES.CAB") {
                // libarchive writes no CAB: its findings stay, and so does every byte of it.
                for (const auto& found : arch.Below(f.Arch + "/" + place)) {
                    EXPECT_NE(found.second.Action, "removed") << found.first;
                    EXPECT_NE(found.second.Action, "deleted") << found.first;
                }
                EXPECT_TRUE(e2e::ReadFile(f.Arch + "/" + place) == before[place]);
                continue;
            }
            EXPECT_TRUE(arch.Below(f.Arch + "/" + place) == expected) << arch.Run.Output;
            EXPECT_TRUE(Unpacked(f.Temp, f.Arch, place) == left);
        }
        std::string a = Quoted(f.Arch);
        for (const char* check : {"unzip -tq ARCH/DISKS.ZIP", "unzip -tq ARCH/FLOPPY.IMZ", "7z t ARCH/SET.7Z",
                                  "fsck.fat -n ARCH/FLOPPY.IMA", "fsck.fat -n ARCH/DISK1.DAT",
                                  "fsck.fat -n ARCH/WITHZIP.IMA", "gzip -t ARCH/SAMPLES.TGZ", "xz -t ARCH/SAMPLES.TAR.XZ"}) {
            std::string command = check;
            command.replace(command.find("ARCH"), 4, a);
            EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        }
        // Nothing is left beside the containers: no new file, no original kept.
        std::vector<std::string> names;
        for (const auto& e : e2e::TreeSnapshot(f.Arch, false)) names.push_back(e.first);
        EXPECT_EQ(names.size(), f.Bytes().size()) << ::testing::PrintToString(names);
    }
}

// Programs are checked as files whatever they hold (a self-extracting archive is a program);
// the three levels count from the outermost container over every kind: a ZIP in an image in
// a ZIP in an ISO is one file, checked as such with -a.
TEST(NestedContainers, ProgramsAreFilesAndTheLevelsCountOverTheChain) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch", iso = temp / "iso";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(arch) + " " + Quoted(iso));
    MakeSamples(temp, src);
    std::string s = Quoted(src), a = Quoted(arch);
    MustRun("cd " + s + " && zip -q L4.ZIP INF.COM && mkfs.fat -C L3.IMA 1440 >/dev/null && " + Mtools +
            "mcopy -i L3.IMA L4.ZIP INF.COM :: && zip -q " + Quoted(iso) + "/L2.ZIP L3.IMA && genisoimage -quiet -o " + a +
            "/L1.ISO " + Quoted(iso) + " && cp L4.ZIP " + a + "/SFX.EXE && cp L3.IMA " + a + "/DISK.COM");
    Scan scan = ScanOf(temp, arch, {"-a"}, true);
    std::map<std::string, Finding> found = scan.Below(arch);
    ASSERT_EQ(found.size(), 1u) << scan.Run.Output;
    EXPECT_EQ(found.begin()->first, "L1.ISO/L2.ZIP/L3.IMA/INF.COM");
    // INF.COM and L4.ZIP in the image, SFX.EXE and DISK.COM as files (as containers, each
    // would have given a finding of its own).
    EXPECT_EQ(scan.End("files_checked"), 4) << scan.Run.Output;
    EXPECT_TRUE(scan.Refused().empty()) << scan.Run.Errors;
}

// Damaged and hostile containers, each beside a sound one, at the first level and inside a
// ZIP or an image: refused with the two lines of a directory that cannot be entered and a
// refusal record naming it; the sound ones still scanned; nothing changed.
TEST(NestedContainers, DamagedAndHostileContainersAreRefusedAtEveryLevel) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch", bad = temp / "bad";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(arch) + " " + Quoted(bad));
    MakeSamples(temp, src);
    std::string s = Quoted(src), b = Quoted(bad);
    // A sound image; the same cut short and with a chain that loops (the file's first cluster
    // pointing at itself); an encrypted ZIP and a bomb (64 MiB and a byte of zeros).
    MustRun("cd " + s + " && mkfs.fat -C GOOD.IMA 1440 >/dev/null && " + Mtools + "mcopy -i GOOD.IMA INF.COM :: && zip -q -P secret " +
            b + "/CRYPT.ZIP INF.COM && head -c 67108865 /dev/zero > ZEROS.COM && zip -q " + b + "/BOMB.ZIP ZEROS.COM");
    std::string good = e2e::ReadFile(src + "/GOOD.IMA");
    // Cut after the root directory and one data sector: whole sectors, not a floppy's size,
    // the file's chain running past the end.
    e2e::WriteFile(bad + "/CUT.IMA", good.substr(0, 512 * 34));
    std::string looped = good;
    // The first data cluster is cluster 2: FAT12 entries 2 and 3 both pointing at 2.
    looped[512 + 3] = 0x02;
    looped[512 + 4] = 0x20;
    looped[512 + 5] = 0x00;
    e2e::WriteFile(bad + "/LOOPED.IMA", looped);
    // A stored name with a path's separator in it ("IN/.COM"), which no DOS writes.
    std::string slashed = good;
    size_t stored = slashed.find("INF     COM");
    ASSERT_NE(stored, std::string::npos);
    slashed[stored + 2] = '/';
    e2e::WriteFile(bad + "/SLASHED.IMA", slashed);
    // Member names that leave the archive: the sound ZIP's name changed in both its headers.
    MustRun("cd " + s + " && zip -q SOUND.ZIP INF.COM");
    std::string sound = e2e::ReadFile(src + "/SOUND.ZIP");
    for (const auto& hostile : {std::make_pair("DOTDOT.ZIP", "../I.CO"), std::make_pair("ABSOLUTE.ZIP", "/NF.COM")}) {
        std::string z = sound;
        for (size_t at = z.find("INF.COM"); at != std::string::npos; at = z.find("INF.COM", at + 1)) z.replace(at, 7, hostile.second);
        e2e::WriteFile(bad + "/" + hostile.first, z);
    }
    // Each one at the first level, inside a ZIP and an image, and two levels down (a ZIP in
    // a ZIP, an image in a ZIP).
    std::string a = Quoted(arch);
    MustRun("cp " + s + "/GOOD.IMA " + a + " && cp " + b + "/* " + a + " && cd " + b + " && zip -q " + a +
            "/INZIP.ZIP * && mkfs.fat -C " + a + "/INIMAGE.IMA 4096 >/dev/null && " + Mtools + "mcopy -i " + a +
            "/INIMAGE.IMA * :: && cd " + a + " && zip -q " + Quoted(temp / "DEEP.ZIP") + " INZIP.ZIP && zip -q " +
            Quoted(temp / "IMGZIP.ZIP") + " INIMAGE.IMA && mv " + Quoted(temp / "DEEP.ZIP") + " " +
            Quoted(temp / "IMGZIP.ZIP") + " .");
    const std::vector<std::string> hostile{"CUT.IMA",  "LOOPED.IMA", "SLASHED.IMA", "CRYPT.ZIP",
                                           "BOMB.ZIP", "DOTDOT.ZIP", "ABSOLUTE.ZIP"};
    std::map<std::string, std::string> before;
    for (const std::string& n : hostile) before[n] = e2e::ReadFile(arch + "/" + n);
    for (const char* n : {"GOOD.IMA", "INZIP.ZIP", "INIMAGE.IMA", "DEEP.ZIP", "IMGZIP.ZIP"}) before[n] = e2e::ReadFile(arch + "/" + n);
    for (std::vector<std::string> options : {std::vector<std::string>{"-a"}, std::vector<std::string>{"-a", "-r"}}) {
        Scan scan = ScanOf(temp, arch, options, true);
        EXPECT_LE(scan.Run.ExitCode, 2) << scan.Run.Output << scan.Run.Errors;
        std::vector<std::string> refused = scan.Refused();
        for (const std::string& place : hostile) {
            for (const char* in : {"", "INZIP.ZIP/", "INIMAGE.IMA/", "DEEP.ZIP/INZIP.ZIP/", "IMGZIP.ZIP/INIMAGE.IMA/"}) {
                std::string path = arch + "/" + in + place;
                SCOPED_TRACE(path);
                EXPECT_NE(std::find(refused.begin(), refused.end(), path), refused.end()) << scan.Run.Output;
            }
        }
        EXPECT_NE(scan.Run.Errors.find("ERROR! Cannot enter directory, skipping!\nPath=C:"), std::string::npos);
        std::map<std::string, Finding> good = scan.Below(arch + "/GOOD.IMA");
        ASSERT_EQ(good.size(), 1u) << scan.Run.Output;
        EXPECT_EQ(good.begin()->second.Action, options.size() > 1 ? "removed" : "found");
        for (const auto& n : before)
            if (n.first != "GOOD.IMA") EXPECT_TRUE(e2e::ReadFile(arch + "/" + n.first) == n.second) << n.first;
    }
}


// An image drive (KKORVU_DRIVES) holding a ZIP of a floppy image and, under a name that says
// nothing, the floppy image itself: their members are shown, checked and reported not
// removed; -r cleans the image drive's own file, and leaves every container in it as it was,
// the image sound to fsck.fat.
TEST(NestedContainers, ContainersInAnImageDriveAreShownAndLeftAsTheyWere) {
    e2e::TempDir temp;
    std::string src = temp / "src";
    MustRun("mkdir " + Quoted(src));
    MakeSamples(temp, src);
    std::string s = Quoted(src), img = Quoted(temp / "DRIVE.IMG");
    MustRun("cd " + s + " && mkfs.fat -C FLOPPY.IMA 1440 >/dev/null && " + Mtools +
            "mcopy -i FLOPPY.IMA INF.COM :: && zip -q DISKS.ZIP FLOPPY.IMA && mkfs.fat -C " + img + " 8192 >/dev/null && " +
            Mtools + "mmd -i " + img + " ::SUB && " + Mtools + "mcopy -i " + img + " DISKS.ZIP ::SUB/ && " + Mtools +
            "mcopy -i " + img + " FLOPPY.IMA ::FLOP.DAT && " + Mtools + "mcopy -i " + img + " INF.COM ::");
    std::string report = temp / "report.jsonl";
    std::vector<std::string> env{"KKORVU_DRIVES=D=" + temp / "DRIVE.IMG", "KKORVU_ARCHIVES=1", "KKORVU_REPORT=" + report};
    e2e::RunResult scan = e2e::RunKKorvu({"D:"}, temp.Path(), env);
    EXPECT_EQ(scan.ExitCode, 0) << scan.Output << scan.Errors;
    for (const char* line : {"D:\\SUB\\DISKS.ZIP\\FLOPPY.IMA\\INF.COM", "D:\\FLOP.DAT\\INF.COM", "D:\\INF.COM"})
        EXPECT_NE(scan.Output.find(line), std::string::npos) << line << "\n" << scan.Output;
    EXPECT_NE(scan.Output.find("3 infected, 0 cleaned"), std::string::npos) << scan.Output;
    e2e::RunResult repair = e2e::RunKKorvu({"D:", "-r"}, temp.Path(), env);
    EXPECT_NE(repair.Output.find("D:\\SUB\\DISKS.ZIP\\FLOPPY.IMA\\INF.COM"), std::string::npos) << repair.Output;
    EXPECT_NE(repair.Output.find("3 infected, 1 cleaned"), std::string::npos) << repair.Output;
    EXPECT_EQ(std::system(("fsck.fat -n " + img + " >/dev/null").c_str()), 0);
    MustRun(Mtools + "mcopy -n -i " + img + " ::SUB/DISKS.ZIP " + Quoted(temp / "OUT.ZIP") + " && " + Mtools + "mcopy -n -i " +
            img + " ::FLOP.DAT " + Quoted(temp / "OUT.IMA"));
    EXPECT_TRUE(e2e::ReadFile(temp / "OUT.ZIP") == e2e::ReadFile(src + "/DISKS.ZIP"));
    EXPECT_TRUE(e2e::ReadFile(temp / "OUT.IMA") == e2e::ReadFile(src + "/FLOPPY.IMA"));
}


// KKORVU_BACKUP holds the original of a container before it is first written anew, once,
// however many of its members are cleaned.
TEST(NestedContainers, TheBackupFolderKeepsTheOriginalOfAContainerOnce) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch", keep = temp / "keep";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(arch) + " " + Quoted(keep));
    ASSERT_EQ(e2e::Run(archives::MkSample(), {"clean", "--kind", "com", "--size", "3000", src + "/CLEAN.COM"}, temp.Path())
                  .ExitCode,
              0);
    for (const char* name : {"/A.COM", "/B.COM"})
        ASSERT_EQ(e2e::Run(archives::MkSample(), {"infect", "--kind", "com", "--sig", "1", src + "/CLEAN.COM", src + name},
                           temp.Path())
                      .ExitCode,
                  0);
    MustRun("cd " + Quoted(src) + " && zip -q " + Quoted(arch) + "/SET.ZIP A.COM B.COM CLEAN.COM");
    std::string original = e2e::ReadFile(arch + "/SET.ZIP");
    e2e::RunResult run = e2e::RunKKorvu({arch, "-r"}, temp.Path(), {"KKORVU_ARCHIVES=1", "KKORVU_BACKUP=" + keep});
    EXPECT_NE(run.Output.find("2 infected, 2 cleaned"), std::string::npos) << run.Output << run.Errors;
    EXPECT_NE(e2e::ReadFile(arch + "/SET.ZIP"), original);
    std::map<std::string, std::string> kept = e2e::TreeSnapshot(keep, false);
    std::vector<std::string> files;
    for (const auto& e : kept)
        if (e.second != "dir") files.push_back(e.first);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0], arch + "/SET.ZIP");
    EXPECT_TRUE(kept[files[0]] == original);
}


// A shareware CD of ZIPs and a ZIP of floppy images, infected programs at every level: one
// command cleans them all, the tools that made the containers unpack the cleaned ones, a
// member whose clean is refused (in an LHA archive on the CD) keeps every byte, and
// KKORVU_BACKUP holds the originals of the two containers written anew.
TEST(NestedContainers, ACdOfZipsAndAZipOfFloppiesAreCleanedByOneCommand) {
    e2e::TempDir temp;
    std::string src = temp / "src", cd = temp / "cd", arch = temp / "arch", keep = temp / "keep", out = temp / "out";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(cd) + " " + Quoted(arch) + " " + Quoted(keep) + " " + Quoted(out));
    MakeSamples(temp, src);
    std::string s = Quoted(src), c = Quoted(cd), a = Quoted(arch);
    // The floppy: INF.COM; the ZIP on the CD: INF.COM and the floppy; the CD: INF.COM, that
    // ZIP and an LHA archive; the ZIP of floppies: two floppies.
    MustRun("cd " + s + " && mkfs.fat -C DISK1.IMA 1440 >/dev/null && " + Mtools + "mcopy -i DISK1.IMA INF.COM :: && cp DISK1.IMA DISK2.IMA && zip -q " +
            c + "/GAMES.ZIP INF.COM DISK1.IMA && jlha aq " + c + "/OLD.LZH INF.COM >/dev/null && cp INF.COM " + c +
            " && genisoimage -quiet -o " + a + "/SHARE.ISO " + c + " && zip -q " + a + "/FLOPPIES.ZIP DISK1.IMA DISK2.IMA");
    std::string iso = e2e::ReadFile(arch + "/SHARE.ISO"), floppies = e2e::ReadFile(arch + "/FLOPPIES.ZIP");
    std::string lha = e2e::ReadFile(cd + "/OLD.LZH"), clean = e2e::ReadFile(src + "/CLEAN.COM");
    e2e::RunResult run = e2e::RunKKorvu({arch, "-r"}, temp.Path(), {"KKORVU_ARCHIVES=1", "KKORVU_BACKUP=" + keep});
    EXPECT_NE(run.Output.find("6 infected, 5 cleaned"), std::string::npos) << run.Output << run.Errors;
    EXPECT_NE(run.Output.find("\\SHARE.ISO\\OLD.LZH\\INF.COM"), std::string::npos) << run.Output;
    // Unpacked by 7z, unzip and mtools: every program clean but the LHA's, the images sound.
    std::string o = Quoted(out);
    MustRun("cd " + o + " && 7z x -bd -y -oiso " + a + "/SHARE.ISO >/dev/null && unzip -q iso/GAMES.ZIP -d games && unzip -q " + a +
            "/FLOPPIES.ZIP -d floppies && for i in games/DISK1.IMA floppies/DISK1.IMA floppies/DISK2.IMA; do fsck.fat -n $i >/dev/null && " +
            Mtools + "mcopy -n -i $i ::INF.COM $i.COM || exit 1; done");
    for (const char* p : {"/iso/INF.COM", "/games/INF.COM", "/games/DISK1.IMA.COM", "/floppies/DISK1.IMA.COM", "/floppies/DISK2.IMA.COM"})
        EXPECT_TRUE(e2e::ReadFile(out + p) == clean) << p;
    EXPECT_TRUE(e2e::ReadFile(out + "/iso/OLD.LZH") == lha);
    EXPECT_TRUE(e2e::ReadFile(keep + arch + "/SHARE.ISO") == iso);
    EXPECT_TRUE(e2e::ReadFile(keep + arch + "/FLOPPIES.ZIP") == floppies);
}


// A container is replaced only where the user may write both it and its directory: run as
// nobody, a ZIP of root's in a directory anyone may write (a rename over it would go through),
// and one in a directory nobody may not write, are each left as they were by -r and by -d.
// Needs root, to run as another user.
TEST(NestedContainers, AContainerTheUserMayNotWriteIsNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    e2e::TempDir temp;
    std::string src = temp / "src", open = temp / "open", shut = temp / "shut";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(open) + " " + Quoted(shut) + " && chmod 755 " + Quoted(temp.Path()) +
            " && chmod 777 " + Quoted(open));
    MakeSamples(temp, src);
    MustRun("cd " + Quoted(src) + " && zip -q " + Quoted(open) + "/SET.ZIP INF.COM && cp " + Quoted(open) + "/SET.ZIP " +
            Quoted(shut) + " && chmod 644 " + Quoted(open) + "/SET.ZIP " + Quoted(shut) + "/SET.ZIP");
    std::string zip = e2e::ReadFile(open + "/SET.ZIP");
    for (const char* option : {"-r", "-d"}) {
        for (const std::string& dir : {open, shut}) {
            SCOPED_TRACE(dir + " " + option);
            e2e::RunResult run = e2e::Run(
                "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KKORVU_BINARY, dir, option},
                temp.Path(), {"KKORVU_ARCHIVES=1"});
            EXPECT_NE(run.Output.find("\\SET.ZIP\\INF.COM"), std::string::npos) << run.Output << run.Errors;
            if (std::string(option) == "-r") EXPECT_NE(run.Output.find("not removed!"), std::string::npos) << run.Output;
            else EXPECT_NE(run.Errors.find("ERROR! File could not be deleted!"), std::string::npos) << run.Errors;
            EXPECT_TRUE(e2e::ReadFile(dir + "/SET.ZIP") == zip);
            EXPECT_EQ(e2e::TreeSnapshot(dir, false).size(), 1u);
        }
    }
}


// A bootable CD (an El Torito boot record, whose floppy image the writer would not keep as
// the boot image) is never written anew: its findings are not removed and it keeps every
// byte; the same CD without the boot record is cleaned.
TEST(NestedContainers, ABootableCdKeepsEveryByte) {
    e2e::TempDir temp;
    std::string src = temp / "src", cd = temp / "cd", arch = temp / "arch";
    MustRun("mkdir " + Quoted(src) + " " + Quoted(cd) + " " + Quoted(arch));
    MakeSamples(temp, src);
    std::string c = Quoted(cd), a = Quoted(arch);
    MustRun("cp " + Quoted(src) + "/INF.COM " + c + " && mkfs.fat -C " + c + "/BOOT.IMG 1440 >/dev/null && genisoimage -quiet -b BOOT.IMG -c BOOT.CAT -o " +
            a + "/BOOT.ISO " + c + " && rm " + c + "/BOOT.IMG && genisoimage -quiet -o " + a + "/PLAIN.ISO " + c);
    std::string boot = e2e::ReadFile(arch + "/BOOT.ISO");
    Scan scan = ScanOf(temp, arch, {"-r"}, true);
    EXPECT_EQ(scan.Below(arch + "/BOOT.ISO")["INF.COM"].Action, "not removed") << scan.Run.Output;
    EXPECT_EQ(scan.Below(arch + "/PLAIN.ISO")["INF.COM"].Action, "removed") << scan.Run.Output;
    EXPECT_TRUE(e2e::ReadFile(arch + "/BOOT.ISO") == boot);
}


// A container named as the place that cannot be entered is refused with its own reason,
// not as a system file system; exit code 2.
TEST(NestedContainers, ARefusedContainerNamedAsThePlaceSaysWhy) {
    e2e::TempDir temp;
    e2e::WriteFile(temp / "BAD.ZIP", "PK\x03\x04 this is no archive");
    e2e::RunResult run = e2e::RunKKorvu({temp / "BAD.ZIP"}, temp.Path(), {"KKORVU_ARCHIVES=1"});
    EXPECT_EQ(run.ExitCode, 2) << run.Output << run.Errors;
    EXPECT_NE((run.Output + run.Errors).find("\": a damaged, hostile or too large container, not entered!"), std::string::npos)
        << run.Output << run.Errors;
}

}  // namespace
