// Host file services: the resolution of DOS paths on host directories and on disk images.
#include "platform/host/filesinternal.h"

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a path into the drive and its components below the root ("." and ".." applied).
// False for ".." above the root or a drive that is not mounted.
bool SplitPath(TextRef path, char* buffer, uint8_t& drive, std::vector<Component>& parts,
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
Dir* ResolveDirectory(uint8_t drive, const std::vector<Component>& parts, size_t count,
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
uint16_t Resolve(TextRef path, Place& place) {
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

std::string HostPathOf(const char* dosPath) {
    if (IsImageDrive(DriveOfPath(TextRef(dosPath)))) {
        ImagePlace ip;
        return ResolveImage(TextRef(dosPath), ip) == DosOk ? ip.HostPath : std::string();
    }
    Place p;
    if (Resolve(TextRef(dosPath), p) != DosOk) return "";
    return p.HostPath.empty() ? "/" : p.HostPath;
}
