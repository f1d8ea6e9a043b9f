// Host file services: times and attributes of host files, directory listings (regular files
// and directories only, pseudo file systems left out) and find first / next.
#include "platform/host/filesinternal.h"

// Local time of a host time. Time zones change their offsets only at quarter hours of
// universal time, so one conversion serves a whole quarter hour.
time_t CachedBlock = -1;  // the quarter hour last converted (-1: none)
struct tm CachedBlockTm;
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

uint32_t PackedFromHost(time_t t) {
    struct tm tm;
    if (!LocalTimeOf(t, tm) || tm.tm_year < 80) return (0x21u << 16);
    if (tm.tm_year > 207) return (static_cast<uint32_t>((127 << 9) | (12 << 5) | 31) << 16) | ((23 << 11) | (59 << 5) | 29);
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tod = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | tod;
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

uint32_t PackedOf(const struct stat& st) {
    if (!SetTimes.empty()) {
        auto it = SetTimes.find({static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)});
        if (it != SetTimes.end() && it->second.Mtime == st.st_mtime) return it->second.Packed;
    }
    return PackedFromHost(st.st_mtime);
}

void FillFromStat(Entry& e, const struct stat& st) {
    e.IsDir = S_ISDIR(st.st_mode);
    e.Attr = e.IsDir ? AttrDirectory : AttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) e.Attr |= AttrReadOnly;
    if (e.Host[0] == '.') e.Attr |= AttrHidden;
    e.Size = e.IsDir ? 0 : (static_cast<uint64_t>(st.st_size) > LargeFileSize ? LargeFileSize : static_cast<uint32_t>(st.st_size));
    e.Time = PackedOf(st);
    e.Dev = st.st_dev;
    e.Ino = st.st_ino;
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
int DirFd(Dir* d) {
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

void CloseDirFds() {
    for (int i = 0; i < DirFdSlots; ++i) {
        if (DirFdTable[i] != nullptr) {
            close(DirFdTable[i]->Fd);
            DirFdTable[i]->Fd = -1;
        }
        DirFdTable[i] = nullptr;
    }
}

// Reads the directory afresh: regular files and directories only (no links, devices,
// FIFOs, sockets, nor mount points of pseudo file systems), in host-name order, with their
// short names. A directory on a pseudo file system reads as empty and is marked.
void ReadListing(Dir* d) {
    if (ArchiveListing(d)) return;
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
    ForEachListedEntry(fd, buffer, sizeof buffer, [&](const char* name, const struct stat& st) {
        if (S_ISDIR(st.st_mode) && st.st_dev != own.st_dev && IsPseudoAt(fd, name, st.st_dev)) return;
        entries.emplace_back();
        Entry& e = entries.back();
        e.Host = name;
        e.Gone = false;
        FillFromStat(e, st);
    });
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
bool IsPseudoDir(Dir* d) {
    if (InArchive(d)) return ListingOf(d), d->Pseudo;
    if (d->List) return d->Pseudo;
    // An open descriptor is of the device known for the directory: it was taken only
    // when its status showed that one (OpenDirectory), and dropped when it changed.
    int fd = DirFd(d);
    if (fd < 0) return true;
    return IsPseudoFd(fd, d->Dev);
}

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
Dir* RootDir(const std::string& hostPath) {
    Dir* d = DirAt(hostPath);
    d->IsRoot = true;
    return d;
}

// The directory that the entry `e` of d's listing names. When a fresh listing shows another
// directory under the name than the one known, the old one's descriptor and listing go.
// The subdirectory given last is d's child of that name without a look-up: a directory
// below another is made here only, under the parent's host path, a "/" and its name, and
// keeps that name; one directory stands for each host path.
Dir* ChildDir(Dir* d, const Entry& e) {
    Dir* child = d->LastChild;
    if (child == nullptr || child->Parent != d || child->Name != e.Host) {
        static std::string path;
        path.assign(d->HostPath);
        path += '/';
        path += e.Host;
        child = DirAt(path);
    }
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
    memcpy(rec.Name, name, strnlen(name, 12));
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

// The directory of the host's files that the search of `record` lists (null for none, and
// for a directory of an image drive).
Dir* SearchedDirectory(const SearchRec& record) {
    if (record.Reserved[0] != SearchMagic0 || record.Reserved[1] != SearchMagic1) return nullptr;
    uint32_t id, generation;
    memcpy(&id, &record.Reserved[2], 4);
    memcpy(&generation, &record.Reserved[6], 4);
    if (id >= Searches.size() || !Searches[id].Used || Searches[id].Generation != generation) return nullptr;
    return Searches[id].D;
}
