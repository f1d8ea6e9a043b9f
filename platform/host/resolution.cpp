// Host file services: the resolution of DOS paths on host directories and on disk images.
#include "platform/host/filesinternal.h"

Place ReusedPlace::Shared;
bool ReusedPlace::Held;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
    return true;
}

static Dir* DriveRoot(uint8_t drive) { return RootDir(Drives[drive].Root); }

// The directories resolved last, by their key in Prefixes ("D:" and "\NAME" per component as
// given), so that the walk's paths, which name the same few directories over and over, find
// theirs without a hash of the key. An entry stands for the element of Prefixes under its
// key: those are only ever added, never changed, and go all together (ForgetPrefixes), so a
// remembered one answers exactly as Prefixes would.
struct RecentDir {
    uint16_t Len = 0;  // 0: empty
    char Key[DosPathLimit + 1];
    const PrefixInfo* Info = nullptr;
    uint64_t Used = 0;
};
static const int RecentDirCount = 4;  // the walk's directory, its parent and the root, and one
static RecentDir RecentDirs[RecentDirCount];
static uint64_t RecentClock;

void ForgetPrefixes() {
    Prefixes.clear();
    for (RecentDir& r : RecentDirs) r = RecentDir();
}

static const PrefixInfo* RecentDirOf(const char* key, size_t len) {
    for (RecentDir& r : RecentDirs)
        if (r.Len == len && memcmp(r.Key, key, len) == 0) {
            r.Used = ++RecentClock;
            return r.Info;
        }
    return nullptr;
}

// Takes the place of the one used longest ago.
static void Remember(const char* key, size_t len, const PrefixInfo* info) {
    if (len == 0 || len > DosPathLimit) return;
    RecentDir* r = &RecentDirs[0];
    for (RecentDir& c : RecentDirs)
        if (c.Used < r->Used) r = &c;
    memcpy(r->Key, key, len);
    r->Len = static_cast<uint16_t>(len);
    r->Info = info;
    r->Used = ++RecentClock;
}

// The directory that the first `count` components name, with its canonical DOS path;
// null when one of them is missing or not a directory.
Dir* ResolveDirectory(uint8_t drive, const std::vector<Component>& parts, size_t count,
                      std::string& canon) {
    static std::string key;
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
    auto hit = Prefixes.find(key);
    if (hit != Prefixes.end()) {
        Remember(key.data(), key.size(), &hit->second);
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
    auto made = Prefixes.emplace(key, PrefixInfo{d, canon});
    Remember(key.data(), key.size(), &made.first->second);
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
    if (place.Self != nullptr && len <= DosPathLimit && RecentDirOf(text, len) == nullptr) {
        auto known = Prefixes.emplace(std::string(text, len), PrefixInfo{place.Self, place.Canon});
        Remember(text, len, &known.first->second);
    }
    return true;
}

// The key text that a path relative to the current directory of the current drive stands
// for, when it is "" (the directory itself) or ".." (its parent) and that is not the root;
// the walk names its directories so. False for any other path.
static bool KeyOfRelative(TextRef path, char* buffer, size_t size, size_t& len) {
    bool up = path.Len == 2 && path.Chars[0] == '.' && path.Chars[1] == '.';
    if (path.Len != 0 && !up) return false;
    const DriveInfo& di = Drives[CurrentDrive];
    if (!di.Mounted || di.CwdPending || di.Image != nullptr) return false;
    size_t cwdLen = di.Cwd.size();
    if (up) {
        size_t at = di.Cwd.rfind('\\');
        if (at == std::string::npos) return false;  // up to the root: the long way
        cwdLen = at;
    }
    if (cwdLen == 0 || cwdLen + 3 > size) return false;
    buffer[0] = static_cast<char>('A' + CurrentDrive);
    buffer[1] = ':';
    buffer[2] = '\\';
    memcpy(buffer + 3, di.Cwd.data(), cwdLen);
    len = cwdLen + 3;
    return true;
}

// Resolves a DOS path. DosOk when it names an entry or a directory; DosFileNotFound when
// only its final component is missing (Parent, Final and HostPath then tell where it would
// be); DosPathNotFound when the way there is missing.
uint16_t Resolve(TextRef path, Place& place) {
    place.Texts = true;
    if (path.Len <= DosPathLimit && ResolveKnown(path.Chars, path.Len, place)) return DosOk;
    char relative[2 * DosPathLimit + 4];
    size_t relativeLen;
    if (KeyOfRelative(path, relative, sizeof relative, relativeLen) && ResolveKnown(relative, relativeLen, place))
        return DosOk;
    char buffer[DosPathLimit + 1];
    static std::vector<Component> parts;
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
    static std::string canon;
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
    if (path.Len <= DosPathLimit && ResolveKnown(path.Chars, path.Len, place, false)) return DosOk;
    return Resolve(path, place);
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

std::string JoinNames(const std::vector<std::string>& names, size_t count, char separator) {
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
uint16_t ResolveImage(TextRef path, ImagePlace& place) {
    char buffer[DosPathLimit + 1];
    std::vector<Component> parts;
    uint8_t drive;
    if (!SplitPath(path, buffer, drive, parts) || !IsImageDrive(drive)) return DosPathNotFound;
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

std::string HostPathOf(const char* dosPath) {
    if (IsImageDrive(DriveOfPath(TextRef(dosPath)))) {
        ImagePlace ip;
        return ResolveImage(TextRef(dosPath), ip) == DosOk ? ip.HostPath : std::string();
    }
    Place p;
    if (Resolve(TextRef(dosPath), p) != DosOk) return "";
    return p.HostPath.empty() ? "/" : p.HostPath;
}
