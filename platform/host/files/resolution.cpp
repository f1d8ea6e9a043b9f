// Host file services: the resolution of DOS paths on host directories and on disk images.
#include "platform/host/files/fastpaths.h"
#include "platform/host/files/filesinternal.h"

Place ReusedPlace::Shared;
bool ReusedPlace::Held;

void ReusedPlace::Forget() {
    if (!Held) Shared = Place();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The number of leading components of the last SplitPath that came from the drive's current
// directory (its DOS names) rather than from the path's own text.
static size_t SplitFromCwd;

// Splits a path into the drive and its components below the root ("." and ".." applied).
// False for ".." above the root or a drive that is not mounted.
bool SplitPath(TextRef path, char* buffer, uint8_t& drive, std::vector<Component>& parts) {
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
    SplitFromCwd = 0;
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
        SplitFromCwd = parts.size();
    }
    while (at < len) {
        size_t e = at;
        while (e < len && !IsSeparator(buffer[e])) ++e;
        size_t n = e - at;
        if (n == 0 || (n == 1 && buffer[at] == '.')) {
        } else if (n == 2 && buffer[at] == '.' && buffer[at + 1] == '.') {
            if (parts.empty()) return false;
            parts.pop_back();
            if (SplitFromCwd > parts.size()) SplitFromCwd = parts.size();
        } else {
            parts.push_back(Component{buffer + at, n});
        }
        at = e + 1;
    }
    return true;
}

static Dir* DriveRoot(uint8_t drive) { return RootDir(Drives[drive].Root); }

struct PrefixInfo {
    PrefixInfo() = default;
    PrefixInfo(Dir* d, const std::string& canon, uint64_t used) : D(d), Canon(canon), Used(used) {}
    DirPtr D;
    std::string Canon;  // "C:" followed by "\NAME" per component, in DOS names
    uint64_t Used;      // PrefixClock at its last use
};

// The directories resolved lately, by their key. At most PrefixLimit: when one more is
// needed, the half used longest ago goes (with the recent ones, which may stand for them),
// so that what is remembered is bounded by the work at hand (the walk's directories and the
// way up to them, used again and again), not by the tree walked so far.
static std::unordered_map<std::string, PrefixInfo> Prefixes;
static const size_t PrefixLimit = 64;
static uint64_t PrefixClock;

// The directories resolved last, by their key in Prefixes ("D:" and "\NAME" per component as
// given), so that the walk's paths, which name the same few directories over and over, find
// theirs without a hash of the key. An entry stands for the element of Prefixes under its
// key: those are only ever added, never changed, and go all together (ForgetPrefixes) or half
// at a time, the recent ones with them (ForgetOldPrefixes), so a remembered one answers exactly
// as Prefixes would (and with Prefixes off none is kept).
struct RecentDir {
    uint16_t Len = 0;  // 0: empty
    char Key[DosPathLimit + 1];
    const PrefixInfo* Info = nullptr;
    uint64_t Used = 0;
};
static const int RecentDirCount = 4;  // the walk's directory, its parent and the root, and one
static RecentDir RecentDirs[RecentDirCount];
static uint64_t RecentClock;

static void Remember(const char* key, size_t len, const PrefixInfo* info);

void ForgetPrefixes() {
    Prefixes.clear();
    Prefixes.reserve(PrefixLimit + 1);  // never grown by rehash on the way
    for (RecentDir& r : RecentDirs) r = RecentDir();
    // The place kept for the next call lets its directories go too (none holds it now).
    ReusedPlace::Forget();
}

// The half of Prefixes used longest ago forgotten, and the recent ones with it.
static void ForgetOldPrefixes() {
    std::vector<uint64_t> used;
    used.reserve(Prefixes.size());
    for (const auto& p : Prefixes) used.push_back(p.second.Used);
    auto middle = used.begin() + static_cast<long>(used.size() / 2);
    std::nth_element(used.begin(), middle, used.end());
    uint64_t cut = *middle;
    for (auto it = Prefixes.begin(); it != Prefixes.end();)
        it = it->second.Used < cut ? Prefixes.erase(it) : std::next(it);
    for (RecentDir& r : RecentDirs) r = RecentDir();
}

// A directory resolved, remembered under its key (and among the recent ones).
static void AddPrefix(const char* key, size_t len, Dir* d, const std::string& canon) {
    if (Prefixes.size() >= PrefixLimit) ForgetOldPrefixes();
    auto made = Prefixes.emplace(std::string(key, len), PrefixInfo{d, canon, ++PrefixClock});
    Remember(key, len, &made.first->second);
}

// As AddPrefix, for a key that may be remembered already (then nothing is done): the key looked
// up once while there is room.
static void AddPrefixIfNew(const char* key, size_t len, Dir* d, const std::string& canon) {
    std::string k(key, len);
    if (Prefixes.size() >= PrefixLimit) {
        if (Prefixes.count(k) != 0) return;
        ForgetOldPrefixes();
    }
    auto made = Prefixes.try_emplace(std::move(k), d, canon, PrefixClock + 1);
    if (!made.second) return;
    ++PrefixClock;
    Remember(key, len, &made.first->second);
}

static bool RecentDirsOn() { return FastPaths.RecentDirs && FastPaths.Prefixes; }

static const PrefixInfo* RecentDirOf(const char* key, size_t len) {
    if (!RecentDirsOn()) return nullptr;
    for (RecentDir& r : RecentDirs)
        if (r.Len == len && memcmp(r.Key, key, len) == 0) {
            r.Used = ++RecentClock;
            return r.Info;
        }
    return nullptr;
}

// Takes the place of the one used longest ago.
static void Remember(const char* key, size_t len, const PrefixInfo* info) {
    if (!RecentDirsOn() || len == 0 || len > DosPathLimit) return;
    RecentDir* r = &RecentDirs[0];
    for (RecentDir& c : RecentDirs)
        if (c.Used < r->Used) r = &c;
    memcpy(r->Key, key, len);
    r->Len = static_cast<uint16_t>(len);
    r->Info = info;
    r->Used = ++RecentClock;
}

// The directory that the first `count` components name, with its canonical DOS path;
// null when one of them is missing or not a directory. The plain way walks from the drive's
// root; a directory resolved before is found by its key (the recent ones, then Prefixes).
Dir* ResolveDirectory(uint8_t drive, const std::vector<Component>& parts, size_t count,
                      std::string& canon) {
    static std::string sharedKey;
    std::string ownKey;
    std::string& key = ReusedOr(sharedKey, ownKey);
    key.assign(1, static_cast<char>('A' + drive));
    key += ':';
    for (size_t i = 0; i < count; ++i) {
        key += '\\';
        key.append(parts[i].Chars, parts[i].Len);
    }
    if (const PrefixInfo* recent = RecentDirOf(key.data(), key.size())) {
        canon = recent->Canon;
        return recent->D;
    }
    auto hit = FastPaths.Prefixes ? Prefixes.find(key) : Prefixes.end();
    if (hit != Prefixes.end()) {
        hit->second.Used = ++PrefixClock;
        Remember(key.data(), key.size(), &hit->second);
        canon = hit->second.Canon;
        return hit->second.D;
    }
    DirPtr d = DriveRoot(drive);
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
    if (!FastPaths.Prefixes) return d;  // (the walk's searches or a child hold it)
    AddPrefix(key.data(), key.size(), d, canon);
    return d;
}

// The place an entry of a directory's listing gives (what Resolve answers once the
// directory and the entry are found).
static void PlaceOfEntry(Place& place, Dir* parent, int index, const std::string& canon) {
    place.Index = index;
    place.Canon = canon;
    const Entry& e = parent->List->Entries[static_cast<size_t>(index)];
    place.HostPath.assign(parent->HostPath);
    place.HostPath += '/';
    place.HostPath += e.Host;
    if (e.IsDir) {
        place.Self = ChildDir(parent, e);
        place.Canon += '\\';
        place.Canon += e.Dos;
    }
}

// The short way of Resolve, for a path whose text up to its last backslash is the key of a
// directory resolved lately, and whose final component is neither empty, "." nor "..": the
// long way would split it into that key's components and the final one (a key holds the
// drive letter in upper case and components without separators, none of them "." or ".."),
// find the same element of Prefixes and search the same listing. Taken when the directory's
// listing is at hand and shows the final component as it stands; false leaves the rest to
// the long way, with nothing changed that it would not change itself.
static bool ResolveKnown(const char* text, size_t len, Place& place, bool texts = true) {
    const char* backslash = static_cast<const char*>(memrchr(text, '\\', len));
    if (backslash == nullptr) return false;
    size_t last = static_cast<size_t>(backslash - text) + 1;
    const char* final = text + last;
    size_t finalLen = len - last;
    if (last < 3 || finalLen == 0 || memchr(final, '/', finalLen) != nullptr) return false;
    if (final[0] == '.' && (finalLen == 1 || (finalLen == 2 && final[1] == '.'))) return false;
    --last;  // the backslash
    const PrefixInfo* info = RecentDirOf(text, last);
    if (info == nullptr) return false;
    uint8_t drive = static_cast<uint8_t>(text[0] - 'A');
    if (!Drives[drive].Mounted) return false;
    Dir* parent = info->D;
    if (!parent->List || parent->Pseudo) return false;
    int index = FindComponent(parent->List.get(), parent, final, finalLen);
    if (index < 0) return false;
    place.Drive = drive;
    place.Parent = parent;
    place.Self = nullptr;
    place.Root = false;
    if (!texts && !parent->List->Entries[static_cast<size_t>(index)].IsDir) {
        place.Index = index;
        place.Texts = false;
        return true;
    }
    place.Texts = true;
    place.Final.assign(final, finalLen);
    PlaceOfEntry(place, parent, index, info->Canon);
    // A directory found so is the one its whole text, a key too, names from now on, as if
    // the way there had been walked (which, from the same listings, finds the same one):
    // the paths of its files then find it among the recent ones.
    if (place.Self != nullptr && len <= DosPathLimit && RecentDirOf(text, len) == nullptr)
        AddPrefixIfNew(text, len, place.Self, place.Canon);
    return true;
}

// A name alone, as the walk gives to change into a subdirectory of the current directory: no
// drive, no separator, neither "." nor "..", and short enough that the long way would not cut
// it (SplitPath keeps DosPathLimit characters).
static bool IsBareName(TextRef path) {
    if (path.Len == 0 || path.Len > DosPathLimit) return false;
    if (path.Chars[0] == '.' && (path.Len == 1 || (path.Len == 2 && path.Chars[1] == '.'))) return false;
    for (uint8_t i = 0; i < path.Len; ++i) {
        char c = path.Chars[i];
        if (c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

// The text that a path relative to the current directory of the current drive stands for,
// when it is "" (the directory itself) or ".." (its parent) and that is not the root, or (with
// BareNames) a bare name (IsBareName) in any current directory: the drive, the current
// directory's DOS path and, for a name, a backslash and the name. The long way would split
// such a path into the current directory's components and the name, exactly the components of
// that text. The walk names its directories so. False for any other path. (Resolve serves the
// drives that show host directories only: an image drive's paths go to its own table,
// PathOpsOf.)
static bool KeyOfRelative(TextRef path, char* buffer, size_t size, size_t& len) {
    bool up = path.Len == 2 && path.Chars[0] == '.' && path.Chars[1] == '.';
    bool name = !up && path.Len != 0 && FastPaths.BareNames && IsBareName(path);
    if (path.Len != 0 && !up && !name) return false;
    const DriveInfo& di = Drives[CurrentDrive];
    if (!di.Mounted || di.CwdPending) return false;
    size_t cwdLen = di.Cwd.size();
    if (up) {
        size_t at = di.Cwd.rfind('\\');
        if (at == std::string::npos) return false;  // up to the root: the long way
        cwdLen = at;
    }
    if ((cwdLen == 0 && !name) || cwdLen + 4 + path.Len > size) return false;
    buffer[0] = static_cast<char>('A' + CurrentDrive);
    buffer[1] = ':';
    buffer[2] = '\\';
    memcpy(buffer + 3, di.Cwd.data(), cwdLen);
    len = cwdLen + 3;
    if (name) {
        if (cwdLen != 0) buffer[len++] = '\\';
        memcpy(buffer + len, path.Chars, path.Len);
        len += path.Len;
    }
    return true;
}

// The short ways of Resolve: the path's own text, or the text that a path relative to the
// current directory stands for (KeyOfRelative).
static bool ResolveRecent(TextRef path, Place& place) {
    if (path.Len <= DosPathLimit && ResolveKnown(path.Chars, path.Len, place)) return true;
    char relative[2 * DosPathLimit + 8];
    size_t relativeLen;
    return KeyOfRelative(path, relative, sizeof relative, relativeLen) && ResolveKnown(relative, relativeLen, place);
}

// Resolves a DOS path. DosOk when it names an entry or a directory; DosFileNotFound when
// only its final component is missing (Parent, Final and HostPath then tell where it would
// be); DosPathNotFound when the way there is missing.
static uint16_t ResolveHere(TextRef path, Place& place);

// Every path resolved outside the container whose changes wait has them written first.
uint16_t Resolve(TextRef path, Place& place) {
    uint16_t found = ResolveHere(path, place);
    ArchiveLeaving(place);
    return found;
}

static uint16_t ResolveHere(TextRef path, Place& place) {
    place.Texts = true;
    if (RecentDirsOn() && ResolveRecent(path, place)) return DosOk;
    char buffer[DosPathLimit + 1];
    static std::vector<Component> sharedParts;
    std::vector<Component> ownParts;
    std::vector<Component>& parts = ReusedOr(sharedParts, ownParts);
    uint8_t drive;
    if (!SplitPath(path, buffer, drive, parts)) return DosPathNotFound;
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
    static std::string sharedCanon;
    std::string ownCanon;
    std::string& canon = ReusedOr(sharedCanon, ownCanon);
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
    if (index < 0) {
        place.Canon = canon;
        place.HostPath = parent->HostPath + "/" + UpperName(place.Final);
        return DosFileNotFound;
    }
    PlaceOfEntry(place, parent, index, canon);
    return DosOk;
}

uint16_t ResolveFile(TextRef path, Place& place) {
    if (RecentDirsOn() && path.Len <= DosPathLimit && ResolveKnown(path.Chars, path.Len, place, false)) {
        ArchiveLeaving(place);
        return DosOk;
    }
    return Resolve(path, place);
}

void ScanPlaceDone() {
    if (ArchiveChangesWait) ArchiveWriteWaiting();
}

// The host path of the entry `name` of `parent`; text that `out` holds already for another
// entry of the same directory keeps its directory part.
void BuildHostPath(std::string& out, const Dir* parent, const std::string& name) {
    const std::string& dir = parent->HostPath;
    size_t n = dir.size();
    if (out.size() > n && out[n] == '/' && memcmp(out.data(), dir.data(), n) == 0) {
        out.erase(n + 1);
        out.append(name);
        return;
    }
    out.assign(dir);
    out += '/';
    out += name;
}

Entry* PlaceEntry(const Place& p) {
    if (p.Parent == nullptr || p.Index < 0 || !p.Parent->List) return nullptr;
    return &p.Parent->List->Entries[static_cast<size_t>(p.Index)];
}

std::string HostPathOfDosPath(const char* dosPath) { return PathOpsOf(TextRef(dosPath)).HostPath(TextRef(dosPath)); }

std::string HostPathOf(const char* dosPath) { return HostPathOfDosPath(dosPath); }

// ---------------------------------------------------------------------------------------
// The place the user named
// ---------------------------------------------------------------------------------------
// The program upper-cases the place to scan (argument 1) before it makes it current; on
// Linux, where "Games" and "games" are two directories, the resolution of that change of
// directory goes by argument 1 as it was typed: at every component a host name spelled
// exactly so wins; where none is, the one host name that differs from it only in case, or
// else the short name or alias the DOS view shows; where two or more host names differ from
// it only in case and none is spelled so, the place is refused, not guessed. A symbolic link
// on the way to the place, or the place itself, is followed once (the whole path resolved by
// the host); the tree below it is walked as always, without following any link.

static bool TypedPlaceTaken;  // the typed spelling is consulted once
static bool GivenRead;
static std::string Given;
static NamedKind LastNamed = NamedKind::Missing;
static std::string LastNamedCanon;

void ForgetNamedPlace() {
    TypedPlaceTaken = false;
    GivenRead = false;
    LastNamed = NamedKind::Missing;
    LastNamedCanon.clear();
}

static bool SameLetters(const char* a, const char* b, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

static size_t WithoutTrailingSeparators(const char* text, size_t len) {
    while (len > 0 && IsSeparator(text[len - 1])) --len;
    return len;
}

// True, once, when `path` is argument 1 upper-cased (trailing separators aside): `typed` is
// then the path with the letters as typed (and its own trailing separators).
bool TypedSpellingOf(TextRef path, std::string& typed) {
    if (TypedPlaceTaken) return false;
    if (!GivenRead) {  // argument 1 as typed, less its trailing separators
        GivenRead = true;
        Text a = Argument(1);
        Given.assign(a.Chars, WithoutTrailingSeparators(a.Chars, a.Len));
    }
    size_t n = WithoutTrailingSeparators(path.Chars, path.Len);
    if (Given.size() != n || n == 0 || !SameLetters(Given.data(), path.Chars, n)) return false;
    TypedPlaceTaken = true;
    typed.assign(Given);
    typed.append(path.Chars + n, path.Len - n);
    return true;
}

// The entry that a component typed by the user names (see above); -1 when none does, and
// then `ambiguous` when two or more differ from it only in case.
static int FindTyped(Listing* list, const char* name, size_t len, bool& ambiguous) {
    ambiguous = false;
    int exact = FindHost(list, name, len);
    if (exact >= 0) return exact;
    int hit = -1, count = 0;
    for (size_t i = 0; i < list->Entries.size(); ++i) {
        const Entry& e = list->Entries[i];
        if (!e.Gone && e.Host.size() == len && SameLetters(e.Host.data(), name, len)) {
            hit = static_cast<int>(i);
            ++count;
        }
    }
    if (count > 1) ambiguous = true;
    if (count > 0) return count == 1 ? hit : -1;
    for (size_t i = 0; i < list->Entries.size(); ++i) {
        const Entry& e = list->Entries[i];
        if (!e.Gone && strlen(e.Dos) == len && SameLetters(e.Dos, name, len)) return static_cast<int>(i);
    }
    return -1;
}

// The place of the file at `index` of directory `d` (whose canonical DOS path is `canon`), as
// the place a user named.
static NamedKind NamedFile(Place& place, Dir* d, int index, const std::string& canon) {
    const Entry& entry = d->List->Entries[static_cast<size_t>(index)];
    place.Parent = d;
    place.Index = index;
    place.Self = nullptr;
    place.HostPath = d->HostPath + "/" + entry.Host;
    place.Canon = canon + "\\" + entry.Dos;
    return NamedKind::File;
}

// A directory that is never listed or entered: a container refused (damaged, hostile or too
// large), or a directory of a system file system.
static NamedKind RefusedKind(const DirPtr& d) { return d->ArchiveTop != nullptr ? NamedKind::Refused : NamedKind::System; }

// Walks from `d` down the host names of `rest` ("a/b/c"), exactly as spelled (the host has
// resolved them): the kind of what they name, and the place.
static NamedKind WalkHostNames(DirPtr d, std::string canon, const std::string& rest, Place& place) {
    size_t s = 0;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos) e = rest.size();
        if (e > s) {
            Listing* list = ListingOf(d);
            if (d->Pseudo) return RefusedKind(d);
            int index = FindHost(list, rest.c_str() + s, e - s);
            if (index < 0) return IsPseudoEntry(d, rest.substr(s, e - s).c_str()) ? NamedKind::System : NamedKind::Missing;
            const Entry& entry = list->Entries[static_cast<size_t>(index)];
            if (!entry.IsDir) {
                if (e < rest.size() && rest.find_first_not_of('/', e) != std::string::npos) return NamedKind::Missing;
                return NamedFile(place, d, index, canon);
            }
            canon += '\\';
            canon += entry.Dos;
            d = ChildDir(d, entry);
        }
        s = e + 1;
    }
    place.Self = d;
    place.Canon = canon;
    place.HostPath = OpenPath(d);
    if (IsPseudoDir(d)) return RefusedKind(d);
    return NamedKind::Directory;
}

// What the path typed by the user names on a host drive, by the rules above; Place holds the
// directory (Self) or the file (Parent and Index), Canon its canonical DOS path.
NamedKind ResolveNamed(TextRef typed, Place& place) {
    char buffer[DosPathLimit + 1];
    std::vector<Component> parts;
    uint8_t drive;
    if (!SplitPath(typed, buffer, drive, parts)) return NamedKind::Missing;
    size_t fromCwd = SplitFromCwd;
    place = Place();
    place.Drive = drive;
    DirPtr d = DriveRoot(drive);
    std::string canon(1, static_cast<char>('A' + drive));
    canon += ':';
    place.Root = parts.empty();
    for (size_t i = 0; i < parts.size(); ++i) {
        Listing* list = ListingOf(d);
        if (d->Pseudo) return RefusedKind(d);
        bool ambiguous = false;
        int index = i < fromCwd ? FindComponent(list, d, parts[i].Chars, parts[i].Len)
                                : FindTyped(list, parts[i].Chars, parts[i].Len, ambiguous);
        if (index < 0 && !ambiguous) {  // perhaps made since the listing was read
            ReadListing(d);
            list = d->List.get();
            index = i < fromCwd ? FindComponent(list, d, parts[i].Chars, parts[i].Len)
                                : FindTyped(list, parts[i].Chars, parts[i].Len, ambiguous);
        }
        if (ambiguous) return NamedKind::Ambiguous;
        if (index < 0) {
            // Not in the DOS view (a symbolic link, or nothing): the host resolves the rest of
            // the path, links followed, once; what it names must lie on this drive.
            std::string rest = d->HostPath;
            for (size_t j = i; j < parts.size(); ++j) {
                rest += '/';
                rest.append(parts[j].Chars, parts[j].Len);
            }
            char real[PATH_MAX];
            if (realpath(rest.c_str(), real) == nullptr) return NamedKind::Missing;
            const std::string& root = Drives[drive].Root;
            std::string target(real);
            if (target == "/") target.clear();
            if (target.compare(0, root.size(), root) != 0 || (target.size() > root.size() && target[root.size()] != '/'))
                return NamedKind::Missing;
            std::string start(1, static_cast<char>('A' + drive));
            start += ':';
            place.Root = target.size() == root.size();
            return WalkHostNames(DriveRoot(drive), start, target.substr(root.size()), place);
        }
        const Entry& entry = list->Entries[static_cast<size_t>(index)];
        if (!entry.IsDir) {
            if (i + 1 < parts.size()) return NamedKind::Missing;
            return NamedFile(place, d, index, canon);
        }
        canon += '\\';
        canon += entry.Dos;
        d = ChildDir(d, entry);
    }
    place.Self = d;
    place.Canon = canon;
    place.HostPath = OpenPath(d);
    if (IsPseudoDir(d)) return RefusedKind(d);
    return NamedKind::Directory;
}

void NoteNamedPlace(NamedKind kind, const std::string& canon) {
    LastNamed = kind;
    LastNamedCanon = canon;
}

bool ScanPlaceIsFile(Text& place) {
    if (LastNamed != NamedKind::File || LastNamedCanon.size() > DosPathLimit) return false;
    place = TextRef(LastNamedCanon.data(), static_cast<uint8_t>(LastNamedCanon.size()));
    return true;
}

const char* ScanPlaceRefusal() {
    switch (LastNamed) {
    case NamedKind::System: return "\": a system file system, not files!";
    case NamedKind::Refused: return "\": a damaged, hostile or too large container, not entered!";
    case NamedKind::Ambiguous: return "\": names that differ only in case, none spelled so!";
    default: return "\": no such drive or directory!";
    }
}
