// Host file services: containers shown as directories (see archive.h). The outermost
// container of the walk's place is read whole at its first listing, its members' bytes held
// in memory within the bounds; one such container is held at a time (the walk lists a
// container's members one after the other), and one read again when it is needed once more.
// A container nested in it is read from the member's bytes when it is first listed. The
// members' changes are made here, in memory; rewrite.cpp writes the containers anew.
#include "platform/host/archive/archiveinternal.h"
#include "platform/console.h"
#include "scan/runstate.h"

#include <dlfcn.h>

#include <set>

namespace containers {

LibArchive Lib;
std::shared_ptr<Tree> Held;
std::shared_ptr<Tree> Waiting;  // the tree whose changes wait for its writing, if any


// Member names: libarchive gives a name in the charset of the C library's locale, and gives
// none (the archive would be refused) for a name that the "C" locale of the program cannot
// hold, which is every name outside ASCII that the format records in a charset (ZIP's UTF-8
// flag, ISO 9660's Joliet names in UTF-16). So the archives are read with a UTF-8 locale of
// the reading thread alone (uselocale: the program's own locale stays "C"), and names are
// UTF-8 host names: a name the format records in a charset is converted from it, any other
// from code page 437 (the hdrcharset option of the ZIP and LHA readers: DOS wrote names in
// its code page, and ZIP's format says 437 for a name without the flag). Rock Ridge names of
// ISO 9660 are bytes as the host that made them gave them. Where no UTF-8 locale exists,
// names are read in the "C" locale, where most names outside ASCII cannot be given and their
// archives are refused.
locale_t Utf8Names = static_cast<locale_t>(0);

template <class F>
bool Bind(void* handle, const char* name, F& into) {
    into = reinterpret_cast<F>(dlsym(handle, name));
    return into != nullptr;
}

bool LoadLibArchive() {
    if (Lib.Tried) return Lib.Loaded;
    Lib.Tried = true;
    void* h = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) h = dlopen("libarchive.so", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return false;
    bool all = true;
#define KKORVU_BIND(name) all = Bind(h, "archive_" #name, Lib.name) && all;
    KKORVU_LIBARCHIVE_CALLS(KKORVU_BIND)
#undef KKORVU_BIND
    Lib.Loaded = all;
    if (all) Utf8Names = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return all;
}

bool Enabled = false;
bool Wanted = false;       // KKORVU_ARCHIVES=1
bool ToldMissing = false;  // the line about a missing libarchive has been written

// The extension of a name, upper-cased ("" when it has none).
std::string ExtensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return UpperName(name.substr(dot + 1));
}

// The format of an archive, by its name's extension: "TAR", a compressed TAR ("TGZ",
// "TAR.GZ" and the like), and the archives' own (an IMZ is a ZIP of a floppy image).
Format FormatOf(const std::string& name) {
    std::string ext = ExtensionOf(name);
    if (ext.empty()) return Format::None;
    if (ext == "ZIP" || ext == "IMZ") return Format::Zip;
    if (ext == "LZH" || ext == "LHA") return Format::Lha;
    if (ext == "ISO") return Format::Iso9660;
    if (ext == "7Z") return Format::SevenZip;
    if (ext == "RAR") return Format::Rar;
    if (ext == "CAB") return Format::Cab;
    if (ext == "TAR" || ext == "TGZ" || ext == "TBZ" || ext == "TBZ2" || ext == "TB2" || ext == "TXZ")
        return Format::Tar;
    if (ext == "GZ" || ext == "BZ2" || ext == "XZ") {
        std::string stem = name.substr(0, name.size() - ext.size() - 1);
        if (ExtensionOf(stem) == "TAR") return Format::Tar;
    }
    return Format::None;
}

bool IsArchiveName(const std::string& name) { return FormatOf(name) != Format::None; }

// A program's name ("EXE", "COM", "OV?"): checked as a file whatever its bytes hold (a
// self-extracting archive is a program), never opened as a container.
bool IsProgramName(const std::string& name) {
    std::string ext = ExtensionOf(name);
    return ext == "EXE" || ext == "COM" || (ext.size() >= 2 && ext.compare(0, 2, "OV") == 0);
}

// The bytes a recognition by content looks at: the first sector, and the ISO 9660 volume
// descriptor's mark at 8001h.
const size_t HeadBytes = 512;
const uint64_t IsoMarkAt = 0x8001;

bool StartsWith(const uint8_t* b, size_t n, const char* mark, size_t len, size_t at = 0) {
    return n >= at + len && memcmp(b + at, mark, len) == 0;
}

// The format of an archive by its first bytes (`n` of the file's `size`), for a file whose
// name says none: the signatures of ZIP, 7z, RAR, CAB, LHA and POSIX TAR. (Compressed data
// alone says nothing of what it holds: a GZIP file is a container only by a TAR name.)
Format FormatOfHead(const uint8_t* b, size_t n) {
    if (StartsWith(b, n, "PK\x03\x04", 4) || StartsWith(b, n, "PK\x05\x06", 4)) return Format::Zip;
    if (StartsWith(b, n, "7z\xBC\xAF\x27\x1C", 6)) return Format::SevenZip;
    if (StartsWith(b, n, "Rar!\x1A\x07", 6)) return Format::Rar;
    if (StartsWith(b, n, "MSCF\0\0\0\0", 8)) return Format::Cab;
    if (n >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-') return Format::Lha;
    if (StartsWith(b, n, "ustar", 5, 257)) return Format::Tar;
    return Format::None;
}

// Whether the bytes hold a FAT volume the layer can read (a floppy or hard-disk image).
bool HoldsFatVolume(const MemberBytes& bytes) {
    if (!FatMayHoldVolume(bytes->data(), std::min(bytes->size(), HeadBytes), bytes->size())) return false;
    FatImage* image = nullptr;
    if (FatOpenMemory(bytes, 0, image) != FatStatus::Ok) return false;
    FatCloseImage(image);
    return true;
}

Format FormatOfBytes(const std::string& name, const MemberBytes& bytes);

// The kind of container a member is: by its name, else by its bytes (an archive's
// signature, a FAT volume, an ISO 9660 volume descriptor); none for a program's name.
Format KindOf(Node* n) {
    if (n->KindKnown) return static_cast<Format>(n->Kind);
    n->KindKnown = true;
    Format f = n->Bytes ? FormatOfBytes(n->GivenName(), n->Bytes) : Format::None;
    n->Kind = static_cast<int>(f);
    return f;
}

// A new member of `parent` given as `given`, under its host name (see Node); null past a
// bound on the number of members.
Node* AddMember(Node* parent, const std::string& given, bool isDir, uint32_t time, Reading& r) {
    if (++r.Count > ArchiveMemberCountLimit || ++r.Whole.Count > ArchiveTreeCountLimit) return nullptr;
    if (!parent->Inside) parent->Inside.reset(new Members);
    Members& m = *parent->Inside;
    std::unique_ptr<Node> made(new Node);
    made->IsDir = isDir;
    made->Time = time;
    if (m.ByName.count(given) == 0) {
        made->Name = given;
    } else {
        // Each number is tried once for a name; one that another member has already (an
        // archive may name a member "RUN.COM;2" itself) is passed over.
        uint32_t& copies = m.Copies[given];
        if (copies == 0) copies = 1;
        do made->Name = given + ";" + std::to_string(++copies);
        while (m.ByName.count(made->Name) != 0);
        made->Given = given;
    }
    Node* n = made.get();
    n->Parent = parent;
    m.ByName.emplace(n->Name, n);
    m.List.push_back(std::move(made));
    return n;
}

// The directory of `parent` that members named through the component `given` go into,
// made where missing; null past a bound.
Node* DirectoryFor(Node* parent, const std::string& given, uint32_t time, Reading& r) {
    if (parent->Inside) {
        auto it = parent->Inside->Folders.find(given);
        if (it != parent->Inside->Folders.end()) return it->second;
    }
    Node* d = AddMember(parent, given, true, time, r);
    if (d != nullptr) parent->Inside->Folders.emplace(given, d);
    return d;
}

// The components of a member's path, "." and empty ones left out: false for a path that
// would leave the archive (absolute, or with a ".." component).
bool SplitMemberPath(const char* path, std::vector<std::string>& names) {
    if (path == nullptr || path[0] == '/' || path[0] == '\\') return false;
    std::string part;
    for (const char* c = path;; ++c) {
        if (*c == '/' || *c == '\\' || *c == 0) {
            if (part == "..") return false;
            if (!part.empty() && part != ".") names.push_back(part);
            part.clear();
            if (*c == 0) return true;
        } else {
            part += *c;
        }
    }
}

// What the rewrite needs of a member's record (rewrite.cpp): kept from its first record.
void RecordMember(Node* made, struct archive_entry* entry, const char* path, mode_t type, Node* root) {
    if (made->Recorded) return;
    made->Recorded = true;
    made->Path = path;
    made->Type = type;
    made->Perm = Lib.entry_perm(entry);
    made->MtimeSet = Lib.entry_mtime_is_set(entry) != 0;
    made->Mtime = Lib.entry_mtime(entry);
    made->MtimeNsec = Lib.entry_mtime_nsec(entry);
    root->Records.push_back(made);
}

// The bytes of the member being read, within the bounds of a member and of the whole tree.
// The bytes of the member being read, within the bounds of a member and of the whole tree.
bool ReadMemberBytes(struct archive* a, Node* file, Tree& tree) {
    static char chunk[1 << 16];
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    for (;;) {
        la_ssize_t n = Lib.read_data(a, chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) break;
        uint64_t got = static_cast<uint64_t>(n);
        if (bytes->size() + got > ArchiveMemberLimit || tree.Expanded + got > ArchiveTotalLimit) return false;
        tree.Expanded += got;
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    file->Bytes = bytes;
    file->Size = bytes->size();
    return true;
}

// In a lazily read ISO 9660 image, whose members are stored as they are (no bomb can hide in
// one), a member larger than a member may be is passed over unread and never read later
// (TooLarge: a program of it is not checked), its kind that of its name; the image is read
// on. True when the member was such a one.
bool PassedOverAsTooLarge(struct archive* a, struct archive_entry* entry, Node* file, Tree& tree) {
    if (tree.RootKind != Format::Iso9660 || tree.LazyFd < 0 || !Lib.entry_size_is_set(entry)) return false;
    la_int64_t size = Lib.entry_size(entry);
    if (size <= static_cast<la_int64_t>(ArchiveMemberLimit)) return false;
    if (Lib.read_data_skip(a) != ARCHIVE_OK) return false;
    file->Size = static_cast<uint64_t>(size);
    file->TooLarge = true;
    file->Lazy = true;
    file->KindKnown = true;
    file->Kind = static_cast<int>(FormatOf(file->GivenName()));
    tree.HasTooLarge = true;
    return true;
}

// What a lazily read container's members may expand to in all: as much as a container held
// in memory, or sixteen times the file (a CD image's members are its bytes; a ZIP of DOS
// programs is seldom a third of them), within ArchiveStreamLimit. A ZIP bomb of a few
// megabytes is refused after 256 MiB, as before.
uint64_t StreamBound(const Tree& tree) {
    return std::min(ArchiveStreamLimit, std::max(ArchiveTotalLimit, 16 * tree.FileSize));
}

// A member of a lazily read container, its bytes just read: its kind decided from them, then
// only its place and length kept (see Node::Lazy).
bool KeepLazily(Node* file, uint32_t index, Tree& tree) {
    KindOf(file);
    file->Lazy = true;
    file->Index = index;
    tree.Expanded -= file->Size;
    tree.Streamed += file->Size;
    file->Bytes.reset();
    return tree.Streamed <= StreamBound(tree);
}

// Reads every member of the open archive into `root`. False (the archive refused) when it is
// damaged (a name that cannot be read in the archive's charset included), holds an encrypted
// member or a name that would leave it, or breaks a bound.
bool ReadMembers(struct archive* a, Node* root, Tree& tree, uint32_t ownTime, bool lazy = false) {
    Reading reading{tree};
    for (uint32_t index = 0;; ++index) {
        struct archive_entry* entry;
        int r = Lib.read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) {
            root->ReadFormat = Lib.format(a);
            root->ReadFilter = Lib.filter_code(a, 0);
            return true;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
        if (Lib.entry_is_encrypted(entry)) return false;
        const char* path = Lib.entry_pathname(entry);
        std::vector<std::string> names;
        if (!SplitMemberPath(path, names)) return false;
        if (names.empty()) continue;
        uint32_t time = Lib.entry_mtime_is_set(entry) ? PackedFromHost(Lib.entry_mtime(entry)) : ownTime;
        Node* parent = root;
        for (size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i)
            parent = DirectoryFor(parent, names[i], ownTime, reading);
        if (parent == nullptr) return false;
        mode_t type = Lib.entry_filetype(entry);
        if (type != AE_IFDIR && type != AE_IFREG) continue;  // links and devices are not shown, as on the host
        bool isDir = type == AE_IFDIR;
        Node* made = isDir ? DirectoryFor(parent, names.back(), time, reading)
                           : AddMember(parent, names.back(), false, time, reading);
        if (made == nullptr) return false;
        if (isDir) made->Time = time;
        RecordMember(made, entry, path, type, root);
        if (isDir || (lazy && PassedOverAsTooLarge(a, entry, made, tree))) continue;
        if (!ReadMemberBytes(a, made, tree)) return false;
        if (lazy && !KeepLazily(made, index, tree)) return false;
    }
}

// An archive being read in the format given, under the locale of its member names for as
// long as it is open. Only that format is read: libarchive, given several, takes the one that
// bids highest for the bytes, and an LHA archive whose last member is a stored ZIP would be
// read as that ZIP, its other members never shown.
struct ArchiveReader {
    locale_t Before = Utf8Names != static_cast<locale_t>(0) ? uselocale(Utf8Names) : static_cast<locale_t>(0);
    // A reader kept open between calls (a lazily read container's cursor) gives the thread
    // its locale back at once, and takes the names' locale only for each call (NamesLocale).
    void KeepOpen() {
        if (Before != static_cast<locale_t>(0)) uselocale(Before);
        Before = static_cast<locale_t>(0);
    }
    struct archive* A = Lib.read_new();
    explicit ArchiveReader(Format format) {
        Lib.read_support_filter_all(A);
        switch (format) {
        // Where the C library has no conversion from code page 437, the readers keep their
        // own way with such names (ZIP: the bytes as they are).
        case Format::Zip:
            Lib.read_support_format_zip(A);
            Lib.read_set_options(A, "zip:hdrcharset=CP437");
            break;
        case Format::Lha:
            Lib.read_support_format_lha(A);
            Lib.read_set_options(A, "lha:hdrcharset=CP437");
            break;
        case Format::Iso9660: Lib.read_support_format_iso9660(A); break;
        // 7z and RAR record their names in Unicode; a CAB names without its UTF-8 flag are in
        // the code page of the DOS or Windows that made it: 437 as for ZIP.
        case Format::SevenZip: Lib.read_support_format_7zip(A); break;
        case Format::Rar:
            Lib.read_support_format_rar(A);
            Lib.read_support_format_rar5(A);
            break;
        case Format::Cab:
            Lib.read_support_format_cab(A);
            Lib.read_set_options(A, "cab:hdrcharset=CP437");
            break;
        case Format::Tar: Lib.read_support_format_tar(A); break;
        case Format::Image:
        case Format::None: break;  // never: the FAT layer reads images
        }
    }
    ~ArchiveReader() {
        Lib.read_free(A);
        if (Before != static_cast<locale_t>(0)) uselocale(Before);
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Reads the files and directories of a FAT image into `root`, directory by directory through
// the FAT layer: names as DOS shows them (code page 437, shown in UTF-8 as host names are),
// attributes, dates and times as stored. False (the image refused) when a directory or a file
// cannot be read whole (the layer finds it unsound), or a bound is broken. A directory that
// the layer would enter again on its own path is not: each directory cluster is read once.
bool ReadImageDirectory(FatImage* image, const FatEntry& directory, Node* into, Reading& reading,
                        std::set<uint32_t>& entered, int level) {
    if (level > 64) return false;  // deeper than any path DOS can name
    std::vector<FatEntry> entries;
    if (FatListDirectory(image, directory, entries) != FatStatus::Ok) return false;
    for (const FatEntry& e : entries) {
        if (strcmp(e.Name, ".") == 0 || strcmp(e.Name, "..") == 0) continue;
        // A name with a path's separator in it is no name DOS could have stored: the image is
        // damaged, and refused as an archive with a name that leaves it is (its report path
        // would show a directory that is not there).
        if (strpbrk(e.Name, "/\\") != nullptr) return false;
        std::string name = Utf8OfDosText(e.Name, strlen(e.Name));
        uint32_t time = PackedOfEntry(e);
        bool isDir = (e.Attributes & FatDirectory) != 0;
        Node* n = AddMember(into, name, isDir, time, reading);
        if (n == nullptr) return false;
        n->Attr = static_cast<uint8_t>(e.Attributes & (FatReadOnly | FatHidden | FatSystem | FatArchive | FatDirectory));
        n->Stored = e.Name;
        n->StoredAttr = e.Attributes;
        n->StoredTime = time;
        if (isDir) {
            if (e.FirstCluster == 0 || !entered.insert(e.FirstCluster).second) continue;
            if (!ReadImageDirectory(image, e, n, reading, entered, level + 1)) return false;
            continue;
        }
        if (e.Size > ArchiveMemberLimit || reading.Whole.Expanded + e.Size > ArchiveTotalLimit) return false;
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(e.Size);
        FatEntry file = e;
        uint32_t moved = 0;
        if (e.Size > 0 && (FatReadFile(image, file, 0, bytes->data(), e.Size, moved) != FatStatus::Ok || moved != e.Size))
            return false;
        reading.Whole.Expanded += e.Size;
        n->Bytes = bytes;
    }
    return true;
}

bool ReadImageMembers(FatImage* image, Node* root, Tree& tree) {
    Reading reading{tree};
    std::set<uint32_t> entered;
    return ReadImageDirectory(image, FatRoot(image), root, reading, entered, 0);
}

// Reads the members of a container of the format given from the file open at `fd` (taken
// over and closed) into `root`.
bool ReadFileMembers(int fd, Format format, Node* root, Tree& tree) {
    if (format == Format::Image) {
        FatImage* image = nullptr;
        if (FatOpenDescriptor(fd, false, 0, image) != FatStatus::Ok) return false;  // closes fd
        bool sound = ReadImageMembers(image, root, tree);
        FatCloseImage(image);
        return sound;
    }
    bool sound;
    bool lazy = format == Format::Zip || format == Format::Iso9660;
    if (lazy) tree.LazyFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    {
        ArchiveReader reader(format);
        sound = (!lazy || tree.LazyFd >= 0) && Lib.read_open_fd(reader.A, fd, 1 << 16) == ARCHIVE_OK &&
                ReadMembers(reader.A, root, tree, root->Time, lazy);
    }
    close(fd);
    return sound;
}

bool VisitMembers(int fd, Format f,
                  const std::function<bool(const std::string& path, bool isDir, const std::vector<uint8_t>& bytes)>& visit) {
    ArchiveReader reader(f);
    if (Lib.read_open_fd(reader.A, fd, 1 << 16) != ARCHIVE_OK) return false;
    static char chunk[1 << 16];
    std::vector<uint8_t> bytes;
    for (;;) {
        struct archive_entry* entry;
        int r = Lib.read_next_header(reader.A, &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
        const char* path = Lib.entry_pathname(entry);
        mode_t type = Lib.entry_filetype(entry);
        if (path == nullptr || (type != AE_IFDIR && type != AE_IFREG)) return false;
        bytes.clear();
        for (la_ssize_t n; (n = Lib.read_data(reader.A, chunk, sizeof chunk)) != 0;) {
            if (n < 0 || bytes.size() + static_cast<size_t>(n) > ArchiveMemberLimit) return false;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        if (!visit(path, type == AE_IFDIR, bytes)) return false;
    }
}

// The names' locale for the calls made while it lives (see ArchiveReader).
struct NamesLocale {
    locale_t Before = Utf8Names != static_cast<locale_t>(0) ? uselocale(Utf8Names) : static_cast<locale_t>(0);
    ~NamesLocale() {
        if (Before != static_cast<locale_t>(0)) uselocale(Before);
    }
};

// The bytes of a lazily read member, from the container's file: the cursor moves on to its
// entry (read again from the start when the entry lies behind it), and the bytes must be as
// many as the first reading found.
MemberBytes FetchLazy(Tree& tree, const Node* n) {
    if (tree.LazyFd < 0) return nullptr;
    NamesLocale names;
    if (!tree.Cursor || tree.CursorAt > n->Index) {
        tree.Cursor.reset();
        if (lseek(tree.LazyFd, 0, SEEK_SET) != 0) return nullptr;
        std::unique_ptr<ArchiveReader> reader(new ArchiveReader(tree.RootKind));
        reader->KeepOpen();
        // Small blocks: a move to a later entry reads little more than its header.
        if (Lib.read_open_fd(reader->A, tree.LazyFd, 1 << 13) != ARCHIVE_OK) return nullptr;
        tree.Cursor = std::move(reader);
        tree.CursorAt = 0;
    }
    for (;;) {
        struct archive_entry* entry;
        int r = Lib.read_next_header(tree.Cursor->A, &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            tree.Cursor.reset();
            return nullptr;
        }
        if (tree.CursorAt++ == n->Index) break;
    }
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->reserve(static_cast<size_t>(n->Size));
    static char chunk[1 << 16];
    for (;;) {
        la_ssize_t got = Lib.read_data(tree.Cursor->A, chunk, sizeof chunk);
        if (got < 0 || bytes->size() + static_cast<size_t>(got) > n->Size) {
            tree.Cursor.reset();
            return nullptr;
        }
        if (got == 0) break;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    if (bytes->size() != n->Size) return nullptr;
    return bytes;
}

// Whether a file the program has open is `n` or a member below it.
bool OpenAtOrBelow(const Node* n) {
    for (size_t i = 0; i < HostFileSlots(); ++i) {
        const HostFile& f = FileAt(i);
        if (!f.Used || f.Ops != &ArchiveMemberOps) continue;
        for (const Node* m = f.Member.Node; m != nullptr; m = m->Parent)
            if (m == n) return true;
    }
    return false;
}

// The members of an entered container let go (and those of every container entered below it).
void ForgetInside(Tree& tree, Node* n) {
    if (n->Inside)
        for (const auto& m : n->Inside->List)
            if (m->Opened) ForgetInside(tree, m.get());
    tree.Expanded -= n->HeldBelow;
    tree.Count -= n->CountBelow;
    n->HeldBelow = 0;
    n->CountBelow = 0;
    n->Inside.reset();
    n->Opened = false;
    n->Refused = false;
}

// The walk goes through a container's members one after the other: the bytes of the eight
// read last are kept while they come to at most 64 MiB, those of older ones let go (never of
// a member changed or open).
const size_t FetchedKept = 8;
const uint64_t FetchedBudget = 64ull << 20;

// Room made for `coming` more bytes.
void LetGoOfOld(Tree& tree, uint64_t coming) {
    for (;;) {
        uint64_t held = coming;
        for (const Node* n : tree.Fetched) held += n->Size;
        if (tree.Fetched.size() < FetchedKept && held <= FetchedBudget) return;
        size_t at = 0;
        while (at < tree.Fetched.size() && (tree.Fetched[at]->Pinned || OpenAtOrBelow(tree.Fetched[at]))) ++at;
        if (at >= tree.Fetched.size()) return;
        Node* n = tree.Fetched[at];
        tree.Fetched.erase(tree.Fetched.begin() + static_cast<long>(at));
        if (n->Opened) ForgetInside(tree, n);
        n->Bytes.reset();
        tree.Expanded -= n->Size;
    }
}

MemberBytes BytesOf(Tree& tree, Node* n) {
    if (n->Bytes || !n->Lazy || n->TooLarge) return n->Bytes;
    LetGoOfOld(tree, n->Size);
    if (tree.Expanded + n->Size > ArchiveTotalLimit) return nullptr;
    n->Bytes = FetchLazy(tree, n);
    if (!n->Bytes) return nullptr;
    tree.Expanded += n->Size;
    tree.Fetched.push_back(n);
    return n->Bytes;
}

MemberBytes PeekBytes(Tree& tree, const Node* n) {
    if (n->Bytes || !n->Lazy || n->TooLarge) return n->Bytes;
    return FetchLazy(tree, n);
}

Tree::Tree() = default;

Tree::~Tree() {
    Cursor.reset();
    if (LazyFd >= 0) close(LazyFd);
}

// The kind of container the host file open at `fd` is, by its name, else by its first bytes
// (see KindOf): read from the start with pread, the descriptor's position left as it is.
Format FormatOfFile(int fd, const std::string& name, uint64_t size) {
    Format f = FormatOf(name);
    if (f != Format::None || IsProgramName(name)) return f;
    uint8_t head[HeadBytes];
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got <= 0) return Format::None;
    size_t n = static_cast<size_t>(got);
    f = FormatOfHead(head, n);
    if (f != Format::None) return f;
    if (FatMayHoldVolume(head, n, size)) {
        FatImage* image = nullptr;
        int copy = dup(fd);
        if (copy >= 0 && FatOpenDescriptor(copy, false, 0, image) == FatStatus::Ok) {
            FatCloseImage(image);
            return Format::Image;
        }
    }
    char mark[5];
    if (size > IsoMarkAt + sizeof mark && pread(fd, mark, sizeof mark, static_cast<off_t>(IsoMarkAt)) == 5 &&
        memcmp(mark, "CD001", 5) == 0)
        return Format::Iso9660;
    return Format::None;
}

// What identifies a file of an image drive as stored: where its entry lies, its first
// cluster, size, date and time.
std::string StoredKey(uint8_t drive, const FatEntry& e) {
    char key[96];
    snprintf(key, sizeof key, "%u:%llu:%u:%u:%u:%u", drive, static_cast<unsigned long long>(e.Offset), e.FirstCluster,
             e.Size, e.Date, e.Time);
    return key;
}

// The kind of container a member's bytes are, given its name (see KindOf).
Format FormatOfBytes(const std::string& name, const MemberBytes& bytes) {
    Format f = FormatOf(name);
    if (f != Format::None || IsProgramName(name)) return f;
    const std::vector<uint8_t>& b = *bytes;
    f = FormatOfHead(b.data(), b.size());
    if (f == Format::None && HoldsFatVolume(bytes)) f = Format::Image;
    if (f == Format::None && StartsWith(b.data(), b.size(), "CD001", 5, IsoMarkAt)) f = Format::Iso9660;
    return f;
}

// The bytes of a file of an image drive, read whole through the FAT layer: null when it
// cannot be read whole or is larger than a container may be.
MemberBytes ImageFileBytes(uint8_t drive, const FatEntry& stored) {
    if (stored.Size > ArchiveTotalLimit) return nullptr;
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(stored.Size);
    FatEntry file = stored;
    uint32_t moved = 0;
    if (stored.Size > 0 &&
        (FatReadFile(Drives[drive].Image, file, 0, bytes->data(), stored.Size, moved) != FatStatus::Ok || moved != stored.Size))
        return nullptr;
    return bytes;
}

// Reads the members of a container held in memory, of the format given, into `root`.
bool ReadMemoryMembers(const MemberBytes& bytes, Format format, Node* root, Tree& tree) {
    if (format == Format::Image) {
        FatImage* image = nullptr;
        bool sound = FatOpenMemory(bytes, 0, image) == FatStatus::Ok && ReadImageMembers(image, root, tree);
        FatCloseImage(image);
        return sound;
    }
    ArchiveReader reader(format);
    return Lib.read_open_memory(reader.A, bytes->data(), bytes->size()) == ARCHIVE_OK &&
           ReadMembers(reader.A, root, tree, root->Time);
}

// The outermost container of a chain in an image drive, read from the image.
std::unique_ptr<Tree> ReadImageTop(Dir* top) {
    uint8_t drive = top->ImageDrive;
    FatEntry stored;
    if (drive >= 26 || Drives[drive].Image == nullptr ||
        FatResolvePath(Drives[drive].Image, top->InImage, stored) != FatStatus::Ok || IsDirectoryEntry(stored))
        return nullptr;
    std::string key = StoredKey(drive, stored);
    MemberBytes bytes = ImageFileBytes(drive, stored);
    if (!bytes) return nullptr;
    Format format = FormatOfBytes(stored.Name, bytes);
    if (format == Format::None) return nullptr;
    std::unique_ptr<Tree> tree(new Tree);
    tree->Top = top;
    tree->Stored = key;
    tree->Root.IsDir = true;
    tree->Root.Time = PackedOfEntry(stored);
    tree->RootKind = format;
    if (!ReadMemoryMembers(bytes, format, &tree->Root, *tree)) return nullptr;
    return tree;
}

// Whether the tree held is still the one of `top`: the same host file, or in an image drive
// the same file as stored.
bool HeldIsOf(Dir* top) {
    if (!Held || Held->Top != top) return false;
    if (top->ImageDrive == 0xFF) return Held->Dev == top->Dev && Held->Ino == top->Ino;
    FatEntry stored;
    return Drives[top->ImageDrive].Image != nullptr &&
           FatResolvePath(Drives[top->ImageDrive].Image, top->InImage, stored) == FatStatus::Ok &&
           StoredKey(top->ImageDrive, stored) == Held->Stored;
}

// The outermost archive of `top`, read now unless it is the one held.
Tree* TreeOf(Dir* top) {
    if (HeldIsOf(top)) return Held.get();
    if (Waiting && Waiting->Top.get() == top) {  // its changes are not on the disk yet
        Held = Waiting;
        return Held.get();
    }
    if (Waiting) ArchiveWriteWaiting();  // another container: the one left is written first
    Held.reset();
    if (top->ImageDrive != 0xFF) {
        Held = ReadImageTop(top);
        return Held.get();
    }
    if (top->Parent == nullptr) return nullptr;
    int dfd = DirFd(top->Parent);
    if (dfd < 0) return nullptr;
    struct stat st;
    int fd = OpenRegularAt(dfd, top->Name.c_str(), O_RDONLY, st);
    if (fd < 0) return nullptr;
    if (top->Known && (st.st_dev != top->Dev || st.st_ino != top->Ino)) {
        close(fd);
        return nullptr;
    }
    Format format = FormatOfFile(fd, top->Name, static_cast<uint64_t>(st.st_size));
    if (format == Format::None) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Tree> tree(new Tree);
    tree->Top = top;
    tree->Dev = st.st_dev;
    tree->Ino = st.st_ino;
    tree->FileSize = static_cast<uint64_t>(st.st_size);
    tree->Root.IsDir = true;
    tree->Root.Time = PackedOf(st);
    tree->RootKind = format;
    if (!ReadFileMembers(fd, format, &tree->Root, *tree)) return nullptr;
    Held = std::move(tree);
    return Held.get();
}

// What the files of image drives were found to be, by StoredKey: a file's bytes are looked
// at once however often its directory is listed or a path through it resolved.
std::unordered_map<std::string, bool> ImageFileKinds;

// Reads the members of a container nested in another one from its bytes.
void OpenNested(Node* n, Tree& tree) {
    n->Opened = true;
    MemberBytes bytes = BytesOf(tree, n);
    uint64_t expanded = tree.Expanded;
    uint32_t count = tree.Count;
    if (!bytes || !ReadMemoryMembers(bytes, KindOf(n), n, tree)) {
        n->Refused = true;
        n->Inside.reset();
    }
    n->HeldBelow = tree.Expanded - expanded;
    n->CountBelow = tree.Count - count;
}

// The node of a directory in an archive; null when the archive is refused or the member gone.
Node* NodeOf(Dir* d, int& depth) {
    Tree* tree = TreeOf(d->ArchiveTop);
    if (tree == nullptr) return nullptr;
    Node* n = &tree->Root;
    depth = 1;
    for (const std::string& name : d->Inside) {
        n = n->Find(name);
        if (n == nullptr) return nullptr;
        if (!n->IsDir) {
            if (KindOf(n) == Format::None || depth >= ArchiveDepthLimit) return nullptr;
            if (!n->Opened) OpenNested(n, *tree);
            if (n->Refused) return nullptr;
            ++depth;
        }
    }
    return n;
}

}  // namespace containers

using namespace containers;


// A file shown as a directory: a container.
void ArchiveShowAsContainer(Entry& e) {
    e.Archive = true;
    e.IsDir = true;
    e.Attr = static_cast<uint8_t>(AttrDirectory | (e.Attr & (AttrHidden | AttrSystem)));
    e.Size = 0;
}



bool ArchivesEnabled() { return Wanted; }

void ArchivesReset() {
    Held.reset();
    Waiting.reset();
    ArchiveChangesWait = false;
    RewritesReset();
    ImageFileKinds.clear();
    Wanted = ArchivesAsked();
    ToldMissing = false;
    Enabled = Wanted && LoadLibArchive();
}

void ArchiveMarkEntry(Entry& e, int depth) {
    if (!Enabled) {
        // Asked for, but the library is missing: said once, at the first archive met.
        if (Wanted && !ToldMissing && !e.IsDir && IsArchiveName(e.Host)) {
            ToldMissing = true;
            BeginErrorOutput();
            ClearToEndOfLine();
            WriteLineText(TextRef("ERROR! Archives cannot be opened without libarchive, they are checked as files!"));
            EndErrorOutput();
        }
        return;
    }
    if (e.IsDir || depth >= ArchiveDepthLimit || !IsArchiveName(e.Host)) return;
    ArchiveShowAsContainer(e);
}

void ArchiveRecogniseContents(int dirFd, Listing* list) {
    if (!Enabled) return;
    for (Entry& e : list->Entries) {
        // The smallest container is an empty ZIP (22 bytes).
        if (e.IsDir || e.Gone || e.Size < 22 || IsProgramName(e.Host)) continue;
        struct stat st;
        int fd = OpenRegularAt(dirFd, e.Host.c_str(), O_RDONLY, st);
        if (fd < 0) continue;
        bool same = st.st_dev == e.Dev && st.st_ino == e.Ino;
        if (same && FormatOfFile(fd, e.Host, static_cast<uint64_t>(st.st_size)) != Format::None) ArchiveShowAsContainer(e);
        close(fd);
    }
}

// A directory inside an archive (the archive file itself included).
static bool InArchive(const Dir* d) { return d != nullptr && d->ArchiveTop != nullptr; }

// The kind of a directory that the resolution reaches from its parent: inside an archive, an
// archive file shown as a directory, or a host directory.
void ArchiveAdopt(Dir* parent, const Entry& e, Dir* child) {
    if (InArchive(parent)) {
        child->ArchiveTop = parent->ArchiveTop;
        child->Inside = parent->Inside;
        child->Inside.push_back(e.Host);
    } else if (e.Archive) {
        child->ArchiveTop = child;
        child->Inside.clear();
    } else {
        child->ArchiveTop = nullptr;
    }
    child->Ops = child->ArchiveTop != nullptr ? &ArchiveDirectoryOps : &HostDirectoryOps;
}

static void ReadArchiveListing(Dir* d) {
    auto list = std::make_shared<Listing>();
    d->List = list;
    d->Hint = 0;
    int depth = 0;
    Node* n = NodeOf(d, depth);
    if (n == nullptr) {
        d->Pseudo = true;  // refused: neither listed nor entered
        return;
    }
    d->Pseudo = false;
    d->OwnTime = n->Time;
    if (!n->Inside) return;
    // The short names come from the names as given, in their order, and in the archive's
    // order for a name given twice: the first member keeps it, later ones get aliases as
    // host names do. The entries then take the members' host names, unique in the listing.
    std::vector<const Node*> members;
    members.reserve(n->Inside->List.size());
    for (const auto& c : n->Inside->List) members.push_back(c.get());
    std::stable_sort(members.begin(), members.end(), [](const Node* a, const Node* b) {
        return strcmp(a->GivenName().c_str(), b->GivenName().c_str()) < 0;
    });
    std::vector<Entry>& entries = list->Entries;
    entries.reserve(members.size());
    for (const Node* c : members) {
        entries.emplace_back();
        Entry& e = entries.back();
        e.Host = c->GivenName();
        e.Gone = false;
        e.IsDir = c->IsDir;
        e.Attr = c->IsDir ? static_cast<uint8_t>(AttrDirectory | (c->Attr & (AttrHidden | AttrSystem))) : c->Attr;
        e.Size = c->IsDir ? 0 : static_cast<uint32_t>(c->Bytes ? c->Bytes->size() : c->Size);
        e.Time = c->Time;
        e.Dev = 0;
        e.Ino = 0;
        if (!c->IsDir && depth < ArchiveDepthLimit && KindOf(const_cast<Node*>(c)) != Format::None) ArchiveShowAsContainer(e);
    }
    AssignShortNames(entries);
    for (size_t i = 0; i < entries.size(); ++i)
        if (!members[i]->Given.empty()) entries[i].Host = members[i]->Name;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.Host.c_str(), b.Host.c_str()) < 0; });
    list->Sorted = entries.size();
    return;
}

static uint16_t MemberOpen(Place& p, const Entry& e, uint8_t access, size_t index) {
    std::string name = e.Host;
    uint16_t error = DosOk;
    Node* n = nullptr;
    Outcome o = Guarded(ServiceOpen, p.HostPath, p.Drive, error, [&]() {
        int depth = 0;
        Node* dir = NodeOf(p.Parent, depth);
        n = dir != nullptr ? dir->Find(name) : nullptr;
        if (n == nullptr || n->IsDir || n->Deleted) return ENOENT;
        if (n->TooLarge) return EACCES;  // larger than a member may be: never read
        return BytesOf(*Held, n) ? 0 : EIO;  // a container's file that can no longer be read
    });
    if (o != Outcome::Done) return error;
    HostFile& f = FileAt(index);
    f = HostFile();
    f.Used = true;
    f.Ops = &ArchiveMemberOps;
    f.Member.Bytes = n->Bytes;
    f.Member.Time = n->Time;
    f.Member.Owner = Held;
    f.Member.Node = n;
    f.Member.AtOpen = n->Bytes;
    f.Access = access;
    f.Drive = p.Drive;
    f.Parent = p.Parent;
    f.Host = name;
    f.HostPath = p.HostPath;
    f.SizeAtOpen = n->Bytes->size();
    return DosOk;
}

uint16_t ArchiveRefused(const DosService& service, const std::string& hostPath, uint8_t drive) {
    uint16_t error = DosOk;
    Guarded(Refusing(service), hostPath, drive, error, []() { return EROFS; });
    return error;
}

// --- the operations on an open member: read from its bytes, never written ---

static int MemberRead(HostFile& f, void* buffer, uint16_t count, size_t& got) {
    const std::vector<uint8_t>& b = *f.Member.Bytes;
    got = f.Position >= b.size() ? 0 : std::min<size_t>(count, b.size() - static_cast<size_t>(f.Position));
    if (got > 0) memcpy(buffer, b.data() + f.Position, got);
    return 0;
}

// --- changes waiting for their container's writing ---

// The changes of `tree` wait (those of another container that still wait are written first),
// and the lines that tell of them are held from now on.
static void Wait(const std::shared_ptr<Tree>& tree) {
    if (Waiting && Waiting != tree) ArchiveWriteWaiting();
    Waiting = tree;
    ArchiveChangesWait = true;
    HoldOutput();
}

// A change about to be made to `n` of `tree`: refused as on a write-protected disk when the
// container's file may not be written (0 or EROFS); else the member's bytes and time as
// stored are kept, and the change waits.
static int BeginChange(const std::shared_ptr<Tree>& tree, Node* n) {
    int err = CheckWritable(*tree);
    if (err != 0) return err;
    if (!n->Saved) {
        n->Saved = true;
        n->Original = n->Bytes;
        n->OriginalTime = n->Time;
    }
    MarkChanged(n);
    Wait(tree);
    return 0;
}

// After a change: whether the member still differs from what its container holds.
static void NoteDiffers(Tree& tree, Node* n) {
    bool differs = n->Deleted || n->Time != n->OriginalTime || !n->Original || *n->Bytes != *n->Original;
    if (differs) tree.Differing.insert(n);
    else tree.Differing.erase(n);
}

bool ArchiveChangesWait = false;

bool ArchiveWaitsIn(const Dir* top) { return Waiting && Waiting->Top.get() == top; }

// Writes the container whose changes wait, once, and gives out the lines held with them. A
// member still open with changes (the program ends in the middle of a repair) is written as
// it was at its open, and stays changed in memory. A writing that fails leaves the file as it
// was: the tree is let go (read again from the file at its next use) and the lines are given
// out as for changes that did not happen, the repairs taken off the count.
void ArchiveWriteWaiting() {
    BreaksWait whole;  // written and told whole
    std::shared_ptr<Tree> tree = std::move(Waiting);
    Waiting.reset();
    ArchiveChangesWait = false;
    int err = 0;
    if (tree && !tree->Differing.empty()) {
        std::vector<std::pair<Node*, MemberBytes>> open;  // with their bytes as they are now
        for (size_t i = 0; i < HostFileSlots(); ++i) {
            HostFile& f = FileAt(i);
            if (f.Used && f.Ops == &ArchiveMemberOps && f.Member.Owner == tree && f.Member.Node->Bytes != f.Member.AtOpen) {
                open.emplace_back(f.Member.Node, f.Member.Node->Bytes);
                f.Member.Node->Bytes = f.Member.AtOpen;
            }
        }
        err = tree->Discarded ? EIO : RewriteTree(*tree);
        if (err == 0) {  // the container now holds what its members hold (the open ones as opened)
            for (Node* n : tree->Differing) {
                n->Original = n->Bytes;
                n->OriginalTime = n->Time;
            }
            tree->Differing.clear();
            for (auto& o : open) {
                o.first->Original = o.first->Bytes;
                MarkChanged(o.first);
            }
        } else {
            tree->Discarded = true;
            if (Held == tree) Held.reset();
        }
        for (auto& o : open) o.first->Bytes = o.second;
    }
    int undone = GiveHeldOutput(err != 0);
    FilesCleaned = static_cast<int32_t>(static_cast<uint32_t>(FilesCleaned) - static_cast<uint32_t>(undone));
}

// A member of a container the program can write anew (ChainWritable) is changed in memory,
// and its container written anew when the walk leaves it (ArchiveWriteWaiting); any other
// member is on a write-protected disk.
static bool MemberWritable(const HostFile& f) {
    return f.Member.Node != nullptr && f.Member.Owner && ChainWritable(*f.Member.Owner, f.Member.Node);
}

static uint16_t MemberWrite(HostFile& f, const void* buffer, uint16_t count, uint16_t& moved) {
    if (!MemberWritable(f)) return ArchiveRefused(ServiceWrite, f.HostPath, f.Drive);
    Node* n = f.Member.Node;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceWrite, f.HostPath, f.Drive, error, [&]() {
        uint64_t end = f.Position + count;
        if (end > ArchiveMemberLimit) return ENOSPC;
        int err = BeginChange(f.Member.Owner, n);
        if (err != 0) return err;
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(*n->Bytes);
        if (count == 0) {
            bytes->resize(static_cast<size_t>(f.Position));  // a write of nothing sets the length here
        } else {
            if (bytes->size() < end) bytes->resize(static_cast<size_t>(end));
            memcpy(bytes->data() + f.Position, buffer, count);
        }
        n->Bytes = bytes;
        f.Member.Bytes = bytes;
        f.Member.Dirty = true;
        return 0;
    });
    if (o == Outcome::Done) {
        moved = count;
        f.Position += count;
    }
    f.Changed = true;
    return error;
}

// The repair's commit: the bytes are where every read finds them; they reach the disk with
// their container.
static int MemberCommit(HostFile&) { return 0; }

// The end of a change: the time set is the member's, and the member joins the changes that
// wait for its container, or leaves them when it is again as the container holds it (a
// repair rolled back). A time set on a member that cannot be written is refused as on a
// write-protected disk.
static uint16_t MemberClose(HostFile& f) {
    uint16_t error = DosOk;
    Node* n = f.Member.Node;
    std::shared_ptr<Tree> tree = f.Member.Owner;
    if (!MemberWritable(f) || f.Access == OpenRead) {
        if (f.TimeSet) error = ArchiveRefused(ServiceCloseEntry, f.HostPath, f.Drive);
    } else if (f.Member.Dirty || n->Saved) {
        if (f.TimeSet && f.SetTime != n->Time && BeginChange(tree, n) == 0) {
            n->Time = f.SetTime;
            n->Mtime = HostFromPacked(f.SetTime);
            n->MtimeNsec = 0;
            n->MtimeSet = true;
        }
        if (n->Saved) {
            NoteDiffers(*tree, n);
            // (A prompt in the middle of the change may have written the others meanwhile.)
            if (tree->Differing.count(n) != 0) Wait(tree);
        }
    }
    f.Clear();
    return error;
}

static int MemberLength(HostFile& f, off_t& length) {
    length = static_cast<off_t>(f.Member.Bytes->size());
    return 0;
}

static int MemberTime(HostFile& f, uint32_t& packed) {
    packed = f.Member.Time;
    return 0;
}

static void MemberRelease(HostFile&) {}  // its bytes go with the slot

const OpenFileOps ArchiveMemberOps = {MemberRead,  MemberLength, MemberTime,   MemberCommit,
                                      MemberWrite, MemberClose,  MemberRelease};

// An archive's directory is refused (Pseudo) only once its listing is read.
static bool ArchiveDirectoryRefused(Dir* d) {
    ListingOf(d);
    return d->Pseudo;
}

// --- the file services on a member: read only ---

// The member of a place, with its tree: null when the place names none.
static Node* PlaceMember(Place& p, std::shared_ptr<Tree>& tree) {
    int depth = 0;
    Node* dir = NodeOf(p.Parent, depth);
    Entry* e = PlaceEntry(p);
    Node* n = dir != nullptr && e != nullptr ? dir->Find(e->Host) : nullptr;
    tree = Held;
    return n != nullptr && !n->Deleted && !n->IsDir ? n : nullptr;
}

// A create over an existing member of a container the program can write (a wipe) empties it,
// the change waiting for its container; a new member is never made.
static uint16_t MemberCreate(Place& p, uint16_t, FileHandle& handle) {
    std::shared_ptr<Tree> tree;
    Node* n = PlaceMember(p, tree);
    if (n == nullptr || !ChainWritable(*tree, n)) return ArchiveRefused(ServiceCreate, p.HostPath, p.Drive);
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceCreate, p.HostPath, p.Drive, error, [&]() {
        int err = BeginChange(tree, n);
        if (err != 0) return err;
        n->Bytes = std::make_shared<const std::vector<uint8_t>>();
        NoteDiffers(*tree, n);
        return 0;
    });
    if (o != Outcome::Done) return error;
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    Entry* e = PlaceEntry(p);
    uint16_t opened = MemberOpen(p, *e, OpenReadWrite, index);
    if (opened == DosOk) handle = h;
    return opened;
}

// A delete leaves the member out of its container, the change waiting for its writing.
static uint16_t MemberDelete(Place& p, Entry& e) {
    std::shared_ptr<Tree> tree;
    Node* n = PlaceMember(p, tree);
    if (n == nullptr || !ChainWritable(*tree, n)) return ArchiveRefused(ServiceDelete, p.HostPath, p.Drive);
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceDelete, p.HostPath, p.Drive, error, [&]() {
        int err = BeginChange(tree, n);
        if (err != 0) return err;
        n->Deleted = true;
        NoteDiffers(*tree, n);
        return 0;
    });
    if (o == Outcome::Done) e.Gone = true;
    return o == Outcome::Failed ? error : DosOk;
}

static uint16_t MemberGetAttributes(Place&, Entry& e, uint16_t& attributes) {  // as listed
    attributes = e.Attr;
    return DosOk;
}

// A container keeps its members' attributes as stored: a set on a member the program can
// write is taken for the run (a repair clears them and puts them back), never written.
static uint16_t MemberSetAttributes(Place& p, Entry& e, uint16_t attributes) {
    std::shared_ptr<Tree> tree;
    Node* n = PlaceMember(p, tree);
    if (n == nullptr || !ChainWritable(*tree, n)) return ArchiveRefused(ServiceSetAttributes, p.HostPath, p.Drive);
    e.Attr = static_cast<uint8_t>(attributes & (AttrReadOnly | AttrHidden | AttrSystem | AttrArchive));
    return DosOk;
}

const EntryOps ArchiveEntryOps = {MemberOpen, MemberCreate, MemberDelete, MemberGetAttributes, MemberSetAttributes};

const DirectoryOps ArchiveDirectoryOps = {ReadArchiveListing, ArchiveDirectoryRefused, &ArchiveEntryOps};

// --- containers in image drives ---

bool ArchiveImageFileIsContainer(uint8_t drive, const FatEntry& file) {
    if (!Enabled || IsDirectoryEntry(file) || file.Size < 22 || IsProgramName(file.Name)) return false;
    if (FormatOf(file.Name) != Format::None) return true;
    std::string key = StoredKey(drive, file);
    auto known = ImageFileKinds.find(key);
    if (known != ImageFileKinds.end()) return known->second;
    // The first sector says most; a FAT volume and an ISO 9660 one are known from the whole.
    uint8_t head[HeadBytes];
    FatEntry copy = file;
    uint32_t moved = 0;
    bool is = false;
    if (FatReadFile(Drives[drive].Image, copy, 0, head, sizeof head, moved) == FatStatus::Ok) {
        is = FormatOfHead(head, moved) != Format::None;
        if (!is && (FatMayHoldVolume(head, moved, file.Size) || file.Size > IsoMarkAt + 5)) {
            MemberBytes bytes = ImageFileBytes(drive, file);
            is = bytes && FormatOfBytes(file.Name, bytes) != Format::None;
        }
    }
    ImageFileKinds.emplace(key, is);
    return is;
}

uint16_t ArchiveResolveInImage(uint8_t drive, const std::string& containerHost, const std::string& containerCanon,
                               const std::string& inImage, const std::vector<std::string>& rest, Place& place) {
    Dir* top = DetachedDir(containerHost);
    top->ImageDrive = drive;
    top->InImage = inImage;
    top->ArchiveTop = top;
    top->Inside.clear();
    top->Ops = &ArchiveDirectoryOps;
    place.Drive = drive;
    place.Root = false;
    place.Texts = true;
    place.Parent = nullptr;
    place.Index = -1;
    place.Self = top;
    place.Canon = containerCanon;
    place.HostPath = containerHost;
    place.Final.clear();
    Dir* d = top;
    for (size_t i = 0; i < rest.size(); ++i) {
        Listing* list = ListingOf(d);
        if (d->Pseudo) return DosPathNotFound;
        const std::string& name = rest[i];
        int index = FindComponent(list, d, name.data(), name.size());
        bool last = i + 1 == rest.size();
        if (index < 0) {
            if (!last) return DosPathNotFound;
            place.Parent = d;
            place.Self = nullptr;
            place.Final = name;
            place.HostPath = d->HostPath + "/" + name;
            return DosFileNotFound;
        }
        const Entry& e = list->Entries[static_cast<size_t>(index)];
        place.Canon += '\\';
        place.Canon += e.Dos;
        place.HostPath = d->HostPath + "/" + e.Host;
        if (last) {
            place.Parent = d;
            place.Index = index;
            place.Final = name;
            place.Self = e.IsDir ? ChildDir(d, e) : nullptr;
            return DosOk;
        }
        if (!e.IsDir) return DosPathNotFound;
        d = ChildDir(d, e);
    }
    return DosOk;
}
