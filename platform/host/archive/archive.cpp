// Host file services: archives shown as read-only directories (see archive.h). The outermost
// archive of the walk's place is read whole at its first listing, its members' bytes held in
// memory within the bounds; one such archive is held at a time (the walk lists an archive's
// members one after the other), and one read again when it is needed once more. An archive
// nested in it is read from the member's bytes when it is first listed.
#include "platform/host/files/filesinternal.h"
#include "platform/console.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <locale.h>

typedef std::shared_ptr<const std::vector<uint8_t>> MemberBytes;

namespace {

// libarchive, bound when archives are asked for (KKORVU_ARCHIVES=1) rather than when the
// program starts: loading it and the libraries it needs costs a scan without archives more
// than a millisecond of its start-up. Without it, archives are checked as plain files.
// The calls of libarchive that the program makes, each bound by its name with "archive_" before.
#define KKORVU_LIBARCHIVE_CALLS(X) \
    X(entry_filetype) \
    X(entry_is_encrypted) \
    X(entry_mtime) \
    X(entry_mtime_is_set) \
    X(entry_pathname) \
    X(read_data) \
    X(read_free) \
    X(read_new) \
    X(read_next_header) \
    X(read_open_fd) \
    X(read_open_memory) \
    X(read_set_options) \
    X(read_support_filter_all) \
    X(read_support_format_iso9660) \
    X(read_support_format_lha) \
    X(read_support_format_zip)

struct LibArchive {
    bool Tried = false;
    bool Loaded = false;
#define KKORVU_DECLARE(name) decltype(&archive_##name) name = nullptr;
    KKORVU_LIBARCHIVE_CALLS(KKORVU_DECLARE)
#undef KKORVU_DECLARE
};
LibArchive Lib;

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

struct Node;

// The members of a directory of an archive (or of an archive in it), in the archive's order,
// with their index: each member's host name is unique among them.
struct Members {
    std::vector<std::unique_ptr<Node>> List;
    std::unordered_map<std::string, Node*> ByName;
    // By a name's component: the directory that the members named through it go into (the
    // first directory of that name; a file may hold the name itself).
    std::unordered_map<std::string, Node*> Folders;
    // By a name given more than once in the directory: the number the last copy was given.
    std::unordered_map<std::string, uint32_t> Copies;
};

struct Node {
    // The host name, unique in the directory: the member's name as the archive gives it,
    // or, for a later member of a name already taken there (a name given twice, or a file
    // and a directory of one name), that name with ";" and the copy's number (RUN.COM;2),
    // as ISO 9660 numbers the versions of a file. Given keeps the name as given then.
    std::string Name;
    std::string Given;
    bool IsDir = false;
    bool Opened = false;     // an archive member: its members have been read
    bool Refused = false;    // an archive member: damaged, hostile or too large; never entered
    uint32_t Time = 0;
    MemberBytes Bytes;
    std::unique_ptr<Members> Inside;  // a directory's members, made at its first one

    const std::string& GivenName() const { return Given.empty() ? Name : Given; }
    Node* Find(const std::string& name) const {
        if (!Inside) return nullptr;
        auto it = Inside->ByName.find(name);
        return it == Inside->ByName.end() ? nullptr : it->second;
    }
};

struct Tree {
    DirPtr Top;  // the outermost archive file's directory, kept while its tree is held
    dev_t Dev = 0;
    ino_t Ino = 0;
    Node Root;
    uint64_t Expanded = 0;  // member bytes of this archive and of every archive nested in it
    uint32_t Count = 0;     // members of this archive and of every archive nested in it
};

// The reading of one archive's members into a tree.
struct Reading {
    Tree& Whole;
    uint32_t Count = 0;  // members of this archive
};

bool Enabled = false;
bool Wanted = false;       // KKORVU_ARCHIVES=1
bool ToldMissing = false;  // the line about a missing libarchive has been written
std::unique_ptr<Tree> Held;  // the outermost archive read last

enum class Format { None, Zip, Lha, Iso9660 };

// The format of an archive, by its name's extension.
Format FormatOf(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return Format::None;
    std::string ext = UpperName(name.substr(dot + 1));
    if (ext == "ZIP") return Format::Zip;
    if (ext == "LZH" || ext == "LHA") return Format::Lha;
    if (ext == "ISO") return Format::Iso9660;
    return Format::None;
}

bool IsArchiveName(const std::string& name) { return FormatOf(name) != Format::None; }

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

// Reads every member of the open archive into `root`. False (the archive refused) when it is
// damaged (a name that cannot be read in the archive's charset included), holds an encrypted
// member or a name that would leave it, or breaks a bound.
bool ReadMembers(struct archive* a, Node* root, Tree& tree, uint32_t ownTime) {
    static char chunk[1 << 16];
    Reading reading{tree};
    for (;;) {
        struct archive_entry* entry;
        int r = Lib.read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
        if (Lib.entry_is_encrypted(entry)) return false;
        const char* path = Lib.entry_pathname(entry);
        if (path == nullptr || path[0] == '/' || path[0] == '\\') return false;
        std::vector<std::string> names;
        std::string part;
        for (const char* c = path;; ++c) {
            if (*c == '/' || *c == '\\' || *c == 0) {
                if (part == "..") return false;
                if (!part.empty() && part != ".") names.push_back(part);
                part.clear();
                if (*c == 0) break;
            } else {
                part += *c;
            }
        }
        if (names.empty()) continue;
        uint32_t time = Lib.entry_mtime_is_set(entry) ? PackedFromHost(Lib.entry_mtime(entry)) : ownTime;
        Node* parent = root;
        for (size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i)
            parent = DirectoryFor(parent, names[i], ownTime, reading);
        if (parent == nullptr) return false;
        mode_t type = Lib.entry_filetype(entry);
        if (type == AE_IFDIR) {
            Node* d = DirectoryFor(parent, names.back(), time, reading);
            if (d == nullptr) return false;
            d->Time = time;
            continue;
        }
        if (type != AE_IFREG) continue;  // links and devices are not shown, as on the host
        Node* file = AddMember(parent, names.back(), false, time, reading);
        if (file == nullptr) return false;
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
    }
}

// An archive of the name `name` being read, under the locale of its member names for as long
// as it is open. Only the format that its name says is read: libarchive, given several, takes
// the one that bids highest for the bytes, and an LHA archive whose last member is a stored
// ZIP would be read as that ZIP, its other members never shown.
struct ArchiveReader {
    locale_t Before = Utf8Names != static_cast<locale_t>(0) ? uselocale(Utf8Names) : static_cast<locale_t>(0);
    struct archive* A = Lib.read_new();
    explicit ArchiveReader(const std::string& name) {
        Lib.read_support_filter_all(A);
        switch (FormatOf(name)) {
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
        case Format::None: break;  // never: only archive names are read
        }
    }
    ~ArchiveReader() {
        Lib.read_free(A);
        if (Before != static_cast<locale_t>(0)) uselocale(Before);
    }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// The outermost archive of `top`, read now unless it is the one held.
Tree* TreeOf(Dir* top) {
    if (Held && Held->Top == top && Held->Dev == top->Dev && Held->Ino == top->Ino) return Held.get();
    Held.reset();
    if (top->Parent == nullptr) return nullptr;
    int dfd = DirFd(top->Parent);
    if (dfd < 0) return nullptr;
    int fd = openat(dfd, top->Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (top->Known && (st.st_dev != top->Dev || st.st_ino != top->Ino))) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Tree> tree(new Tree);
    tree->Top = top;
    tree->Dev = st.st_dev;
    tree->Ino = st.st_ino;
    tree->Root.IsDir = true;
    tree->Root.Time = PackedOf(st);
    bool sound;
    {
        ArchiveReader reader(top->Name);
        sound = Lib.read_open_fd(reader.A, fd, 1 << 16) == ARCHIVE_OK &&
                ReadMembers(reader.A, &tree->Root, *tree, tree->Root.Time);
    }
    close(fd);
    if (!sound) return nullptr;
    Held = std::move(tree);
    return Held.get();
}

// Reads the members of an archive nested in another one from its bytes.
void OpenNested(Node* n, Tree& tree) {
    n->Opened = true;
    ArchiveReader reader(n->GivenName());
    const std::vector<uint8_t>& b = *n->Bytes;
    bool sound = Lib.read_open_memory(reader.A, b.data(), b.size()) == ARCHIVE_OK &&
                 ReadMembers(reader.A, n, tree, n->Time);
    if (!sound) {
        n->Refused = true;
        n->Inside.reset();
    }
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
            if (!IsArchiveName(n->GivenName()) || depth >= ArchiveDepthLimit) return nullptr;
            if (!n->Opened) OpenNested(n, *tree);
            if (n->Refused) return nullptr;
            ++depth;
        }
    }
    return n;
}

}  // namespace

bool ArchivesEnabled() { return Wanted; }

void ArchivesReset() {
    Held.reset();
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
    e.Archive = true;
    e.IsDir = true;
    e.Attr = static_cast<uint8_t>(AttrDirectory | (e.Attr & AttrHidden));
    e.Size = 0;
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
        e.Attr = c->IsDir ? AttrDirectory : AttrArchive;
        e.Size = c->IsDir ? 0 : static_cast<uint32_t>(c->Bytes->size());
        e.Time = c->Time;
        e.Dev = 0;
        e.Ino = 0;
        ArchiveMarkEntry(e, depth);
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
    MemberBytes bytes;
    uint32_t time = e.Time;
    Outcome o = Guarded(ServiceOpen, p.HostPath, p.Drive, error, [&]() {
        int depth = 0;
        Node* dir = NodeOf(p.Parent, depth);
        Node* n = dir != nullptr ? dir->Find(name) : nullptr;
        if (n == nullptr || n->IsDir || !n->Bytes) return ENOENT;
        bytes = n->Bytes;
        return 0;
    });
    if (o != Outcome::Done) return error;
    HostFile& f = FileAt(index);
    f = HostFile();
    f.Used = true;
    f.Ops = &ArchiveMemberOps;
    f.Member.Bytes = bytes;
    f.Member.Time = time;
    f.Access = access;
    f.Drive = p.Drive;
    f.Parent = p.Parent;
    f.Host = name;
    f.HostPath = p.HostPath;
    f.SizeAtOpen = bytes->size();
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

static uint16_t MemberWrite(HostFile& f, const void*, uint16_t, uint16_t&) {
    return ArchiveRefused(ServiceWrite, f.HostPath, f.Drive);
}

// A time set is written at the close, and a member cannot be written.
static uint16_t MemberClose(HostFile& f) {
    uint16_t error = f.TimeSet ? ArchiveRefused(ServiceCloseEntry, f.HostPath, f.Drive) : DosOk;
    f.Clear();
    return error;
}

static int MemberCommit(HostFile&) { return 0; }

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

static uint16_t MemberCreate(Place& p, uint16_t, FileHandle&) {
    return ArchiveRefused(ServiceCreate, p.HostPath, p.Drive);  // ignored: still no handle
}

static uint16_t MemberDelete(Place& p, Entry&) { return ArchiveRefused(ServiceDelete, p.HostPath, p.Drive); }

static uint16_t MemberGetAttributes(Place&, Entry& e, uint16_t& attributes) {  // as listed
    attributes = e.Attr;
    return DosOk;
}

static uint16_t MemberSetAttributes(Place& p, Entry&, uint16_t) {
    return ArchiveRefused(ServiceSetAttributes, p.HostPath, p.Drive);
}

const EntryOps ArchiveEntryOps = {MemberOpen, MemberCreate, MemberDelete, MemberGetAttributes, MemberSetAttributes};

const DirectoryOps ArchiveDirectoryOps = {ReadArchiveListing, ArchiveDirectoryRefused, &ArchiveEntryOps};
