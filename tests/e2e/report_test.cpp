// The report for scripts (KKORVU_REPORT=FILE) of the host binary, read back with the same
// JSON library: every record held against the console's lines and against the files on the
// disk after the run, in each mode, for refusals, for host names that JSON and UTF-8 make
// hard, and for the ends that are not the normal one; FILE is the whole report or nothing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/e2e_util.h"

namespace {

using Json = nlohmann::ordered_json;
const std::string MkSample = std::string(KKORVU_TOOLS_DIR) + "/mksample";

// The report's records, each line parsed on its own; every line must be a JSON object and
// the file must end with a line end.
std::vector<Json> ReadReport(const std::string& path) {
    std::vector<Json> records;
    std::string text = e2e::ReadFile(path);
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << path;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Json record = Json::parse(line);  // throws (and fails the test) on anything but JSON
        EXPECT_TRUE(record.is_object()) << line;
        records.push_back(record);
    }
    return records;
}

std::vector<Json> OfType(const std::vector<Json>& records, const std::string& type) {
    std::vector<Json> out;
    for (const Json& r : records)
        if (r.value("type", "") == type) out.push_back(r);
    return out;
}

// The names in a directory that the report's temporary files would have.
std::vector<std::string> TemporaryFilesIn(const std::string& directory) {
    std::vector<std::string> names;
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).find(".part-") != std::string::npos) names.push_back(e->d_name);
    closedir(d);
    return names;
}

// The host path a record names: the exact bytes of host_path_hex where it is given.
std::string HostPathOf(const Json& record) {
    if (!record.contains("host_path_hex")) return record.at("host_path").get<std::string>();
    std::string hex = record.at("host_path_hex").get<std::string>(), bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The date DOS shows for a host file: local time, seconds even.
std::string DosDateOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";
    struct tm t;
    localtime_r(&st.st_mtime, &t);
    char out[64];
    snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec & ~1);
    return out;
}

off_t SizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The console's finding lines: path field (blanks cut) to finding, in order.
std::vector<std::pair<std::string, std::string>> ConsoleFindings(const std::string& output) {
    std::vector<std::pair<std::string, std::string>> findings;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("Korvu.");
        if (at == std::string::npos || line.size() < 2 || line[1] != ':') continue;
        std::string path = line.substr(0, at);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        findings.emplace_back(path, line.substr(at));
    }
    return findings;
}

// The console shows a path of more than 50 characters as its first 3, ".." and its last 46:
// the full path of the record where the console's text is that of the record's path.
std::string Shortened(const std::string& shown, const Json& dosPath) {
    std::string full = dosPath.get<std::string>();
    if (full.size() <= 50) return shown;
    if (shown == full.substr(0, 3) + ".." + full.substr(full.size() - 46)) return full;
    return shown;
}

// The numbers of the console's statistics line.
std::vector<long> StatisticsOf(const std::string& output) {
    size_t at = output.find(" files checked. ");
    if (at == std::string::npos) return {};
    size_t start = output.rfind('\n', at) + 1;
    std::string line = output.substr(start, output.find('\n', at) - start), digits;
    std::vector<long> numbers;
    for (char c : line + " ") {
        if (c >= '0' && c <= '9') digits += c;
        else if (c != '.' && !digits.empty()) {
            numbers.push_back(std::stol(digits));
            digits.clear();
        }
    }
    return numbers;  // files checked, megabytes, infected, cleaned
}

// The end record against the console's statistics line.
void ExpectEndMatchesStatistics(const Json& end, const std::string& output) {
    std::vector<long> s = StatisticsOf(output);
    ASSERT_EQ(s.size(), 4u) << output;
    EXPECT_EQ(end.at("files_checked").get<long>(), s[0]);
    EXPECT_EQ(end.at("megabytes_scanned").get<long>(), s[1]);
    EXPECT_EQ(end.at("files_infected").get<long>(), s[2]);
    EXPECT_EQ(end.at("files_cleaned").get<long>(), s[3]);
}

// Copies an infected sample made from a clean program of `size` bytes to `path`.
void MakeInfected(const std::string& temp, const std::string& path, int size = 3000) {
    std::string clean = temp + "/clean-" + std::to_string(size) + ".com";
    if (!e2e::Exists(clean))
        ASSERT_EQ(e2e::Run(MkSample, {"clean", "--kind", "com", "--size", std::to_string(size), clean}, temp).ExitCode, 0);
    ASSERT_EQ(e2e::Run(MkSample, {"infect", "--kind", "com", "--sig", "1", "--tail", "1644", clean, path}, temp).ExitCode,
              0);
}

struct Mode {
    const char* Name;
    std::vector<std::string> Options;
    bool Repair, Delete;
};
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.Name; }

class ReportOfTree : public ::testing::TestWithParam<Mode> {};

// Host names that JSON and UTF-8 make hard, each holding an infected program: a quote, a
// backslash, control characters, bytes that are not UTF-8 (in a file name and in a
// directory name), and valid UTF-8 beyond ASCII.
const std::vector<std::string> HardNames = {
    "quo\"te.com", "back\\slash.com", "ctl\x01\x1f\x7f.com", "bad\xff\xfe.com", "dir\"\\\x02\xc3(/in.com",
    "k\xc3\xb6ln.com",
};

// A generated tree in each mode: one finding record per finding line, in the same order,
// naming the same path and text; the host path leads to the file, whose state on the disk
// after the run is what the action says; the end record holds the statistics line.
TEST_P(ReportOfTree, EveryFindingOnceWithItsHostPathAndWhatWasDone) {
    const Mode& mode = GetParam();
    e2e::TempDir temp;
    std::string tree = temp / "tree", originals = temp / "orig", manifestPath = temp / "manifest";
    ASSERT_EQ(e2e::Run(MkSample, {"tree", tree, "--files", "80", "--seed", "11", "--originals", originals, "--manifest",
                                  manifestPath},
                       temp.Path())
                  .ExitCode,
              0);
    ASSERT_EQ(mkdir((tree + "/dir\"\\\x02\xc3(").c_str(), 0755), 0);
    for (const std::string& name : HardNames) MakeInfected(temp.Path(), tree + "/" + name);
    // What each file was before the run: size and DOS date.
    std::map<std::string, std::pair<off_t, std::string>> before;
    std::string command = "find '" + tree + "' -type f > '" + temp.Path() + "/files'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    {
        std::istringstream in(e2e::ReadFile(temp / "files"));
        std::string file;
        while (std::getline(in, file)) before[file] = {SizeOf(file), DosDateOf(file)};
    }

    std::string report = temp / "report.jsonl";
    std::vector<std::string> arguments{"D:"};
    arguments.insert(arguments.end(), mode.Options.begin(), mode.Options.end());
    e2e::RunResult run = e2e::RunKKorvu(arguments, temp.Path(), {"KKORVU_DRIVES=D=" + tree, "KKORVU_REPORT=" + report});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    EXPECT_EQ(run.Errors, "");
    std::vector<Json> records = ReadReport(report);
    EXPECT_TRUE(TemporaryFilesIn(temp.Path()).empty());
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.back().at("type"), "end");
    EXPECT_EQ(OfType(records, "end").size(), 1u);
    EXPECT_EQ(records.back().at("exit_code"), 0);
    EXPECT_EQ(records.back().at("cut_short"), false);
    ExpectEndMatchesStatistics(records.back(), run.Output);
    EXPECT_TRUE(OfType(records, "refusal").empty());

    std::vector<Json> findings = OfType(records, "finding");
    auto console = ConsoleFindings(run.Output);
    ASSERT_EQ(findings.size(), console.size()) << run.Output;
    std::set<std::string> named;
    int hardSeen = 0;
    for (size_t i = 0; i < findings.size(); ++i) {
        const Json& f = findings[i];
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f.at("finding").get<std::string>(), console[i].second);
        EXPECT_EQ(f.at("dos_path").get<std::string>(), Shortened(console[i].first, f.at("dos_path")));
        std::string host = HostPathOf(f);
        ASSERT_EQ(host.compare(0, tree.size() + 1, tree + "/"), 0);
        EXPECT_TRUE(named.insert(host).second) << "named twice";
        ASSERT_TRUE(before.count(host)) << "no such file before the run";
        EXPECT_EQ(f.at("size").get<off_t>(), before[host].first);
        EXPECT_EQ(f.at("date").get<std::string>(), before[host].second);
        std::string relative = host.substr(tree.size() + 1);
        for (const std::string& name : HardNames)
            if (relative == name) ++hardSeen;
        // Only the hex form, and only where the host path is not UTF-8.
        bool invalid = host.find('\xff') != std::string::npos ||
                       (host.find("\xc3(") != std::string::npos);
        EXPECT_EQ(f.contains("host_path_hex"), invalid);
        if (invalid) EXPECT_NE(f.at("host_path").get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
        std::string action = f.at("action").get<std::string>();
        bool unknown = console[i].second.find("unknown variant") != std::string::npos;
        if (mode.Delete) {
            EXPECT_EQ(action, "deleted");
            EXPECT_FALSE(e2e::Exists(host));
        } else if (mode.Repair && !unknown) {
            EXPECT_EQ(action, "removed");
            EXPECT_LT(SizeOf(host), before[host].first);
            if (e2e::Exists(originals + "/" + relative))
                EXPECT_EQ(e2e::ReadFile(host), e2e::ReadFile(originals + "/" + relative));
        } else {
            EXPECT_EQ(action, mode.Repair ? "not removed" : "found");
            EXPECT_EQ(SizeOf(host), before[host].first);
            EXPECT_EQ(DosDateOf(host), before[host].second);
        }
    }
    EXPECT_EQ(hardSeen, static_cast<int>(HardNames.size()));
    EXPECT_GE(findings.size(), HardNames.size() + 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportOfTree,
                         ::testing::Values(Mode{"scan", {}, false, false}, Mode{"repair", {"-r"}, true, false},
                                           Mode{"delete", {"-d"}, false, true},
                                           Mode{"repair_delete", {"-r", "-d"}, true, true}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.Name); });

// Runs k-korvu as the user "nobody" when the test runs as root (root enters any directory),
// else as it is; standard output to a file. The exit code.
int RunUnprivileged(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::vector<std::string>& environment, std::string& output, std::string& errors) {
    char outName[] = "/tmp/kkorvu-out-XXXXXX", errName[] = "/tmp/kkorvu-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    e2e::ExecArguments exec(KKORVU_BINARY, arguments, environment);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(outFd, 1);
        dup2(errFd, 2);
        exec.Run();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    output = e2e::ReadFile(outName);
    errors = e2e::ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The refusals of the walk: a directory deeper than the path limit and a directory that
// cannot be entered, each one record with the console's reason, the DOS path of its
// "Path=" line and the host directory; the findings beside them still reported.
TEST(Report, RefusedDirectoriesAreNamedWithTheirHostPaths) {
    e2e::TempDir temp;
    chmod(temp.Path().c_str(), 0777);
    std::string drive = temp / "d";
    mkdir(drive.c_str(), 0755);
    std::string host = drive, dos = "D:";
    for (int i = 0; dos.size() + 9 <= 236; ++i) {
        std::string name = "DIR" + std::to_string(10000 + i);
        host += "/" + name;
        dos += "\\" + name;
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    }
    ASSERT_EQ(mkdir((host + "/ABCDE").c_str(), 0755), 0);  // 242 characters: refused
    ASSERT_EQ(mkdir((drive + "/LOCKED").c_str(), 0755), 0);
    MakeInfected(temp.Path(), drive + "/LOCKED/L.COM");
    MakeInfected(temp.Path(), drive + "/P.COM");
    ASSERT_EQ(chmod((drive + "/LOCKED").c_str(), 0), 0);
    chmod((temp.Path() + "/clean-3000.com").c_str(), 0644);

    std::string report = temp / "report.jsonl", output, errors;
    int code = RunUnprivileged({"D:"}, temp.Path(), {"KKORVU_DRIVES=D=" + drive, "KKORVU_REPORT=" + report}, output,
                               errors);
    chmod((drive + "/LOCKED").c_str(), 0755);
    ASSERT_EQ(code, 0) << output << errors;
    std::vector<Json> records = ReadReport(report);
    std::vector<Json> refusals = OfType(records, "refusal");
    ASSERT_EQ(refusals.size(), 2u) << output;
    struct Expected {
        std::string Reason, Dos, Host;
    } const expected[] = {
        {"ERROR! Path is longer than internal MS-DOS structure, skipping!", dos + "\\ABCDE", host + "/ABCDE"},
        {"ERROR! Cannot enter directory, skipping!", "D:\\LOCKED", drive + "/LOCKED"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.Dos);
        const Json* found = nullptr;
        for (const Json& r : refusals)
            if (r.at("dos_path") == e.Dos) found = &r;
        ASSERT_NE(found, nullptr) << output;
        EXPECT_EQ(found->at("finding"), e.Reason);
        EXPECT_EQ(found->at("action"), "refused");
        EXPECT_EQ(found->at("host_path"), e.Host);
        EXPECT_TRUE(found->at("size").is_null());
        EXPECT_EQ(found->at("date"), DosDateOf(e.Host));
        // On standard error, as the program's other error lines.
        EXPECT_NE(errors.find(e.Reason + "\nPath=" + e.Dos + "\n"), std::string::npos) << errors;
        EXPECT_EQ(output.find(e.Reason), std::string::npos) << output;
    }
    std::vector<Json> findings = OfType(records, "finding");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].at("host_path"), drive + "/P.COM");
    ExpectEndMatchesStatistics(records.back(), output);
}

// A selected file that the user may not read (mode 000: a root-owned program of mode 600
// read by a normal user is the same) is named on standard error with its path, has its record
// and is counted apart in the end record, in every mode, and is left as it was; the
// statistics line counts it among the files checked, as every file met. A file the check
// does not read is not named, however unreadable.
TEST(Report, FilesThatCannotBeReadAreNamedAndCountedApart) {
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
    } const cases[] = {{"scan", {}}, {"repair", {"-r"}}, {"delete", {"-d"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        e2e::TempDir temp;
        chmod(temp.Path().c_str(), 0777);
        std::string drive = temp / "d";
        ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
        chmod(drive.c_str(), 0777);
        MakeInfected(temp.Path(), drive + "/OPEN.COM");
        MakeInfected(temp.Path(), drive + "/SECRET.COM");
        e2e::WriteFile(drive + "/NOTSEL.DAT", std::string(3000, 'x'));
        chmod((drive + "/OPEN.COM").c_str(), 0666);
        chmod((temp.Path() + "/clean-3000.com").c_str(), 0644);
        std::string secret = e2e::ReadFile(drive + "/SECRET.COM"), date = DosDateOf(drive + "/SECRET.COM");
        ASSERT_EQ(chmod((drive + "/SECRET.COM").c_str(), 0), 0);
        ASSERT_EQ(chmod((drive + "/NOTSEL.DAT").c_str(), 0), 0);

        std::string report = temp / "report.jsonl", output, errors;
        std::vector<std::string> arguments{"D:"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        int code = RunUnprivileged(arguments, temp.Path(), {"KKORVU_DRIVES=D=" + drive, "KKORVU_REPORT=" + report},
                                   output, errors);
        chmod((drive + "/SECRET.COM").c_str(), 0644);
        ASSERT_EQ(code, 0) << output << errors;
        EXPECT_EQ(errors, "ERROR! Cannot read file, not checked!\nPath=D:\\SECRET.COM\n");
        EXPECT_NE(output.find("3 files checked. 1 MB scanned. 1 infected, "), std::string::npos) << output;
        EXPECT_EQ(e2e::ReadFile(drive + "/SECRET.COM"), secret);

        std::vector<Json> records = ReadReport(report);
        ASSERT_EQ(records.size(), 3u) << output;
        EXPECT_EQ(records[0].at("type"), "finding");
        EXPECT_EQ(records[0].at("host_path"), drive + "/OPEN.COM");
        const Json& unread = records[1];
        EXPECT_EQ(unread.at("type"), "not_checked");
        EXPECT_EQ(unread.at("dos_path"), "D:\\SECRET.COM");
        EXPECT_EQ(unread.at("host_path"), drive + "/SECRET.COM");
        EXPECT_EQ(unread.at("finding"), "ERROR! Cannot read file, not checked!");
        EXPECT_EQ(unread.at("action"), "not checked");
        EXPECT_EQ(unread.at("size").get<size_t>(), secret.size());
        EXPECT_EQ(unread.at("date"), date);
        EXPECT_EQ(records[2].at("type"), "end");
        EXPECT_EQ(records[2].at("files_not_checked"), 1);
        ExpectEndMatchesStatistics(records[2], output);
    }
}

// -d in a directory the user may not change: the file is emptied but stays. The console says
// so in one error line after the finding line, and the record's action is "wiped".
TEST(Report, FileWipedButNotDeletedIsSaidSo) {
    e2e::TempDir temp;
    chmod(temp.Path().c_str(), 0777);
    std::string drive = temp / "d";
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    MakeInfected(temp.Path(), drive + "/W.COM");
    chmod((drive + "/W.COM").c_str(), 0666);
    chmod((temp.Path() + "/clean-3000.com").c_str(), 0644);
    ASSERT_EQ(chmod(drive.c_str(), 0555), 0);
    std::string report = temp / "report.jsonl", output, errors;
    int code = RunUnprivileged({"D:", "-d"}, temp.Path(), {"KKORVU_DRIVES=D=" + drive, "KKORVU_REPORT=" + report},
                               output, errors);
    chmod(drive.c_str(), 0755);
    ASSERT_EQ(code, 0) << output << errors;
    EXPECT_NE(output.find("D:\\W.COM" + std::string(43, ' ') + "Korvu.1644\n"), std::string::npos) << output;
    EXPECT_EQ(errors, "ERROR! File could not be deleted! It was wiped.\n");
    ASSERT_TRUE(e2e::Exists(drive + "/W.COM"));
    EXPECT_EQ(SizeOf(drive + "/W.COM"), 0);
    std::vector<Json> findings = OfType(ReadReport(report), "finding");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].at("action"), "wiped");
}

// -d on a drive that is a disk image: the report says "deleted" as DOS saw the delete done
// (the host path of a file inside an image names nothing on the host), and the image no
// longer holds the file.
TEST(Report, FileDeletedOnAnImageDriveIsReportedDeleted) {
    e2e::TempDir temp;
    std::string image = temp / "floppy.img";
    MakeInfected(temp.Path(), temp / "I.COM");
    e2e::WriteFile(temp / "K.DAT", "kept");
    ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 1440 >/dev/null && mcopy -i '" + image + "' '" +
                           temp.Path() + "/I.COM' '" + temp.Path() + "/K.DAT' ::/").c_str()),
              0);
    std::string report = temp / "report.jsonl";
    e2e::RunResult run =
        e2e::RunKKorvu({"D:", "-d"}, temp.Path(), {"KKORVU_DRIVES=D=" + image, "KKORVU_REPORT=" + report});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    EXPECT_EQ(run.Errors, "");
    std::vector<Json> findings = OfType(ReadReport(report), "finding");
    ASSERT_EQ(findings.size(), 1u) << run.Output;
    EXPECT_EQ(findings[0].at("dos_path"), "D:\\I.COM");
    EXPECT_EQ(findings[0].at("action"), "deleted");
    FILE* listing = popen(("mdir -b -i '" + image + "' ::/").c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::string names;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, listing) != nullptr) names += buffer;
    pclose(listing);
    EXPECT_EQ(names.find("I.COM"), std::string::npos) << names;
    EXPECT_NE(names.find("K.DAT"), std::string::npos) << names;
}

// A place to scan that cannot be made current: the refusal record, then the end with exit
// code 2, nothing walked. The place's name beyond ASCII is in the record as the console shows
// it (each byte as its code page 437 glyph, in UTF-8).
TEST(Report, RefusedPlaceEndsWithExitCodeTwo) {
    e2e::TempDir temp;
    std::string report = temp / "report.jsonl";
    e2e::RunResult run = e2e::RunKKorvu({temp / "missing-k\xc3\xb6ln"}, temp.Path(), {"KKORVU_REPORT=" + report});
    ASSERT_EQ(run.ExitCode, 2) << run.Output << run.Errors;
    std::vector<Json> records = ReadReport(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("type"), "refusal");
    EXPECT_EQ(records[0].at("action"), "refused");
    EXPECT_TRUE(records[0].at("host_path").is_null());
    std::string line = records[0].at("finding").get<std::string>();
    EXPECT_EQ(line.rfind("ERROR! Cannot scan \"", 0), 0u);
    EXPECT_NE(run.Errors.find(line + "\n"), std::string::npos) << run.Errors;
    // C3h and B6h are shown as their glyphs U+251C and U+2562.
    EXPECT_NE(line.find("MISSING-K\xe2\x94\x9c\xe2\x95\xa2LN"), std::string::npos) << line;
    EXPECT_NE(records[0].at("dos_path").get<std::string>().find("MISSING-K\xe2\x94\x9c\xe2\x95\xa2LN"),
              std::string::npos);
    EXPECT_EQ(records[1].at("type"), "end");
    EXPECT_EQ(records[1].at("exit_code"), 2);
    EXPECT_EQ(records[1].at("cut_short"), false);
    EXPECT_EQ(records[1].at("files_checked"), 0);
}

// The report cannot be made (a missing directory, a directory as its name, a read-only
// place): one error line on standard error, the scan runs and repairs as without a report,
// FILE is left as it was, no temporary file stays, and the exit code of the normal end is 5
// (the output asked for could not be written).
TEST(Report, ReportThatCannotBeWrittenIsAnErrorLineAndTheScanStillRuns) {
    e2e::TempDir temp;
    std::string tree = temp / "tree";
    mkdir(tree.c_str(), 0755);
    MakeInfected(temp.Path(), tree + "/I.COM");
    std::string clean = e2e::ReadFile(temp / "clean-3000.com");
    mkdir((temp / "isdir").c_str(), 0755);
    std::vector<std::string> places = {temp / "missing/report.jsonl", temp / "isdir", "/proc/self/report.jsonl"};
    // A read-only file system where one can be made (root), else a directory without write
    // permission.
    std::string readOnly = temp / "ro";
    mkdir(readOnly.c_str(), 0755);
    bool mounted = false;
    if (geteuid() == 0) {
        mounted = std::system(("mount -t tmpfs tmpfs '" + readOnly + "' 2>/dev/null && mount -o remount,ro '" +
                               readOnly + "'").c_str()) == 0;
        if (mounted) places.push_back(readOnly + "/report.jsonl");
    } else {
        chmod(readOnly.c_str(), 0555);
        places.push_back(readOnly + "/report.jsonl");
    }
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        MakeInfected(temp.Path(), tree + "/I.COM");
        e2e::RunResult run = e2e::RunKKorvu({tree, "-r"}, temp.Path(), {"KKORVU_REPORT=" + place});
        EXPECT_EQ(run.ExitCode, 5) << run.Output << run.Errors;
        EXPECT_EQ(run.Errors.rfind("ERROR! The report (KKORVU_REPORT) cannot be written: ", 0), 0u) << run.Errors;
        EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
        EXPECT_NE(run.Output.find("Korvu.1644 removed!"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("1 files checked. 1 MB scanned. 1 infected, 1 cleaned."), std::string::npos);
        EXPECT_EQ(e2e::ReadFile(tree + "/I.COM"), clean);
        EXPECT_TRUE(TemporaryFilesIn(temp.Path()).empty());
        EXPECT_TRUE(TemporaryFilesIn(temp / "isdir").empty());
    }
    EXPECT_TRUE(e2e::Exists(temp / "isdir/."));
    if (mounted && std::system(("umount '" + readOnly + "'").c_str()) != 0) {}
}

// A child k-korvu whose standard output is a pipe of one page that the test reads only when
// told: the run blocks once the pipe is full.
struct PipedRun {
    pid_t Pid = -1;
    int Out = -1;
};
PipedRun StartPiped(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::vector<std::string>& environment) {
    PipedRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    e2e::ExecArguments exec(KKORVU_BINARY, arguments, environment);
    run.Pid = fork();
    if (run.Pid == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(fds[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        close(fds[0]);
        exec.Run();
    }
    close(fds[1]);
    run.Out = fds[0];
    return run;
}

std::string ReadAll(int fd) {
    std::string s;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, static_cast<size_t>(n));
    return s;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGINT in the middle of the walk (the run held up by its full output pipe): exit code 255,
// and FILE holds the records so far, each one a finding of the console, and the end record
// marked cut short.
TEST(Report, RunCutShortBySigintLeavesTheRecordsSoFarMarkedCutShort) {
    e2e::TempDir temp;
    std::string tree = temp / "tree";
    mkdir(tree.c_str(), 0755);
    MakeInfected(temp.Path(), tree + "/A0000.COM");
    std::string infected = e2e::ReadFile(tree + "/A0000.COM");
    const int files = 1500;  // about 100 KB of finding lines: far more than the pipe and the buffer hold
    for (int i = 1; i < files; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/A%04d.COM", i);
        e2e::WriteFile(tree + name, infected);
    }
    std::string report = temp / "report.jsonl";
    PipedRun run = StartPiped({tree}, temp.Path(), {"KKORVU_REPORT=" + report});
    ASSERT_GT(run.Pid, 0);
    // Held up: the program waits in its write to the full pipe, and the walk has written
    // records to its temporary file.
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        std::string wchan = e2e::ReadFile("/proc/" + std::to_string(run.Pid) + "/wchan");
        std::vector<std::string> parts = TemporaryFilesIn(temp.Path());
        held = wchan.find("pipe_write") != std::string::npos && parts.size() == 1 &&
               SizeOf(temp.Path() + "/" + parts[0]) > 0;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    EXPECT_FALSE(e2e::Exists(report));
    kill(run.Pid, SIGINT);
    std::string output = ReadAll(run.Out);
    close(run.Out);
    EXPECT_EQ(Wait(run.Pid), 255);
    std::vector<Json> records = ReadReport(report);
    ASSERT_GE(records.size(), 2u);
    const Json& end = records.back();
    EXPECT_EQ(end.at("type"), "end");
    EXPECT_EQ(end.at("exit_code"), 255);
    EXPECT_EQ(end.at("cut_short"), true);
    std::vector<Json> findings = OfType(records, "finding");
    EXPECT_EQ(findings.size() + 1, records.size());
    EXPECT_LT(findings.size(), static_cast<size_t>(files));
    // Every file counted has its record, those whose lines the break cut off too.
    EXPECT_EQ(end.at("files_infected").get<size_t>(), findings.size());
    auto console = ConsoleFindings(output);
    EXPECT_LE(console.size(), findings.size());
    EXPECT_GE(console.size() + 1, findings.size());
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].at("finding"), "Korvu.1644");
        EXPECT_EQ(findings[i].at("action"), "found");
        char name[32];
        snprintf(name, sizeof name, "/A%04zu.COM", i);
        EXPECT_EQ(findings[i].at("host_path"), tree + name);
        // The console's last line may be cut in the middle by the break.
        if (i < console.size()) EXPECT_EQ(std::string("Korvu.1644").rfind(console[i].second, 0), 0u) << console[i].second;
    }
    EXPECT_TRUE(TemporaryFilesIn(temp.Path()).empty());
    EXPECT_EQ(output.find("files checked"), std::string::npos);
}

// Standard output that cannot be written (a pipe whose reader has gone): exit code 5, and
// the report says so, cut short.
TEST(Report, LostOutputEndsTheReportWithExitCodeFive) {
    e2e::TempDir temp;
    std::string tree = temp / "tree";
    mkdir(tree.c_str(), 0755);
    MakeInfected(temp.Path(), tree + "/I.COM");
    std::string report = temp / "report.jsonl";
    PipedRun run = StartPiped({tree}, temp.Path(), {"KKORVU_REPORT=" + report});
    ASSERT_GT(run.Pid, 0);
    close(run.Out);
    EXPECT_EQ(Wait(run.Pid), 5);
    std::vector<Json> records = ReadReport(report);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("exit_code"), 5);
    EXPECT_EQ(records.back().at("cut_short"), true);
}

}  // namespace
