// A collection scanned one run per volume with GNU parallel, as the README shows it (here and
// through ssh, for which a stand-in runs the command on this machine): each run writes its
// own report, and the reports concatenated are one JSON Lines report whose runs each end with
// an end record naming the place of their counts, whose findings and refusals are those of
// one run over the whole collection, and whose counts add up to that run's; with -r the
// collection repaired volume by volume is, byte for byte, the one repaired by one run.
//
// The collection: two sample trees, a volume with a ZIP inside a ZIP and a damaged ZIP, an
// ISO 9660 image, a clean folder, a hidden folder, an infected program and a damaged archive
// at the top (the volume whose run is refused), and a symbolic link to a volume, which the
// walk never follows and so no run may scan twice.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/e2e/tree_util.h"

namespace {

using Json = nlohmann::ordered_json;
const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// The README's commands, for a collection in /srv/collection: one run per volume (every
// folder and file at the top of the collection, hidden ones too, never a symbolic link), each
// with its report and its log, then the reports concatenated (the exit code kept: parallel's
// is the number of runs that failed).
const std::string Volumes =
    "find /srv/collection -mindepth 1 -maxdepth 1 \\( -type d -o -type f \\) -print0 | ";
const std::string LocalCommand =
    "mkdir reports && " + Volumes +
    "parallel -0 --joblog reports/jobs.log KKORVU_ARCHIVES=1 KKORVU_REPORT=reports/{#}.jsonl k-korvu {} OPTIONS "
    "'>' reports/{#}.log '2>&1'; s=$?; cat reports/*.jsonl > collection.jsonl; exit $s";
// On other machines (the collection at the same path on each; here two, of two runs each,
// where the README has two of eight and this one): the report of each run comes back on the
// job's standard output, its console lines on standard error.
const std::string RemoteCommand =
    Volumes +
    "parallel -0 --sshlogin 2/alpha,2/beta --joblog jobs.log 'r=$(mktemp) && KKORVU_ARCHIVES=1 "
    "KKORVU_REPORT=\"$r\" k-korvu {} OPTIONS >&2; s=$?; cat \"$r\"; rm -f \"$r\"; exit $s' "
    "> collection.jsonl 2> collection.log";

// Stands in for ssh: drops the options and the host, and runs the command here in the login
// directory, as sshd would run it with the user's shell (and with SHELL set to that shell,
// which parallel's remote wrapper reads: a test run from an environment without SHELL would
// otherwise run no job at all).
const std::string FakeSsh =
    "#!/bin/sh\n"
    "while [ $# -gt 0 ]; do case $1 in -l|-p|-o|-S) shift 2;; -*) shift;; *) shift; break;; esac; done\n"
    "[ \"$1\" = -- ] && shift\n"
    "cd \"$HOME\" || exit 255\n"
    "SHELL=/bin/sh exec sh -c \"$*\"\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool ParallelInstalled() { return std::system("command -v parallel >/dev/null 2>&1") == 0; }

void MustRun(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

void Sample(const std::vector<std::string>& arguments, const std::string& where) {
    e2e::RunResult made = e2e::Run(MkSample, arguments, where);
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
}

// The collection in `coll`, made from the sample maker's trees in `work`.
void MakeCollection(const std::string& work, const std::string& coll) {
    MustRun("mkdir -p '" + work + "' '" + coll + "/CLEAN' '" + coll + "/VOL3'");
    Sample({"tree", coll + "/VOL1", "--files", "30", "--seed", "21"}, work);
    Sample({"tree", coll + "/Vol 2", "--files", "20", "--seed", "22"}, work);
    Sample({"tree", coll + "/.hidden", "--files", "12", "--seed", "26"}, work);
    Sample({"tree", work + "/inner", "--files", "25", "--seed", "23"}, work);
    Sample({"tree", work + "/cd", "--files", "20", "--seed", "25"}, work);
    Sample({"clean", "--kind", "exe-mz", "--size", "9000", coll + "/CLEAN/TOOL.EXE"}, work);
    Sample({"clean", "--kind", "com", "--size", "3000", coll + "/CLEAN/RUN.COM"}, work);
    // VOL3: a ZIP inside a ZIP, and a ZIP cut short (refused where it lies).
    MustRun("cd '" + work + "/inner' && zip -qr ../IN.ZIP . && cd .. && zip -q '" + coll + "/VOL3/OUTER.ZIP' IN.ZIP" +
            " && head -c 300 IN.ZIP > '" + coll + "/VOL3/BROKEN.ZIP'");
    MustRun("genisoimage -quiet -R -o '" + coll + "/CD5.ISO' '" + work + "/cd'");
    MustRun("cp '" + coll + "/VOL1/SPECIAL/INFCOM1.COM' '" + coll + "/LOOSE.COM'");
    MustRun("head -c 300 '" + work + "/IN.ZIP' > '" + coll + "/BAD.ZIP'");
    MustRun("ln -s VOL1 '" + coll + "/LINK'");
}

std::vector<Json> Records(const std::string& text) {
    std::vector<Json> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Json record = Json::parse(line, nullptr, false);
        EXPECT_FALSE(record.is_discarded()) << "not JSON: " << line;
        if (!record.is_discarded()) records.push_back(record);
    }
    return records;
}

// What a report says of the collection at `coll`: host paths below it, made relative.
struct Summary {
    std::map<std::string, std::string> Findings;  // path -> finding and action
    std::set<std::string> Refused, NotChecked;
    std::map<std::string, int64_t> Counts;  // summed over the runs' end records
    std::map<std::string, int> ExitCodes;   // of each run, by its place
    int Runs = 0;
};

const char* const Counted[] = {"files_checked", "files_infected", "files_cleaned", "files_not_checked",
                               "bytes_scanned"};

std::string Relative(const Json& path, const std::string& coll) {
    if (!path.is_string()) return "(null)";
    std::string p = path.get<std::string>();
    if (p == coll) return ".";
    if (p.compare(0, coll.size() + 1, coll + "/") != 0) return "(outside) " + p;
    return p.substr(coll.size() + 1);
}

// Reads a report of one run or of several concatenated. Every run's records come before its
// end record and lie in the place that record names; nothing follows the last end.
Summary Summarise(const std::vector<Json>& records, const std::string& coll) {
    Summary s;
    std::vector<std::string> run;  // the paths of the records of the run not yet ended
    for (const Json& r : records) {
        std::string type = r.value("type", "");
        if (type == "end") {
            ++s.Runs;
            std::string place = Relative(r.at("host_place"), coll);
            for (const std::string& path : run)
                EXPECT_TRUE(place == "." || path == place || path.compare(0, place.size() + 1, place + "/") == 0)
                    << path << " reported in the run over " << place;
            run.clear();
            EXPECT_EQ(s.ExitCodes.count(place), 0u) << place << " scanned twice";
            s.ExitCodes[place] = r.at("exit_code").get<int>();
            for (const char* count : Counted) s.Counts[count] += r.at(count).get<int64_t>();
            continue;
        }
        std::string path = Relative(r.at("host_path"), coll);
        run.push_back(path);
        if (type == "finding")
            s.Findings[path] = r.at("finding").get<std::string>() + " / " + r.at("action").get<std::string>();
        else if (type == "refusal")
            s.Refused.insert(path);
        else if (type == "not_checked")
            s.NotChecked.insert(path);
        else
            ADD_FAILURE() << "a record of no known type: " << r.dump();
    }
    EXPECT_TRUE(run.empty()) << run.size() << " records after the last end record";
    return s;
}

// The bytes of every regular file below `dir`, by path.
std::map<std::string, std::string> TreeBytes(const std::string& dir) {
    std::map<std::string, std::string> bytes;
    e2e::RunResult list = e2e::Run("/usr/bin/find", {".", "-type", "f"}, dir);
    std::istringstream in(list.Output);
    std::string path;
    while (std::getline(in, path)) {
        std::string file = dir + "/" + path;
        bytes[path] = e2e::ReadFile(file);
        // An ISO 9660 image written anew (to clean a member) carries the time it was written:
        // two runs compare by what it holds, as 7z unpacks it.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ISO") == 0) {
            std::string into = file + ".unpacked";
            e2e::Run("/usr/bin/7z", {"x", "-bd", "-y", "-o" + into, file}, dir);
            bytes[path] = "ISO:";
            for (const auto& e : e2e::TreeSnapshot(into, false)) bytes[path] += e.first + "=" + e.second + ";";
            e2e::Run("/bin/rm", {"-rf", into}, dir);
        }
    }
    return bytes;
}

struct Case {
    const char* Name;
    std::string Options;
    bool Remote;
};

TEST(ParallelRuns, MergedReportsEqualOneRunOverTheCollection) {
    if (!ParallelInstalled()) GTEST_SKIP() << "GNU parallel is not installed (Debian's package parallel)";
    const Case cases[] = {
        {"-a, on this machine", "-a", false},
        {"-r, on this machine", "-r", false},
        {"-a -r, through ssh", "-a -r", true},
    };
    std::string programDir = KKORVU_BINARY;
    programDir.resize(programDir.rfind('/'));
    const char* path = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        e2e::TempDir temp;
        std::string one = temp / "one/coll", many = temp / "many/coll";
        ASSERT_NO_FATAL_FAILURE(MakeCollection(temp / "work", one));
        ASSERT_NO_FATAL_FAILURE(MustRun("mkdir '" + temp / "many" + "' && cp -a '" + one + "' '" + many + "'"));

        // One run over the whole collection.
        std::string oneReport = temp / "one.jsonl";
        std::istringstream words(c.Options);
        std::vector<std::string> arguments{one};
        for (std::string w; words >> w;) arguments.push_back(w);
        e2e::RunResult single = e2e::RunKKorvu(arguments, temp.Path(),
                                               {"TZ=UTC", "KKORVU_ARCHIVES=1", "KKORVU_REPORT=" + oneReport});
        ASSERT_EQ(single.ExitCode, 0) << single.Output << single.Errors;

        // One run per volume, with the README's command.
        std::string command = Replaced(c.Remote ? RemoteCommand : LocalCommand, "OPTIONS", c.Options);
        command = Replaced(command, "/srv/collection", "'" + many + "'");
        std::vector<std::string> env{"TZ=UTC", "PATH=" + programDir + ":" + (path ? path : "/usr/bin:/bin"),
                                     "HOME=" + temp.Path()};
        if (c.Remote) {
            e2e::WriteFile(temp / "ssh", FakeSsh);
            ASSERT_NO_FATAL_FAILURE(MustRun("chmod +x '" + temp / "ssh" + "'"));
            command = Replaced(command, "--sshlogin", "--ssh '" + temp / "ssh" + "' --sshlogin");
        }
        e2e::RunResult parallel = e2e::Run("/bin/sh", {"-c", command}, temp.Path(), env);
        // parallel's exit code: the number of runs that failed, here the one refused.
        EXPECT_EQ(parallel.ExitCode, 1) << command << "\n" << parallel.Output << parallel.Errors;

        Summary whole = Summarise(Records(e2e::ReadFile(oneReport)), one);
        Summary merged = Summarise(Records(e2e::ReadFile(temp / "collection.jsonl")), many);
        EXPECT_EQ(whole.Runs, 1);
        // A run per volume, each ended by its own end record naming its place: the damaged
        // archive at the top refused (exit code 2), every other run finished.
        std::map<std::string, int> expectedRuns{{".hidden", 0}, {"BAD.ZIP", 2}, {"CD5.ISO", 0}, {"CLEAN", 0},
                                                {"LOOSE.COM", 0}, {"VOL1", 0},  {"VOL3", 0},    {"Vol 2", 0}};
        EXPECT_EQ(merged.ExitCodes, expectedRuns);
        // The same findings with the same actions, at every level of nesting.
        EXPECT_EQ(merged.Findings, whole.Findings);
        for (const char* where : {"VOL1/", "Vol 2/", ".hidden/", "VOL3/OUTER.ZIP/IN.ZIP/", "CD5.ISO/", "LOOSE.COM"}) {
            bool found = false;
            for (const auto& f : whole.Findings) found = found || f.first.compare(0, strlen(where), where) == 0;
            EXPECT_TRUE(found) << "no finding in " << where << "\n" << single.Output;
        }
        // The same places refused (the top one as a place to scan, the inner one by the walk).
        std::set<std::string> refused{"BAD.ZIP", "VOL3/BROKEN.ZIP"};
        EXPECT_EQ(whole.Refused, refused);
        EXPECT_EQ(merged.Refused, refused);
        EXPECT_EQ(merged.NotChecked, whole.NotChecked);
        // The counts of the runs add up to those of the one run.
        EXPECT_EQ(merged.Counts, whole.Counts);
        if (c.Options.find("-r") != std::string::npos) {
            EXPECT_GE(whole.Counts["files_cleaned"], 10) << single.Output;
            EXPECT_TRUE(TreeBytes(many) == TreeBytes(one)) << "the collections differ after the repair";
        } else {
            EXPECT_EQ(whole.Counts["files_cleaned"], 0);
        }
        // The console lines of every run are kept: in a log per run, or (through ssh) in one.
        std::string logs = c.Remote ? e2e::ReadFile(temp / "collection.log") : "";
        for (int n = 1; !c.Remote && n <= 8; ++n) logs += e2e::ReadFile(temp / ("reports/" + std::to_string(n) + ".log"));
        int finished = 0;
        for (size_t at = logs.find("Scanning finished!"); at != std::string::npos; at = logs.find("Scanning finished!", at + 1))
            ++finished;
        EXPECT_EQ(finished, 7) << logs;
        EXPECT_NE(logs.find("ERROR! Cannot scan \""), std::string::npos) << logs;
    }
}

}  // namespace
