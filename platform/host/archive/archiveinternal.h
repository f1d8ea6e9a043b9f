// Inner seam of the containers' kind of place (archive.cpp, rewrite.cpp): libarchive as the
// program binds it, the tree of a container's members, and what the two files share.
// Nothing outside platform/host/archive includes this header.
#ifndef KKORVU_PLATFORM_HOST_ARCHIVEINTERNAL_H
#define KKORVU_PLATFORM_HOST_ARCHIVEINTERNAL_H

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include "platform/host/files/filesinternal.h"

namespace containers {

typedef std::shared_ptr<const std::vector<uint8_t>> MemberBytes;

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
    X(read_support_format_7zip) \
    X(read_support_format_cab) \
    X(read_support_format_iso9660) \
    X(read_support_format_lha) \
    X(read_support_format_rar) \
    X(read_support_format_rar5) \
    X(read_support_format_tar) \
    X(read_support_format_zip)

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
    uint8_t Attr = AttrArchive;  // as a FAT image stores it; AttrArchive for an archive's member
    bool KindKnown = false;  // a file: Kind has been decided from its name and bytes
    int Kind = 0;            // a file: the kind of container it is (Format), if any
    bool Opened = false;     // a container member: its members have been read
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
    Dir* Top = nullptr;
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Stored;  // in an image drive: the container file's entry as it was read (StoredKey)
    Node Root;
    uint64_t Expanded = 0;  // member bytes of this archive and of every archive nested in it
    uint32_t Count = 0;     // members of this archive and of every archive nested in it
};

// The reading of one archive's members into a tree.
struct Reading {
    Tree& Whole;
    uint32_t Count = 0;  // members of this archive
};

extern std::shared_ptr<Tree> Held;  // the outermost container read last

}  // namespace containers

#endif
