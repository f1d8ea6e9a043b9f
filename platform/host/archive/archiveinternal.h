// Inner seam of the containers' kind of place (archive.cpp, rewrite.cpp): libarchive as the
// program binds it, the tree of a container's members, and what the two files share.
// Nothing outside platform/host/archive includes this header.
#ifndef KKORVU_PLATFORM_HOST_ARCHIVEINTERNAL_H
#define KKORVU_PLATFORM_HOST_ARCHIVEINTERNAL_H

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <functional>
#include <set>

#include "platform/host/files/filesinternal.h"

namespace containers {

typedef std::shared_ptr<const std::vector<uint8_t>> MemberBytes;

// libarchive, bound when archives are asked for (KKORVU_ARCHIVES=1) rather than when the
// program starts: loading it and the libraries it needs costs a scan without archives more
// than a millisecond of its start-up. Without it, archives are checked as plain files.
// The calls of libarchive that the program makes, each bound by its name with "archive_" before.
#define KKORVU_LIBARCHIVE_CALLS(X) \
    X(entry_filetype) \
    X(entry_free) \
    X(entry_new) \
    X(entry_perm) \
    X(entry_mtime_nsec) \
    X(entry_set_filetype) \
    X(entry_set_mtime) \
    X(entry_set_pathname) \
    X(entry_set_perm) \
    X(entry_set_size) \
    X(filter_code) \
    X(format) \
    X(entry_is_encrypted) \
    X(entry_mtime) \
    X(entry_mtime_is_set) \
    X(entry_pathname) \
    X(entry_size) \
    X(entry_size_is_set) \
    X(read_data) \
    X(read_data_skip) \
    X(read_free) \
    X(read_new) \
    X(read_next_header) \
    X(read_open_fd) \
    X(read_open_memory) \
    X(read_set_options) \
    X(read_support_filter_all) \
    X(read_support_format_7zip) \
    X(read_support_format_cab) \
    X(read_support_format_iso9660) \
    X(read_support_format_lha) \
    X(read_support_format_rar) \
    X(read_support_format_rar5) \
    X(read_support_format_tar) \
    X(read_support_format_zip) \
    X(write_add_filter) \
    X(write_close) \
    X(write_data) \
    X(write_finish_entry) \
    X(write_free) \
    X(write_header) \
    X(write_new) \
    X(write_open) \
    X(write_set_bytes_in_last_block) \
    X(write_set_format) \
    X(write_set_format_7zip) \
    X(write_set_format_iso9660) \
    X(write_set_format_pax_restricted) \
    X(write_set_format_zip) \
    X(write_set_options)

struct LibArchive {
    bool Tried = false;
    bool Loaded = false;
#define KKORVU_DECLARE(name) decltype(&archive_##name) name = nullptr;
    KKORVU_LIBARCHIVE_CALLS(KKORVU_DECLARE)
#undef KKORVU_DECLARE
};
extern LibArchive Lib;

extern locale_t Utf8Names;  // see archive.cpp

// The kinds of container shown as directories: archives libarchive reads, and FAT disk
// images, read by the FAT layer.
enum class Format { None, Zip, Lha, Iso9660, SevenZip, Rar, Cab, Tar, Image };

struct Node;
struct ArchiveReader;  // archive.cpp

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
    Node* Parent = nullptr;  // the directory or container that holds it; null for a root
    uint8_t Attr = AttrArchive;  // as a FAT image stores it; AttrArchive for an archive's member
    bool KindKnown = false;  // a file: Kind has been decided from its name and bytes
    int Kind = 0;            // a file: the kind of container it is (Format), if any
    bool Opened = false;     // a container member: its members have been read
    bool Refused = false;    // an archive member: damaged, hostile or too large; never entered
    uint32_t Time = 0;
    // A file's bytes. A member of an outermost ZIP or ISO 9660 image read from its file is
    // Lazy: its bytes are read from the file when it is opened or entered (BytesOf) and let go
    // again once others were read after it (unless Pinned: it, or a member below it, was
    // changed); Index is its entry's place in the archive, Size its length.
    MemberBytes Bytes;
    uint64_t Size = 0;
    uint32_t Index = 0;
    bool Lazy = false;
    bool TooLarge = false;  // a lazily read member larger than ArchiveMemberLimit: never read
    bool Pinned = false;
    // A container member entered: the member bytes and members its opening added to the
    // tree's counts (given back when it is let go).
    uint64_t HeldBelow = 0;
    uint32_t CountBelow = 0;
    std::unique_ptr<Members> Inside;  // a directory's members, made at its first one

    // As the container recorded the member, for writing it anew (rewrite.cpp): an archive's
    // member the path, type, permission bits and time libarchive gave (Recorded: it has a
    // record of its own, not only a name that others' paths imply); a FAT image's member its
    // stored name, attributes and packed date and time.
    bool Recorded = false;
    std::string Path;
    mode_t Type = 0, Perm = 0;
    bool MtimeSet = false;
    time_t Mtime = 0;
    long MtimeNsec = 0;
    std::string Stored;
    uint8_t StoredAttr = 0;
    uint32_t StoredTime = 0;
    bool Deleted = false;  // deleted by the program: left out when its container is written
    bool Changed = false;  // it, or a member below it, differs from what its container holds
    // A file the program changed: its bytes and time as its container holds them.
    bool Saved = false;
    MemberBytes Original;
    uint32_t OriginalTime = 0;
    // A container (a member shown as a directory, or the outermost root): its members with
    // records of their own in the container's order, and the format and filter it was read in.
    std::vector<Node*> Records;
    int ReadFormat = 0, ReadFilter = 0;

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
    std::string Stored;  // in an image drive: the container file's entry as it was read (StoredKey)
    Format RootKind = Format::None;  // the outermost container's format
    Node Root;
    // The files whose changes wait to be written with the outermost container (one that was
    // changed and changed back is not among them); Discarded once a writing failed, after
    // which nothing of this tree is written (it is read again from the file).
    std::set<Node*> Differing;
    bool Discarded = false;
    int Writable = -1;  // CheckWritable's answer for the file, once asked (-1: not yet)
    uint64_t Expanded = 0;  // member bytes of this archive and of every archive nested in it, held
    uint32_t Count = 0;     // members of this archive and of every archive nested in it
    // A lazily read outermost container (see Node::Lazy): its file as it was read (the
    // descriptor keeps that file, whatever is renamed over it), the reader that fetches its
    // members going forward from entry CursorAt, the bytes streamed at the first reading, and
    // the members whose bytes are held, oldest first.
    int LazyFd = -1;
    std::unique_ptr<ArchiveReader> Cursor;
    uint32_t CursorAt = 0;
    uint64_t Streamed = 0;
    uint64_t FileSize = 0;  // of the outermost container's file
    bool HasTooLarge = false;  // a member it never reads: the container is never written anew
    std::vector<Node*> Fetched;
    Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree();
};

// The reading of one archive's members into a tree.
struct Reading {
    Tree& Whole;
    uint32_t Count = 0;  // members of this archive
};

extern std::shared_ptr<Tree> Held;  // the outermost container read last

// --- archive.cpp ---
Format KindOf(Node* n);
// A file member's bytes: held, or read now from a lazily read container's file (null when
// that read fails). BytesOf keeps them in the member (letting go of the oldest others);
// PeekBytes only reads them (the rewrite, which reads every member once).
MemberBytes BytesOf(Tree& tree, Node* n);
MemberBytes PeekBytes(Tree& tree, const Node* n);
// The components of a member's path, "." and empty ones left out: false for a path that would
// leave the archive (absolute, or with a ".." component).
bool SplitMemberPath(const char* path, std::vector<std::string>& names);
// Reads the archive of format `f` at `fd` (not closed) entry by entry, each file's bytes whole
// (within the bound of a member), and hands each file and directory to `visit` until it
// answers false. False when it did, or the archive could not be read through.
bool VisitMembers(int fd, Format f,
                  const std::function<bool(const std::string& path, bool isDir, const std::vector<uint8_t>& bytes)>& visit);
// Reads the members of a container held in memory, of the format given, into `root`: false
// when it is damaged, hostile or breaks a bound (see archive.h).
bool ReadMemoryMembers(const MemberBytes& bytes, Format format, Node* root, Tree& tree);
// The node of a directory of a container, with its depth; null when refused or gone.
Node* NodeOf(Dir* d, int& depth);

// --- rewrite.cpp: containers written anew ---
// Whether the member can be changed: every container on its way down from the outermost one
// is of a format the program writes (ZIP, 7z, TAR, ISO 9660, a FAT image), and the outermost
// one lies in a host directory.
bool ChainWritable(const Tree& tree, const Node* n);
// Marks n and every node above it changed.
void MarkChanged(Node* n);
// Writes the outermost container of `tree` anew with every change made to its members, beside
// itself, reads it back whole and compares it member by member, and only then puts it in the
// original's place, keeping the original's mode and modification time. 0, or errno with the
// original as it was (EROFS: it cannot be written).
int RewriteTree(Tree& tree);
// Whether the outermost container's file may be written anew: 0, or EROFS when its owner or
// the user may not write it (a write-protected disk, as DOS would say); asked at the first
// change, so that a change that could never be written is refused when it is made.
int CheckWritable(Tree& tree);
// The writings' state of a run let go at the reset: the count of containers written
// (HostContainersWritten) and the streamed writing asked for (HostStreamRewrites).
void RewritesReset();

}  // namespace containers

#endif
