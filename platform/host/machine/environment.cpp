// The variables of the program's environment that the Linux program takes (KKORVU_ARCHIVES,
// KKORVU_THREADS, KKORVU_DRIVES, KKORVU_BACKUP, KKORVU_PROGRESS_MS, and KKORVU_TEST_PLAIN,
// which the tests of the program set): their values read and checked in one place. A value
// the program does not take is never passed over: it is named in one error line, and the
// program ends with exit code 2 before it reads or changes anything (main.cpp). An empty
// value is taken as the variable not set (as the shell's "VAR= k-korvu" means), for all of
// them.
#include "platform/host/hostinternal.h"

#include "platform/host/backup/backup.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

const char ArchivesVariable[] = "KKORVU_ARCHIVES";
const char ThreadsVariable[] = "KKORVU_THREADS";
const char DrivesVariable[] = "KKORVU_DRIVES";
const char ProgressVariable[] = "KKORVU_PROGRESS_MS";
const char BackupVariable[] = "KKORVU_BACKUP";
// For tests only, and named so: a true value turns every speed-up of fastpaths.h off, so that
// a test can compare a run on the plain paths with one on the fast paths.
const char PlainVariable[] = "KKORVU_TEST_PLAIN";

bool SameWord(const char* value, const char* word) { return strcasecmp(value, word) == 0; }

// The beginning of every error line: the variable and its value as given.
std::string Named(const char* variable, const char* value) {
    return std::string("ERROR! ") + variable + "=\"" + value + "\" ";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A drive's target that can be mounted: a directory, a disk image (a regular file or a block
// device), or an image and a partition number ("PATH@N").
bool TargetExists(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    size_t at = target.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 >= target.size() || target.size() - at > 3 ||
        target.find_first_not_of("0123456789", at + 1) != std::string::npos)
        return false;
    return stat(target.substr(0, at).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// The real path of a drive's target (of the image, for "PATH@N"); "" when it has none.
std::string RealTarget(const std::string& target) {
    std::string real = BackupFolderRealPath(target.c_str());
    size_t at = target.rfind('@');
    if (real.empty() && at != std::string::npos && at > 0) real = BackupFolderRealPath(target.substr(0, at).c_str());
    return real;
}

bool Within(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

bool ParseSwitchValue(const char* value, bool& on) {
    static const char* const Yes[] = {"1", "yes", "true", "on"};
    static const char* const No[] = {"0", "no", "false", "off"};
    for (const char* w : Yes)
        if (SameWord(value, w)) return on = true;
    for (const char* w : No)
        if (SameWord(value, w)) {
            on = false;
            return true;
        }
    return false;
}

bool ParseThreadsValue(const char* value, int most, int& threads) {
    if (*value < '0' || *value > '9') return false;  // no sign, no blank
    long n = 0;
    for (const char* c = value; *c != 0; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + (*c - '0');
        if (n > most) return false;
    }
    if (n < 1) return false;
    threads = static_cast<int>(n);
    return true;
}

bool ParseProgressValue(const char* value, int& ms) {
    size_t len = strlen(value);
    if (len == 0 || len > 9) return false;
    int n = 0;
    for (const char* c = value; *c != 0; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + (*c - '0');
    }
    ms = n;
    return true;
}

int ProgressIntervalAsked(int fallback) {
    const char* v = getenv(ProgressVariable);
    int ms = fallback;
    if (v == nullptr || *v == 0 || !ParseProgressValue(v, ms)) return fallback;
    return ms;
}

bool ParseDrivesValue(const char* value, std::vector<DriveTarget>& drives, std::string& refused) {
    drives.clear();
    std::string s(value);
    bool seen[26] = {};
    size_t at = 0;
    while (at <= s.size()) {
        size_t e = s.find(';', at);
        if (e == std::string::npos) e = s.size();
        std::string item = s.substr(at, e - at);
        at = e + 1;
        if (item.empty()) continue;  // "A=/x;" and ";;" hold no drive
        char letter = item[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        // A blank before or after an entry ("A=/x; D=/y") is refused, not read as part of a
        // name: a target whose own name begins or ends in a blank is too rare to guess at.
        if (item.size() < 3 || letter < 'A' || letter > 'Z' || item[1] != '=' || IsBlank(item.back()) ||
            IsBlank(item[2]) || seen[letter - 'A']) {
            refused = item;
            return false;
        }
        seen[letter - 'A'] = true;
        drives.push_back(DriveTarget{letter, item.substr(2)});
    }
    return true;
}

bool ArchivesAsked() {
    const char* v = getenv(ArchivesVariable);
    bool on = false;
    return v != nullptr && ParseSwitchValue(v, on) && on;
}

bool PlainPathsAsked() {
    const char* v = getenv(PlainVariable);
    bool on = false;
    return v != nullptr && ParseSwitchValue(v, on) && on;
}

int ThreadsAsked(int fallback, int most) {
    const char* v = getenv(ThreadsVariable);
    int threads = fallback;
    if (v == nullptr || *v == 0 || !ParseThreadsValue(v, most, threads)) return fallback;
    return threads;
}

bool HostEnvironmentRefused(std::string& line) {
    const int mostThreads = HostMostThreads;
    const char* v = getenv(ArchivesVariable);
    bool on;
    if (v != nullptr && *v != 0 && !ParseSwitchValue(v, on)) {
        line = Named(ArchivesVariable, v) +
               "is not a value it takes: 1, yes, true or on for archives; 0, no, false or off without!";
        return true;
    }
    v = getenv(PlainVariable);
    if (v != nullptr && *v != 0 && !ParseSwitchValue(v, on)) {
        line = Named(PlainVariable, v) +
               "is not a value it takes: 1, yes, true or on for the plain paths; 0, no, false or off for the fast!";
        return true;
    }
    v = getenv(ThreadsVariable);
    int threads;
    if (v != nullptr && *v != 0 && !ParseThreadsValue(v, mostThreads, threads)) {
        line = Named(ThreadsVariable, v) + "is not a value it takes: a number from 1 to " +
               std::to_string(mostThreads) + "!";
        return true;
    }
    v = getenv(ProgressVariable);
    int ms;
    if (v != nullptr && *v != 0 && !ParseProgressValue(v, ms)) {
        line = Named(ProgressVariable, v) + "is not a value it takes: milliseconds, 0 to 999999999!";
        return true;
    }
    v = getenv(DrivesVariable);
    std::vector<DriveTarget> drives;
    std::string refused;
    if (v != nullptr && *v != 0) {
        if (!ParseDrivesValue(v, drives, refused)) {
            line = Named(DrivesVariable, v) + "is not a value it takes: \"" + refused +
                   "\" is not a drive (LETTER=PATH, the entries joined by \";\", no blanks around them, each "
                   "letter once)!";
            return true;
        }
        for (const DriveTarget& d : drives)
            if (!TargetExists(d.Target)) {
                line = Named(DrivesVariable, v) + "is not a value it takes: \"" + d.Target +
                       "\" is no directory, disk image or disk!";
                return true;
            }
    }
    // The folder of the copies kept: an existing directory, not the root, and no drive's
    // target in it (its copies would be walked, an image kept there written).
    v = getenv(BackupVariable);
    if (v != nullptr && *v != 0) {
        std::string why;
        if (!BackupFolderUsable(v, why)) {
            line = Named(BackupVariable, v) + "is not a value it takes: " + why + "!";
            return true;
        }
        std::string folder = BackupFolderRealPath(v);
        for (const DriveTarget& d : drives)
            if (!folder.empty() && Within(RealTarget(d.Target), folder)) {
                line = Named(BackupVariable, v) + "is not a value it takes: drive " + d.Letter + ": (\"" + d.Target +
                       "\") lies in it!";
                return true;
            }
    }
    return false;
}
