// The host's speed-ups change nothing the program shows or does: on a generated tree with
// subdirectories, long names and their aliases, and an archive, and on a disk image, the
// console output, the report and the files after a scan, a scan of all files, a repair and a
// repair that deletes are the same with every speed-up off (KKORVU_TEST_PLAIN=1) as with all
// on. A value of that variable that the program does not take is refused, as for its others.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/unit/fatimage/fatfixture.h"

namespace {

const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

void MustShell(const std::string& command) {
    e2e::RunResult r = e2e::Run("/bin/sh", {"-c", command}, "/");
    ASSERT_EQ(r.ExitCode, 0) << command << "\n" << r.Errors;
}

// Every file below `root` with its length and sum, in the order of the paths.
std::string Summary(const std::string& root) {
    e2e::RunResult r =
        e2e::Run("/bin/sh", {"-c", "cd '" + root + "' && find . -type f | LC_ALL=C sort | xargs -d '\\n' cksum"}, root);
    return r.Output;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Outcome {
    std::vector<e2e::RunResult> Runs;  // the host tree (D:), then the image (E:)
    std::vector<std::string> Reports;
    std::string Files;
};

// Runs the program on a copy of the source: the host tree, with archives, then the image.
Outcome RunOnCopy(const e2e::TempDir& temp, const std::string& name, const std::vector<std::string>& options,
                  bool plain) {
    Outcome o;
    std::string copy = temp / name;
    EXPECT_EQ(e2e::Run("/bin/cp", {"-a", temp / "source", copy}, temp.Path()).ExitCode, 0);
    const char* drives[] = {"D:", "E:"};
    for (const char* drive : drives) {
        std::string report = copy + "-" + drive[0] + ".jsonl";
        std::vector<std::string> arguments{drive};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<std::string> env{"KKORVU_DRIVES=D=" + copy + "/tree;E=" + copy + "/Floppy1440.img",
                                     "KKORVU_REPORT=" + report, "KKORVU_ARCHIVES=1"};
        if (plain) env.push_back("KKORVU_TEST_PLAIN=1");
        o.Runs.push_back(e2e::RunKKorvu(arguments, temp.Path(), env));
        o.Reports.push_back(Replaced(e2e::ReadFile(report), copy, temp / "copy"));
    }
    // The host tree byte by byte; the image by its files' bytes and attributes, as mtools read
    // them (a write stamps its file with the time of day, which differs from run to run).
    std::string image = copy + "/Floppy1440.img", files = copy + "-image";
    MustShell("mkdir '" + files + "' && mcopy -s -n -i '" + image + "' '::/*' '" + files + "/'");
    o.Files = Summary(copy + "/tree") + Summary(files) +
              e2e::Run("/bin/sh", {"-c", "mattrib -/ -i '" + image + "' ::/"}, "/").Output;
    return o;
}

// The infected files of the tree that a scan finds without -a, from its manifest.
std::vector<std::string> InfectedFiles(const std::string& manifest) {
    std::vector<std::string> paths;
    std::ifstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, kind, variant, needsAll;
        std::getline(fields, path, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, variant, '\t');
        std::getline(fields, needsAll, '\t');
        if (kind == "infected" && needsAll == "-") paths.push_back(path);
    }
    return paths;
}

TEST(FastPaths, OutputReportAndFilesAreTheSameWithEverySpeedUpOff) {
    e2e::TempDir temp;
    const std::string tree = temp / "source/tree";
    const std::string manifest = temp / "manifest";
    MustShell("mkdir -p '" + temp / "source" + "'");
    e2e::RunResult made = e2e::Run(MkSample, {"tree", tree, "--files", "600", "--seed", "5", "--manifest", manifest},
                                   temp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    std::vector<std::string> infected = InfectedFiles(manifest);
    ASSERT_GE(infected.size(), 5u);
    auto at = [&tree](const std::string& path) { return "'" + (path[0] == '/' ? path : tree + "/" + path) + "'"; };
    // Long names and names in lower case, whose aliases collide, in a directory of a long
    // name; a short name that an alias would take; an archive of infected files.
    MustShell("mkdir -p " + at("Long Directory/lower dir") + " " + at("ARCH") + " && cp " + at(infected[0]) + " " +
              at("Long Directory/infected program.com") + " && cp " + at(infected[1]) + " " +
              at("Long Directory/infected program.exe") + " && cp " + at(infected[2]) + " " +
              at("Long Directory/infected programs.com") + " && cp " + at(infected[3]) + " " +
              at("Long Directory/INFECT~1.COM") + " && cp " + at(infected[4]) + " " +
              at("Long Directory/lower dir/mixed.Exe") + " && cd " + at("Long Directory") +
              " && zip -q " + at("ARCH/SAMPLES.ZIP") + " 'infected program.com' INFECT~1.COM");
    // The image: a tree of its own, with subdirectories, copied in by mtools.
    MustShell("mkdir -p '" + temp / "small" + "'");
    ASSERT_EQ(e2e::Run(MkSample, {"tree", temp / "small", "--files", "60", "--seed", "9"}, temp.Path()).ExitCode, 0);
    fattest::Image image = fattest::MakeImage(fattest::Kind::Floppy1440, temp / "source");
    fattest::MustRun("cd '" + temp / "small" + "' && mcopy -s -m -i " + image.MtoolsImage() + " * ::/");

    struct Case {
        const char* Name;
        std::vector<std::string> Options;
    } cases[] = {{"scan", {}}, {"all", {"-a"}}, {"repair", {"-r"}}, {"repair-delete", {"-r", "-d"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Outcome fast = RunOnCopy(temp, std::string(c.Name) + "-fast", c.Options, false);
        Outcome plain = RunOnCopy(temp, std::string(c.Name) + "-plain", c.Options, true);
        ASSERT_EQ(fast.Runs.size(), 2u);
        ASSERT_EQ(plain.Runs.size(), 2u);
        // What is compared holds what it should: the infected files, the aliases, the image.
        EXPECT_NE(fast.Runs[0].Output.find("INFECT~1.COM"), std::string::npos) << fast.Runs[0].Output;
        EXPECT_NE(fast.Runs[0].Output.find("INFECT~2.COM"), std::string::npos) << fast.Runs[0].Output;
        EXPECT_NE(fast.Runs[0].Output.find("D:\\ARCH\\SAMPLES.ZIP\\INFECT~1.COM"), std::string::npos);
        EXPECT_NE(fast.Runs[1].Output.find("Korvu."), std::string::npos) << fast.Runs[1].Output;
        EXPECT_NE(fast.Files.find("::/G000/"), std::string::npos) << fast.Files;  // the image's attributes
        const std::string readme = " ./SPECIAL/README.TXT\n";  // in the host tree and among the image's files
        EXPECT_NE(fast.Files.find(readme), fast.Files.rfind(readme));
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "host tree" : "image");
            EXPECT_EQ(plain.Runs[i].ExitCode, fast.Runs[i].ExitCode);
            EXPECT_EQ(plain.Runs[i].Output, fast.Runs[i].Output);
            EXPECT_EQ(plain.Runs[i].Errors, fast.Runs[i].Errors);
            EXPECT_FALSE(fast.Reports[i].empty());
            EXPECT_EQ(plain.Reports[i], fast.Reports[i]);
        }
        EXPECT_EQ(plain.Files, fast.Files);
    }
}

// KKORVU_TEST_PLAIN takes the values of the program's other switches; any other is refused
// with one line and exit code 2, before anything is read.
TEST(FastPaths, AValueOfThePlainVariableThatIsNotTakenIsRefused) {
    e2e::TempDir temp;
    const std::string refusal =
        "is not a value it takes: 1, yes, true or on for the plain paths; 0, no, false or off for the fast!\n";
    struct Case {
        const char* Value;
        bool Refused;
    } cases[] = {{"1", false}, {"on", false}, {"YES", false}, {"0", false}, {"off", false}, {"", false},
                 {"2", true},  {"plain", true}, {" 1", true}, {"1 ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        std::vector<std::string> env{"KKORVU_DRIVES=D=" + temp.Path(), std::string("KKORVU_TEST_PLAIN=") + c.Value};
        e2e::RunResult r = e2e::RunKKorvu({"D:"}, temp.Path(), env);
        if (c.Refused) {
            EXPECT_EQ(r.ExitCode, 2);
            EXPECT_EQ(r.Errors, std::string("ERROR! KKORVU_TEST_PLAIN=\"") + c.Value + "\" " + refusal);
            EXPECT_EQ(r.Output, "");
        } else {
            EXPECT_EQ(r.ExitCode, 0) << r.Errors;
            EXPECT_NE(r.Output.find("files checked."), std::string::npos) << r.Output;
        }
    }
}

}  // namespace
