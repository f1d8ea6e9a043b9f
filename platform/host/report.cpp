// Host backend, the report for scripts: with KKORVU_REPORT=FILE in the environment, one JSON
// object per line (JSON Lines) for every finding and refusal, and a last one for the end of
// the run with its statistics and exit code. The lines go to a temporary file beside FILE,
// which is renamed to FILE when the program ends, so that FILE holds the whole report of one
// run or is left as it was.
// Sections: state, texts, the file, the records, the end.
//
// The records (every text valid UTF-8; the DOS texts converted from code page 437 as the
// redirected output converts them):
//   {"type":"finding","dos_path":..,"host_path":..,"finding":..,"action":..,"size":..,
//    "date":..}   action "found", "removed", "not removed" or "deleted"
//   {"type":"refusal","dos_path":..,"host_path":..|null,"finding":..,"action":"refused",
//    "size":null,"date":..|null}
//   {"type":"end","exit_code":..,"how":..,"cut_short":..,"files_checked":..,
//    "megabytes_scanned":..,"bytes_scanned":..,"files_infected":..,"files_cleaned":..}
// A host path that is not valid UTF-8 is given twice: "host_path" with U+FFFD for each byte
// that is not part of a valid sequence (for people), and "host_path_hex" with the exact bytes
// as hexadecimal digits (for scripts).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/console.h"
#include "platform/host/hostinternal.h"
#include "platform/report.h"

// Insertion order kept, so that every record reads in the order above.
using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------
static const char ReportVariable[] = "KKORVU_REPORT";
static const uint8_t CannotWriteExitCode = OutputLostExitCode;
static const int TemporaryNameTries = 16;
static const size_t NameKept = 200;  // of FILE's own name in the temporary name (NAME_MAX 255)

static bool Open;           // a report is being written
static bool Failed;         // one was asked for and cannot be written whole
static bool Finishing;      // FinishReport runs (a break inside it ends the process at once)
static int DirFd = -1;      // the directory of FILE
static int Fd = -1;         // the temporary file
static bool Made;           // the temporary file was made by this run (and is removed if dropped)
static std::string TemporaryName, FinalName;  // in DirFd
static ReportCounters Counters;
static bool HaveCounters;
// The record of the last finding: written at the next record, so that a deletion that
// follows it can still be told.
static bool Pending;
static Json PendingRecord;
static std::string PendingHostPath;

// ---------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------
static std::string DosText(TextRef text) { return Utf8OfDosText(text.Chars, text.Len); }

static bool ValidUtf8(const std::string& s) {
    try {
        (void)Json(s).dump(-1, ' ', false, Json::error_handler_t::strict);
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

static std::string Hex(const std::string& bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += Digits[c >> 4];
        out += Digits[c & 15];
    }
    return out;
}

// "host_path" (null when the DOS path names nothing on the host) and, for a host path that
// is not valid UTF-8, "host_path_hex".
static void AddHostPath(Json& record, const std::string& hostPath) {
    if (hostPath.empty()) {
        record["host_path"] = nullptr;
        return;
    }
    record["host_path"] = hostPath;  // written with U+FFFD for invalid bytes
    if (!ValidUtf8(hostPath)) record["host_path_hex"] = Hex(hostPath);
}

// A packed DOS date and time as ISO 8601 local time, as DOS shows it (seconds even).
static std::string DateText(uint32_t packed) {
    unsigned date = packed >> 16, time = packed & 0xFFFFu;
    char out[64];
    snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
             time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return out;
}

// The modification time of a host entry in the same form; null when it cannot be read.
static Json HostDate(const std::string& hostPath) {
    struct stat st;
    if (hostPath.empty() || lstat(hostPath.c_str(), &st) != 0) return nullptr;
    struct tm tm;
    if (localtime_r(&st.st_mtime, &tm) == nullptr) return nullptr;
    char out[64];
    snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
    return out;
}

static std::string HostPathOfDos(TextRef path) { return HostPathOf(std::string(path.Chars, path.Len).c_str()); }

// One error line on standard error, as the program's other error lines; on a terminal the
// progress line that the cursor stands on is cleared first.
static void WriteReportError(const char* what, int err) {
    std::string line = std::string("ERROR! The report (") + ReportVariable + ") " + what;
    if (err != 0) line += std::string(": ") + strerror(err);
    line += "!";
    if (line.size() > 255) line.resize(255);
    BeginErrorOutput();
    ClearToEndOfLine();
    WriteLineText(TextRef(line.data(), static_cast<uint8_t>(line.size())));
    EndErrorOutput();
}

// ---------------------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------------------
static void CloseAll() {
    if (Fd >= 0) close(Fd);
    if (DirFd >= 0) close(DirFd);
    Fd = DirFd = -1;
    Made = false;
    Open = false;
    Pending = false;
}

// The report cannot be written whole: the temporary file goes, FILE stays as it was, and
// one line says so.
static void Abandon(const char* what, int err) {
    if (Made) unlinkat(DirFd, TemporaryName.c_str(), 0);
    CloseAll();
    Failed = true;
    WriteReportError(what, err);
}

static uint32_t RandomWord() {
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) != sizeof word) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        word = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16) ^ word;
    }
    return word;
}

// Opens the directory of `path` and a new temporary file in it. The temporary file is made
// with O_CREAT | O_EXCL | O_NOFOLLOW: never a file that was there, never through a symbolic
// link planted at its name.
static bool OpenReport(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FinalName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (FinalName.empty() || FinalName == "." || FinalName == "..") {
        Abandon("cannot be written", EISDIR);
        return false;
    }
    DirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DirFd < 0) {
        Abandon("cannot be written", errno);
        return false;
    }
    int err = EEXIST;
    for (int i = 0; i < TemporaryNameTries && err == EEXIST; ++i) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".part-%08x", RandomWord());
        TemporaryName = "." + FinalName.substr(0, NameKept) + suffix;
        Fd = openat(DirFd, TemporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        err = Fd < 0 ? errno : 0;
    }
    Made = Fd >= 0;
    if (Fd < 0) {
        Abandon("cannot be written", err);
        return false;
    }
    Open = true;
    return true;
}

// One record as one line; the report is abandoned when the line cannot be written whole.
static void WriteRecord(const Json& record) {
    if (!Open) return;
    std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(Fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Abandon("cannot be written", n < 0 ? errno : ENOSPC);
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

static void WritePending() {
    if (!Pending) return;
    Pending = false;
    WriteRecord(PendingRecord);
}

// ---------------------------------------------------------------------------------------
// The records
// ---------------------------------------------------------------------------------------
void BeginReport(const ReportCounters& counters) {
    Counters = counters;
    HaveCounters = true;
    if (Open || Failed) return;
    std::string path;
    if (!HostEnvironmentValue(ReportVariable, path) || path.empty()) return;
    OpenReport(path);
}

void ReportFinding(TextRef path, TextRef finding, bool repairing, bool repaired, uint32_t size, uint32_t time) {
    if (!Open) return;
    WritePending();
    std::string host = HostPathOfDos(path);
    Json record;
    record["type"] = "finding";
    record["dos_path"] = DosText(path);
    AddHostPath(record, host);
    record["finding"] = DosText(finding);
    record["action"] = repaired ? "removed" : repairing ? "not removed" : "found";
    record["size"] = size;
    record["date"] = DateText(time);
    PendingRecord = std::move(record);
    PendingHostPath = host;
    Pending = true;
}

void ReportDeletion(TextRef) {
    if (!Open || !Pending) return;
    // Deleted when the host entry is gone; else the record says what was done before.
    struct stat st;
    if (!PendingHostPath.empty() && lstat(PendingHostPath.c_str(), &st) != 0 && errno == ENOENT)
        PendingRecord["action"] = "deleted";
    WritePending();
}

void ReportRefusal(TextRef path, TextRef reason) {
    if (!Open) return;
    WritePending();
    std::string host = HostPathOfDos(path);
    Json record;
    record["type"] = "refusal";
    record["dos_path"] = DosText(path);
    AddHostPath(record, host);
    record["finding"] = DosText(reason);
    record["action"] = "refused";
    record["size"] = nullptr;
    record["date"] = HostDate(host);
    WriteRecord(record);
}

// ---------------------------------------------------------------------------------------
// The end
// ---------------------------------------------------------------------------------------
// How a run with this exit code ended, in words.
static const char* HowEnded(uint8_t exitCode) {
    switch (exitCode) {
    case 0: return "finished";
    case 1: return "ended: Q at the critical-error prompt, or a DOS too old";
    case 2: return "refused: the place to scan cannot be made current";
    case 3: return "ended: the virus is active in memory";
    case 4: return "ended: the generic memory test found a virus";
    case 5: return "cut short: the output could not be written";
    case 255: return "cut short: Ctrl-C, SIGINT or SIGTERM";
    default: return "cut short: program error";
    }
}

// The ends that come before the walk by design (a refused place, the memory tests) list
// everything there was to list; every other end but the normal one cuts the run short.
static bool CutShort(uint8_t exitCode) { return exitCode != 0 && exitCode != 2 && exitCode != 3 && exitCode != 4; }

uint8_t FinishReport(uint8_t exitCode) {
    if (Finishing) return exitCode;
    Finishing = true;
    if (Open) {
        WritePending();
        Json record;
        record["type"] = "end";
        record["exit_code"] = exitCode;
        record["how"] = HowEnded(exitCode);
        record["cut_short"] = CutShort(exitCode);
        if (HaveCounters) {
            uint32_t megabytes = *Counters.MegabytesScanned;
            record["files_checked"] = *Counters.FilesChecked;
            record["megabytes_scanned"] = static_cast<int32_t>(megabytes + 1);  // as the statistics show it
            record["bytes_scanned"] = (static_cast<uint64_t>(megabytes) << 20) + *Counters.MegabyteRemainder;
            record["files_infected"] = *Counters.FilesInfected;
            record["files_cleaned"] = *Counters.FilesCleaned;
        }
        WriteRecord(record);
    }
    if (Open) {
        // On the disk before its name: a crash after the rename never leaves FILE empty.
        if (fdatasync(Fd) != 0 && errno != EINVAL) {
            Abandon("cannot be written", errno);
        } else {
            int closed = close(Fd);
            Fd = -1;
            if (closed != 0 || renameat(DirFd, TemporaryName.c_str(), DirFd, FinalName.c_str()) != 0) {
                Abandon("cannot be written", errno);
            } else {
                fsync(DirFd);
                CloseAll();
            }
        }
    }
    if (Failed && exitCode == 0) exitCode = CannotWriteExitCode;
    Finishing = false;
    return exitCode;
}

void ReportReset() {
    if (Made) unlinkat(DirFd, TemporaryName.c_str(), 0);
    CloseAll();
    Failed = false;
    Finishing = false;
    HaveCounters = false;
    PendingRecord = Json();
    PendingHostPath.clear();
}
