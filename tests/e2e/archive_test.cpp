// The host binary with KKORVU_ARCHIVES=1: a tree from the sample maker packed by zip, jlha and
// genisoimage (and a ZIP of it inside a ZIP) gives, member for member, the findings of the
// same tree unpacked; -r and -d leave every archive byte-identical, each infected member
// reported not removed; a damaged archive, an encrypted member, a member name that leaves the
// archive and a member that expands past the bound are each refused with the walk's lines and
// no crash; without the variable an archive is one file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/archive_util.h"

namespace {

using archives::Finding;
using archives::Json;
using archives::MustRun;
using archives::Scan;
using archives::ScanOf;
const std::string MkSample = archives::MkSample();
const std::vector<std::string> Archives{"SAMPLES.ZIP", "SAMPLES.LZH", "SAMPLES.ISO", "NEST.ZIP/INNER.ZIP"};

// The sample tree in "tree", and in "arch" the same files as a ZIP, an LHA archive, an ISO
// 9660 image (Rock Ridge names) and a ZIP holding the ZIP.
struct Fixture {
    e2e::TempDir Temp;
    std::string Tree = Temp / "tree", Arch = Temp / "arch";
    Fixture() {
        e2e::RunResult made = e2e::Run(MkSample, {"tree", Tree, "--files", "40", "--seed", "12"}, Temp.Path());
        EXPECT_EQ(made.ExitCode, 0) << made.Errors;
        MustRun("mkdir '" + Arch + "' '" + Temp / "nest" + "'");
        MustRun("cd '" + Tree + "' && zip -qr '" + Arch + "/SAMPLES.ZIP' . && jlha aq '" + Arch + "/SAMPLES.LZH' * >/dev/null" +
                " && genisoimage -quiet -R -o '" + Arch + "/SAMPLES.ISO' .");
        MustRun("cp '" + Arch + "/SAMPLES.ZIP' '" + Temp / "nest/INNER.ZIP" + "' && cd '" + Temp / "nest" +
                "' && zip -q '" + Arch + "/NEST.ZIP' INNER.ZIP");
    }
    std::map<std::string, std::string> Bytes() const {
        std::map<std::string, std::string> b;
        for (const char* name : {"SAMPLES.ZIP", "SAMPLES.LZH", "SAMPLES.ISO", "NEST.ZIP"})
            b[name] = e2e::ReadFile(Arch + "/" + name);
        return b;
    }
};

TEST(Archives, MembersGiveTheFindingsOfTheUnpackedTree) {
    Fixture f;
    std::map<std::string, std::string> before = f.Bytes();
    for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"-a"}}) {
        Scan tree = ScanOf(f.Temp, f.Tree, options, true);
        Scan arch = ScanOf(f.Temp, f.Arch, options, true);
        ASSERT_EQ(tree.Run.ExitCode, arch.Run.ExitCode) << arch.Run.Output;
        std::map<std::string, Finding> expected = tree.Below(f.Tree);
        ASSERT_GE(expected.size(), 6u) << tree.Run.Output;
        for (const std::string& archive : Archives) {
            SCOPED_TRACE(archive);
            EXPECT_TRUE(arch.Below(f.Arch + "/" + archive) == expected) << arch.Run.Output;
        }
        const Json& end = arch.Records.back();
        EXPECT_EQ(end.at("files_checked").get<long>(), 4 * tree.Records.back().at("files_checked").get<long>());
        EXPECT_EQ(end.at("files_infected").get<long>(), 4 * static_cast<long>(expected.size()));
    }
    // The finding line names the member by the archive's name and the member's own path.
    Scan arch = ScanOf(f.Temp, f.Arch, {}, true);
    EXPECT_NE(arch.Run.Output.find("\\ARCH\\SAMPLES.ZIP\\"), std::string::npos) << arch.Run.Output;
    EXPECT_NE(arch.Run.Output.find("\\NEST.ZIP\\INNER.ZIP\\"), std::string::npos) << arch.Run.Output;
    EXPECT_TRUE(f.Bytes() == before);
}

TEST(Archives, WithoutTheVariableAnArchiveIsOneFile) {
    Fixture f;
    Scan arch = ScanOf(f.Temp, f.Arch, {"-a"}, false);
    EXPECT_EQ(arch.Run.ExitCode, 0) << arch.Run.Output;
    EXPECT_EQ(arch.Records.back().at("files_checked").get<long>(), 4);
    EXPECT_EQ(arch.Records.back().at("files_infected").get<long>(), 0);
}

// libarchive is bound when archives are asked for: where it cannot be loaded (here hidden
// behind an empty file in a mount namespace of the run's own), archives are checked as files
// and one error line says so. Needs root for the mount.
TEST(Archives, WithoutLibarchiveAnArchiveIsOneFileAndOneLineSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "hiding the library needs a mount, and so root";
    void* lib = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    struct link_map* map = nullptr;
    ASSERT_EQ(dlinfo(lib, RTLD_DI_LINKMAP, &map), 0);
    std::string path = map->l_name;
    Fixture f;
    std::string report = f.Temp / "report.jsonl";
    std::string script = "mount --bind /dev/null '" + path + "' || exit 99; exec \"$0\" \"$@\"";
    e2e::RunResult run = e2e::Run("/usr/bin/unshare", {"-m", "sh", "-c", script, KKORVU_BINARY, f.Arch, "-a"},
                                  f.Temp.Path(), {"KKORVU_ARCHIVES=1", "KKORVU_REPORT=" + report});
    if (run.ExitCode == 99 || run.ExitCode == 1) GTEST_SKIP() << "no private mount namespace here: " << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    const std::string line = "ERROR! Archives cannot be opened without libarchive, they are checked as files!\n";
    EXPECT_EQ(run.Errors, line);
    std::istringstream in(e2e::ReadFile(report));
    std::string last, l;
    while (std::getline(in, l)) last = l;
    Json end = Json::parse(last);
    EXPECT_EQ(end.at("files_checked").get<long>(), 4);
    EXPECT_EQ(end.at("files_infected").get<long>(), 0);
    dlclose(lib);
}

// libarchive has no writer for LHA: its members are on a write-protected disk. With no
// terminal the write-protect critical error is answered fail, each infected member is
// reported not removed and the archive keeps every byte. (Archives that can be written
// anew are cleaned: tests/e2e/nested_test.cpp.)
TEST(Archives, AnArchiveThatCannotBeWrittenKeepsEveryByte) {
    Fixture f;
    std::string lha = e2e::ReadFile(f.Arch + "/SAMPLES.LZH");
    for (std::vector<std::string> options : {std::vector<std::string>{"-r"}, std::vector<std::string>{"-d"},
                                             std::vector<std::string>{"-r", "-d"}}) {
        SCOPED_TRACE(options.back());
        Scan arch = ScanOf(f.Temp, f.Arch, options, true);
        EXPECT_LE(arch.Run.ExitCode, 1) << arch.Run.Output;
        std::map<std::string, Finding> found = arch.Below(f.Arch + "/SAMPLES.LZH");
        EXPECT_GE(found.size(), 6u) << arch.Run.Output;
        for (const auto& r : found) {
            EXPECT_NE(r.second.Action, "removed") << r.first;
            EXPECT_NE(r.second.Action, "deleted") << r.first;
            if (options[0] == "-r") EXPECT_NE(r.second.Action, "found") << r.first;
        }
        EXPECT_TRUE(e2e::ReadFile(f.Arch + "/SAMPLES.LZH") == lha) << "the LHA archive was changed";
    }
}

// Archives in archives are entered to three levels; a fourth is checked as one file.
TEST(Archives, NestingStopsAtThreeLevels) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch";
    MustRun("mkdir '" + src + "' '" + arch + "'");
    ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", src + "/CLEAN.COM"}, temp.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", src + "/CLEAN.COM", src + "/INF.COM"},
                       temp.Path())
                  .ExitCode,
              0);
    MustRun("cd '" + src + "' && zip -q L4.ZIP INF.COM && zip -q L3.ZIP L4.ZIP INF.COM && zip -q L2.ZIP L3.ZIP && zip -q '" +
            arch + "/L1.ZIP' L2.ZIP");
    Scan s = ScanOf(temp, arch, {"-a"}, true);
    std::map<std::string, Finding> found = s.Below(arch + "/L1.ZIP");
    ASSERT_EQ(found.size(), 1u) << s.Run.Output;
    EXPECT_EQ(found.begin()->first, "L2.ZIP/L3.ZIP/INF.COM");
    EXPECT_EQ(s.Records.back().at("files_checked").get<long>(), 2) << s.Run.Output;  // INF.COM and L4.ZIP
    EXPECT_EQ(s.Run.Output.find("ERROR!"), std::string::npos) << s.Run.Output;
}

// Each hostile archive lies beside a sound one: it is refused with the two lines of a
// directory that cannot be entered, the sound one is still scanned, and nothing is changed.
TEST(Archives, HostileArchivesAreRefused) {
    e2e::TempDir temp;
    std::string src = temp / "src", arch = temp / "arch";
    MustRun("mkdir '" + src + "' '" + arch + "'");
    ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", "3000", src + "/CLEAN.COM"}, temp.Path()).ExitCode, 0);
    ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", src + "/CLEAN.COM", src + "/AAAAAAAA.COM"},
                       temp.Path())
                  .ExitCode,
              0);
    MustRun("cd '" + src + "' && zip -q '" + arch + "/GOOD.ZIP' AAAAAAAA.COM && zip -q -P secret '" + arch +
            "/CRYPT.ZIP' AAAAAAAA.COM");
    std::string good = e2e::ReadFile(arch + "/GOOD.ZIP");
    auto renamed = [&](const std::string& name) {  // the member's name in both headers
        std::string z = good;
        for (size_t at = z.find("AAAAAAAA.COM"); at != std::string::npos; at = z.find("AAAAAAAA.COM", at + 1))
            z.replace(at, name.size(), name);
        return z;
    };
    e2e::WriteFile(arch + "/DOTDOT.ZIP", renamed("../AAAAA.COM"));
    e2e::WriteFile(arch + "/ABSOLUTE.ZIP", renamed("/AAAAAAA.COM"));
    e2e::WriteFile(arch + "/CUT.ZIP", good.substr(0, good.size() / 2));
    std::string damaged = good;
    for (size_t i = 60; i < damaged.size() / 2; ++i) damaged[i] = 'Z';
    e2e::WriteFile(arch + "/DAMAGED.ZIP", damaged);
    e2e::WriteFile(arch + "/NOTZIP.ZIP", "this is no archive\n");
    // 64 MiB and one byte of zeros: compressed to some 64 KiB, one byte past the bound.
    MustRun("cd '" + src + "' && head -c 67108865 /dev/zero > ZEROS.COM && zip -q '" + arch + "/BOMB.ZIP' ZEROS.COM");
    std::map<std::string, std::string> before;
    for (const char* n : {"GOOD.ZIP", "CRYPT.ZIP", "DOTDOT.ZIP", "ABSOLUTE.ZIP", "CUT.ZIP", "DAMAGED.ZIP", "NOTZIP.ZIP",
                          "BOMB.ZIP"})
        before[n] = e2e::ReadFile(arch + "/" + n);
    for (std::vector<std::string> options : {std::vector<std::string>{"-a"}, std::vector<std::string>{"-a", "-r"}}) {
        Scan s = ScanOf(temp, arch, options, true);
        EXPECT_LE(s.Run.ExitCode, 2) << s.Run.Output << s.Run.Errors;
        for (const auto& n : before) {
            if (n.first == "GOOD.ZIP") continue;
            SCOPED_TRACE(n.first);
            EXPECT_NE(s.Run.Errors.find("ERROR! Cannot enter directory, skipping!\nPath=C:" ), std::string::npos);
            bool named = false;
            for (const Json& r : s.Records)
                if (r.value("type", "") == "refusal" && r.at("host_path").get<std::string>() == arch + "/" + n.first)
                    named = true;
            EXPECT_TRUE(named) << s.Run.Output;
            EXPECT_NE(s.Run.Errors.find("\\ARCH\\" + n.first + "\n"), std::string::npos) << s.Run.Errors;
        }
        std::map<std::string, Finding> good = s.Below(arch + "/GOOD.ZIP");
        ASSERT_EQ(good.size(), 1u) << s.Run.Output;
        // The sound archive is cleaned with -r (written anew); the refused ones keep every byte.
        EXPECT_EQ(good.begin()->second.Action, options.size() > 1 ? "removed" : "found");
        for (const auto& n : before)
            if (n.first != "GOOD.ZIP") EXPECT_TRUE(e2e::ReadFile(arch + "/" + n.first) == n.second) << n.first;
    }
}

}  // namespace
