// Host file services: archives shown as read-only directories (see archive.h). The outermost
// archive of the walk's place is read whole at its first listing, its members' bytes held in
// memory within the bounds; one such archive is held at a time (the walk lists an archive's
// members one after the other), and one read again when it is needed once more. An archive
// nested in it is read from the member's bytes when it is first listed.
#include "platform/host/filesinternal.h"
#include "platform/console.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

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
    return all;
}

struct Node {
    std::string Name;
    bool IsDir = false;
    bool IsArchive = false;  // a member shown as a directory of its own members
    bool Opened = false;     // IsArchive: its members have been read
    bool Refused = false;    // IsArchive: damaged, hostile or too large; never entered
    uint32_t Time = 0;
    MemberBytes Bytes;
    std::vector<std::unique_ptr<Node>> Children;

    Node* Find(const std::string& name) const {
        for (const auto& c : Children)
            if (c->Name == name) return c.get();
        return nullptr;
    }
};

struct Tree {
    Dir* Top = nullptr;
    dev_t Dev = 0;
    ino_t Ino = 0;
    Node Root;
    uint64_t Expanded = 0;  // member bytes of this archive and of every archive nested in it
};

bool Enabled = false;
bool Wanted = false;       // KKORVU_ARCHIVES=1
bool ToldMissing = false;  // the line about a missing libarchive has been written
std::unique_ptr<Tree> Held;  // the outermost archive read last

bool IsArchiveName(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = UpperName(name.substr(dot + 1));
    return ext == "ZIP" || ext == "LZH" || ext == "LHA" || ext == "ISO";
}

// The directory node of `parent` for the member name's components, made where missing.
Node* DirectoryFor(Node* parent, const std::string& name, uint32_t time) {
    Node* n = parent->Find(name);
    if (n != nullptr) return n->IsDir ? n : nullptr;
    std::unique_ptr<Node> made(new Node);
    made->Name = name;
    made->IsDir = true;
    made->Time = time;
    parent->Children.push_back(std::move(made));
    return parent->Children.back().get();
}

// Reads every member of the open archive into `root`. False (the archive refused) when it is
// damaged, holds an encrypted member or a name that would leave it, or breaks a bound.
bool ReadMembers(struct archive* a, Node* root, Tree& tree, uint32_t ownTime) {
    static char chunk[1 << 16];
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
        for (size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i) parent = DirectoryFor(parent, names[i], ownTime);
        if (parent == nullptr) return false;  // a file and a directory of one name
        mode_t type = Lib.entry_filetype(entry);
        if (type == AE_IFDIR) {
            Node* d = DirectoryFor(parent, names.back(), time);
            if (d == nullptr) return false;
            d->Time = time;
            continue;
        }
        if (type != AE_IFREG) continue;  // links and devices are not shown, as on the host
        if (parent->Find(names.back()) != nullptr) continue;  // a name given twice: the first one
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
        std::unique_ptr<Node> file(new Node);
        file->Name = names.back();
        file->Time = time;
        file->Bytes = bytes;
        parent->Children.push_back(std::move(file));
    }
}

struct ArchiveReader {
    struct archive* A = Lib.read_new();
    ArchiveReader() {
        Lib.read_support_filter_all(A);
        Lib.read_support_format_zip(A);
        Lib.read_support_format_lha(A);
        Lib.read_support_format_iso9660(A);
    }
    ~ArchiveReader() { Lib.read_free(A); }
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
        ArchiveReader reader;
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
    ArchiveReader reader;
    const std::vector<uint8_t>& b = *n->Bytes;
    bool sound = Lib.read_open_memory(reader.A, b.data(), b.size()) == ARCHIVE_OK &&
                 ReadMembers(reader.A, n, tree, n->Time);
    if (!sound) {
        n->Refused = true;
        n->Children.clear();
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
            if (!IsArchiveName(n->Name) || depth >= ArchiveDepthLimit) return nullptr;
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
}

bool ArchiveListing(Dir* d) {
    if (!InArchive(d)) return false;
    auto list = std::make_shared<Listing>();
    d->List = list;
    d->Hint = 0;
    int depth = 0;
    Node* n = NodeOf(d, depth);
    if (n == nullptr) {
        d->Pseudo = true;  // refused: neither listed nor entered
        return true;
    }
    d->Pseudo = false;
    d->OwnTime = n->Time;
    std::vector<Entry>& entries = list->Entries;
    for (const auto& c : n->Children) {
        entries.emplace_back();
        Entry& e = entries.back();
        e.Host = c->Name;
        e.Gone = false;
        e.IsDir = c->IsDir;
        e.Attr = c->IsDir ? AttrDirectory : AttrArchive;
        e.Size = c->IsDir ? 0 : static_cast<uint32_t>(c->Bytes->size());
        e.Time = c->Time;
        e.Dev = 0;
        e.Ino = 0;
        ArchiveMarkEntry(e, depth);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.Host.c_str(), b.Host.c_str()) < 0; });
    list->Sorted = entries.size();
    AssignShortNames(entries);
    return true;
}

uint16_t ArchiveFileOpen(const Place& p, const Entry& e, uint8_t access, HostFile& f) {
    std::string name = e.Host;
    uint16_t error = DosOk;
    MemberBytes bytes;
    uint32_t time = e.Time;
    Outcome o = Guarded(HostOp::Open, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error, [&]() {
        int depth = 0;
        Node* dir = NodeOf(p.Parent, depth);
        Node* n = dir != nullptr ? dir->Find(name) : nullptr;
        if (n == nullptr || n->IsDir || !n->Bytes) return ENOENT;
        bytes = n->Bytes;
        return 0;
    });
    if (o == Outcome::Ignored) return DosFailOnInt24;
    if (o == Outcome::Failed) return error;
    f = HostFile();
    f.Used = true;
    f.InArchive = true;
    f.Member = bytes;
    f.MemberTime = time;
    f.Access = access;
    f.Drive = p.Drive;
    f.Parent = p.Parent;
    f.Host = name;
    f.HostPath = p.HostPath;
    f.SizeAtOpen = bytes->size();
    return DosOk;
}

uint16_t ArchiveFileRead(HostFile& f, void* buffer, uint16_t count, uint16_t& moved) {
    uint16_t error = DosOk;
    size_t got = 0;
    Outcome o = Guarded(HostOp::Read, f.HostPath, f.Drive, false, AreaData, DosAccessDenied, error, [&]() {
        const std::vector<uint8_t>& b = *f.Member;
        got = f.Position >= b.size() ? 0 : std::min<size_t>(count, b.size() - static_cast<size_t>(f.Position));
        if (got > 0) memcpy(buffer, b.data() + f.Position, got);
        return 0;
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(got);
        f.Position += got;
    }
    return error;
}

uint16_t ArchiveRefused(HostOp op, const std::string& hostPath, uint8_t drive, uint8_t area) {
    uint16_t error = DosOk;
    Guarded(op, hostPath, drive, true, area, DosAccessDenied, error, []() { return EROFS; });
    return error;
}
