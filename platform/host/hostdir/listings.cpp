// Host directories: times and attributes of host files, directory listings (regular files
// and directories only, pseudo file systems left out), the directories' descriptors and the
// files held open since a listing.
#include "platform/host/files/fastpaths.h"
#include "platform/host/files/filesinternal.h"
#include "platform/host/backup/backup.h"

#include <sys/resource.h>

// Packed DOS date and time of host times. Time zones change their offsets at quarter hours of
// universal time, so the local time at the start of a quarter hour, plus the seconds since,
// is the local time of every second of that quarter hour: one conversion by the host serves
// all of them. The host converts a time itself when that sum runs past the hour (an offset
// that is no whole number of minutes, or a leap second), and for every second of a quarter
// hour whose start and end have different offsets (a change at some odd instant, as a TZ rule
// may set).
static time_t CachedBlock = -1;  // the quarter hour converted last (-1: none, everything forgotten)
namespace {
struct BlockStart {
    time_t Block = -1;  // the quarter hour (-1: none)
    bool Whole;         // one offset for the whole quarter hour
    int Year;           // tm_year of its start
    uint32_t Date;      // the packed date of its start (when the year fits the DOS range)
    int Hour, Minute, Second;
};
}  // namespace
// The quarter hours converted last, the latest first (directories' own times and their files'
// times alternate), and the time converted last with its result.
static const int RecentBlocks = 4;
static BlockStart Recent[RecentBlocks];
static time_t LastTime;
static uint32_t LastPacked;

static const uint32_t EarliestPacked = 0x21u << 16;  // 1980-01-01 00:00:00
static const uint32_t LatestPacked =
    (static_cast<uint32_t>((127 << 9) | (12 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29);

static uint32_t PackedOfTm(const struct tm& tm) {
    if (tm.tm_year < 80) return EarliestPacked;
    if (tm.tm_year > 207) return LatestPacked;
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tod = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | tod;
}

static uint32_t PackedByHost(time_t t) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return EarliestPacked;
    return PackedOfTm(tm);
}

static inline bool InBlock(const BlockStart& b, time_t t) {
    return b.Block != -1 && static_cast<uint64_t>(t) - static_cast<uint64_t>(b.Block) < 900;
}

static uint32_t PackedIn(const BlockStart& b, time_t t) {
    if (!b.Whole) return PackedByHost(t);
    unsigned extra = static_cast<unsigned>(t - b.Block);
    int second = b.Second + static_cast<int>(extra % 60);
    int minute = b.Minute + static_cast<int>(extra / 60) + second / 60;
    second %= 60;
    if (minute >= 60) return PackedByHost(t);
    if (b.Year < 80) return EarliestPacked;
    if (b.Year > 207) return LatestPacked;
    return (b.Date << 16) | static_cast<uint32_t>((b.Hour << 11) | (minute << 5) | (second / 2));
}

uint32_t PackedFromHost(time_t t) {
    if (!FastPaths.TimeCache) return PackedByHost(t);
    if (CachedBlock == -1) {
        for (BlockStart& b : Recent) b.Block = -1;
    } else if (t == LastTime) {
        return LastPacked;
    }
    if (!InBlock(Recent[0], t)) {
        int found = 1;
        while (found < RecentBlocks && !InBlock(Recent[found], t)) ++found;
        BlockStart b;
        if (found < RecentBlocks) {
            b = Recent[found];
        } else {
            found = RecentBlocks - 1;  // the one used longest ago goes
            b.Block = t - ((t % 900) + 900) % 900;
            time_t last = b.Block + 899;
            struct tm start, end;
            if (localtime_r(&b.Block, &start) == nullptr) return EarliestPacked;
            b.Whole = localtime_r(&last, &end) != nullptr && end.tm_gmtoff == start.tm_gmtoff;
            b.Year = start.tm_year;
            b.Date = start.tm_year < 80 || start.tm_year > 207
                         ? 0
                         : static_cast<uint32_t>(((start.tm_year - 80) << 9) | ((start.tm_mon + 1) << 5) |
                                                 start.tm_mday);
            b.Hour = start.tm_hour;
            b.Minute = start.tm_min;
            b.Second = start.tm_sec;
        }
        for (int i = found; i > 0; --i) Recent[i] = Recent[i - 1];
        Recent[0] = b;
    }
    CachedBlock = Recent[0].Block;
    LastTime = t;
    LastPacked = PackedIn(Recent[0], t);
    return LastPacked;
}

time_t HostFromPacked(uint32_t packed) {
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

// Times set by the program that the host cannot hold as given (an invalid date): reported
// back as set while the file's mtime is the one the program gave it.
struct SetTimeRecord {
    uint32_t Packed;
    time_t Mtime;
};
static std::map<std::pair<unsigned long, unsigned long>, SetTimeRecord> SetTimes;

void RememberSetTime(const struct stat& st, uint32_t packed) {
    SetTimes[{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)}] =
        SetTimeRecord{packed, st.st_mtime};
}

__attribute__((noinline)) static uint32_t PackedAsSet(const struct stat& st) {
    auto it = SetTimes.find({static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)});
    if (it != SetTimes.end() && it->second.Mtime == st.st_mtime) return it->second.Packed;
    return PackedFromHost(st.st_mtime);
}

static inline uint32_t PackedOfStat(const struct stat& st) {
    if (!SetTimes.empty()) return PackedAsSet(st);
    // Files often share a time.
    if (FastPaths.TimeCache && CachedBlock != -1 && st.st_mtime == LastTime) return LastPacked;
    return PackedFromHost(st.st_mtime);
}

uint32_t PackedOf(const struct stat& st) { return PackedOfStat(st); }

// The attributes, size, time and identity of an entry (its host name already set), as found on
// the host; an archive file is then shown as a directory.
static inline void SetFound(Entry& e, bool isDir, bool readOnly, uint32_t size, uint32_t time, dev_t dev, ino_t ino) {
    e.IsDir = isDir;
    e.Attr = isDir ? AttrDirectory : AttrArchive;
    if (readOnly) e.Attr |= AttrReadOnly;
    if (e.Host[0] == '.') e.Attr |= AttrHidden;
    e.Size = isDir ? 0 : size;
    e.Time = time;
    e.Dev = dev;
    e.Ino = ino;
}

static inline uint32_t SizeOf(const struct stat& st) {
    return static_cast<uint64_t>(st.st_size) > LargeFileSize ? LargeFileSize : static_cast<uint32_t>(st.st_size);
}

void FillFromStat(Entry& e, const struct stat& st) {
    SetFound(e, S_ISDIR(st.st_mode), (st.st_mode & S_IWUSR) == 0, SizeOf(st), PackedOf(st), st.st_dev, st.st_ino);
    ArchiveMarkEntry(e, 0);
}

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
static std::set<unsigned long> PseudoDevices;  // read once, kept across resets
static bool PseudoDevicesRead;
static std::set<std::string> MountPoints;  // every mount point's host path, read with them

// A mount point as the mount table writes it: space, tab, newline and backslash as "\ooo".
static std::string UnescapedMountPoint(const char* text) {
    std::string out;
    for (const char* c = text; *c != 0; ++c) {
        if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '7' && c[3] >= '0' && c[3] <= '7') {
            out += static_cast<char>(((c[1] - '0') << 6) | ((c[2] - '0') << 3) | (c[3] - '0'));
            c += 3;
        } else {
            out += *c;
        }
    }
    return out;
}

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
        char point[4096];
        if (sscanf(line, "%*d %*d %u:%u %*s %4095s", &major, &minor, point) != 3) continue;
        MountPoints.insert(UnescapedMountPoint(point));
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

bool IsPseudoEntry(Dir* d, const char* name) {
    int fd = DirFd(d);
    struct stat st;
    if (fd < 0 || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return IsPseudoAt(fd, name, st.st_dev);
}

// The short name that the listing of the directory open at `fd` (at the start of its records;
// `hostPath` its host path) gives its entry `name`, found with the least work: the names of
// the records, and a status look only for the entry itself (in `st`), for a record of no known
// type, and for a directory that is a mount point. The same entries take part in the short
// names' rules as in the listing (regular files and directories, pseudo file systems left
// out), so the name is the listing's. False when the listing would not show the entry. An
// entry that cannot be looked at (the directory may not be searched) is left out here as
// the listing leaves it out.
bool ListedShortName(int fd, const std::string& hostPath, const char* name, char dos[13], struct stat& st) {
    if (!PseudoDevicesRead) ReadPseudoDevices();
    struct stat own;
    if (fstat(fd, &own) != 0 || IsPseudoFd(fd, own.st_dev)) return false;  // read as empty
    // A directory on another device that is a pseudo file system is no entry of the listing.
    auto listed = [&](const char* entry, const struct stat& est) {
        return !S_ISDIR(est.st_mode) || est.st_dev == own.st_dev || !IsPseudoAt(fd, entry, est.st_dev);
    };
    if (!LookAtEntry(fd, name, st) || !listed(name, st)) return false;
    std::vector<Entry> entries;
    std::string path;
    static char buffer[1 << 16];
    ForEachDirectoryRecord(fd, buffer, sizeof buffer, [&](const char* entry, unsigned char type) {
        if (strcmp(entry, name) != 0) {
            bool look = type == DT_UNKNOWN;
            if (type == DT_DIR) {
                path.assign(hostPath);
                path += '/';
                path += entry;
                look = MountPoints.count(path) != 0;
            }
            struct stat est;
            if (look && (!LookAtEntry(fd, entry, est) || !listed(entry, est))) return;
        }
        entries.emplace_back(entry, strlen(entry));
    });
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.Host.c_str(), b.Host.c_str()) < 0; });
    AssignShortNames(entries);
    for (const Entry& e : entries)
        if (e.Host == name) {
            memcpy(dos, e.Dos, sizeof e.Dos);
            return true;
        }
    return false;  // gone meanwhile
}

const char* OpenPath(const Dir* d) { return d->HostPath.empty() ? "/" : d->HostPath.c_str(); }

// Opens the directory itself: a drive's root by its host path, any other one relative to
// its parent's descriptor, never through a link; -1 when it cannot be opened or is no
// longer the directory listed under its name.
static int OpenDirectory(Dir* d) {
    int fd;
    if (d->IsRoot) {
        fd = open(OpenPath(d), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        int parentFd = d->Parent ? DirFd(d->Parent) : -1;
        if (parentFd < 0) return -1;
        fd = HostOpenAt(parentFd, d->Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || (d->Known && (st.st_dev != d->Dev || st.st_ino != d->Ino))) {
        HostClose(fd);
        return -1;
    }
    d->Known = true;
    d->Dev = st.st_dev;
    d->Ino = st.st_ino;
    d->JustOpened = true;
    d->OpenStat = st;
    return fd;
}

// The directories that hold a descriptor now, and the clock of their last uses: each slot's
// last use kept beside it (DirFdUsed), so that the choice of the slot to free reads this
// table alone, not the directories.
static const int DirFdSlots = 48;
static uint64_t DirFdClock;
static Dir* DirFdTable[DirFdSlots];
static uint64_t DirFdUsed[DirFdSlots];  // 0 for a free slot

// The slot of a directory that holds a descriptor (d->Fd >= 0).
static int DirFdSlotOf(const Dir* d) {
    for (int i = 0; i < DirFdSlots; ++i)
        if (DirFdTable[i] == d) return i;
    return -1;
}

// An open descriptor of the directory, from a small table of recently used ones; -1 if
// it cannot be opened.
int DirFd(Dir* d) {
    if (d->Fd >= 0) {
        d->FdUsed = ++DirFdClock;
        if (d->FdSlot < DirFdSlots && DirFdTable[d->FdSlot] == d) DirFdUsed[d->FdSlot] = d->FdUsed;
        return d->Fd;
    }
    int fd = OpenDirectory(d);
    if (fd < 0) return -1;
    int victim = 0;
    for (int i = 0; i < DirFdSlots; ++i) {
        if (DirFdUsed[i] == 0) {
            victim = i;
            break;
        }
        if (DirFdUsed[i] < DirFdUsed[victim]) victim = i;
    }
    if (DirFdTable[victim] != nullptr) {
        HostClose(DirFdTable[victim]->Fd);
        DirFdTable[victim]->Fd = -1;
    }
    DirFdTable[victim] = d;
    d->Fd = fd;
    d->FdSlot = static_cast<uint8_t>(victim);
    d->FdUsed = ++DirFdClock;
    DirFdUsed[victim] = d->FdUsed;
    return fd;
}

// Closes the directory's descriptor, if it holds one.
static void DropDirFd(Dir* d) {
    if (d->Fd < 0) return;
    int slot = d->FdSlot < DirFdSlots && DirFdTable[d->FdSlot] == d ? d->FdSlot : DirFdSlotOf(d);
    if (slot >= 0) {
        DirFdTable[slot] = nullptr;
        DirFdUsed[slot] = 0;
    }
    HostClose(d->Fd);
    d->Fd = -1;
}

void CloseDirFds() {
    for (int i = 0; i < DirFdSlots; ++i) {
        if (DirFdTable[i] != nullptr) {
            HostClose(DirFdTable[i]->Fd);
            DirFdTable[i]->Fd = -1;
        }
        DirFdTable[i] = nullptr;
        DirFdUsed[i] = 0;
    }
}

namespace {
// An entry as the directory's records give it, before the listing is put in host-name order.
struct Found {
    uint32_t Name;  // offset of its name (zero-terminated) in ReadNames
    uint32_t Len;
    uint64_t Prefix;  // its first eight bytes as a big-endian number, zeros after its end
    bool IsDir;
    bool ReadOnly;
    uint32_t Size;
    uint32_t Time;
    dev_t Dev;
    ino_t Ino;
    int Held;  // its index in ReadHeld when it is held open, else -1
    bool Own;  // its name is a short name as it stands
};
}  // namespace

// Work space of ReadListing, kept from one directory to the next (the program's thread only).
static std::vector<Found> ReadFound;
static std::vector<HeldFile> ReadHeld;  // in the order found; Index set as the entries are made
static std::vector<uint64_t> ReadOrder;
static std::vector<uint8_t> ReadOwn;  // Found::Own in the order of the entries
static std::vector<char> ReadNames;
static const size_t NameSlack = 16;  // bytes that may be read after a name in ReadNames

// Copies a name of `len` bytes into ReadNames: its bytes, then zeros to the 16th byte at least
// (`name` has 16 bytes to read, and so has `copy`).
static inline void CopyName(char* copy, const char* name, size_t len) {
    if (len >= 16) {
        memcpy(copy, name, len + 1);
        return;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t first, rest;
    memcpy(&first, name, 8);
    memcpy(&rest, name + 8, 8);
    if (len < 8) first &= (1ull << (8 * len)) - 1;
    rest = len <= 8 ? 0 : rest & ((1ull << (8 * (len - 8))) - 1);
    memcpy(copy, &first, 8);
    memcpy(copy + 8, &rest, 8);
#else
    memset(copy, 0, 16);
    memcpy(copy, name, len);
#endif
}

// The first eight bytes of a copied name (zeros after its end) as a big-endian number: numbers
// compare as strcmp compares the names' first eight bytes (as unsigned bytes).
static inline uint64_t PrefixOf(const char* copy) {
    uint64_t v;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&v, copy, 8);
    v = __builtin_bswap64(v);
#else
    v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(copy[i]);
#endif
    return v;
}

// strcmp's order of two names. With equal prefixes either both names have eight bytes or more
// (a shorter one has a zero byte where the other has none) and the rest decides, or they are
// the same name.
static inline bool NameBefore(const Found& a, const Found& b, const char* names) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return a.Len >= 8 && b.Len >= 8 && strcmp(names + a.Name + 8, names + b.Name + 8) < 0;
}

// The low bits that hold an index below n.
static inline uint64_t IndexBits(size_t n) {
    int bits = 0;
    while ((static_cast<size_t>(1) << bits) < n) ++bits;
    return (1ull << bits) - 1;
}

// Puts the entries found in host-name order, as numbers to sort: the prefix with its lowest bits
// replaced by the entry's index (as many bits as the count needs). Numbers in order are names
// in order except within a run of equal upper bits, which is then put in order by the names.
static void PutInOrder(const std::vector<Found>& found, const char* names, std::vector<uint64_t>& order) {
    size_t n = found.size();
    const uint64_t low = IndexBits(n);
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = (found[i].Prefix & ~low) | i;
    std::sort(order.begin(), order.end());
    auto byName = [&found, names, low](uint64_t a, uint64_t b) {
        return NameBefore(found[a & low], found[b & low], names);
    };
    for (size_t i = 1; i < n; ++i) {
        if (((order[i] ^ order[i - 1]) & ~low) != 0) continue;
        size_t first = i - 1, end = i + 1;
        while (end < n && ((order[end] ^ order[first]) & ~low) == 0) ++end;
        std::sort(order.begin() + static_cast<long>(first), order.begin() + static_cast<long>(end), byName);
        i = end;
    }
}

// The same order by strcmp alone.
static void PutInOrderPlainly(const std::vector<Found>& found, const char* names, std::vector<uint64_t>& order) {
    order.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&found, names](uint64_t a, uint64_t b) {
        return strcmp(names + found[a].Name, names + found[b].Name) < 0;
    });
}

// Files held open since their listing. The walk opens each file it checks right after the
// search delivers it; a file opened as its directory is listed, by the name the directory
// record gives, and looked at through that descriptor, needs then neither a status look by
// name at the listing nor a second one after the open: the host looks the name up once, as
// any reader of the file must. Only files that the walk's selection rule takes by their name
// and size are held, at most HeldLimit at a time; the rest are listed as before.
static uint64_t ViewChanges = 0;
void NoteViewChange() { ++ViewChanges; }
// The limit is 128 where the program may have 1,024 descriptors or more (the default): with the
// 250 handles of the DOS view and the directories' 48 that leaves hundreds free; a directory
// with more files to check than that is rare. Else 64.
static int HeldLimitOfHost() {
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= 1024 ? 128 : 64;
}
static const int HeldLimit = HeldLimitOfHost();
static int HeldCount = 0;
static bool PlanKnown = false;
static ReadAheadPlan WalkPlan;

void NoteWalkPlan(const ReadAheadPlan& plan) {
    WalkPlan = plan;
    PlanKnown = plan.Selected != nullptr;
}

void ForgetWalkPlan() { PlanKnown = false; }

int HostHeldFileCount() { return HeldCount; }

// The entries of listings gone, kept with the buffers of their host names for the listings
// read next (ReusedBuffers): a name of more than 15 bytes, which a text holds in memory of its
// own, then mostly goes into a buffer that a name before it had. At most SpareLimit of them,
// each of at most SpareEntriesLimit entries, on the thread that let them go (the program's).
// Never destroyed: listings may go at the program's exit, after the static objects.
static const size_t SpareLimit = 16;
static const size_t SpareEntriesLimit = 4096;
static thread_local std::vector<std::vector<Entry>>* SpareEntries = nullptr;

static void KeepSpareEntries(std::vector<Entry>& entries) {
    if (!FastPaths.ReusedBuffers || entries.empty() || entries.capacity() > SpareEntriesLimit) return;
    if (SpareEntries == nullptr) SpareEntries = new std::vector<std::vector<Entry>>;
    if (SpareEntries->size() < SpareLimit) SpareEntries->push_back(std::move(entries));
}

// Entries kept from a listing gone, for a new listing (none: `entries` stays as it is).
static void TakeSpareEntries(std::vector<Entry>& entries) {
    if (!FastPaths.ReusedBuffers || SpareEntries == nullptr || SpareEntries->empty()) return;
    entries.swap(SpareEntries->back());
    SpareEntries->pop_back();
}

Listing::~Listing() {
    for (const HeldFile& h : Held) HostClose(h.Fd);
    HeldCount -= static_cast<int>(Held.size());
    KeepSpareEntries(Entries);
}

bool TakeHeldFile(Listing* list, int index, int& fd, struct stat& st) {
    if (list == nullptr || list->Held.empty() || list->ChangesAtRead != ViewChanges) return false;
    for (size_t i = 0; i < list->Held.size(); ++i) {
        if (list->Held[i].Index != static_cast<uint32_t>(index)) continue;
        fd = list->Held[i].Fd;
        st = list->Held[i].St;
        list->Held[i] = list->Held.back();
        list->Held.pop_back();
        --HeldCount;
        return true;
    }
    return false;
}

// A host name of `len` bytes upper-cased, as the walk's rule is asked about it (the short name
// when the name is one, else near it: an alias keeps the extension). Eight bytes at a time:
// the name lies in the listing's record buffer, which has 16 bytes to read after any name
// (CollectRecords), and `upper` room for them; only the bytes 'a' to 'z' change.
static const size_t UpperRoom = 256 + 8;
static void UpperForPlan(const char* name, uint8_t len, char (&upper)[UpperRoom]) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (size_t at = 0; at < len; at += 8) {
        uint64_t x;
        memcpy(&x, name + at, 8);
        uint64_t low7 = x & ~highs;
        uint64_t fromA = low7 + ones * (0x80 - 'a');      // high bit: at least 'a'
        uint64_t pastZ = low7 + ones * (0x80 - 'z' - 1);  // high bit: past 'z'
        uint64_t lower = fromA & ~pastZ & ~x & highs;     // ASCII 'a' to 'z'
        x ^= lower >> 2;                                  // 0x80 >> 2: the case bit
        memcpy(upper + at, &x, 8);
    }
}

// A quick look before the rule's own: without -a, a name the rule may take ends in a point and
// "EX?", "CO?" or "OV?", or in a point and "OV" (in either case). Holding is only a saving: a name
// this passes over is opened later by its path, as any other.
static inline bool Pair(char a, char b, char x, char y) { return (a | 0x20) == x && (b | 0x20) == y; }
static bool MayBeTaken(const char* name, size_t len) {
    if (WalkPlan.AllFiles) return true;
    if (len >= 4 && name[len - 4] == '.') {
        char a = name[len - 3], b = name[len - 2];
        if (Pair(a, b, 'e', 'x') || Pair(a, b, 'c', 'o') || Pair(a, b, 'o', 'v')) return true;
    }
    return len >= 3 && name[len - 3] == '.' && Pair(name[len - 2], name[len - 1], 'o', 'v');
}

// How a file that the walk's rule takes by its name is first looked at. Its size decides
// whether it is held, and no directory record gives the size: either its status is looked up
// by name and only a file large enough is opened (one look-up for a small file, two for a
// held one), or it is opened at once and its status taken from the descriptor (two opens and
// closes of no use for a small file, one look-up fewer for a held one). The choice follows
// the files met lately: opened at once only while more than two thirds of them were held.
// Either way the same files are held and the listing is the same.
static uint32_t RecentHeld = 0, RecentSmall = 0;
static bool OpenFirst() { return RecentHeld > 2 * RecentSmall + 8; }
static void NoteSized(bool held) {
    if (held) ++RecentHeld;
    else ++RecentSmall;
    if (RecentHeld + RecentSmall >= 256) {  // the older files count for less
        RecentHeld /= 2;
        RecentSmall /= 2;
    }
}

// A regular file of a directory record that the walk's rule takes by its name, and its size
// too: opened (never through a link; never a FIFO or device put in its place) and held.
// Held: the descriptor in `fd`, `st` its status; Looked: `st` is the entry's status, nothing
// held; Not: nothing known, the entry is looked at by name as any other.
enum class Hold { Not, Looked, Held };
int OpenRegularAtIf(int dirFd, const char* name, int flags, struct stat& st,
                    bool (*wanted)(const struct stat&, void*), void* context);  // hostfiles.cpp
// (In a directory that ClosedToOthers, OpenListedRegularAt opens the same directly.)
static bool TakenBySize(const struct stat& st, void* asked) {
    return WalkPlan.Selected(*static_cast<TextRef*>(asked), SizeOf(st), WalkPlan.AllFiles);
}
// `closed`: the directory is ClosedToOthers, and a file its record lists as regular is opened
// directly (OpenListedRegularAt); else each is opened the safe way (OpenRegularAtIf).
__attribute__((always_inline)) static inline Hold OpenToHold(int dirFd, bool closed, const char* name, size_t len,
                                                             unsigned char type, struct stat& st, int& fd) {
    fd = -1;
    if (!FastPaths.HeldFiles || !PlanKnown || type != DT_REG ||
        HeldCount + static_cast<int>(ReadHeld.size()) >= HeldLimit)
        return Hold::Not;
    if (len > 255 || !MayBeTaken(name, len)) return Hold::Not;
    char upper[UpperRoom];
    UpperForPlan(name, static_cast<uint8_t>(len), upper);
    TextRef asked(upper, static_cast<uint8_t>(len));
    bool openFirst = OpenFirst();
    // Before an open the rule is asked about the name alone; after a look, about the name and
    // the size at once (below), which for a small file ends at its size.
    if (openFirst && !WalkPlan.Selected(asked, UINT32_MAX, WalkPlan.AllFiles)) return Hold::Not;
    if (!openFirst) {
        if (!LookAtEntry(dirFd, name, st)) return Hold::Not;  // (rare: looked at again as any other)
        if (!S_ISREG(st.st_mode)) return Hold::Looked;
        bool taken = WalkPlan.Selected(asked, SizeOf(st), WalkPlan.AllFiles);
        NoteSized(taken);
        if (!taken) return Hold::Looked;
    }
    // A watch of the opens may change the directory here, as a writer of it other than the
    // program would: the safe open then, whoever owns the directory.
    if (HostTestMode && WatchFileOpen(name)) closed = false;
    // Never a FIFO or device put in its place; what is found by the name now decides, also when
    // it changed since its status was looked up.
    int opened;
    if (closed) {
        struct stat looked = st;
        opened = OpenListedRegularAt(dirFd, name, O_RDONLY, st, openFirst ? nullptr : &looked, TakenBySize, &asked);
    } else {
        opened = OpenRegularAtIf(dirFd, name, O_RDONLY, st, TakenBySize, &asked);
    }
    if (opened == -2) {
        if (openFirst) NoteSized(false);
        return Hold::Looked;
    }
    if (opened < 0) return Hold::Not;  // gone or changed: looked at by name as any other
    bool taken = WalkPlan.Selected(asked, SizeOf(st), WalkPlan.AllFiles);
    if (openFirst) NoteSized(taken);
    if (taken) {
        fd = opened;
        return Hold::Held;
    }
    HostClose(opened);
    return Hold::Looked;
}

// Calls visit(name, its length, whether it is a short name as it stands, status, held
// descriptor or -1) for every regular file and directory of the directory open at `fd` (links,
// devices, FIFOs and sockets passed over, never followed), the files that the walk's rule
// takes opened and held (OpenToHold); `own` is the status of the directory, taken from `fd`.
// Each name is measured once (MeasureHostName). The records are a reader's when one listed
// the directory ahead of the walk and it has not changed since (TakeReadersListing), and so
// is the status of its directories and of the files the walk's rule cannot take by their
// name (MayBeTaken). Every file the rule may take is looked at (or opened) here all the same:
// whether it is checked follows from its size now, as in a listing of the walk's own.
static ReadersListing ReadersRecords;
template <class Visit>
static void ForEachListedEntryHolding(int fd, const struct stat& own, char* buffer, size_t size, Visit visit) {
    bool closed = FastPaths.HeldFiles && PlanKnown && ClosedToOthers(fd, own);
    // (Inlined at both of its calls: it runs for every entry of every listing.)
    auto entry = [&](const char* name, unsigned char type, const struct stat* known) __attribute__((always_inline)) {
        struct stat st;
        int held = -1;
        bool ownName;
        size_t len = MeasureHostName(name, ownName);
        // (OpenToHold takes neither a directory nor a name that MayBeTaken refuses.)
        if (known != nullptr && (S_ISDIR(known->st_mode) || !MayBeTaken(name, len)))
            st = *known;
        else if (OpenToHold(fd, closed, name, len, type, st, held) == Hold::Not && !LookAtEntry(fd, name, st))
            return;
        visit(name, len, ownName, st, held);
    };
    if (FastPaths.ReadersListings && TakeReadersListing(own, ReadersRecords)) {
        const char* names = ReadersRecords.Names.data();
        for (const ListedRecord& rec : ReadersRecords.Records) {
            struct stat known;
            ListedStatus(rec, known);
            entry(names + rec.Name, rec.Type, &known);
        }
        return;
    }
    ForEachDirectoryRecord(fd, buffer, size,
                           [&](const char* name, unsigned char type) { entry(name, type, nullptr); });
}

// The directory's descriptor at the start of its records, with the directory's own status:
// false when it cannot be read, or (marked Pseudo) lies on a pseudo file system.
static bool StartListing(Dir* d, int& fd, struct stat& own) {
    fd = DirFd(d);
    if (fd < 0) return false;
    bool fresh = d->JustOpened;
    d->JustOpened = false;
    if (fresh) own = d->OpenStat;
    else if (fstat(fd, &own) != 0) return false;
    d->OwnTime = PackedOf(own);
    if (IsPseudoFd(fd, own.st_dev)) {
        d->Pseudo = true;
        return false;
    }
    d->Pseudo = false;
    if (!fresh) lseek(fd, 0, SEEK_SET);
    return true;
}

// The directory's records into ReadFound (their names in ReadNames, the files held open in
// ReadHeld), in the order the host gives them: `inOrder` when that is host-name order,
// `allOwn` when every name is a short name as it stands.
static void CollectRecords(int fd, const struct stat& own, bool& inOrder, bool& allOwn) {
    // The records are read into all but the last bytes of the buffer: 16 bytes may be read
    // after any name in it.
    static char sharedBuffer[(1 << 16) + NameSlack];
    std::vector<char> ownBuffer(FastPaths.ReusedBuffers ? 0 : sizeof sharedBuffer);
    char* buffer = FastPaths.ReusedBuffers ? sharedBuffer : ownBuffer.data();
    // Without reused buffers each listing starts from work space of its own.
    if (!FastPaths.ReusedBuffers) {
        std::vector<Found>().swap(ReadFound);
        std::vector<char>().swap(ReadNames);
    }
    std::vector<Found>& found = ReadFound;
    std::vector<char>& names = ReadNames;
    found.clear();
    size_t used = 0;
    // The plain way sorts the entries and gives each its short name by the alias rules; the
    // records are often in order already, and the names often short names of their own.
    inOrder = FastPaths.Listings;
    allOwn = FastPaths.Listings;
    ReadHeld.clear();
    const size_t records = sizeof sharedBuffer - NameSlack;
    ForEachListedEntryHolding(fd, own, buffer, records, [&](const char* name, size_t len, bool ownName,
                                                            const struct stat& st, int held) __attribute__((always_inline)) {
        bool isDir = S_ISDIR(st.st_mode);
        if (isDir && st.st_dev != own.st_dev && IsPseudoAt(fd, name, st.st_dev)) return;
        if (isDir && IsBackupFolder(st)) return;  // the copies kept (KKORVU_BACKUP): never walked
        if (used + len + 1 + NameSlack > names.size())
            names.resize(std::max(names.size() * 2, used + len + 1 + NameSlack + 4096));
        char* copy = names.data() + used;
        CopyName(copy, name, len);
        Found f;
        f.Name = static_cast<uint32_t>(used);
        f.Len = static_cast<uint32_t>(len);
        f.Prefix = PrefixOf(copy);
        f.IsDir = isDir;
        f.ReadOnly = (st.st_mode & S_IWUSR) == 0;
        f.Size = SizeOf(st);
        f.Time = PackedOfStat(st);
        f.Dev = st.st_dev;
        f.Ino = st.st_ino;
        f.Held = -1;
        f.Own = ownName;
        if (held >= 0) {
            f.Held = static_cast<int>(ReadHeld.size());
            ReadHeld.push_back(HeldFile{0, held, st});
        }
        used += len + 1;
        // Most DOS-like trees: every name already is a short name in upper case (and then
        // distinct host names are distinct short names).
        allOwn = allOwn && ownName;
        if (inOrder && !found.empty() && !NameBefore(found.back(), f, names.data())) inOrder = false;
        found.push_back(f);
    });
}

// The listing's entries made from the records collected, in host-name order, the files held
// open handed to the listing.
static void BuildEntries(Listing* list, bool inOrder, bool allOwn) {
    std::vector<Found>& found = ReadFound;
    const char* text = ReadNames.data();
    std::vector<uint64_t> ownOrder;
    std::vector<uint64_t>& order = ReusedOr(ReadOrder, ownOrder);
    size_t n = found.size();
    if (!FastPaths.Listings) PutInOrderPlainly(found, text, order);
    else if (!inOrder) PutInOrder(found, text, order);
    std::vector<Entry>& entries = list->Entries;
    TakeSpareEntries(entries);  // entries of a listing gone, their names' buffers reused
    if (entries.size() > n) entries.resize(n);
    size_t reused = entries.size();
    entries.reserve(n);
    bool archives = ArchivesEnabled();
    const uint64_t indexBits = IndexBits(n);
    std::vector<uint8_t> ownOwn;
    std::vector<uint8_t>& own = ReusedOr(ReadOwn, ownOwn);
    own.resize(allOwn ? 0 : n);
    for (size_t i = 0; i < n; ++i) {
        const Found& f = found[inOrder ? i : static_cast<size_t>(order[i] & indexBits)];
        if (!allOwn) own[i] = f.Own;
        const char* name = text + f.Name;
        if (i < reused) entries[i].Reuse(name, f.Len);
        else entries.emplace_back(name, f.Len);
        Entry& e = entries[i];
        SetFound(e, f.IsDir, f.ReadOnly, f.Size, f.Time, f.Dev, f.Ino);
        if (f.Held >= 0) {
            HeldFile h = ReadHeld[static_cast<size_t>(f.Held)];
            h.Index = static_cast<uint32_t>(i);
            list->Held.push_back(h);
        }
        if (archives) ArchiveMarkEntry(e, 0);
        if (allOwn) memcpy(e.Dos, name, sizeof e.Dos);  // at most 12 characters, zeros after them
    }
    HeldCount += static_cast<int>(list->Held.size());
    ReadHeld.clear();
    list->ChangesAtRead = ViewChanges;
    list->Sorted = n;
    if (!allOwn) AssignShortNames(entries, FastPaths.Listings ? own.data() : nullptr);
}

// Reads the directory afresh: regular files and directories only (no links, devices,
// FIFOs, sockets, nor mount points of pseudo file systems), in host-name order, with their
// short names. A directory on a pseudo file system reads as empty and is marked.
static void ReadHostListing(Dir* d) {
    auto list = std::make_shared<Listing>();
    d->List = list;
    int fd;
    struct stat own;
    if (!StartListing(d, fd, own)) return;
    bool inOrder, allOwn;
    CollectRecords(fd, own, inOrder, allOwn);
    BuildEntries(list.get(), inOrder, allOwn);
    if (ArchivesEnabled()) ArchiveRecogniseContents(fd, list.get());
    d->Hint = 0;
    // A very large directory's work space goes with it.
    if (ReadFound.capacity() > (1u << 16)) {
        std::vector<Found>().swap(ReadFound);
        std::vector<uint64_t>().swap(ReadOrder);
        std::vector<char>().swap(ReadNames);
        std::vector<uint8_t>().swap(ReadOwn);
    }
}

// True when the directory lies on a pseudo file system (known from its listing, or asked
// of the host without reading it).
static bool HostDirectoryRefused(Dir* d) {
    if (d->List) return d->Pseudo;
    // An open descriptor is of the device known for the directory: it was taken only
    // when its status showed that one (OpenDirectory), and dropped when it changed.
    int fd = DirFd(d);
    if (fd < 0) return true;
    return IsPseudoFd(fd, d->Dev);
}

const DirectoryOps HostDirectoryOps = {ReadHostListing, HostDirectoryRefused, &HostDirectoryEntryOps};

// The directory's own kind of place serves both.
void ReadListing(Dir* d) { d->Ops->Read(d); }
bool IsPseudoDir(Dir* d) { return d->Ops->Refused(d); }

Listing* ListingOf(Dir* d) {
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
int FindHost(Listing* list, const char* name, size_t len) {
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
int FindComponent(Listing* list, Dir* d, const char* name, size_t len) {
    if (FastPaths.Listings && d->Hint < list->Entries.size()) {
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

// One directory for each host path, made at its first use, and kept while it is used
// (DirPtr) or among the newest idle ones. The table itself is never destroyed: the uses kept
// in other files' static objects may end after it at the program's exit.
static std::unordered_map<std::string, std::unique_ptr<Dir>>& Dirs =
    *new std::unordered_map<std::string, std::unique_ptr<Dir>>;
bool DirectoriesClosing = false;
static size_t AlivePeak;

// The idle directories, the one idle longest first. As many are kept as a walk goes back to
// (a directory it has left, a place named again); beyond that the oldest go.
static const size_t IdleLimit = 64;
static Dir* IdleFirst;
static Dir* IdleLast;
static size_t IdleCount;

void DirInUse(Dir* d) {
    (d->IdlePrev ? d->IdlePrev->IdleNext : IdleFirst) = d->IdleNext;
    (d->IdleNext ? d->IdleNext->IdlePrev : IdleLast) = d->IdlePrev;
    d->IdlePrev = d->IdleNext = nullptr;
    d->Idle = false;
    --IdleCount;
}

void DirIdle(Dir* d) {
    d->Idle = true;
    d->IdlePrev = IdleLast;
    d->IdleNext = nullptr;
    (IdleLast ? IdleLast->IdleNext : IdleFirst) = d;
    IdleLast = d;
    ++IdleCount;
}

// An idle directory handed out again counts as the newest.
static inline void Touch(Dir* d) {
    if (d->Idle && d != IdleLast) {
        DirInUse(d);
        DirIdle(d);
    }
}

Dir::~Dir() {
    if (DirectoriesClosing) return;
    DropDirFd(this);
    if (Parent && Parent->LastChild == this) Parent->LastChild = nullptr;
    // Parent goes with the members: the parent may become idle then.
}

// The oldest idle directories freed, down to the cache's size. A directory freed lets its
// parent go, which may become idle in turn (as the newest).
static void FreeIdleDirectories() {
    while (IdleCount > IdleLimit) {
        Dir* d = IdleFirst;
        DirInUse(d);
        auto it = Dirs.find(d->HostPath);
        std::unique_ptr<Dir> gone = std::move(it->second);
        Dirs.erase(it);
        gone.reset();
    }
}

size_t DirectoriesAlive() { return Dirs.size(); }
size_t DirectoriesAlivePeak() { return AlivePeak; }

static Dir* DirAt(const std::string& hostPath) {
    if (Dirs.bucket_count() < 1024) Dirs.reserve(1024);  // without growing by rehash on the way
    // The place in the table is taken at once (one look-up); the old idle directories that
    // go meanwhile are other elements, whose erasure leaves this one where it is.
    auto made = Dirs.try_emplace(hostPath);
    if (!made.second) {
        Touch(made.first->second.get());
        return made.first->second.get();
    }
    FreeIdleDirectories();  // before the new one is made: the directories the caller holds are newer
    made.first->second.reset(new Dir);
    Dir* raw = made.first->second.get();
    raw->HostPath = hostPath;
    DirIdle(raw);  // no use yet
    if (Dirs.size() > AlivePeak) AlivePeak = Dirs.size();
    return raw;
}

// The directory of this host path if it is alive now (none is made).
Dir* KnownDir(const std::string& hostPath) {
    auto it = Dirs.find(hostPath);
    return it == Dirs.end() ? nullptr : it->second.get();
}

Dir* DetachedDir(const std::string& hostPath) { return DirAt(hostPath); }

// The directory of a drive's root, which stays until the reset.
Dir* RootDir(const std::string& hostPath) {
    Dir* d = DirAt(hostPath);
    if (!d->IsRoot) {
        d->IsRoot = true;
        if (d->Uses++ == 0) DirInUse(d);  // a use that only the reset ends
    }
    return d;
}

// The directory that the entry `e` of d's listing names. When a fresh listing shows another
// directory under the name than the one known, the old one's descriptor and listing go.
// The subdirectory given last is d's child of that name without a look-up: a directory
// below another is made here only, under the parent's host path, a "/" and its name, and
// keeps that name; one directory stands for each host path.
Dir* ChildDir(Dir* d, const Entry& e) {
    Dir* child = FastPaths.Listings ? d->LastChild : nullptr;
    if (child == nullptr || child->Parent != d || child->Name != e.Host) {
        static std::string sharedPath;
        std::string ownPath;
        std::string& path = ReusedOr(sharedPath, ownPath);
        path.assign(d->HostPath);
        path += '/';
        path += e.Host;
        child = DirAt(path);
    }
    else Touch(child);
    if (child->IsRoot) return child;
    d->LastChild = child;
    child->Parent = d;
    ArchiveAdopt(d, e, child);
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

void ForgetConvertedTimes() { CachedBlock = -1; }

// Every use of a directory outside this table has ended by now (the files, searches, places
// and resolutions are forgotten first): the directories go all at once, in any order.
void ListingsReset() {
    DirectoriesClosing = true;
    Dirs.clear();
    DirectoriesClosing = false;
    IdleFirst = IdleLast = nullptr;
    IdleCount = 0;
    AlivePeak = 0;
    SetTimes.clear();
    ForgetConvertedTimes();  // the time zone may have changed
    RecentHeld = RecentSmall = 0;
}
