// Host backend, the report for scripts: with KKORVU_REPORT=FILE in the environment, one JSON
// object per line (JSON Lines) for every finding, refusal and file not checked, and a last one
// for the end of the run with its statistics and exit code. Where FILE is a regular file or
// names nothing, the lines go to a temporary file beside FILE, which is renamed to FILE when
// the program ends, so that FILE holds the whole report of one run or is left as it was. Where
// FILE is a terminal, a FIFO or another character device (or a symbolic link to one, such as
// /dev/stdout), the lines are written to it as they come, the end record last, and nothing
// is made or replaced. Anything else is refused with one error line, and neither FILE nor
// what it leads to is changed: a directory; a block device (report lines written onto a disk
// would destroy it); a symbolic link to a regular file, a directory or nothing (followed, the
// report would be written to a file elsewhere; replaced, a link such as /dev/stdout would
// be gone).
// Sections: state, texts, the file, the records, the end.
//
// The records (every text valid UTF-8; the DOS texts converted from code page 437 as the
// redirected output converts them):
//   {"type":"finding","dos_path":..,"host_path":..,"finding":..,"action":..,"size":..,
//    "date":..}   action "found", "removed" or "not removed", and with -d "deleted" (DOS
//                 answered the delete done) or "wiped" (emptied, but the delete failed); a
//                 wipe that changed nothing leaves the action of the check
//   {"type":"refusal","dos_path":..,"host_path":..|null,"finding":..,"action":"refused",
//    "size":null,"date":..|null}
//   {"type":"not_checked","dos_path":..,"host_path":..|null,"finding":..,
//    "action":"not checked","size":..,"date":..}   a selected file that could not be read
//   {"type":"end","exit_code":..,"how":..,"cut_short":..,"place":..|null,
//    "host_place":..|null,"files_checked":..,
//    "megabytes_scanned":..,"bytes_scanned":..,"files_infected":..,"files_cleaned":..,
//    "files_not_checked":..}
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
#include "driver/kkorvu.h"
#include "platform/report.h"
#include "scan/runstate.h"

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
static bool Direct;         // Fd is FILE itself (a terminal, a FIFO, a device): nothing to rename
static int32_t NotChecked;  // the files not checked so far
static std::string TemporaryName, FinalName;  // in DirFd
// The record of the last finding: written at the next record, so that a deletion that
// follows it can still be told.
static bool Pending;
static Json PendingRecord;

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
// is not valid UTF-8, "host_path_hex"; the end record's place under the key "host_place".
static void AddHostPath(Json& record, const std::string& hostPath, const std::string& key = "host_path") {
    if (hostPath.empty()) {
        record[key] = nullptr;
        return;
    }
    record[key] = hostPath;  // written with U+FFFD for invalid bytes
    if (!ValidUtf8(hostPath)) record[key + "_hex"] = Hex(hostPath);
}

// The start every record of one file or directory has: its type and both of its paths.
static Json PathRecord(const char* type, TextRef path, const std::string& host) {
    Json record;
    record["type"] = type;
    record["dos_path"] = DosText(path);
    AddHostPath(record, host);
    return record;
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

static std::string HostPathOfDos(TextRef path) { return HostPathOfDosPath(std::string(path.Chars, path.Len).c_str()); }

// One error line on standard error, as the program's other error lines; on a terminal the
// progress line that the cursor stands on is cleared first.
static void WriteReportError(const char* what, int err, const char* why = nullptr) {
    std::string line = std::string("ERROR! The report (") + ReportVariable + ") " + what;
    if (why != nullptr) line += std::string(": ") + why;
    else if (err != 0) line += std::string(": ") + strerror(err);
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
    Direct = false;
    Open = false;
    Pending = false;
}

// The report cannot be written whole: the temporary file goes, FILE stays as it was, and
// one line says so.
static void Abandon(const char* what, int err, const char* why = nullptr) {
    if (Made) unlinkat(DirFd, TemporaryName.c_str(), 0);
    CloseAll();
    Failed = true;
    WriteReportError(what, err, why);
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

// A target that takes the lines as they come: a terminal, a FIFO, another character device
// (or a socket, whose open fails and is said).
static bool Stream(const struct stat& st) {
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Opens FILE itself for writing, neither made nor cut (no O_CREAT, no O_TRUNC: an entry that
// vanished meanwhile is not made anew through a link). A FIFO with no reader yet is waited
// for, as a shell's redirection waits; a break ends the wait, and the run then ends as at any
// other break. An entry found to be a regular file once open (replaced meanwhile) is closed
// untouched; the report then goes beside it as for any regular file, but for a name that was
// a symbolic link, which is never replaced. True when open; `tryBeside` when the report is to
// be made beside FILE after all.
static bool OpenDirect(const std::string& path, bool throughLink, bool& tryBeside) {
    tryBeside = false;
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            do fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR && !HostBreakPending);
            if (fd < 0 && errno == EINTR) return false;  // the break is taken at the next call
        } else {
            errno = ENXIO;
        }
    }
    if (fd < 0) {
        Abandon("cannot be written", errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !Stream(st)) {
        int err = errno;
        bool regular = err == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (regular && !throughLink) {
            tryBeside = true;
            return false;
        }
        Abandon("cannot be written", err == 0 ? EINVAL : err);
        return false;
    }
    // Writes wait for a full pipe or a slow terminal, as the console's output does.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Fd = fd;
    Direct = true;
    Open = true;
    return true;
}

// What FILE is: false when the report cannot go there (said in one error line); `direct`
// when the lines are to be written to it as they come.
static bool TargetTaken(const std::string& path, bool& direct, bool& link) {
    direct = link = false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;  // nothing there (or not to be seen): made
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) == 0 && Stream(target)) {
            direct = link = true;
            return true;
        }
        Abandon("cannot be written", 0,
                "it is a symbolic link to a file, a directory or nothing, neither followed nor replaced");
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        Abandon("cannot be written", EISDIR);
        return false;
    }
    if (S_ISBLK(st.st_mode)) {
        Abandon("cannot be written", 0, "it is a block device, whose data the lines would overwrite");
        return false;
    }
    direct = true;
    return true;
}

// Opens the report: FILE itself where it takes the lines as they come, else the directory
// of `path` and a new temporary file in it. The temporary file is made with O_CREAT | O_EXCL
// | O_NOFOLLOW: never a file that was there, never through a symbolic link planted at its
// name.
static bool OpenReport(const std::string& path) {
    bool direct = false, link = false;
    if (!TargetTaken(path, direct, link)) return false;
    if (direct) {
        bool tryBeside = false;
        if (OpenDirect(path, link, tryBeside)) return true;
        if (!tryBeside) return false;
    }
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
static std::vector<Json> HeldRecords;  // while output is held (HoldOutput)

static void WriteHeldOrNow(const Json& record);

static void WriteRecord(const Json& record) {
    if (!Open) return;
    if (OutputHeld()) {
        HeldRecords.push_back(record);
        NoteHeldRecord(HeldRecords.size() - 1);
        return;
    }
    WriteHeldOrNow(record);
}

// A change held with its records did not happen: the finding's action is that of the check
// alone, the file being as it was.
static void Undo(Json& record) {
    if (record.value("type", "") != "finding") return;
    std::string action = record.value("action", "");
    if (action != "removed" && action != "deleted" && action != "wiped") return;
    record["action"] = RepairMode ? "not removed" : "found";
    std::string finding = record.value("finding", "");
    if (UndoRemoval(finding)) record["finding"] = finding;
}

void GiveHeldRecord(size_t index, bool undone) {
    if (index >= HeldRecords.size()) return;
    Json& record = HeldRecords[index];
    if (undone) Undo(record);
    if (Open) WriteHeldOrNow(record);
}

void DropHeldRecords() { HeldRecords.clear(); }

static void WriteHeldOrNow(const Json& record) {
    // A target written as the records come may be where the console's lines go too (a
    // terminal, /dev/stdout): what the console holds back goes first, so that both keep
    // their order.
    if (Direct) FlushOutput();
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
void BeginReport() {
    if (Open || Failed) return;
    std::string path;
    if (!HostEnvironmentValue(ReportVariable, path) || path.empty()) return;
    OpenReport(path);
}

void ReportFinding(TextRef path, TextRef finding, bool repairing, bool repaired, bool deleting, uint32_t size,
                   uint32_t time) {
    NoteHeldFinding(repaired);
    if (!Open) return;
    WritePending();
    Json record = PathRecord("finding", path, HostPathOfDos(path));
    record["finding"] = DosText(finding);
    record["action"] = repaired ? "removed" : repairing ? "not removed" : "found";
    record["size"] = size;
    record["date"] = DateText(time);
    if (!deleting) {
        WriteRecord(record);
        return;
    }
    PendingRecord = std::move(record);
    Pending = true;
}

// What the wipe did, as DOS answered it (on an image drive or in an archive the host path
// says nothing of the file): the record of the finding is completed and written. A wipe that
// changed nothing (a read-only drive, an archive) leaves the action of the check: the file
// is as the check left it, and the console's error line says that it was not deleted.
void ReportDeletion(TextRef, bool emptied, bool deleted) {
    NoteHeldDeletion(emptied, deleted);
    if (!Open || !Pending) return;
    if (deleted) PendingRecord["action"] = "deleted";
    else if (emptied) PendingRecord["action"] = "wiped";
    WritePending();
}

void ReportRefusal(TextRef path, TextRef reason) {
    if (!Open) return;
    WritePending();
    // An empty argument names no place (resolved, it would be the current directory).
    std::string host = path.Len == 0 ? std::string() : HostPathOfDos(path);
    Json record = PathRecord("refusal", path, host);
    record["finding"] = DosText(reason);
    record["action"] = "refused";
    record["size"] = nullptr;
    record["date"] = HostDate(host);
    WriteRecord(record);
}

void ReportNotChecked(TextRef path, TextRef reason, uint32_t size, uint32_t time) {
    ++NotChecked;
    if (!Open) return;
    WritePending();
    Json record = PathRecord("not_checked", path, HostPathOfDos(path));
    record["finding"] = DosText(reason);
    record["action"] = "not checked";
    record["size"] = size;
    record["date"] = DateText(time);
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
    case 2: return "refused: the command line or the place to scan";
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

// The place the run scanned, so that the end records of runs over several places (one run
// per volume, their reports concatenated) each say which place their counts are of:
// "place", the DOS path as the run took it (the full path once made current; argument 1
// upper-cased where the run ended before, on a refused place or in the memory tests), and
// "host_place", its host path (the image file for a drive of a disk image; with
// "host_place_hex" as for "host_path"). Both null when the run took no place (the help
// screen, a refused command line). Two keys of their own, not "dos_path" and "host_path":
// a script that lists every record's "host_path" as the files found keeps doing so.
static void AddPlace(Json& record) {
    if (ScanRoot.Len == 0) {
        record["place"] = nullptr;
        record["host_place"] = nullptr;
        return;
    }
    // A drive's root as the run shows it, "C:" (a refused one is held as "Z:\\").
    TextRef place(ScanRoot.Chars, ScanRoot.Len == 3 && ScanRoot[2] == '\\' ? 2 : ScanRoot.Len);
    record["place"] = DosText(place);
    AddHostPath(record, HostPathOfDos(place), "host_place");
}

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
        AddPlace(record);
        record["files_checked"] = FilesChecked;
        record["megabytes_scanned"] = static_cast<int32_t>(MegabytesScanned + 1);  // as the statistics show it
        record["bytes_scanned"] = (static_cast<uint64_t>(MegabytesScanned) << 20) + MegabyteRemainder;
        record["files_infected"] = FilesInfected;
        record["files_cleaned"] = FilesCleaned;
        record["files_not_checked"] = NotChecked;
        WriteRecord(record);
    }
    if (Open && Direct) {
        if (close(Fd) != 0 && errno != EINTR) {
            Fd = -1;
            Abandon("cannot be written", errno);
        } else {
            Fd = -1;
            CloseAll();
        }
    }
    if (Open) {
        // On the disk before its name: a crash after the rename never leaves FILE empty.
        if (fdatasync(Fd) != 0 && errno != EINVAL) {
            Abandon("cannot be written", errno);
        } else {
            int closed = close(Fd);
            Fd = -1;
            // A name that became something else than a regular file meanwhile (a device, a
            // link) is not replaced.
            struct stat st;
            if (closed == 0 && fstatat(DirFd, FinalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISREG(st.st_mode)) {
                Abandon("cannot be written", S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
            } else if (closed != 0 || renameat(DirFd, TemporaryName.c_str(), DirFd, FinalName.c_str()) != 0) {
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
    NotChecked = 0;
    PendingRecord = Json();
    HeldRecords.clear();
}
