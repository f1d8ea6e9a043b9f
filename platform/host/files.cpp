// Host backend, the DOS view of the host's files: drives, path resolution, short names and
// aliases, find first / next, file handles, attributes and times, critical errors and the
// fault seam. Sections: constants and types, names, listings, resolution, faults and
// critical errors, drives and directories, listing calls, file calls, seam.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dosservices.h"
#include "platform/host/fatimage.h"
#include "platform/host/hostinternal.h"

// ---------------------------------------------------------------------------------------
// Constants and types
// ---------------------------------------------------------------------------------------
static const uint16_t DosTooManyOpenFiles = 4;
static const uint16_t DosInvalidFunction = 1;
static const uint16_t DosInvalidAccess = 12;
static const uint16_t DosFileExists = 80;
static const uint16_t DosFailOnInt24 = 83;
static const uint8_t CriticalWriteProtect = 0;
static const uint8_t CriticalNotReady = 2;
static const uint8_t CriticalWriteFault = 10;
static const uint8_t CriticalReadFault = 11;
// AH of a disk critical error: bit 0 write, bits 1-2 the disk area, bit 3 fail allowed,
// bit 4 retry allowed, bit 5 ignore allowed; bit 7 clear (a disk error).
static const uint8_t CriticalAllowed = 0x38;
static const uint8_t AreaDirectory = 0x04;
static const uint8_t AreaData = 0x06;
static const int CriticalRetryLimit = 1000;  // a routine that answers retry for ever: fail then
static const FileHandle FirstHandle = 5;
static const int HandleLimit = 250;
static const uint32_t LargeFileSize = 0xFFFFFFFFu;  // sizes of 4 GiB and more

struct Entry {
    std::string Host;   // the host name
    char Dos[13];       // the short name DOS shows
    uint8_t Attr;
    bool IsDir;
    bool Gone;          // deleted by the program since the listing was read
    uint32_t Size;
    uint32_t Time;      // packed DOS date and time
    dev_t Dev;          // the file or directory listed under the name: whatever is opened,
    ino_t Ino;          // examined or changed under it later must still be this one
};

struct Listing {
    std::vector<Entry> Entries;
    size_t Sorted = 0;  // Entries[0, Sorted) are in host-name order; later ones the program made
    bool KeysBuilt = false;
    std::unordered_map<std::string, uint32_t> Keys;  // upper-cased host names, then aliases
};

// A directory of the DOS view. Its descriptor is opened relative to its parent's (with
// O_NOFOLLOW and O_DIRECTORY) and taken only when it is the directory that the parent's
// listing showed under the name; a drive's root is opened by its host path, and a later
// opening must find the same directory again.
struct Dir {
    std::string HostPath;            // without trailing "/"; "" is the host root
    Dir* Parent = nullptr;           // null for a drive's root
    std::string Name;                // host name in Parent
    bool IsRoot = false;             // a drive's root
    bool Known = false;              // Dev and Ino are known
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::shared_ptr<Listing> List;   // null until read
    bool Pseudo = false;             // on a pseudo file system: never listed or entered
    int Fd = -1;                     // open while in the small table of directory handles
    uint64_t FdUsed = 0;
    uint32_t Hint = 0;               // the entry a search delivered last
    uint32_t OwnTime = 0;            // packed time of the directory itself ("." and "..")
    // Just opened (by OpenDirectory): the descriptor stands at the start of the listing and
    // OpenStat is its status as it was opened; the next listing takes both as they are.
    bool JustOpened = false;
    struct stat OpenStat;
};

struct DriveInfo {
    bool Mounted = false;
    std::string Root;        // host path of the root, "" for "/"
    std::string Cwd;         // below the root, DOS names joined by "\"
    bool CwdPending = false; // Cwd still to be derived from HostCwd
    // A drive whose target is a regular file: the FAT volume of that disk image (open for as
    // long as the drive is mounted), and the image's host path.
    FatImage* Image = nullptr;
    std::string ImagePath;
    uint32_t Partition = 0;
    dev_t ImageDev = 0;            // the image file opened at the mount
    ino_t ImageIno = 0;
};

struct PrefixInfo {
    Dir* D;
    std::string Canon;  // "C:" followed by "\NAME" per component, in DOS names
};

struct Search {
    bool Used = false;
    uint32_t Generation = 0;
    std::shared_ptr<Listing> List;
    Dir* D = nullptr;
    size_t Next = 0;
    int DotsLeft = 0;  // 2: "." and ".." still to come, 1: "..", 0: the entries
    char Pattern[11];
    uint8_t Mask = 0;
};

struct HostFile {
    bool Used = false;
    int Fd = -1;
    uint8_t Access = 0;
    uint8_t Drive = 2;
    Dir* Parent = nullptr;
    std::string Host;       // host name in Parent
    std::string HostPath;
    bool Changed = false;   // written to: the listing's entry is brought up to date at close
    uint64_t Position = 0;  // the file pointer (reads and writes go by pread and pwrite)
    // The descriptor is opened for reading whatever access DOS granted; write access is
    // taken at the first write, by opening the same entry again (TakeWriteAccess).
    bool WriteFd = false;
    dev_t Dev = 0;          // the file the descriptor stands for
    ino_t Ino = 0;
    uint64_t SizeAtOpen = 0;
    bool TimeSet = false;
    uint32_t SetTime = 0;
    bool OnImage = false;   // a file of an image drive: Fat is its entry, Fd is unused
    FatEntry Fat;
};

struct Fault {
    HostOp Op;
    std::string Suffix;
    int Errno;
    int Nth;
    bool Once;
    int Calls = 0;
    bool Silent = false;  // a HostSilentFault: the write answers success (Errno unused)
    HostSilentFault Kind = HostSilentFault::WriteDropped;
    uint16_t Moved = 0;   // for WriteShort
};

static DriveInfo Drives[26];
static uint8_t CurrentDrive = 2;
static std::string HostCwd;
static std::unordered_map<std::string, std::unique_ptr<Dir>> Dirs;
static std::unordered_map<std::string, PrefixInfo> Prefixes;
static std::vector<Search> Searches;
static std::vector<uint32_t> FreeSearches;
static uint32_t SearchGeneration;
static std::vector<HostFile> Files;
static std::vector<Fault> Faults;
static std::vector<std::pair<HostOp, std::string>> OperationLog;
static int WriteOpens;  // host opens that could write, since the reset (HostWriteOpenCount)
static HostOperationWatch OperationWatch;
static std::set<unsigned long> PseudoDevices;
static bool PseudoDevicesRead;
// Times set by the program that the host cannot hold as given (an invalid date): reported
// back as set while the file's mtime is the one the program gave it.
struct SetTimeRecord {
    uint32_t Packed;
    time_t Mtime;
};
static std::map<std::pair<unsigned long, unsigned long>, SetTimeRecord> SetTimes;

static const int DirFdSlots = 48;
static uint64_t DirFdClock;
static Dir* DirFdTable[DirFdSlots];

static uint8_t DiskFreeOverride[27];  // 0: from the host, 1: exists as given, 2: no such drive
static uint16_t DiskFreeValues[27][3];

// ---------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------
static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

static bool ValidDosChar(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// True when `name` (already upper case) is a valid 8.3 name: one to eight characters,
// optionally a point and one to three characters.
static bool ValidShortName(const std::string& name) {
    size_t dot = name.find('.');
    size_t baseLen = dot == std::string::npos ? name.size() : dot;
    if (baseLen < 1 || baseLen > 8) return false;
    for (size_t i = 0; i < baseLen; ++i)
        if (!ValidDosChar(name[i])) return false;
    if (dot == std::string::npos) return true;
    size_t extLen = name.size() - dot - 1;
    if (extLen < 1 || extLen > 3) return false;
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (!ValidDosChar(name[i])) return false;
    return true;
}

static std::string UpperName(const std::string& s) {
    std::string u(s);
    for (char& c : u) c = UpperAscii(c);
    return u;
}

// The alias stem of a host name: up to six valid characters of the name and up to three of
// its extension, upper case; leading points are left out.
static void AliasParts(const std::string& host, std::string& base, std::string& ext) {
    size_t start = 0;
    while (start < host.size() && host[start] == '.') ++start;
    size_t dot = host.rfind('.');
    size_t baseEnd = (dot == std::string::npos || dot < start) ? host.size() : dot;
    base.clear();
    ext.clear();
    for (size_t i = start; i < baseEnd && base.size() < 6; ++i) {
        char c = UpperAscii(host[i]);
        if (ValidDosChar(c)) base += c;
    }
    if (base.empty()) base = "_";
    if (baseEnd < host.size())
        for (size_t i = baseEnd + 1; i < host.size() && ext.size() < 3; ++i) {
            char c = UpperAscii(host[i]);
            if (ValidDosChar(c)) ext += c;
        }
}

// Gives every entry (in host-name order) its short name: the upper-cased name where it is a
// valid 8.3 name not taken yet, else an alias NAME~N.EXT that collides with no other name.
static bool IsOwnShortName(const std::string& host) {
    for (char c : host)
        if (c >= 'a' && c <= 'z') return false;
    return ValidShortName(host);
}

static void AssignShortNames(std::vector<Entry>& entries) {
    // Most DOS-like trees: every name already is a short name in upper case; distinct host
    // names then are distinct short names.
    bool allOwn = true;
    for (const Entry& e : entries)
        if (!IsOwnShortName(e.Host)) {
            allOwn = false;
            break;
        }
    if (allOwn) {
        for (Entry& e : entries) memcpy(e.Dos, e.Host.c_str(), e.Host.size() + 1);
        return;
    }
    std::unordered_map<std::string, int> taken;
    taken.reserve(entries.size() * 2);
    std::vector<size_t> needAlias;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.Host[0] != '.') {
            std::string u = UpperName(e.Host);
            if (ValidShortName(u) && taken.emplace(u, 1).second) {
                memcpy(e.Dos, u.c_str(), u.size() + 1);
                continue;
            }
        }
        needAlias.push_back(i);
    }
    std::unordered_map<std::string, int> nextNumber;
    std::string base, ext;
    for (size_t i : needAlias) {
        Entry& e = entries[i];
        AliasParts(e.Host, base, ext);
        std::string stem = base + "." + ext;
        int& n = nextNumber[stem];
        for (;;) {
            ++n;
            std::string suffix = "~" + std::to_string(n);
            size_t keep = 8 - suffix.size();
            std::string alias = base.substr(0, std::min(keep, base.size())) + suffix;
            if (!ext.empty()) alias += "." + ext;
            if (alias.size() > 12) continue;  // never: N stays far below 10^6
            if (taken.emplace(alias, 1).second) {
                memcpy(e.Dos, alias.c_str(), alias.size() + 1);
                break;
            }
        }
    }
}

// The 11-character template of a name or pattern ("NAME    EXT"), with "*" spread to "?".
static void ToTemplate(const char* name, size_t len, char out[11]) {
    memset(out, ' ', 11);
    size_t i = 0, o = 0;
    while (i < len && name[i] != '.' && o < 8) {
        if (name[i] == '*') {
            while (o < 8) out[o++] = '?';
        } else {
            out[o++] = UpperAscii(name[i]);
        }
        ++i;
    }
    while (i < len && name[i] != '.') ++i;
    if (i < len && name[i] == '.') ++i;
    o = 8;
    while (i < len && o < 11) {
        if (name[i] == '*') {
            while (o < 11) out[o++] = '?';
        } else if (name[i] != '.') {
            out[o++] = UpperAscii(name[i]);
        }
        ++i;
    }
}

static bool MatchesTemplate(const char pattern[11], const char* dosName) {
    if (memcmp(pattern, "???????????", 11) == 0) return true;
    char t[11];
    ToTemplate(dosName, strlen(dosName), t);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != t[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------------------
// Times and attributes
// ---------------------------------------------------------------------------------------
// Local time of a host time. Time zones change their offsets only at quarter hours of
// universal time, so one conversion serves a whole quarter hour.
static time_t CachedBlock = -1;  // the quarter hour last converted (-1: none)
static struct tm CachedBlockTm;
static bool LocalTimeOf(time_t t, struct tm& tm) {
    time_t& cachedBlock = CachedBlock;
    struct tm& cachedTm = CachedBlockTm;
    time_t block = t - ((t % 900) + 900) % 900;
    if (block != cachedBlock) {
        if (localtime_r(&block, &cachedTm) == nullptr) return false;
        cachedBlock = block;
    }
    tm = cachedTm;
    int extra = static_cast<int>(t - block);
    tm.tm_sec += extra % 60;
    tm.tm_min += extra / 60 + tm.tm_sec / 60;
    tm.tm_sec %= 60;
    if (tm.tm_min >= 60) return localtime_r(&t, &tm) != nullptr;  // an odd offset: ask the host
    return true;
}

static uint32_t PackedFromHost(time_t t) {
    struct tm tm;
    if (!LocalTimeOf(t, tm) || tm.tm_year < 80) return (0x21u << 16);
    if (tm.tm_year > 207) return (static_cast<uint32_t>((127 << 9) | (12 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29);
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tod = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | tod;
}

static time_t HostFromPacked(uint32_t packed) {
    uint16_t date = static_cast<uint16_t>(packed >> 16), tod = static_cast<uint16_t>(packed);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = tod >> 11;
    tm.tm_min = (tod >> 5) & 0x3F;
    tm.tm_sec = (tod & 0x1F) * 2;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

static uint32_t PackedOf(const struct stat& st) {
    if (!SetTimes.empty()) {
        auto it = SetTimes.find({static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)});
        if (it != SetTimes.end() && it->second.Mtime == st.st_mtime) return it->second.Packed;
    }
    return PackedFromHost(st.st_mtime);
}

static void FillFromStat(Entry& e, const struct stat& st) {
    e.IsDir = S_ISDIR(st.st_mode);
    e.Attr = e.IsDir ? AttrDirectory : AttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) e.Attr |= AttrReadOnly;
    if (e.Host[0] == '.') e.Attr |= AttrHidden;
    e.Size = e.IsDir ? 0 : (static_cast<uint64_t>(st.st_size) > LargeFileSize ? LargeFileSize : static_cast<uint32_t>(st.st_size));
    e.Time = PackedOf(st);
    e.Dev = st.st_dev;
    e.Ino = st.st_ino;
}

// ---------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------
static const long PseudoMagics[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676C,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x958458f6,  // hugetlbfs
    0x0187,      // autofs
    0x42494e4d,  // binfmt_misc
    0x6e736673,  // nsfs
    0xf97cff8c,  // selinuxfs
    0xde5e81e4,  // efivarfs
};

// The devices of the pseudo file systems mounted now (devtmpfs has the magic of tmpfs, so
// the mount table names them).
static void ReadPseudoDevices() {
    PseudoDevicesRead = true;
    FILE* f = fopen("/proc/self/mountinfo", "re");
    if (!f) return;
    static const char* const Types[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                                        "debugfs", "tracefs", "securityfs", "pstore", "bpf",
                                        "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
                                        "binfmt_misc", "nsfs", "selinuxfs", "efivarfs"};
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        unsigned major = 0, minor = 0;
        if (sscanf(line, "%*d %*d %u:%u", &major, &minor) != 2) continue;
        const char* sep = strstr(line, " - ");
        if (!sep) continue;
        char type[64] = {0};
        if (sscanf(sep + 3, "%63s", type) != 1) continue;
        for (const char* t : Types)
            if (strcmp(type, t) == 0) PseudoDevices.insert(static_cast<unsigned long>(makedev(major, minor)));
    }
    fclose(f);
}

// Whether a device holds a pseudo file system is asked of the host once per device.
static std::unordered_map<unsigned long, bool> PseudoByDevice;
static bool IsPseudoFd(int fd, dev_t dev) {
    if (!PseudoDevicesRead) ReadPseudoDevices();
    unsigned long key = static_cast<unsigned long>(dev);
    if (PseudoDevices.count(key)) return true;
    auto known = PseudoByDevice.find(key);
    if (known != PseudoByDevice.end()) return known->second;
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return false;
    bool pseudo = false;
    for (long m : PseudoMagics)
        if (static_cast<long>(sf.f_type) == m) pseudo = true;
    PseudoByDevice[key] = pseudo;
    return pseudo;
}

static bool IsPseudoAt(int dirFd, const char* name, dev_t dev) {
    if (!PseudoDevicesRead) ReadPseudoDevices();
    if (PseudoDevices.count(static_cast<unsigned long>(dev))) return true;
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
    if (fd < 0) return true;
    struct statfs sf;
    bool pseudo = false;
    if (fstatfs(fd, &sf) == 0)
        for (long m : PseudoMagics)
            if (static_cast<long>(sf.f_type) == m) pseudo = true;
    close(fd);
    return pseudo;
}

static const char* OpenPath(const Dir* d) { return d->HostPath.empty() ? "/" : d->HostPath.c_str(); }

// Opens the directory itself: a drive's root by its host path, any other one relative to
// its parent's descriptor, never through a link; -1 when it cannot be opened or is no
// longer the directory listed under its name.
static int DirFd(Dir* d);
static int OpenDirectory(Dir* d) {
    int fd;
    if (d->IsRoot) {
        fd = open(OpenPath(d), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        int parentFd = d->Parent ? DirFd(d->Parent) : -1;
        if (parentFd < 0) return -1;
        fd = openat(parentFd, d->Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || (d->Known && (st.st_dev != d->Dev || st.st_ino != d->Ino))) {
        close(fd);
        return -1;
    }
    d->Known = true;
    d->Dev = st.st_dev;
    d->Ino = st.st_ino;
    d->JustOpened = true;
    d->OpenStat = st;
    return fd;
}

// An open descriptor of the directory, from a small table of recently used ones; -1 if
// it cannot be opened.
static int DirFd(Dir* d) {
    if (d->Fd >= 0) {
        d->FdUsed = ++DirFdClock;
        return d->Fd;
    }
    int fd = OpenDirectory(d);
    if (fd < 0) return -1;
    int victim = 0;
    for (int i = 0; i < DirFdSlots; ++i) {
        if (DirFdTable[i] == nullptr) {
            victim = i;
            break;
        }
        if (DirFdTable[i]->FdUsed < DirFdTable[victim]->FdUsed) victim = i;
    }
    if (DirFdTable[victim] != nullptr) {
        close(DirFdTable[victim]->Fd);
        DirFdTable[victim]->Fd = -1;
    }
    DirFdTable[victim] = d;
    d->Fd = fd;
    d->FdUsed = ++DirFdClock;
    return fd;
}

// Closes the directory's descriptor, if it holds one.
static void DropDirFd(Dir* d) {
    if (d->Fd < 0) return;
    for (int i = 0; i < DirFdSlots; ++i)
        if (DirFdTable[i] == d) DirFdTable[i] = nullptr;
    close(d->Fd);
    d->Fd = -1;
}

static void CloseDirFds() {
    for (int i = 0; i < DirFdSlots; ++i) {
        if (DirFdTable[i] != nullptr) {
            close(DirFdTable[i]->Fd);
            DirFdTable[i]->Fd = -1;
        }
        DirFdTable[i] = nullptr;
    }
}

struct LinuxDirent64 {
    uint64_t Ino;
    int64_t Off;
    unsigned short Reclen;
    unsigned char Type;
    char Name[1];
};

// Reads the directory afresh: regular files and directories only (no links, devices,
// FIFOs, sockets, nor mount points of pseudo file systems), in host-name order, with their
// short names. A directory on a pseudo file system reads as empty and is marked.
static void ReadListing(Dir* d) {
    auto list = std::make_shared<Listing>();
    d->List = list;
    int fd = DirFd(d);
    if (fd < 0) return;
    struct stat own;
    bool fresh = d->JustOpened;
    d->JustOpened = false;
    if (fresh) own = d->OpenStat;
    else if (fstat(fd, &own) != 0) return;
    d->OwnTime = PackedOf(own);
    if (IsPseudoFd(fd, own.st_dev)) {
        d->Pseudo = true;
        return;
    }
    d->Pseudo = false;
    if (!fresh) lseek(fd, 0, SEEK_SET);
    static char buffer[1 << 16];
    std::vector<Entry>& entries = list->Entries;
    entries.reserve(64);
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            LinuxDirent64* de = reinterpret_cast<LinuxDirent64*>(buffer + at);
            at += de->Reclen;
            const char* name = de->Name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (de->Type != DT_UNKNOWN && de->Type != DT_REG && de->Type != DT_DIR) continue;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) continue;
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
            if (S_ISDIR(st.st_mode) && st.st_dev != own.st_dev && IsPseudoAt(fd, name, st.st_dev)) continue;
            entries.emplace_back();
            Entry& e = entries.back();
            e.Host = name;
            e.Gone = false;
            FillFromStat(e, st);
        }
    }
    std::vector<uint32_t> order(entries.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&entries](uint32_t a, uint32_t b) {
        return strcmp(entries[a].Host.c_str(), entries[b].Host.c_str()) < 0;
    });
    bool sorted = true;
    for (uint32_t i = 0; i < order.size(); ++i)
        if (order[i] != i) sorted = false;
    if (!sorted) {
        std::vector<Entry> inOrder;
        inOrder.reserve(entries.size());
        for (uint32_t i : order) inOrder.push_back(std::move(entries[i]));
        entries.swap(inOrder);
    }
    list->Sorted = entries.size();
    AssignShortNames(entries);
    d->Hint = 0;
}

// True when the directory lies on a pseudo file system (known from its listing, or asked
// of the host without reading it).
static bool IsPseudoDir(Dir* d) {
    if (d->List) return d->Pseudo;
    int fd = DirFd(d);
    struct stat own;
    if (fd < 0 || fstat(fd, &own) != 0) return true;
    return IsPseudoFd(fd, own.st_dev);
}

static Listing* ListingOf(Dir* d) {
    if (!d->List) ReadListing(d);
    return d->List.get();
}

static void BuildKeys(Listing* list) {
    list->Keys.clear();
    list->Keys.reserve(list->Entries.size() * 2);
    for (size_t i = 0; i < list->Entries.size(); ++i)
        if (!list->Entries[i].Gone) list->Keys.emplace(UpperName(list->Entries[i].Host), static_cast<uint32_t>(i));
    for (size_t i = 0; i < list->Entries.size(); ++i)
        if (!list->Entries[i].Gone) list->Keys.emplace(list->Entries[i].Dos, static_cast<uint32_t>(i));
    list->KeysBuilt = true;
}

// Index of the entry with exactly this host name, -1 when there is none.
static int FindHost(Listing* list, const char* name, size_t len) {
    std::string key(name, len);
    auto first = list->Entries.begin(), last = first + static_cast<long>(list->Sorted);
    auto it = std::lower_bound(first, last, key, [](const Entry& e, const std::string& k) {
        return strcmp(e.Host.c_str(), k.c_str()) < 0;
    });
    if (it != last && it->Host == key && !it->Gone) return static_cast<int>(it - list->Entries.begin());
    for (size_t i = list->Sorted; i < list->Entries.size(); ++i)
        if (!list->Entries[i].Gone && list->Entries[i].Host == key) return static_cast<int>(i);
    return -1;
}

// Index of the entry that a DOS name component denotes: an exact host name first, then
// the upper-cased name against the upper-cased host names, then the aliases.
static int FindComponent(Listing* list, Dir* d, const char* name, size_t len) {
    if (d->Hint < list->Entries.size()) {
        // The short name a search delivered last: no other entry has exactly this host
        // name, since a host name that is a short name keeps it as its own short name.
        const Entry& h = list->Entries[d->Hint];
        if (!h.Gone && strlen(h.Dos) == len && memcmp(h.Dos, name, len) == 0) return static_cast<int>(d->Hint);
    }
    int exact = FindHost(list, name, len);
    if (exact >= 0) return exact;
    if (!list->KeysBuilt) BuildKeys(list);
    std::string upper(name, len);
    for (char& c : upper) c = UpperAscii(c);
    auto it = list->Keys.find(upper);
    if (it != list->Keys.end() && !list->Entries[it->second].Gone) return static_cast<int>(it->second);
    return -1;
}

static Dir* DirAt(const std::string& hostPath) {
    auto it = Dirs.find(hostPath);
    if (it != Dirs.end()) return it->second.get();
    std::unique_ptr<Dir> d(new Dir);
    d->HostPath = hostPath;
    Dir* raw = d.get();
    Dirs.emplace(hostPath, std::move(d));
    return raw;
}

// The directory of a drive's root.
static Dir* RootDir(const std::string& hostPath) {
    Dir* d = DirAt(hostPath);
    d->IsRoot = true;
    return d;
}

// The directory that the entry `e` of d's listing names. When a fresh listing shows another
// directory under the name than the one known, the old one's descriptor and listing go.
static Dir* ChildDir(Dir* d, const Entry& e) {
    Dir* child = DirAt(d->HostPath + "/" + e.Host);
    if (child->IsRoot) return child;
    child->Parent = d;
    if (child->Name != e.Host) child->Name = e.Host;
    if (child->Known && (child->Dev != e.Dev || child->Ino != e.Ino)) {
        DropDirFd(child);
        child->List.reset();
        child->Pseudo = false;
    }
    child->Known = true;
    child->Dev = e.Dev;
    child->Ino = e.Ino;
    return child;
}

// ---------------------------------------------------------------------------------------
// Resolution of DOS paths
// ---------------------------------------------------------------------------------------
struct Place {
    uint8_t Drive = 2;
    Dir* Parent = nullptr;   // the directory that holds the final component
    int Index = -1;          // the final component's entry in Parent's listing
    Dir* Self = nullptr;     // when the path names a directory (a drive's root included)
    bool Root = false;       // the path names a drive's root
    std::string Final;       // the final component as given
    std::string Canon;       // canonical DOS path of the directory named, or of Parent
    std::string HostPath;    // host path of what the path names (or would name)
};

static void DeriveCwd(uint8_t drive);

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a path into the drive and its components below the root ("." and ".." applied).
// False for ".." above the root or a drive that is not mounted.
struct Component {
    const char* Chars;
    size_t Len;
};
static bool SplitPath(TextRef path, char* buffer, uint8_t& drive, std::vector<Component>& parts,
                      bool& noDirectory) {
    uint8_t len = path.Len > DosPathLimit ? DosPathLimit : path.Len;
    memcpy(buffer, path.Chars, len);
    buffer[len] = 0;
    size_t at = 0;
    drive = CurrentDrive;
    if (len >= 2 && buffer[1] == ':') {
        char letter = UpperAscii(buffer[0]);
        if (letter < 'A' || letter > 'Z') return false;
        drive = static_cast<uint8_t>(letter - 'A');
        at = 2;
    }
    if (!Drives[drive].Mounted) return false;
    parts.clear();
    noDirectory = false;
    if (at < len && IsSeparator(buffer[at])) {
        ++at;
    } else {
        DeriveCwd(drive);
        const std::string& cwd = Drives[drive].Cwd;
        size_t s = 0;
        while (s < cwd.size()) {
            size_t e = cwd.find('\\', s);
            if (e == std::string::npos) e = cwd.size();
            if (e > s) parts.push_back(Component{cwd.c_str() + s, e - s});
            s = e + 1;
        }
    }
    while (at < len) {
        size_t e = at;
        while (e < len && !IsSeparator(buffer[e])) ++e;
        size_t n = e - at;
        if (n == 0 || (n == 1 && buffer[at] == '.')) {
        } else if (n == 2 && buffer[at] == '.' && buffer[at + 1] == '.') {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(Component{buffer + at, n});
        }
        at = e + 1;
    }
    (void)noDirectory;
    return true;
}

static Dir* DriveRoot(uint8_t drive) { return RootDir(Drives[drive].Root); }

// The directory that the first `count` components name, with its canonical DOS path;
// null when one of them is missing or not a directory.
static Dir* ResolveDirectory(uint8_t drive, const std::vector<Component>& parts, size_t count,
                             std::string& canon) {
    static std::string key;
    key.assign(1, static_cast<char>('A' + drive));
    key += ':';
    for (size_t i = 0; i < count; ++i) {
        key += '\\';
        key.append(parts[i].Chars, parts[i].Len);
    }
    auto hit = Prefixes.find(key);
    if (hit != Prefixes.end()) {
        canon = hit->second.Canon;
        return hit->second.D;
    }
    Dir* d = DriveRoot(drive);
    canon.assign(key, 0, 2);
    for (size_t i = 0; i < count; ++i) {
        Listing* list = ListingOf(d);
        if (d->Pseudo) return nullptr;
        int index = FindComponent(list, d, parts[i].Chars, parts[i].Len);
        if (index < 0) {  // perhaps made since the listing was read
            ReadListing(d);
            list = d->List.get();
            index = FindComponent(list, d, parts[i].Chars, parts[i].Len);
        }
        if (index < 0 || !list->Entries[index].IsDir) return nullptr;
        canon += '\\';
        canon += list->Entries[index].Dos;
        d = ChildDir(d, list->Entries[index]);
    }
    Prefixes.emplace(key, PrefixInfo{d, canon});
    return d;
}

// Resolves a DOS path. DosOk when it names an entry or a directory; DosFileNotFound when
// only its final component is missing (Parent, Final and HostPath then tell where it would
// be); DosPathNotFound when the way there is missing.
static uint16_t Resolve(TextRef path, Place& place) {
    char buffer[DosPathLimit + 1];
    static std::vector<Component> parts;
    uint8_t drive;
    bool unused;
    if (!SplitPath(path, buffer, drive, parts, unused)) return DosPathNotFound;
    place.Drive = drive;
    place.Parent = nullptr;
    place.Self = nullptr;
    place.Index = -1;
    place.Root = false;
    if (parts.empty()) {
        place.Self = DriveRoot(drive);
        place.Root = true;
        place.Canon.assign(1, static_cast<char>('A' + drive));
        place.Canon += ':';
        place.HostPath = OpenPath(place.Self);
        place.Final.clear();
        return DosOk;
    }
    std::string canon;
    Dir* parent = ResolveDirectory(drive, parts, parts.size() - 1, canon);
    if (parent == nullptr) return DosPathNotFound;
    place.Parent = parent;
    const Component& last = parts.back();
    place.Final.assign(last.Chars, last.Len);
    Listing* list = ListingOf(parent);
    if (parent->Pseudo) return DosPathNotFound;
    int index = FindComponent(list, parent, last.Chars, last.Len);
    if (index < 0) {
        ReadListing(parent);
        list = parent->List.get();
        index = FindComponent(list, parent, last.Chars, last.Len);
    }
    place.Canon = canon;
    if (index < 0) {
        place.HostPath = parent->HostPath + "/" + UpperName(place.Final);
        return DosFileNotFound;
    }
    place.Index = index;
    const Entry& e = list->Entries[index];
    place.HostPath = parent->HostPath + "/" + e.Host;
    if (e.IsDir) {
        place.Self = ChildDir(parent, e);
        place.Canon += '\\';
        place.Canon += e.Dos;
    }
    return DosOk;
}

static Entry* PlaceEntry(const Place& p) {
    if (p.Parent == nullptr || p.Index < 0 || !p.Parent->List) return nullptr;
    return &p.Parent->List->Entries[static_cast<size_t>(p.Index)];
}

// ---------------------------------------------------------------------------------------
// Faults and critical errors
// ---------------------------------------------------------------------------------------
static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The errno that the fault seam puts in place of the host call, 0 for none; the call is
// counted.
static int InjectedFault(HostOp op, const std::string& hostPath) {
    if (!HostTestMode && Faults.empty()) return 0;
    OperationLog.emplace_back(op, hostPath);
    if (OperationWatch) OperationWatch(op, hostPath);
    int hit = 0;
    for (Fault& f : Faults) {  // every fault counts the calls it watches
        if (f.Silent) continue;
        if (f.Op != HostOp::Any && f.Op != op) continue;
        if (!EndsWith(hostPath, f.Suffix)) continue;
        ++f.Calls;
        if (hit == 0 && (f.Calls == f.Nth || (!f.Once && f.Calls > f.Nth))) hit = f.Errno;
    }
    return hit;
}

// How many of `count` bytes a write (0: a cut) on the host path really moves under the silent
// faults: `count` when none hits; `dropped` tells that the write answers done and does nothing.
// The write is counted by the silent faults of its kind.
static size_t SilentlyMoved(const std::string& hostPath, uint16_t count, bool& dropped) {
    dropped = false;
    size_t moved = count;
    bool hit = false;
    for (Fault& f : Faults) {
        if (!f.Silent || (f.Kind == HostSilentFault::CutDropped) != (count == 0)) continue;
        if (!EndsWith(hostPath, f.Suffix)) continue;
        ++f.Calls;
        if (hit || !(f.Calls == f.Nth || (!f.Once && f.Calls > f.Nth))) continue;
        hit = true;
        if (f.Kind == HostSilentFault::WriteShort) moved = f.Moved < count ? f.Moved : count;
        else dropped = true;
    }
    return moved;
}

static uint16_t DosErrorOf(int err, uint16_t notFound) {
    switch (err) {
    case ENOENT: return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return DosAccessDenied;
    case EMFILE:
    case ENFILE: return DosTooManyOpenFiles;
    case EBADF: return DosInvalidHandle;
    case EEXIST: return DosFileExists;
    case EAGAIN: return DosSharingViolation;
    default: return DosAccessDenied;
    }
}

// DOS's critical-error code for a host error, false when DOS reports it plainly.
static bool CriticalCodeOf(int err, bool writing, uint8_t& code) {
    switch (err) {
    case EROFS: code = CriticalWriteProtect; return true;
    case ENOMEDIUM:
    case ENXIO: code = CriticalNotReady; return true;
    case EIO: code = writing ? CriticalWriteFault : CriticalReadFault; return true;
    default: return false;
    }
}

enum class Outcome { Done, Ignored, Failed };

// Runs a host call under DOS's rules: a fault from the seam or the host that DOS raises as a
// critical error goes to interrupt 24h and its answer is honoured (retry: the call again;
// ignore: reported as done with nothing done; fail: error 83). `attempt` returns 0 or errno.
template <class Attempt>
static Outcome Guarded(HostOp op, const std::string& hostPath, uint8_t drive, bool writing, uint8_t area,
                       uint16_t notFound, uint16_t& error, Attempt attempt) {
    struct CallCount {
        ~CallCount() { ++HostCallsFinished; }
    } counted;  // one call finished, however it ends
    for (int tries = 0;; ++tries) {
        CheckBreak();
        int err = InjectedFault(op, hostPath);
        if (err == 0) err = attempt();
        if (err == 0) {
            error = DosOk;
            return Outcome::Done;
        }
        uint8_t code;
        if (!CriticalCodeOf(err, writing, code)) {
            error = DosErrorOf(err, notFound);
            return Outcome::Failed;
        }
        uint8_t ah = static_cast<uint8_t>(CriticalAllowed | area | (writing ? 1 : 0));
        uint8_t answer = RaiseCriticalError(ah, drive, code);
        if (answer == 0) {
            error = DosOk;
            return Outcome::Ignored;
        }
        if (answer == 1 && tries < CriticalRetryLimit) continue;
        error = DosFailOnInt24;
        return Outcome::Failed;
    }
}

// ---------------------------------------------------------------------------------------
// Image drives
// ---------------------------------------------------------------------------------------
// A drive whose target is a disk image goes through the FAT layer: its names, attributes,
// dates and sizes are those stored in the image. Every call still runs under Guarded, so that
// the fault seam and the critical errors work as on a host directory: the layer's statuses
// become the errno values whose DOS meaning they have (a write-protected image is EROFS, the
// write-protect critical error; an unsound part of the image is EIO, a read or write fault).
// The host path of an entry, for the fault seam and HostPathOf, is the image's host path
// followed by the DOS path below its root, "/" between the names.
static bool IsImageDrive(uint8_t drive) { return drive < 26 && Drives[drive].Mounted && Drives[drive].Image != nullptr; }

// The drive a DOS path names (without resolving it).
static uint8_t DriveOfPath(TextRef path) {
    if (path.Len >= 2 && path.Chars[1] == ':') {
        char letter = UpperAscii(path.Chars[0]);
        if (letter >= 'A' && letter <= 'Z') return static_cast<uint8_t>(letter - 'A');
        return 26;
    }
    return CurrentDrive;
}

static int ErrnoOfFat(const FatImage* image, FatStatus status) {
    switch (status) {
    case FatStatus::Ok: return 0;
    case FatStatus::NotFound:
    case FatStatus::InvalidName: return ENOENT;
    case FatStatus::NotADirectory: return ENOTDIR;
    case FatStatus::WriteProtected: return EROFS;
    case FatStatus::Damaged: return EIO;
    case FatStatus::DiskFull:
    case FatStatus::TooLarge: return ENOSPC;
    case FatStatus::HostError: {
        int err = FatHostErrno(image);
        return err != 0 ? err : EIO;
    }
    default: return EACCES;  // IsADirectory, AccessDenied, DirectoryFull and the rest
    }
}

struct ImagePlace {
    uint8_t Drive = 2;
    FatImage* Image = nullptr;
    FatEntry Parent;          // the directory that holds the final component
    FatEntry Self;            // what the path names, when it exists (the root included)
    bool Root = false;        // the path names the drive's root
    bool Found = false;       // Self holds the entry the path names
    std::string Final;        // the final component as given
    std::vector<std::string> Names;  // the components below the root, as given
    std::string HostPath;
};

static std::string JoinNames(const std::vector<std::string>& names, size_t count, char separator) {
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) joined += separator;
        joined += names[i];
    }
    return joined;
}

// Resolves a DOS path on an image drive, with the same answers as Resolve: DosOk when it
// names an entry or a directory; DosFileNotFound when only its final component is missing
// (Parent and Final then tell where it would be); DosPathNotFound when the way there is.
static uint16_t ResolveImage(TextRef path, ImagePlace& place) {
    char buffer[DosPathLimit + 1];
    std::vector<Component> parts;
    uint8_t drive;
    bool unused;
    if (!SplitPath(path, buffer, drive, parts, unused) || !IsImageDrive(drive)) return DosPathNotFound;
    place.Drive = drive;
    place.Image = Drives[drive].Image;
    place.Names.clear();
    for (const Component& c : parts) place.Names.push_back(UpperName(std::string(c.Chars, c.Len)));
    place.HostPath = Drives[drive].ImagePath;
    for (const std::string& n : place.Names) place.HostPath += "/" + n;
    place.Root = parts.empty();
    place.Found = false;
    if (place.Root) {
        place.Self = FatRoot(place.Image);
        place.Parent = place.Self;
        place.Final.clear();
        place.Found = true;
        return DosOk;
    }
    place.Final.assign(parts.back().Chars, parts.back().Len);
    std::string parentPath = JoinNames(place.Names, place.Names.size() - 1, '\\');
    if (FatResolvePath(place.Image, parentPath, place.Parent) != FatStatus::Ok ||
        (place.Parent.Attributes & FatDirectory) == 0)
        return DosPathNotFound;
    FatStatus s = FatResolvePath(place.Image, JoinNames(place.Names, place.Names.size(), '\\'), place.Self);
    if (s == FatStatus::NotFound || s == FatStatus::InvalidName) return DosFileNotFound;
    if (s != FatStatus::Ok) return DosPathNotFound;
    place.Found = true;
    return DosOk;
}

static bool IsDirectoryEntry(const FatEntry& e) { return (e.Attributes & FatDirectory) != 0; }
static uint32_t PackedOfEntry(const FatEntry& e) { return (static_cast<uint32_t>(e.Date) << 16) | e.Time; }

// Mounts the image at `hostPath` (partition as KKORVU_DRIVES names it, 0 for the first) as
// the drive; false, with the drive left unmounted, when it holds no FAT volume. The image is
// opened for reading only, as a host file is: a scan that writes nothing opens nothing for
// writing (an overlay file system would copy the whole image up). Write access is taken at the
// first call that writes (TakeImageWriteAccess).
static bool MountImage(DriveInfo& di, const std::string& hostPath, uint32_t partition) {
    int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    FatImage* image = nullptr;
    if (FatOpenDescriptor(fd, false, partition, image) != FatStatus::Ok) return false;
    di.Image = image;
    di.ImagePath = hostPath;
    di.Root = hostPath;
    di.Partition = partition;
    di.ImageDev = st.st_dev;
    di.ImageIno = st.st_ino;
    return true;
}

// Write access for an image drive: the same image file (device and inode as at the mount)
// opened again for reading and writing, when it has its owner's write permission (else it is
// a write-protected disk, for root too). Asked again at each refused write, so that a retry
// at the critical-error prompt after the permission was given succeeds, as after a floppy's
// write-protect tab was moved. False when it cannot be had.
static bool TakeImageWriteAccess(uint8_t drive) {
    DriveInfo& di = Drives[drive];
    if (di.Image == nullptr || FatGeometryOf(di.Image).Writable) return false;
    struct stat st;
    if (lstat(di.ImagePath.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
    ++WriteOpens;
    int fd = open(di.ImagePath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || st.st_dev != di.ImageDev || st.st_ino != di.ImageIno || (st.st_mode & S_IWUSR) == 0) {
        close(fd);
        return false;
    }
    FatImage* image = nullptr;
    if (FatOpenDescriptor(fd, true, di.Partition, image) != FatStatus::Ok) return false;
    FatCloseImage(di.Image);
    di.Image = image;
    return true;
}

// A call of the layer that writes, on the drive's image as it is now; refused as write
// protected (which the layer answers before it writes anything), it is made again once write
// access has been taken.
template <class Call>
static FatStatus Writing(uint8_t drive, Call call) {
    FatStatus s = call(Drives[drive].Image);
    if (s == FatStatus::WriteProtected && TakeImageWriteAccess(drive)) s = call(Drives[drive].Image);
    return s;
}

static void UnmountImage(DriveInfo& di) {
    if (di.Image != nullptr) FatCloseImage(di.Image);
    di.Image = nullptr;
    di.ImagePath.clear();
}

// ---------------------------------------------------------------------------------------
// Drives and directories
// ---------------------------------------------------------------------------------------
static std::string NormalRoot(const std::string& hostDirectory) {
    char real[PATH_MAX];
    std::string r = realpath(hostDirectory.c_str(), real) ? std::string(real) : hostDirectory;
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

// Derives the current directory of a drive from the host working directory (once).
static void DeriveCwd(uint8_t drive) {
    DriveInfo& di = Drives[drive];
    if (!di.CwdPending) return;
    di.CwdPending = false;
    di.Cwd.clear();
    std::string root = di.Root;
    if (HostCwd.compare(0, root.size(), root) != 0) return;
    std::string rest = HostCwd.substr(root.size());
    Dir* d = RootDir(root);
    size_t s = 0;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos) e = rest.size();
        if (e > s) {
            Listing* list = ListingOf(d);
            int index = FindHost(list, rest.c_str() + s, e - s);
            if (index < 0 || !list->Entries[index].IsDir) return;  // the rest is out of the DOS view
            if (!di.Cwd.empty()) di.Cwd += '\\';
            di.Cwd += list->Entries[index].Dos;
            d = ChildDir(d, list->Entries[index]);
        }
        s = e + 1;
    }
}

void HostMountDrive(char letter, const std::string& hostDirectory) {
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return;
    DriveInfo& di = Drives[letter - 'A'];
    UnmountImage(di);
    di.Mounted = true;
    di.Root = NormalRoot(hostDirectory);
    di.Cwd.clear();
    di.CwdPending = false;
    Prefixes.clear();
    // A regular file is a disk image: "PATH" its floppy volume or first FAT partition,
    // "PATH@N" its partition N. An image without a FAT volume there is no drive at all.
    std::string imagePath = hostDirectory;
    uint32_t partition = 0;
    struct stat st;
    bool isImage = stat(imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    size_t at = hostDirectory.rfind('@');
    if (!isImage && at != std::string::npos && at + 1 < hostDirectory.size() && hostDirectory.size() - at <= 3 &&
        hostDirectory.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        imagePath = hostDirectory.substr(0, at);
        partition = static_cast<uint32_t>(atoi(hostDirectory.c_str() + at + 1));
        isImage = stat(imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (isImage && !MountImage(di, NormalRoot(imagePath), partition)) di.Mounted = false;
}

// Mounts the drives of KKORVU_DRIVES ("A=/mnt/floppy;D=/srv/cd").
static void MountFromEnvironment() {
    const char* mounts = getenv("KKORVU_DRIVES");
    if (!mounts) return;
    std::string s(mounts);
    size_t at = 0;
    while (at <= s.size()) {
        size_t e = s.find(';', at);
        if (e == std::string::npos) e = s.size();
        std::string item = s.substr(at, e - at);
        if (item.size() >= 3 && item[1] == '=') HostMountDrive(item[0], item.substr(2));
        at = e + 1;
    }
}

void FilesCloseAll() {
    for (HostFile& f : Files)
        if (f.Used && !f.OnImage) close(f.Fd);
    Files.clear();
}

void FilesReset() {
    FilesCloseAll();
    for (DriveInfo& d : Drives) UnmountImage(d);
    CloseDirFds();
    Dirs.clear();
    Prefixes.clear();
    Searches.clear();
    FreeSearches.clear();
    Faults.clear();
    OperationLog.clear();
    WriteOpens = 0;
    OperationWatch = nullptr;
    SetTimes.clear();
    CachedBlock = -1;  // the time zone may have changed
    tzset();
    memset(DiskFreeOverride, 0, sizeof DiskFreeOverride);
    for (DriveInfo& d : Drives) d = DriveInfo();
    char cwd[PATH_MAX];
    HostCwd = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
    if (HostCwd == "/") HostCwd.clear();
    Drives[2].Mounted = true;
    Drives[2].Root = "";
    Drives[2].CwdPending = true;
    CurrentDrive = 2;
    MountFromEnvironment();
}

// The DOS form of a host path on drive C: (components out of the DOS view upper-cased).
std::string DosFormOfHostPath(const std::string& hostPath) {
    std::string dos = "C:";
    Dir* d = RootDir("");
    bool inView = true;
    size_t s = 0;
    while (s < hostPath.size()) {
        size_t e = hostPath.find('/', s);
        if (e == std::string::npos) e = hostPath.size();
        if (e > s) {
            dos += '\\';
            int index = -1;
            Listing* list = nullptr;
            if (inView) {
                list = ListingOf(d);
                index = FindHost(list, hostPath.c_str() + s, e - s);
            }
            if (index >= 0) {
                dos += list->Entries[index].Dos;
                if (list->Entries[index].IsDir)
                    d = ChildDir(d, list->Entries[index]);
                else
                    inView = false;
            } else {
                inView = false;
                dos += UpperName(hostPath.substr(s, e - s));
            }
        }
        s = e + 1;
    }
    if (dos.size() == 2) dos += '\\';
    return dos;
}

void SelectDisk(uint8_t drive) {
    CheckBreak();
    if (drive < 26 && Drives[drive].Mounted) CurrentDrive = drive;
}

uint8_t CurrentDisk() {
    CheckBreak();
    return CurrentDrive;
}

// The current directory of an image drive: the stored names of the directories on the way.
static uint16_t ImageChangeDir(TextRef path) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk || !IsDirectoryEntry(p.Self)) return DosPathNotFound;
    uint16_t error = DosOk;
    std::string cwd;
    Outcome o = Guarded(HostOp::ChangeDir, p.HostPath, p.Drive, false, AreaDirectory, DosPathNotFound, error, [&]() {
        cwd.clear();
        for (size_t i = 1; i <= p.Names.size(); ++i) {
            FatEntry e;
            FatStatus s = FatResolvePath(p.Image, JoinNames(p.Names, i, '\\'), e);
            if (s != FatStatus::Ok) return s == FatStatus::Damaged || s == FatStatus::HostError ? ErrnoOfFat(p.Image, s) : ENOENT;
            if (!cwd.empty()) cwd += '\\';
            cwd += e.Name;
        }
        return 0;
    });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) return DosOk;
    DriveInfo& di = Drives[p.Drive];
    di.CwdPending = false;
    di.Cwd = cwd;
    return DosOk;
}

uint16_t DosChangeDir(TextRef path) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageChangeDir(path);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk || p.Self == nullptr) return DosPathNotFound;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::ChangeDir, p.HostPath, p.Drive, false, AreaDirectory, DosPathNotFound, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) return DosOk;
    if (IsPseudoDir(p.Self)) return DosPathNotFound;
    DriveInfo& di = Drives[p.Drive];
    di.CwdPending = false;
    di.Cwd = p.Canon.size() > 3 ? p.Canon.substr(3) : std::string();
    return DosOk;
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    CheckBreak();
    uint8_t d = drive == 0 ? CurrentDrive : static_cast<uint8_t>(drive - 1);
    path.Len = 0;
    if (d >= 26 || !Drives[d].Mounted) return DosInvalidDrive;
    DeriveCwd(d);
    const std::string& cwd = Drives[d].Cwd;
    path = TextRef(cwd.c_str(), static_cast<uint8_t>(cwd.size() > 255 ? 255 : cwd.size()));
    return DosOk;
}

bool DosDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector) {
    CheckBreak();
    uint8_t d = drive == 0 ? static_cast<uint8_t>(CurrentDrive + 1) : drive;
    if (d > 26) return false;
    if (DiskFreeOverride[d] == 2) return false;
    if (DiskFreeOverride[d] == 1) {
        sectorsPerCluster = DiskFreeValues[d][0];
        freeClusters = DiskFreeValues[d][1];
        bytesPerSector = DiskFreeValues[d][2];
        return true;
    }
    if (d == 0 || !Drives[d - 1].Mounted) return false;
    if (Drives[d - 1].Image != nullptr) {  // as the image's FAT counts it
        FatGeometry g = FatGeometryOf(Drives[d - 1].Image);
        sectorsPerCluster = static_cast<uint16_t>(g.SectorsPerCluster);
        bytesPerSector = static_cast<uint16_t>(g.BytesPerSector);
        freeClusters = static_cast<uint16_t>(g.FreeClusters > 0xFFFF ? 0xFFFF : g.FreeClusters);
        return true;
    }
    struct statvfs sv;
    if (statvfs(Drives[d - 1].Root.empty() ? "/" : Drives[d - 1].Root.c_str(), &sv) != 0) return false;
    // Clusters of 32 KiB (64 sectors of 512 bytes); free space beyond 2 GiB shows as 2 GiB.
    uint64_t freeBytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    uint64_t clusters = freeBytes / 32768;
    sectorsPerCluster = 64;
    bytesPerSector = 512;
    freeClusters = static_cast<uint16_t>(clusters > 0xFFFF ? 0xFFFF : clusters);
    return true;
}

void HostSetDiskFree(uint8_t drive, bool exists, uint16_t sectorsPerCluster, uint16_t freeClusters,
                     uint16_t bytesPerSector) {
    if (drive > 26) return;
    DiskFreeOverride[drive] = exists ? 1 : 2;
    DiskFreeValues[drive][0] = sectorsPerCluster;
    DiskFreeValues[drive][1] = freeClusters;
    DiskFreeValues[drive][2] = bytesPerSector;
}

// ---------------------------------------------------------------------------------------
// Listing calls
// ---------------------------------------------------------------------------------------
static const uint8_t SearchMagic0 = 'K', SearchMagic1 = 'H';

static void FreeSearch(uint32_t id) {
    if (id >= Searches.size() || !Searches[id].Used) return;
    Search& s = Searches[id];
    // A listing read to the end lets its directory's listing go, when nothing else holds it:
    // the walk has left the directory (a later use reads it again, with the same names).
    if (s.D != nullptr && s.D->List == s.List && s.List.use_count() == 2) s.D->List.reset();
    Searches[id].Used = false;
    Searches[id].List.reset();
    FreeSearches.push_back(id);
}

static void DeliverEntry(SearchRec& rec, const char* name, uint8_t attr, uint32_t time, uint32_t size) {
    rec.Attr = attr;
    rec.Time = time;
    rec.Size = size;
    memset(rec.Name, 0, sizeof rec.Name);
    strncpy(rec.Name, name, 12);
}

static bool IsWildcardAll(const char p[11]) {
    for (int i = 0; i < 11; ++i)
        if (p[i] != '?') return false;
    return true;
}

// The next entry of the search that matches its pattern and mask; false when none is left.
static bool Advance(Search& s, SearchRec& rec) {
    const uint8_t special = AttrHidden | AttrSystem | AttrDirectory;
    while (s.DotsLeft > 0) {
        const char* name = s.DotsLeft == 2 ? "." : "..";
        --s.DotsLeft;
        if ((s.Mask & AttrDirectory) == 0) continue;
        char t[11];
        memset(t, ' ', 11);
        memcpy(t, name, strlen(name));
        bool match = IsWildcardAll(s.Pattern) || memcmp(t, s.Pattern, 11) == 0;
        if (!match) continue;
        DeliverEntry(rec, name, AttrDirectory, s.D->OwnTime, 0);
        return true;
    }
    if (s.Mask == AttrVolume) return false;  // a volume label search: the host has none
    const std::vector<Entry>& entries = s.List->Entries;
    while (s.Next < entries.size()) {
        size_t i = s.Next++;
        const Entry& e = entries[i];
        if (e.Gone) continue;
        if ((e.Attr & special & ~s.Mask) != 0) continue;
        if (!MatchesTemplate(s.Pattern, e.Dos)) continue;
        DeliverEntry(rec, e.Dos, e.Attr, e.Time, e.Size);
        if (s.D != nullptr && s.D->List == s.List) s.D->Hint = static_cast<uint32_t>(i);
        return true;
    }
    return false;
}

uint16_t FindFirst(TextRef pattern, uint16_t attributes, SearchRec& record) {
    CheckBreak();
    memset(record.Reserved, 0, sizeof record.Reserved);
    uint8_t len = pattern.Len > DosPathLimit ? DosPathLimit : pattern.Len;
    int split = -1;
    for (int i = 0; i < len; ++i)
        if (IsSeparator(pattern.Chars[i]) || (i == 1 && pattern.Chars[i] == ':')) split = i;
    // The directory part keeps its final separator only for the root ("C:\", "\").
    int dirLen = split < 0 ? 0 : split + 1;
    if (dirLen > 0 && IsSeparator(pattern.Chars[split]) && !(split == 0 || (split == 2 && pattern.Chars[1] == ':')))
        dirLen = split;
    TextRef dirPart(pattern.Chars, static_cast<uint8_t>(dirLen));
    const char* name = pattern.Chars + (split + 1);
    size_t nameLen = static_cast<size_t>(len - (split + 1));
    Dir* d = nullptr;
    std::shared_ptr<Listing> imageList;
    bool root = false;
    if (IsImageDrive(DriveOfPath(dirPart))) {
        // The entries of the image's directory as stored, "." and ".." of a subdirectory among
        // them; a directory that stops being sound is listed up to there.
        ImagePlace ip;
        uint16_t r = ResolveImage(dirPart, ip);
        if (r != DosOk || !IsDirectoryEntry(ip.Self)) return DosPathNotFound;
        root = true;  // no made-up "." and "..": the image's own are listed
        std::vector<FatEntry> stored;
        uint16_t error = DosOk;
        Outcome o = Guarded(HostOp::FindFirst, ip.HostPath, ip.Drive, false, AreaDirectory, DosNoMoreFiles, error,
                            [&]() {
                                FatStatus s = FatListDirectory(ip.Image, ip.Self, stored);
                                return s == FatStatus::Damaged ? 0 : ErrnoOfFat(ip.Image, s);
                            });
        if (o != Outcome::Done) return o == Outcome::Ignored ? DosNoMoreFiles : error;
        if (nameLen == 0) return DosNoMoreFiles;
        imageList = std::make_shared<Listing>();
        imageList->Entries.resize(stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            Entry& e = imageList->Entries[i];
            e.Host = stored[i].Name;
            memcpy(e.Dos, stored[i].Name, sizeof e.Dos);
            e.Attr = stored[i].Attributes;
            e.IsDir = IsDirectoryEntry(stored[i]);
            e.Gone = false;
            e.Size = stored[i].Size;
            e.Time = PackedOfEntry(stored[i]);
            e.Dev = 0;
            e.Ino = 0;
        }
    } else {
        Place p;
        uint16_t r = Resolve(dirPart, p);
        if (r != DosOk || p.Self == nullptr) return DosPathNotFound;
        d = p.Self;
        root = p.Root;
        uint16_t error = DosOk;
        Outcome o = Guarded(HostOp::FindFirst, p.HostPath, p.Drive, false, AreaDirectory, DosNoMoreFiles, error,
                            [&]() {
                                ReadListing(d);
                                return 0;
                            });
        if (o != Outcome::Done) return o == Outcome::Ignored ? DosNoMoreFiles : error;
        if (d->Pseudo) return DosPathNotFound;
        if (nameLen == 0) return DosNoMoreFiles;
    }
    uint32_t id;
    if (!FreeSearches.empty()) {
        id = FreeSearches.back();
        FreeSearches.pop_back();
    } else {
        id = static_cast<uint32_t>(Searches.size());
        Searches.emplace_back();
    }
    Search& s = Searches[id];
    s.Used = true;
    s.Generation = ++SearchGeneration;
    s.List = d != nullptr ? d->List : imageList;
    s.D = d;
    s.Next = 0;
    s.DotsLeft = root ? 0 : 2;
    s.Mask = static_cast<uint8_t>(attributes);
    ToTemplate(name, nameLen, s.Pattern);
    record.Reserved[0] = SearchMagic0;
    record.Reserved[1] = SearchMagic1;
    memcpy(&record.Reserved[2], &id, 4);
    memcpy(&record.Reserved[6], &s.Generation, 4);
    if (Advance(s, record)) return DosOk;
    FreeSearch(id);
    memset(record.Reserved, 0, sizeof record.Reserved);
    return DosNoMoreFiles;
}

uint16_t FindNext(SearchRec& record) {
    CheckBreak();
    if (record.Reserved[0] != SearchMagic0 || record.Reserved[1] != SearchMagic1) return DosNoMoreFiles;
    uint32_t id, generation;
    memcpy(&id, &record.Reserved[2], 4);
    memcpy(&generation, &record.Reserved[6], 4);
    if (id >= Searches.size() || !Searches[id].Used || Searches[id].Generation != generation) return DosNoMoreFiles;
    if (Advance(Searches[id], record)) return DosOk;
    FreeSearch(id);
    memset(record.Reserved, 0, sizeof record.Reserved);
    return DosNoMoreFiles;
}

// ---------------------------------------------------------------------------------------
// File calls
// ---------------------------------------------------------------------------------------
static HostFile* FileOf(FileHandle handle) {
    if (handle < FirstHandle) return nullptr;
    size_t i = handle - FirstHandle;
    if (i >= Files.size() || !Files[i].Used) return nullptr;
    return &Files[i];
}

static bool NewHandle(FileHandle& handle, size_t& index) {
    for (size_t i = 0; i < Files.size(); ++i)
        if (!Files[i].Used) {
            index = i;
            handle = static_cast<FileHandle>(FirstHandle + i);
            return true;
        }
    if (Files.size() >= static_cast<size_t>(HandleLimit)) return false;
    Files.emplace_back();
    index = Files.size() - 1;
    handle = static_cast<FileHandle>(FirstHandle + index);
    return true;
}

// Brings the listing's entry of an open file up to date from its descriptor.
static void RefreshEntry(HostFile& f) {
    if (f.Parent == nullptr || !f.Parent->List) return;
    Listing* list = f.Parent->List.get();
    int index = FindHost(list, f.Host.c_str(), f.Host.size());
    struct stat st;
    if (index < 0 || fstat(f.Fd, &st) != 0) return;
    FillFromStat(list->Entries[static_cast<size_t>(index)], st);
}

// Every open of a host file goes through here: regular files only (no links, FIFOs or
// devices), never following a link; `st` gets the status of what was opened. Opens that can
// write (write access, a create) are counted for HostWriteOpenCount. 0 or errno.
static int OpenHostAt(int dirFd, const char* hostName, int flags, mode_t mode, int& fd, struct stat& st) {
    if (dirFd < 0) {
        fd = -1;
        return ENOENT;
    }
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) ++WriteOpens;
    fd = openat(dirFd, hostName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return EACCES;
    }
    return 0;
}

// The file or directory a listing showed under a name.
struct FileId {
    dev_t Dev;
    ino_t Ino;
};
static FileId IdOf(const Entry& e) { return FileId{e.Dev, e.Ino}; }
static bool Is(const FileId& id, const struct stat& st) { return id.Dev == st.st_dev && id.Ino == st.st_ino; }

// Opens the entry of a place, relative to its directory's descriptor; ENOENT when what the
// name holds now is not the file listed (`listed`), which is then closed unread.
static int OpenHost(const Place& p, const char* hostName, int flags, mode_t mode, int& fd, struct stat& st,
                    const FileId* listed) {
    int err = OpenHostAt(DirFd(p.Parent), hostName, flags, mode, fd, st);
    if (err == 0 && listed != nullptr && !Is(*listed, st)) {
        close(fd);
        fd = -1;
        return ENOENT;
    }
    return err;
}

// Fresh status of a place's entry (not following links), relative to its directory's
// descriptor; ENOENT when the name holds another file than the one listed. 0 or errno.
static int StatPlace(const Place& p, const char* hostName, struct stat& st, const FileId& listed) {
    int dfd = DirFd(p.Parent);
    if (dfd < 0) return ENOENT;
    if (fstatat(dfd, hostName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return Is(listed, st) ? 0 : ENOENT;
}

// Changes the permission bits of the entry listed under the name, never through a link:
// the entry is opened as a path only, checked to be the file listed, and changed through
// its descriptor (by /proc/self/fd; where that is missing, by name without following).
static int ChmodEntry(int dirFd, const char* hostName, const FileId& listed, mode_t mode) {
    int fd = openat(dirFd, hostName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!Is(listed, st) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        err = ENOENT;
    } else {
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (chmod(self, mode) != 0) {
            err = errno;
            if (err == ENOENT) err = fchmodat(dirFd, hostName, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }
    }
    close(fd);
    return err;
}

// Makes the handle slot `f` stand for the host file opened as `fd` (of status `st`) at the
// place.
static void FillHandle(HostFile& f, int fd, const struct stat& st, bool writeFd, uint8_t access, const Place& p,
                       const std::string& hostName) {
    f = HostFile();
    f.Used = true;
    f.Fd = fd;
    f.WriteFd = writeFd;
    f.Dev = st.st_dev;
    f.Ino = st.st_ino;
    f.SizeAtOpen = static_cast<uint64_t>(st.st_size);
    f.Access = access;
    f.Drive = p.Drive;
    f.Parent = p.Parent;
    f.Host = hostName;
    f.HostPath = p.HostPath;
}

// Write access for an open file whose descriptor is for reading: the same entry of the same
// directory opened again for reading and writing, taken only when it is still the file the
// handle stands for (device and inode, looked at before and after the open). A read-only
// file system shows here as EROFS, at the first write, as DOS shows a write-protected disc.
// 0 or errno.
static int TakeWriteAccess(HostFile& f) {
    if (f.WriteFd) return 0;
    if (f.Parent == nullptr) return EBADF;
    int dfd = DirFd(f.Parent);
    struct stat st;
    if (dfd < 0 || fstatat(dfd, f.Host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ENOENT;
    if (st.st_dev != f.Dev || st.st_ino != f.Ino) return ENOENT;  // another file under the name now
    int fd = -1;
    int err = OpenHostAt(dfd, f.Host.c_str(), O_RDWR, 0, fd, st);
    if (err != 0) return err;
    if (st.st_dev != f.Dev || st.st_ino != f.Ino) {
        close(fd);
        return ENOENT;
    }
    close(f.Fd);
    f.Fd = fd;
    f.WriteFd = true;
    return 0;
}

// --- files of image drives ---
static void FillImageHandle(HostFile& f, const ImagePlace& p, const FatEntry& entry, uint8_t access) {
    f = HostFile();
    f.Used = true;
    f.OnImage = true;
    f.Fat = entry;
    f.Access = access;
    f.Drive = p.Drive;
    f.HostPath = p.HostPath;
    f.SizeAtOpen = entry.Size;
}

static FatImage* ImageOf(const HostFile& f) { return Drives[f.Drive].Image; }

// As DOS: a read-only file is not opened for writing; a file of a write-protected image is,
// and its first write raises the write-protect critical error.
static uint16_t ImageFileOpen(TextRef path, uint8_t access, FileHandle& handle) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root || IsDirectoryEntry(p.Self)) return DosAccessDenied;
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::Open, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error,
                        [&]() { return 0; });
    if (o == Outcome::Ignored) return DosFailOnInt24;
    if (o == Outcome::Failed) return error;
    if (access != OpenRead && (p.Self.Attributes & FatReadOnly) != 0) return DosAccessDenied;
    FillImageHandle(Files[index], p, p.Self, access);
    handle = h;
    return DosOk;
}

// A new name as DOS stores it: upper case, cut to 8.3.
static std::string StoredFormOf(const std::string& given) {
    std::string u = UpperName(given);
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return ext.empty() ? base : base + "." + ext;
}

// The file gets the attributes asked for and the archive bit, and the time of now, as DOS
// gives a file it creates or cuts to nothing.
static uint16_t ImageFileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r == DosPathNotFound) return r;
    if (p.Root) return DosAccessDenied;
    if (p.Found && IsDirectoryEntry(p.Self)) return DosAccessDenied;
    std::string name = p.Found ? std::string(p.Self.Name) : StoredFormOf(p.Final);
    if (!p.Found && !ValidShortName(name)) return DosPathNotFound;
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    uint8_t attr = static_cast<uint8_t>((attributes & (FatReadOnly | FatHidden | FatSystem)) | FatArchive);
    uint32_t now = PackedFromHost(time(nullptr));
    FatEntry made;
    bool refused = false;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::Create, p.HostPath, p.Drive, true, AreaDirectory, DosPathNotFound, error, [&]() {
        FatStatus s = Writing(p.Drive, [&](FatImage* image) {
            return FatCreateFile(image, p.Parent, name, attr, static_cast<uint16_t>(now >> 16),
                                 static_cast<uint16_t>(now), made);
        });
        if (s == FatStatus::InvalidName) {
            refused = true;
            return 0;
        }
        return ErrnoOfFat(Drives[p.Drive].Image, s);
    });
    if (refused) return DosPathNotFound;
    if (o == Outcome::Ignored) return DosFailOnInt24;
    if (o == Outcome::Failed) return error;
    FillImageHandle(Files[index], p, made, OpenReadWrite);
    handle = h;
    return DosOk;
}

// At the close of a file written to, its entry gets the archive bit and the time of the
// close, or the time the program set (5701h), as DOS writes them then.
static uint16_t ImageFileClose(HostFile& f) {
    uint16_t error = DosOk;
    if (f.Changed || f.TimeSet) {
        uint32_t packed = f.TimeSet ? f.SetTime : PackedFromHost(time(nullptr));
        Guarded(HostOp::Close, f.HostPath, f.Drive, true, AreaDirectory, DosInvalidHandle, error, [&]() {
            FatStatus s = Writing(f.Drive, [&](FatImage* image) {
                FatStatus r = FatStatus::Ok;
                if (f.Changed && (f.Fat.Attributes & FatArchive) == 0)
                    r = FatSetAttributes(image, f.Fat, static_cast<uint8_t>(f.Fat.Attributes | FatArchive));
                if (r == FatStatus::Ok)
                    r = FatSetDateTime(image, f.Fat, static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed));
                return r;
            });
            return ErrnoOfFat(ImageOf(f), s);
        });
    } else {
        Guarded(HostOp::Close, f.HostPath, f.Drive, false, AreaData, DosInvalidHandle, error, [&]() { return 0; });
    }
    f = HostFile();
    return error;
}

static uint16_t ImageFileRead(HostFile& f, void* buffer, uint16_t count, uint16_t& moved) {
    uint16_t error = DosOk;
    uint32_t got = 0;
    Outcome o = Guarded(HostOp::Read, f.HostPath, f.Drive, false, AreaData, DosAccessDenied, error, [&]() {
        got = 0;
        if (f.Position >= LargeFileSize) return 0;
        FatImage* image = ImageOf(f);
        return ErrnoOfFat(image, FatReadFile(image, f.Fat, static_cast<uint32_t>(f.Position), buffer, count, got));
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(got);
        f.Position += got;
    }
    return error;
}

// A write of 0 bytes sets the file's length to the file pointer; a full disk (or a file that
// would reach 4 GiB) moves fewer bytes than asked, with no error, as DOS does.
static uint16_t ImageFileWrite(HostFile& f, const void* buffer, uint16_t count, uint16_t& moved) {
    uint16_t error = DosOk;
    uint32_t put = 0;
    bool dropped = false;
    size_t limit = SilentlyMoved(f.HostPath, count, dropped);
    Outcome o = Guarded(HostOp::Write, f.HostPath, f.Drive, true, AreaData, DosAccessDenied, error, [&]() {
        put = 0;
        if (dropped) {
            put = count;  // answered as done, nothing done
            return 0;
        }
        if (f.Position > LargeFileSize) return count == 0 ? EFBIG : 0;
        FatStatus s = Writing(f.Drive, [&](FatImage* image) {
            if (count == 0) return FatCutFile(image, f.Fat, static_cast<uint32_t>(f.Position));
            return FatWriteFile(image, f.Fat, static_cast<uint32_t>(f.Position), buffer, static_cast<uint32_t>(limit),
                                put);
        });
        if (count != 0 && (s == FatStatus::DiskFull || s == FatStatus::TooLarge)) return 0;
        return ErrnoOfFat(ImageOf(f), s);
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(put);
        f.Position += put;
        f.Changed = true;  // the entry is written at the close; a refused write changed nothing
    }
    return error;
}

static uint16_t ImageFileDelete(TextRef path) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root || IsDirectoryEntry(p.Self)) return DosAccessDenied;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::Delete, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error,
                        [&]() {
                            FatStatus s = Writing(p.Drive, [&](FatImage* image) { return FatDeleteFile(image, p.Self); });
                            return ErrnoOfFat(Drives[p.Drive].Image, s);
                        });
    return o == Outcome::Failed ? error : DosOk;
}

static uint16_t ImageFileGetAttributes(TextRef path, uint16_t& attributes) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::GetAttributes, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    attributes = o == Outcome::Ignored ? 0 : p.Self.Attributes;
    return DosOk;
}

static uint16_t ImageFileSetAttributes(TextRef path, uint16_t attributes) {
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root) return DosAccessDenied;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::SetAttributes, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error,
                        [&]() {
                            FatStatus s = Writing(p.Drive, [&](FatImage* image) {
                                return FatSetAttributes(image, p.Self, static_cast<uint8_t>(attributes));
                            });
                            return ErrnoOfFat(Drives[p.Drive].Image, s);
                        });
    return o == Outcome::Failed ? error : DosOk;
}

// The descriptor is opened for reading whatever the open mode: a scan that writes nothing
// opens nothing for writing (an overlay file system copies up, and file watchers see a
// write, at every open for writing). The DOS view grants or refuses write access all the
// same: a file without the owner's write permission is read-only, refused for root too.
uint16_t FileOpen(TextRef path, uint8_t openMode, FileHandle& handle) {
    CheckBreak();
    uint8_t access = openMode & 7;
    if (access > OpenReadWrite) return DosInvalidAccess;
    if (IsImageDrive(DriveOfPath(path))) return ImageFileOpen(path, access, handle);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    int fd = -1;
    struct stat st;
    bool refused = false;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::Open, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error, [&]() {
        int err = OpenHost(p, hostName.c_str(), O_RDONLY, 0, fd, st, &listed);
        if (err == 0 && access != OpenRead && (st.st_mode & S_IWUSR) == 0) {  // read-only: refused, for root too
            close(fd);
            fd = -1;
            refused = true;
        }
        return err;
    });
    if (refused) return DosAccessDenied;
    if (o == Outcome::Ignored) return DosFailOnInt24;  // no handle to pretend with
    if (o == Outcome::Failed) return error;
    FillHandle(Files[index], fd, st, false, access, p, hostName);
    handle = h;
    return DosOk;
}

uint16_t FileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileCreate(path, attributes, handle);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r == DosPathNotFound) return r;
    if (p.Parent == nullptr) return DosAccessDenied;  // a drive's root
    Entry* e = PlaceEntry(p);
    std::string hostName;
    bool exists = e != nullptr;
    FileId listed = {0, 0};
    if (exists) {
        if (e->IsDir) return DosAccessDenied;
        hostName = e->Host;
        listed = IdOf(*e);
    } else {
        // A new name as DOS stores it: upper case, cut to 8.3.
        std::string u = UpperName(p.Final);
        size_t dot = u.find('.');
        std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
        hostName = ext.empty() ? base : base + "." + ext;
        if (!ValidShortName(hostName)) return DosPathNotFound;
        p.HostPath = p.Parent->HostPath + "/" + hostName;
    }
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    int fd = -1;
    bool refused = false;
    uint16_t error = DosOk;
    mode_t mode = (attributes & AttrReadOnly) ? 0444 : 0644;
    bool cutDropped = false;  // a silent fault: the existing file keeps its bytes
    if (exists) SilentlyMoved(p.HostPath, 0, cutDropped);
    struct stat st;
    // An existing file is cut only once it is open and known to be the file listed; a new
    // one is made only where no entry has appeared meanwhile.
    Outcome o = Guarded(HostOp::Create, p.HostPath, p.Drive, true, AreaDirectory, DosPathNotFound, error, [&]() {
        if (!exists) {
            int err = OpenHost(p, hostName.c_str(), O_RDWR | O_CREAT | O_EXCL, mode, fd, st, nullptr);
            return err == EEXIST ? EACCES : err;
        }
        int err = StatPlace(p, hostName.c_str(), st, listed);
        if (err != 0) return err;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
            refused = true;
            return 0;
        }
        err = OpenHost(p, hostName.c_str(), O_RDWR, 0, fd, st, &listed);
        if (err != 0 || cutDropped) return err;
        if (ftruncate(fd, 0) == 0) {
            st.st_size = 0;
            return 0;
        }
        err = errno;
        close(fd);
        fd = -1;
        return err;
    });
    if (refused) return DosAccessDenied;
    if (o == Outcome::Ignored) return DosFailOnInt24;
    if (o == Outcome::Failed) return error;
    HostFile& f = Files[index];
    FillHandle(f, fd, st, true, OpenReadWrite, p, hostName);
    Listing* list = ListingOf(p.Parent);
    if (FindHost(list, hostName.c_str(), hostName.size()) < 0) {
        // The new entry joins the listing under its own name; a later listing sorts it in.
        list->Entries.emplace_back();
        Entry& ne = list->Entries.back();
        ne.Host = hostName;
        memcpy(ne.Dos, hostName.c_str(), hostName.size() + 1);
        ne.Gone = false;
        FillFromStat(ne, st);
        uint32_t at = static_cast<uint32_t>(list->Entries.size() - 1);
        if (list->KeysBuilt) list->Keys[hostName] = at;
    } else {
        RefreshEntry(f);
    }
    handle = h;
    return DosOk;
}

uint16_t FileClose(FileHandle handle) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->OnImage) return ImageFileClose(*f);
    if (f->TimeSet) {
        // The time kept by FileSetTime, after every write, as DOS writes it at the close.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = HostFromPacked(f->SetTime);
        times[1].tv_nsec = 0;
        struct stat st;
        if (futimens(f->Fd, times) == 0 && fstat(f->Fd, &st) == 0)
            SetTimes[{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)}] =
                SetTimeRecord{f->SetTime, st.st_mtime};
    }
    if (f->Changed || f->TimeSet) RefreshEntry(*f);
    // The handle is gone whatever the answer: the host releases a descriptor also when its
    // close reports an error.
    bool closed = false;
    uint16_t error = DosOk;
    Guarded(HostOp::Close, f->HostPath, f->Drive, f->Access != OpenRead, AreaData, DosInvalidHandle, error, [&]() {
        if (closed) return 0;
        closed = true;
        return close(f->Fd) == 0 ? 0 : errno;
    });
    if (!closed) close(f->Fd);
    *f = HostFile();
    return error;
}

uint16_t FileRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenWrite) return DosAccessDenied;
    if (f->OnImage) return ImageFileRead(*f, buffer, count, moved);
    uint16_t error = DosOk;
    size_t got = 0;
    Outcome o = Guarded(HostOp::Read, f->HostPath, f->Drive, false, AreaData, DosAccessDenied, error, [&]() {
        got = 0;
        while (got < count) {
            ssize_t n = pread(f->Fd, static_cast<char*>(buffer) + got, count - got,
                              static_cast<off_t>(f->Position + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            got += static_cast<size_t>(n);
            // At the length the file had when it was opened, no read of nothing after it
            // (unless the program wrote to it, or the read went past that length).
            if (!f->Changed && f->Position + got == f->SizeAtOpen) break;
        }
        return 0;
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(got);
        f->Position += got;
    }
    return error;
}

uint16_t FileWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenRead) return DosAccessDenied;
    if (f->OnImage) return ImageFileWrite(*f, buffer, count, moved);
    uint16_t error = DosOk;
    size_t put = 0;
    bool dropped = false;
    size_t limit = SilentlyMoved(f->HostPath, count, dropped);
    Outcome o = Guarded(HostOp::Write, f->HostPath, f->Drive, true, AreaData, DosAccessDenied, error, [&]() {
        put = 0;
        int access = TakeWriteAccess(*f);
        if (access != 0) return access;
        if (dropped) {
            put = count;  // answered as done, nothing done
            return 0;
        }
        if (count == 0) {  // a write of nothing cuts the file here
            if (ftruncate(f->Fd, static_cast<off_t>(f->Position)) != 0) return errno;
            return 0;
        }
        while (put < limit) {
            ssize_t n = pwrite(f->Fd, static_cast<const char*>(buffer) + put, limit - put,
                               static_cast<off_t>(f->Position + put));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;  // disc full: fewer bytes
            if (n < 0) return errno;
            if (n == 0) break;
            put += static_cast<size_t>(n);
        }
        return 0;
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(put);
        f->Position += put;
    }
    f->Changed = true;
    return error;
}

uint16_t FileSeek(FileHandle handle, int32_t offset, uint8_t origin, uint32_t& position) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (origin > SeekFromEnd) return DosInvalidFunction;
    uint16_t error = DosOk;
    off_t result = 0;
    Outcome o = Guarded(HostOp::Seek, f->HostPath, f->Drive, false, AreaData, DosInvalidHandle, error, [&]() {
        off_t target;
        if (origin == SeekFromStart) {
            target = static_cast<off_t>(static_cast<uint32_t>(offset));  // DOS takes CX:DX unsigned here
        } else if (origin == SeekFromCurrent) {
            target = static_cast<off_t>(f->Position) + offset;
        } else if (f->OnImage) {
            target = static_cast<off_t>(f->Fat.Size) + offset;
        } else {
            struct stat st;
            if (fstat(f->Fd, &st) != 0) return errno;
            target = st.st_size + offset;
        }
        if (target < 0) return EINVAL;
        result = target;
        return 0;
    });
    if (o == Outcome::Failed) return error == DosAccessDenied ? DosInvalidFunction : error;
    if (o == Outcome::Done) {
        f->Position = static_cast<uint64_t>(result);
        position = static_cast<uint32_t>(result);
    }
    return DosOk;
}

uint16_t FileDelete(TextRef path) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileDelete(path);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    bool refused = false;
    uint16_t error = DosOk;
    // The name is removed from the directory's descriptor once it is known to hold the file
    // listed; an unlink never follows a link, so a swap after that check can only cost the
    // entry that took its place in the same directory.
    Outcome o = Guarded(HostOp::Delete, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error, [&]() {
        struct stat st;
        int err = StatPlace(p, hostName.c_str(), st, listed);
        if (err != 0) return err;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {  // DOS deletes no read-only file
            refused = true;
            return 0;
        }
        int dfd = DirFd(p.Parent);
        if (dfd < 0) return ENOENT;
        return unlinkat(dfd, hostName.c_str(), 0) == 0 ? 0 : errno;
    });
    if (refused) return DosAccessDenied;
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        Listing* list = p.Parent->List.get();
        int index = list ? FindHost(list, hostName.c_str(), hostName.size()) : -1;
        if (index >= 0) {
            Entry& gone = list->Entries[static_cast<size_t>(index)];
            gone.Gone = true;
            if (list->KeysBuilt) {
                list->Keys.erase(UpperName(gone.Host));
                list->Keys.erase(gone.Dos);
            }
        }
    }
    return DosOk;
}

uint16_t FileGetAttributes(TextRef path, uint16_t& attributes) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileGetAttributes(path, attributes);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(HostOp::GetAttributes, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error,
                        [&]() { return StatPlace(p, hostName.c_str(), st, listed); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        attributes = 0;
        return DosOk;
    }
    e = PlaceEntry(p);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return DosFileNotFound;
    FillFromStat(*e, st);
    attributes = e->Attr;
    return DosOk;
}

uint16_t FileSetAttributes(TextRef path, uint16_t attributes) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileSetAttributes(path, attributes);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) return DosAccessDenied;
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(HostOp::SetAttributes, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error,
                        [&]() {
                            int err = StatPlace(p, hostName.c_str(), st, listed);
                            if (err != 0) return err;
                            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ENOENT;
                            // Only read-only has a meaning here: the owner's write permission.
                            mode_t mode = st.st_mode & 07777;
                            mode = (attributes & AttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
                            err = ChmodEntry(DirFd(p.Parent), hostName.c_str(), listed, mode);
                            if (err != 0) return err;
                            st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | mode;
                            return 0;
                        });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        e = PlaceEntry(p);
        FillFromStat(*e, st);
    }
    return DosOk;
}

uint16_t FileGetTime(FileHandle handle, uint32_t& packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(HostOp::GetTime, f->HostPath, f->Drive, false, AreaDirectory, DosInvalidHandle, error,
                        [&]() { return f->OnImage ? 0 : (fstat(f->Fd, &st) == 0 ? 0 : errno); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        packedDateTime = 0;
        return DosOk;
    }
    packedDateTime = f->TimeSet ? f->SetTime : (f->OnImage ? PackedOfEntry(f->Fat) : PackedOf(st));
    return DosOk;
}

uint16_t FileSetTime(FileHandle handle, uint32_t packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::SetTime, f->HostPath, f->Drive, true, AreaDirectory, DosInvalidHandle, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        // Kept for the close, where it is applied after every write, as DOS does.
        f->TimeSet = true;
        f->SetTime = packedDateTime;
    }
    return DosOk;
}

// ---------------------------------------------------------------------------------------
// Seam
// ---------------------------------------------------------------------------------------
std::string HostPathOf(const char* dosPath) {
    if (IsImageDrive(DriveOfPath(TextRef(dosPath)))) {
        ImagePlace ip;
        return ResolveImage(TextRef(dosPath), ip) == DosOk ? ip.HostPath : std::string();
    }
    Place p;
    if (Resolve(TextRef(dosPath), p) != DosOk) return "";
    return p.HostPath.empty() ? "/" : p.HostPath;
}

int HostWriteOpenCount() { return WriteOpens; }

int HostOpenHandleCount() {
    int n = 0;
    for (const HostFile& f : Files)
        if (f.Used) ++n;
    return n;
}

void HostInjectFault(HostOp op, const std::string& pathSuffix, int errnoValue, int nth, bool once) {
    Fault f;
    f.Op = op;
    f.Suffix = pathSuffix;
    f.Errno = errnoValue;
    f.Nth = nth < 1 ? 1 : nth;
    f.Once = once;
    Faults.push_back(f);
}

void HostInjectSilentFault(HostSilentFault kind, const std::string& pathSuffix, int nth, bool once,
                           uint16_t moved) {
    Fault f;
    f.Op = HostOp::Write;
    f.Suffix = pathSuffix;
    f.Errno = 0;
    f.Nth = nth < 1 ? 1 : nth;
    f.Once = once;
    f.Silent = true;
    f.Kind = kind;
    f.Moved = moved;
    Faults.push_back(f);
}

void HostClearFaults() { Faults.clear(); }

void HostWatchOperations(HostOperationWatch watch) { OperationWatch = watch; }

int HostOperationCount(HostOp op, const std::string& pathSuffix) {
    int n = 0;
    for (const auto& entry : OperationLog)
        if ((op == HostOp::Any || entry.first == op) && EndsWith(entry.second, pathSuffix)) ++n;
    return n;
}
