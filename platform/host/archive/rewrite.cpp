// Host file services: containers written anew, so that a finding inside one can be cleaned.
// A container cannot be changed in place (an archive's members are compressed one after
// another, and an image in an archive is one of them): the program's changes to its members
// are made in memory (archive.cpp), and RewriteTree writes the outermost container whole from
// them, each container on the way made anew from its members first, innermost first:
//
// - an archive by libarchive's writer of its format (ZIP, 7z, TAR with the compression it was
//   read with, ISO 9660), every member with its path, type, permission bits and time as read,
//   in the order read; the writers keep what they can of the rest (a ZIP's members are
//   compressed anew, an ISO 9660 image gets Rock Ridge and Joliet names; a bootable one, whose
//   boot record the writer would lose, is never written);
// - a FAT image through the FAT layer, on a copy of its bytes in memory: only the files that
//   changed are written, cut or deleted, with their dates; everything else keeps its bytes.
//
// Each container made is read back and compared member by member with what it should hold;
// the outermost one is written to a new file beside it (created exclusively, never through a
// link), brought to the disk, read back whole and compared, given the original's mode and
// times, and only then renamed over the original. Any failure leaves the original as it was.
// LHA, RAR and CAB archives (libarchive has no writer for them), and containers in an image
// drive, are never written: their members stay read-only.
#include "platform/host/archive/archiveinternal.h"
#include "platform/host/backup/backup.h"

#include <iconv.h>

#include <map>

namespace containers {

namespace {

bool WritableFormat(Format f) {
    return f == Format::Zip || f == Format::SevenZip || f == Format::Tar || f == Format::Iso9660 || f == Format::Image;
}

// A container node: the outermost root, or a member entered as a container.
bool IsContainer(const Node* n) { return n->Parent == nullptr || (!n->IsDir && n->Opened); }

Format FormatOfContainer(const Tree& tree, Node* n) { return n->Parent == nullptr ? tree.RootKind : KindOf(n); }

// --- writing an archive with libarchive ---

// Where the writer's bytes go: into memory, or (a container larger than memory holds) straight
// into its new file, `Err` then the first write's errno.
struct Sink {
    std::vector<uint8_t>* Out = nullptr;
    int Fd = -1;
    int Err = 0;
};

la_ssize_t SinkWrite(struct archive*, void* data, const void* buffer, size_t length) {
    Sink& sink = *static_cast<Sink*>(data);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    if (sink.Out != nullptr) {
        sink.Out->insert(sink.Out->end(), b, b + length);
        return static_cast<la_ssize_t>(length);
    }
    for (size_t at = 0; at < length;) {
        ssize_t put = write(sink.Fd, b + at, length - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            sink.Err = put < 0 ? errno : ENOSPC;
            return -1;
        }
        at += static_cast<size_t>(put);
    }
    return static_cast<la_ssize_t>(length);
}

// What a container written straight to its file must hold, by member path (the components
// joined by "/"; a path an archive gives more than once, in the order written): each file's
// length and fingerprint, each recorded directory.
struct Expected {
    bool IsDir = false;
    uint64_t Size = 0, Print = 0;
    bool Seen = false;
};
typedef std::map<std::string, std::vector<Expected>> ExpectedMembers;

// FNV-1a over the bytes: a read-back that differs anywhere differs here.
uint64_t Fingerprint(const std::vector<uint8_t>& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string MemberKey(const std::string& path) {
    std::vector<std::string> names;
    std::string key;
    if (!SplitMemberPath(path.c_str(), names)) return std::string();
    for (const std::string& n : names) key += (key.empty() ? "" : "/") + n;
    return key;
}

// Whether every member name of the container `c` (UTF-8) has a form in code page 437.
bool NamesFitCodePage437(const Node* c) {
    static iconv_t toCp437 = iconv_open("CP437", "UTF-8");
    if (toCp437 == reinterpret_cast<iconv_t>(-1)) return false;
    for (const Node* r : c->Records) {
        bool ascii = true;
        for (unsigned char ch : r->Path) ascii = ascii && ch < 0x80;
        if (ascii) continue;
        std::string in = r->Path, out(in.size(), '\0');  // a character of 437 is one byte
        char* from = &in[0];
        char* to = &out[0];
        size_t left = in.size(), room = out.size();
        iconv(toCp437, nullptr, nullptr, nullptr, nullptr);
        if (iconv(toCp437, &from, &left, &to, &room) == static_cast<size_t>(-1) || left != 0) return false;
    }
    return true;
}

bool SetWriteFormat(struct archive* a, Format f, const Node* c) {
    // The last block is not padded: a ZIP or a compressed TAR ends where it ends (a TAR has
    // its own end, its two zero records, however it is padded).
    Lib.write_set_bytes_in_last_block(a, 1);
    switch (f) {
    // A ZIP's names go back in code page 437, as they were read, when every one of them can
    // (a ZIP of DOS, or of a system that stored its names' bytes without saying their charset,
    // then keeps every name byte for byte); else in UTF-8, flagged so.
    case Format::Zip:
        return Lib.write_set_format_zip(a) == ARCHIVE_OK &&
               (!NamesFitCodePage437(c) || Lib.write_set_options(a, "zip:hdrcharset=CP437") == ARCHIVE_OK);
    case Format::SevenZip: return Lib.write_set_format_7zip(a) == ARCHIVE_OK;
    case Format::Iso9660: return Lib.write_set_format_iso9660(a) == ARCHIVE_OK;
    case Format::Tar:
        // The TAR dialect it was read in (ustar, pax, GNU), and its compression.
        if (Lib.write_set_format(a, c->ReadFormat) != ARCHIVE_OK && Lib.write_set_format_pax_restricted(a) != ARCHIVE_OK)
            return false;
        return c->ReadFilter == ARCHIVE_FILTER_NONE || Lib.write_add_filter(a, c->ReadFilter) == ARCHIVE_OK;
    default: return false;
    }
}

// The tree being written anew, whose lazily read members are read from its file (PeekBytes)
// as the writing and the comparison come to them.
Tree* Rewriting = nullptr;

MemberBytes Of(const Node* n) { return Rewriting != nullptr ? PeekBytes(*Rewriting, n) : n->Bytes; }

// Writes the container `c` of format `f` from its members into `sink`; with `expect`, what
// was written is noted there for the read-back.
bool WriteArchiveTo(const Node* c, Format f, Sink& sink, ExpectedMembers* expect) {
    locale_t before = Utf8Names != static_cast<locale_t>(0) ? uselocale(Utf8Names) : static_cast<locale_t>(0);
    struct archive* a = Lib.write_new();
    bool ok = a != nullptr && SetWriteFormat(a, f, c) && Lib.write_open(a, &sink, nullptr, SinkWrite, nullptr) == ARCHIVE_OK;
    for (const Node* r : c->Records) {
        if (!ok) break;
        if (r->Deleted) continue;
        struct archive_entry* e = Lib.entry_new();
        Lib.entry_set_pathname(e, r->Path.c_str());
        Lib.entry_set_filetype(e, static_cast<unsigned int>(r->Type));
        Lib.entry_set_perm(e, r->Perm != 0 ? r->Perm : (r->IsDir ? 0755 : 0644));
        if (r->MtimeSet) Lib.entry_set_mtime(e, r->Mtime, r->MtimeNsec);
        MemberBytes bytes = r->IsDir ? nullptr : Of(r);
        if (!r->IsDir && !bytes) ok = false;
        if (ok && expect != nullptr) {
            Expected x;
            x.IsDir = r->IsDir;
            x.Size = bytes ? bytes->size() : 0;
            x.Print = bytes ? Fingerprint(*bytes) : 0;
            (*expect)[MemberKey(r->Path)].push_back(x);
        }
        size_t size = bytes ? bytes->size() : 0;
        Lib.entry_set_size(e, static_cast<la_int64_t>(size));
        ok = ok && Lib.write_header(a, e) == ARCHIVE_OK;
        for (size_t at = 0; ok && at < size;) {
            la_ssize_t put = Lib.write_data(a, bytes->data() + at, size - at);
            if (put <= 0) ok = false;
            else at += static_cast<size_t>(put);
        }
        if (ok) ok = Lib.write_finish_entry(a) == ARCHIVE_OK;
        Lib.entry_free(e);
    }
    if (a != nullptr) {
        if (Lib.write_close(a) != ARCHIVE_OK) ok = false;
        Lib.write_free(a);
    }
    if (before != static_cast<locale_t>(0)) uselocale(before);
    return ok;
}

bool WriteArchive(const Node* c, Format f, std::vector<uint8_t>& out) {
    Sink sink;
    sink.Out = &out;
    return WriteArchiveTo(c, f, sink, nullptr);
}

// --- writing a FAT image through the FAT layer ---

bool ApplyToImage(FatImage* image, const Node* dir, const std::string& prefix) {
    if (!dir->Inside) return true;
    for (const auto& owned : dir->Inside->List) {
        const Node* m = owned.get();
        if (!m->Changed && !m->Deleted) continue;
        std::string path = prefix.empty() ? m->Stored : prefix + "\\" + m->Stored;
        if (m->IsDir) {
            if (!ApplyToImage(image, m, path)) return false;
            continue;
        }
        FatEntry e;
        if (FatResolvePath(image, path, e) != FatStatus::Ok) return false;
        if (m->Deleted) {
            if (FatDeleteFile(image, e) != FatStatus::Ok) return false;
            continue;
        }
        const std::vector<uint8_t>& b = *m->Bytes;
        uint32_t size = static_cast<uint32_t>(b.size()), moved = 0;
        if (size > 0 && (FatWriteFile(image, e, 0, b.data(), size, moved) != FatStatus::Ok || moved != size)) return false;
        if (FatCutFile(image, e, size) != FatStatus::Ok) return false;
        if (m->Time != m->StoredTime &&
            FatSetDateTime(image, e, static_cast<uint16_t>(m->Time >> 16), static_cast<uint16_t>(m->Time & 0xFFFF)) !=
                FatStatus::Ok)
            return false;
    }
    return true;
}

bool WriteImage(const Node* c, const MemberBytes& original, std::vector<uint8_t>& out) {
    if (!original) return false;
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(*original);
    FatImage* image = nullptr;
    if (FatOpenMemoryForWriting(bytes, image) != FatStatus::Ok) return false;
    bool ok = ApplyToImage(image, c, "");
    FatCloseImage(image);
    if (ok) out.swap(*bytes);
    return ok;
}

// --- checking what was written ---

// Whether `got`, read from the bytes written, holds exactly the members `expected` should:
// the same names, kinds and bytes, the deleted ones left out (and a directory that only
// their names implied with them).
bool HasMembers(const Node* expected) {
    if (!expected->Inside) return false;
    for (const auto& m : expected->Inside->List)
        if (!m->Deleted && (!m->IsDir || m->Recorded || !m->Stored.empty() || HasMembers(m.get()))) return true;
    return false;
}

bool SameMembers(const Node* expected, const Node* got) {
    size_t count = 0;
    if (expected->Inside) {
        for (const auto& owned : expected->Inside->List) {
            const Node* m = owned.get();
            if (m->Deleted) continue;
            bool implied = m->IsDir && !m->Recorded && m->Stored.empty();
            if (implied && !HasMembers(m)) continue;
            ++count;
            const Node* g = got->Find(m->Name);
            if (g == nullptr || g->IsDir != m->IsDir) return false;
            if (m->IsDir) {
                if (!SameMembers(m, g)) return false;
                continue;
            }
            MemberBytes bytes = Of(m);
            if (!bytes || *bytes != *g->Bytes) return false;
        }
    }
    return count == (got->Inside ? got->Inside->List.size() : 0);
}

bool ReadsBackAs(const std::vector<uint8_t>& written, Format f, const Node* expected) {
    MemberBytes bytes = std::make_shared<const std::vector<uint8_t>>(written);
    Tree scratch;
    scratch.Root.IsDir = true;
    return ReadMemoryMembers(bytes, f, &scratch.Root, scratch) && SameMembers(expected, &scratch.Root);
}

// Makes every changed container below c anew (innermost first), then c itself from its
// members: `original` its bytes as they are now (an image is written on a copy of them).
bool Rebuild(Tree& tree, Node* c, Format f, const MemberBytes& original, std::vector<uint8_t>& out);

bool RebuildBelow(Tree& tree, Node* dir) {
    if (!dir->Inside) return true;
    for (const auto& owned : dir->Inside->List) {
        Node* m = owned.get();
        if (!m->Changed || m->Deleted) continue;
        if (m->IsDir) {
            if (!RebuildBelow(tree, m)) return false;
        } else if (IsContainer(m) && m->Inside) {
            std::vector<uint8_t> made;
            if (!Rebuild(tree, m, KindOf(m), m->Bytes, made)) return false;
            m->Bytes = std::make_shared<const std::vector<uint8_t>>(std::move(made));
        }
    }
    return true;
}

// Whether the ISO 9660 image whose first bytes are `b` has a boot record (El Torito): the
// writer would not keep it, so a bootable CD is never written anew (its members stay
// read-only). The volume descriptors start at sector 16 and end with type 255.
bool IsoBootable(const MemberBytes& b) {
    if (!b) return true;  // not known: as if it were
    for (size_t sector = 16; (sector + 1) * 2048 <= b->size(); ++sector) {
        const uint8_t* d = b->data() + sector * 2048;
        if (memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) return false;
        if (d[0] == 0) return true;
    }
    return false;
}

bool Rebuild(Tree& tree, Node* c, Format f, const MemberBytes& original, std::vector<uint8_t>& out) {
    if (!WritableFormat(f) || (f == Format::Iso9660 && IsoBootable(original)) || !RebuildBelow(tree, c)) return false;
    bool written = f == Format::Image ? WriteImage(c, original, out) : WriteArchive(c, f, out);
    return written && ReadsBackAs(out, f, c);
}

// After a rewrite: nothing differs any more from what the containers hold.
void MarkWritten(Node* n) {
    n->Changed = false;
    n->StoredTime = n->Time;
    if (!n->Inside) return;
    for (const auto& m : n->Inside->List)
        if (m->Changed) MarkWritten(m.get());
}

int WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : ENOSPC;
        at += static_cast<size_t>(put);
    }
    return 0;
}

int ReadAll(int fd, std::vector<uint8_t>& bytes, uint64_t limit) {
    bytes.clear();
    uint8_t chunk[1 << 16];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (bytes.size() + static_cast<size_t>(got) > limit) return EFBIG;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

uint32_t Rewrites = 0;  // for the names of the new files
uint32_t Written = 0;   // containers put in place (HostContainersWritten)
bool StreamAlways = false;  // HostStreamRewrites

}  // namespace

bool ChainWritable(const Tree& tree, const Node* n) {
    if (tree.Top == nullptr || tree.Top->ImageDrive != 0xFF || tree.Top->Parent == nullptr) return false;
    for (const Node* c = n->Parent; c != nullptr; c = c->Parent)
        if (IsContainer(c) && !WritableFormat(FormatOfContainer(tree, const_cast<Node*>(c)))) return false;
    return true;
}

void MarkChanged(Node* n) {
    for (; n != nullptr; n = n->Parent) n->Changed = n->Pinned = true;
}

namespace {

// The outermost container's file as the rewrite starts: still the one read (else ENOENT),
// writable by its owner and by the user (else EROFS, a write-protected disk), its status in
// `st`, and, for an image (written through the FAT layer on a copy), its bytes; for an ISO
// 9660 image its first 64 sectors (IsoBootable). KKORVU_BACKUP keeps it first
// (a copy that fails has said why: EROFS).
int ReadOriginal(const Tree& tree, int dfd, struct stat& st, MemberBytes& original) {
    int in = OpenRegularAt(dfd, tree.Top->Name.c_str(), O_RDONLY, st);
    if (in < 0) return errno == ENOENT ? ENOENT : EIO;
    int err = 0;
    if (st.st_dev != tree.Dev || st.st_ino != tree.Ino) err = ENOENT;
    else if ((st.st_mode & S_IWUSR) == 0) err = EROFS;
    // A file the user may not write is not replaced either, though its directory would let
    // the rename do it.
    else if (faccessat(dfd, tree.Top->Name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) err = EROFS;
    else if (tree.RootKind == Format::Image) {
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
        err = ReadAll(in, *bytes, ArchiveTotalLimit);
        original = bytes;
    } else if (tree.RootKind == Format::Iso9660) {  // its volume descriptors, for IsoBootable
        std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(64 * 2048);
        ssize_t got = pread(in, bytes->data(), bytes->size(), 0);
        bytes->resize(got > 0 ? static_cast<size_t>(got) : 0);
        original = bytes;
    }
    if (err == 0 && BackupBeforeChange(in, st.st_dev, st.st_ino, tree.Top->HostPath) != 0) err = EROFS;
    close(in);
    return err;
}

// The new file `temp` beside the original, created exclusively (never through a link): the
// bytes made, brought to the disk, read back whole and compared byte for byte and member by
// member, then given the original's mode and times; `made` its status. 0 or errno (the file
// is left for the caller to remove).
// The new file `temp` beside the original, created exclusively (never through a link):
// `write` puts the bytes in it, which are brought to the disk, then `check` reads them back
// from the file (0 or errno), and the file is given the original's mode and times; `made` its
// status. 0 or errno (the file is left for the caller to remove).
template <class Write, class Check>
int WriteBeside(int dfd, const std::string& temp, const struct stat& original, struct stat& made, Write write,
                Check check) {
    NoteWriteOpen();
    int out = openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int err = RewriteFault == HostRewriteFault::WriteFails ? ENOSPC : write(out);
    if (err == 0 && fdatasync(out) != 0) err = errno;
    if (err == 0) {
        int back = openat(dfd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (back < 0) {
            err = errno;
        } else {
            err = check(back);
            close(back);
        }
    }
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (err == 0 && (fchmod(out, original.st_mode & 07777) != 0 || futimens(out, times) != 0)) err = errno;
    if (err == 0 && fstat(out, &made) != 0) err = errno;
    close(out);
    return err;
}

// The container made in memory, written and read back whole: the same bytes, and the members
// it should hold.
int WriteMade(int dfd, const std::string& temp, const std::vector<uint8_t>& bytes, const Tree& tree,
              const struct stat& original, struct stat& made) {
    return WriteBeside(
        dfd, temp, original, made, [&](int out) { return WriteAll(out, bytes); },
        [&](int back) {
            std::vector<uint8_t> read;
            int err = ReadAll(back, read, bytes.size());
            if (RewriteFault == HostRewriteFault::ReadBackDiffers && !read.empty()) read[read.size() / 2] ^= 0x5A;
            return err != 0 ? err : read != bytes || !ReadsBackAs(read, tree.RootKind, &tree.Root) ? EIO : 0;
        });
}

// A container larger than memory holds (read lazily: a CD or DVD image, a large ZIP), written
// straight to its new file, member by member as read from the original, then read back member
// by member: every file with the length and fingerprint written, every recorded directory,
// and nothing else but directories their paths imply.
int WriteStreamed(int dfd, const std::string& temp, const Tree& tree, const struct stat& original, struct stat& made) {
    ExpectedMembers expect;
    return WriteBeside(
        dfd, temp, original, made,
        [&](int out) {
            Sink sink;
            sink.Fd = out;
            bool written = WriteArchiveTo(&tree.Root, tree.RootKind, sink, &expect);
            return written ? 0 : sink.Err != 0 ? sink.Err : EIO;
        },
        [&](int back) {
            bool same = VisitMembers(back, tree.RootKind, [&](const std::string& path, bool isDir, const std::vector<uint8_t>& bytes) {
                auto it = expect.find(MemberKey(path));
                if (it == expect.end()) return isDir;  // a directory a path implies
                for (Expected& x : it->second) {
                    if (x.Seen) continue;
                    x.Seen = true;
                    return x.IsDir == isDir && (isDir || (bytes.size() == x.Size && Fingerprint(bytes) == x.Print));
                }
                return isDir;  // a directory a later path names again
            });
            for (const auto& named : expect)
                for (const Expected& x : named.second) same = same && x.Seen;
            return same && RewriteFault != HostRewriteFault::ReadBackDiffers ? 0 : EIO;
        });
}

// The new file renamed over the original (on a failure the caller removes the new file: the
// original stays in its place).
int PutInPlace(Tree& tree, int dfd, const std::string& temp) {
    if (RewriteFault == HostRewriteFault::RenameFails) return EIO;
    return renameat(dfd, temp.c_str(), dfd, tree.Top->Name.c_str()) != 0 ? errno : 0;
}

// The container's file is now another one (written anew, or the original put back): the
// tree, the container's directory and its entry in the parent's listing know it so.
void NoteContainerFile(Tree& tree, const struct stat& st) {
    Dir* top = tree.Top;
    tree.Dev = top->Dev = st.st_dev;
    tree.Ino = top->Ino = st.st_ino;
    NoteViewChange();
    if (!top->Parent->List) return;
    int index = FindHost(top->Parent->List.get(), top->Name.c_str(), top->Name.size());
    if (index < 0) return;
    Entry& e = top->Parent->List->Entries[static_cast<size_t>(index)];
    e.Dev = st.st_dev;
    e.Ino = st.st_ino;
}

}  // namespace

int RewriteTree(Tree& tree) {
    struct Writing {
        explicit Writing(Tree& t) { Rewriting = &t; }
        ~Writing() { Rewriting = nullptr; }
    } writing(tree);
    Dir* top = tree.Top;
    if (top == nullptr || top->Parent == nullptr || top->ImageDrive != 0xFF) return EROFS;
    int dfd = DirFd(top->Parent);
    if (dfd < 0) return EIO;
    struct stat st;
    MemberBytes original;
    int err = ReadOriginal(tree, dfd, st, original);
    if (err != 0) return err;
    // Under a name no other file has.
    std::string temp = "." + top->Name + ".kkorvu-" + std::to_string(getpid()) + "-" + std::to_string(++Rewrites);
    struct stat madeSt;
    if (tree.LazyFd >= 0 && (tree.FileSize > ArchiveTotalLimit || StreamAlways)) {
        if ((tree.RootKind == Format::Iso9660 && IsoBootable(original)) || !RebuildBelow(tree, &tree.Root)) return EROFS;
        err = WriteStreamed(dfd, temp, tree, st, madeSt);
    } else {
        std::vector<uint8_t> made;
        if (!Rebuild(tree, &tree.Root, tree.RootKind, original, made)) return EROFS;
        err = WriteMade(dfd, temp, made, tree, st, madeSt);
    }
    if (err == 0) err = PutInPlace(tree, dfd, temp);
    if (err != 0) {
        unlinkat(dfd, temp.c_str(), 0);
        return err == EPERM || err == EACCES ? EROFS : err;
    }
    fsync(dfd);
    ++Written;
    BackupNoteMade(madeSt.st_dev, madeSt.st_ino);  // the program's own file: no original
    NoteContainerFile(tree, madeSt);
    MarkWritten(&tree.Root);
    return 0;
}

int CheckWritable(Tree& tree) {
    if (tree.Writable >= 0) return tree.Writable;
    Dir* top = tree.Top;
    if (top == nullptr || top->Parent == nullptr || top->ImageDrive != 0xFF) return EROFS;
    int dfd = DirFd(top->Parent);
    struct stat st;
    if (dfd < 0 || fstatat(dfd, top->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EIO;  // asked again
    // The file, and its directory, where the new file is made and renamed over it.
    bool may = (st.st_mode & S_IWUSR) != 0 && faccessat(dfd, top->Name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 &&
               faccessat(dfd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    // A member never read cannot be written anew; a container larger than memory holds is
    // written straight to its new file, unless it is held in memory whole (not read lazily).
    if (tree.HasTooLarge || (tree.LazyFd < 0 && static_cast<uint64_t>(st.st_size) > ArchiveTotalLimit)) may = false;
    tree.Writable = may ? 0 : EROFS;
    return tree.Writable;
}

void RewritesReset() {
    Written = 0;
    StreamAlways = false;
}

}  // namespace containers

uint32_t HostContainersWritten() { return containers::Written; }
void HostStreamRewrites(bool always) { containers::StreamAlways = always; }
