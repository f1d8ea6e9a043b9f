// Inner seam of the host file services (files/: drives, names, resolution, placekinds,
// searches, faults, handles) and of the kinds of place that serve them (hostdir/, fat/,
// archive/): the DOS view of the host's files, of disk images and of archives, its types, the
// tables of operations of the kinds of place, and what each of those files offers the others.
// Nothing outside platform/host includes this header.
#ifndef KKORVU_PLATFORM_HOST_FILESINTERNAL_H
#define KKORVU_PLATFORM_HOST_FILESINTERNAL_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dosservices.h"
#include "platform/host/archive/archive.h"
#include "platform/host/fat/fatimage.h"
#include "platform/host/files/fastpaths.h"
#include "platform/host/hostinternal.h"
#include "platform/readahead.h"
#include "platform/scanplace.h"

static const uint16_t DosTooManyOpenFiles = 4;
static const uint16_t DosInvalidFunction = 1;
static const uint16_t DosInvalidAccess = 12;
static const uint16_t DosFileExists = 80;
static const uint16_t DosFailOnInt24 = 83;
static const uint8_t CriticalWriteProtect = 0;
static const uint8_t CriticalNotReady = 2;
static const uint8_t CriticalWriteFault = 10;
static const uint8_t CriticalReadFault = 11;
// AH of a disk critical error: bit 0 write, bits 1-2 the disk area, bit 3 fail allowed,
// bit 4 retry allowed, bit 5 ignore allowed; bit 7 clear (a disk error).
static const uint8_t CriticalAllowed = 0x38;
static const uint8_t AreaDirectory = 0x04;
static const uint8_t AreaData = 0x06;
static const int CriticalRetryLimit = 1000;  // a routine that answers retry for ever: fail then
static const FileHandle FirstHandle = 5;
static const int HandleLimit = 250;
static const uint32_t LargeFileSize = 0xFFFFFFFFu;  // sizes of 4 GiB and more

// Every field starts zero, however the entry is made.
struct Entry {
    Entry() = default;
    // An entry of this host name with every other field zero.
    Entry(const char* host, size_t len) : Host(host, len) {}
    // This entry made anew as the one above, the buffer of its old host name kept for the new
    // (every field below is set here: a field added to Entry is added here too).
    void Reuse(const char* host, size_t len) {
        Host.clear();  // its buffer kept
        Host.append(host, len);
        memset(Dos, 0, sizeof Dos);
        Attr = 0;
        IsDir = false;
        Gone = false;
        Size = 0;
        Time = 0;
        Dev = 0;
        Ino = 0;
        Archive = false;
    }
    std::string Host;        // the host name
    char Dos[13] = {};       // the short name DOS shows, zeros after it (searches deliver all 13 bytes)
    uint8_t Attr = 0;
    bool IsDir = false;
    bool Gone = false;       // deleted by the program since the listing was read
    uint32_t Size = 0;
    uint32_t Time = 0;       // packed DOS date and time
    dev_t Dev = 0;           // the file or directory listed under the name: whatever is opened,
    ino_t Ino = 0;           // examined or changed under it later must still be this one
    bool Archive = false;    // an archive file (or member) shown as a directory
};

// A file opened for reading as its directory was listed (see ReadListing): its status is the
// listing's, taken from the descriptor, so that the open that the walk makes of it next needs
// no further look at the host.
struct HeldFile {
    uint32_t Index;  // the entry
    int Fd;
    struct stat St;
};

struct Listing {
    std::vector<Entry> Entries;
    size_t Sorted = 0;  // Entries[0, Sorted) are in host-name order; later ones the program made
    bool KeysBuilt = false;
    std::unordered_map<std::string, uint32_t> Keys;  // upper-cased host names, then aliases
    // The files held open since the listing; good while ViewChanges stays ChangesAtRead.
    std::vector<HeldFile> Held;
    uint64_t ChangesAtRead = 0;

    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing();  // closes the files still held
};

// Counts the program's changes to host files (creates, deletes, attributes, writes): a file
// held since a listing is handed to an open only while none has been made since.
void NoteViewChange();
// The held file of the entry, taken out of the listing: true, with its descriptor and status.
bool TakeHeldFile(Listing* list, int index, int& fd, struct stat& st);
// The walk's plan, as the read-ahead is given it at the start of each directory: the listings
// read after it hold open the files that its selection rule takes (ReadListing). Forgotten at
// the reset of the file services.
void NoteWalkPlan(const ReadAheadPlan& plan);
void ForgetWalkPlan();

struct Dir;
struct EntryOps;

// A use of a directory of the DOS view. A directory stays while anything uses it: a child
// directory (its Parent), a search of it, a file open in it, a place being resolved, a
// remembered resolution, a drive's current directory, a drive's root. One that nothing uses
// is idle: it waits in a small cache in case the walk comes back to it, and the oldest idle
// ones are freed as new directories are made (listings.cpp). A plain `Dir*` is only ever
// held for the length of one call of the file services, on a directory that a DirPtr holds
// or that the call itself reached (the cache holds far more idle directories than one call
// makes), never kept.
class DirPtr {
    Dir* P = nullptr;
    inline void Take() const;
    inline void Drop();

public:
    DirPtr() = default;
    DirPtr(Dir* d) : P(d) { Take(); }
    DirPtr(const DirPtr& o) : P(o.P) { Take(); }
    DirPtr(DirPtr&& o) noexcept : P(o.P) { o.P = nullptr; }
    ~DirPtr() { Drop(); }
    DirPtr& operator=(Dir* d) {
        if (d != P) {
            Dir* old = P;
            P = d;
            Take();  // the new use first: the old one may be the only thing holding the new
            DirPtr gone;
            gone.P = old;  // let go as it leaves
        }
        return *this;
    }
    DirPtr& operator=(const DirPtr& o) { return *this = o.P; }
    DirPtr& operator=(DirPtr&& o) noexcept {
        if (this != &o) {
            DirPtr gone(std::move(*this));
            P = o.P;
            o.P = nullptr;
        }
        return *this;
    }
    Dir* operator->() const { return P; }
    Dir& operator*() const { return *P; }
    operator Dir*() const { return P; }
    Dir* get() const { return P; }
};
// The operations on a directory of the DOS view, one table for each kind of place a
// directory can be: a host directory (hostdir/listings.cpp) or a directory of an archive, the
// archive file itself included (archive/archive.cpp). A directory's kind is set as the
// resolution first reaches it from its parent (ChildDir, ArchiveAdopt); a drive's root is a
// host directory.
struct DirectoryOps {
    void (*Read)(Dir* d);      // the listing read afresh into d->List
    bool (*Refused)(Dir* d);   // never listed or entered (a pseudo file system, a refused archive)
    const EntryOps* Entries;   // the file services on its entries
};
extern const DirectoryOps HostDirectoryOps, ArchiveDirectoryOps;

// A directory of the DOS view. Its descriptor is opened relative to its parent's (with
// O_NOFOLLOW and O_DIRECTORY) and taken only when it is the directory that the parent's
// listing showed under the name; a drive's root is opened by its host path, and a later
// opening must find the same directory again.
struct Dir {
    Dir() = default;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();  // its descriptor closed, its parent's LastChild cleared (listings.cpp)
    std::string HostPath;            // without trailing "/"; "" is the host root
    DirPtr Parent;                   // null for a drive's root
    const DirectoryOps* Ops = &HostDirectoryOps;  // its kind of place
    std::string Name;                // host name in Parent
    bool IsRoot = false;             // a drive's root
    bool Known = false;              // Dev and Ino are known
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::shared_ptr<Listing> List;   // null until read
    bool Pseudo = false;             // on a pseudo file system: never listed or entered
    Dir* LastChild = nullptr;        // the subdirectory ChildDir gave last (not a drive's root);
                                     // cleared when that one is freed
    int Fd = -1;                     // open while in the small table of directory handles
    uint64_t FdUsed = 0;
    uint8_t FdSlot = 0;              // its slot in the table of directory handles while Fd is open
    uint32_t Hint = 0;               // the entry a search delivered last
    uint32_t OwnTime = 0;            // packed time of the directory itself ("." and "..")
    // Just opened (by OpenDirectory): the descriptor stands at the start of the listing and
    // OpenStat is its status as it was opened; the next listing takes both as they are.
    bool JustOpened = false;
    struct stat OpenStat;
    // In an archive: the directory of the outermost archive file (itself for that one), and
    // the names of the members on the way down from it (the last one this directory). The
    // outermost archive file is this directory or one on its Parent chain, which its uses
    // hold: it lives as long as this one.
    Dir* ArchiveTop = nullptr;
    std::vector<std::string> Inside;
    // Its uses (DirPtr), and its place in the cache of idle directories while it has none.
    uint32_t Uses = 0;
    bool Idle = false;
    Dir* IdlePrev = nullptr;
    Dir* IdleNext = nullptr;
    // The outermost container of a chain that lies in an image drive (it has no Parent): the
    // drive, and the container file's path below the image's root; ImageDrive 0xFF for none.
    uint8_t ImageDrive = 0xFF;
    std::string InImage;
};

// listings.cpp: the first use of an idle directory takes it out of the cache; the end of the
// last one puts it there (the newest). While the directories are all being freed at once (the
// reset) no use is counted.
extern bool DirectoriesClosing;
void DirInUse(Dir* d);
void DirIdle(Dir* d);
inline void DirPtr::Take() const {
    if (P != nullptr && P->Uses++ == 0 && P->Idle) DirInUse(P);
}
inline void DirPtr::Drop() {
    if (P != nullptr && !DirectoriesClosing && --P->Uses == 0) DirIdle(P);
    P = nullptr;
}
// The directories alive now, and the most alive at once since the reset (a test seam).
size_t DirectoriesAlive();
size_t DirectoriesAlivePeak();

struct PathOps;

struct DriveInfo {
    bool Mounted = false;
    // The file services on its paths, chosen by the mount (HostMountDrive) from what its
    // target is; null: the drive shows host directories (or none).
    const PathOps* Ops = nullptr;
    std::string Root;        // host path of the root, "" for "/"
    std::string Cwd;         // below the root, DOS names joined by "\"
    DirPtr CwdDir;           // the directory Cwd names once a change of directory found it
    // The directory the program started in (DeriveCwd), kept for the whole run with the
    // listings above it: the change back to it at the end goes through those listings by the
    // names derived from them.
    DirPtr StartDir;
    bool CwdPending = false; // Cwd still to be derived from HostCwd
    // A drive whose target is a regular file: the FAT volume of that disk image (open for as
    // long as the drive is mounted), and the image's host path.
    FatImage* Image = nullptr;
    std::string ImagePath;
    uint32_t Partition = 0;
    dev_t ImageDev = 0;            // the image file opened at the mount
    ino_t ImageIno = 0;
};


struct Search {
    bool Used = false;
    uint32_t Generation = 0;
    std::shared_ptr<Listing> List;
    DirPtr D;
    size_t Next = 0;
    int DotsLeft = 0;  // 2: "." and ".." still to come, 1: "..", 0: the entries
    char Pattern[11];
    bool All = false;  // the pattern matches every name ("*.*")
    uint8_t Mask = 0;
};

struct OpenFileOps;

// The part of an open file that only its kind of place uses, each filled in by that kind's
// open: a host file's descriptor (hostdir/hostfiles.cpp), an image file's entry
// (fat/imagefiles.cpp), an archive member's bytes (archive/archive.cpp).
struct HostedPart {
    int Fd = -1;
    // The descriptor is opened for reading whatever access DOS granted; write access is
    // taken at the first write, by opening the same entry again (TakeWriteAccess).
    bool WriteFd = false;
    dev_t Dev = 0;          // the file the descriptor stands for
    ino_t Ino = 0;
};
struct ImagePart {
    FatEntry Entry;
};
namespace containers {
struct Tree;
struct Node;
}
struct MemberPart {
    std::shared_ptr<const std::vector<uint8_t>> Bytes;
    uint32_t Time = 0;
    // The member's tree (kept while the file is open) and node; its bytes as opened, and
    // whether it has been written to since.
    std::shared_ptr<containers::Tree> Owner;
    containers::Node* Node = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> AtOpen;
    bool Dirty = false;
};

struct HostFile {
    bool Used = false;
    const OpenFileOps* Ops = nullptr;  // the operations of its kind of place
    uint8_t Access = 0;
    uint8_t Drive = 2;
    DirPtr Parent;
    std::string Host;       // host name in Parent
    std::string HostPath;
    bool Changed = false;   // written to: the listing's entry is brought up to date at close
    uint64_t Position = 0;  // the file pointer (reads and writes go by pread and pwrite)
    uint64_t SizeAtOpen = 0;
    bool TimeSet = false;
    uint32_t SetTime = 0;
    HostedPart Hosted;      // a file of a host directory
    ImagePart Image;        // a file of an image drive
    MemberPart Member;      // a member of an archive

    // As a new slot (every field above), the texts keeping their buffers for the next file.
    void Clear() {
        Used = false;
        Access = 0;
        Drive = 2;
        Parent = nullptr;
        Host.clear();
        // HostPath keeps its text, which means nothing in a free slot: the next open builds
        // its own from it where the directory is the same (BuildHostPath).
        Changed = false;
        Position = 0;
        SizeAtOpen = 0;
        TimeSet = false;
        SetTime = 0;
        Ops = nullptr;
        Hosted = HostedPart();
        Image = ImagePart();
        Member = MemberPart();
    }
};

// The drives and the current one (drives.cpp): the one table that every part of the file
// services reads.
extern DriveInfo Drives[26];
extern uint8_t CurrentDrive;

struct Component {
    const char* Chars;
    size_t Len;
};

struct Place {
    uint8_t Drive = 2;
    DirPtr Parent;           // the directory that holds the final component
    int Index = -1;          // the final component's entry in Parent's listing
    DirPtr Self;             // when the path names a directory (a drive's root included)
    bool Root = false;       // the path names a drive's root
    std::string Final;       // the final component as given
    std::string Canon;       // canonical DOS path of the directory named, or of Parent
    std::string HostPath;    // host path of what the path names (or would name)
    // False when ResolveFile found a file by the short way and left Final, Canon and
    // HostPath to the caller (the host path is Parent's, a "/" and the entry's host name).
    bool Texts = true;
};

// A Place whose texts keep their buffers from one call to the next: the calls that resolve
// a path at every file or directory of a walk hold one, and a call made while another holds
// it (from a critical-error routine) gets a fresh one.
class ReusedPlace {
    Place Own;
    bool Nested;
    static Place Shared;
    static bool Held;

public:
    ReusedPlace() : Nested(Held), P(Held || !FastPaths.ReusedBuffers ? Own : Shared) { Held = true; }
    ~ReusedPlace() { Held = Nested; }
    ReusedPlace(const ReusedPlace&) = delete;
    ReusedPlace& operator=(const ReusedPlace&) = delete;
    // The shared place emptied, when no call holds it: its directories let go (resolution.cpp).
    static void Forget();
    Place& P;
};


// The walk's most frequent host calls, made without the C library's handling of thread
// cancellation, which a process with more than one thread (the read-ahead's readers) pays at
// every call of these: the program cancels no thread. Under ThreadSanitizer, which keeps a
// record of every descriptor opened and closed through the C library, the library's own calls.
#if defined(__SANITIZE_THREAD__)
#define KKORVU_LIBRARY_FILE_CALLS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KKORVU_LIBRARY_FILE_CALLS 1
#endif
#endif
#if defined(KKORVU_LIBRARY_FILE_CALLS)
inline int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) { return openat(dirFd, name, flags, mode); }
inline ssize_t HostPread(int fd, void* buffer, size_t count, off_t at) { return pread(fd, buffer, count, at); }
inline int HostClose(int fd) { return close(fd); }
#else
inline int HostOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) {
    return static_cast<int>(syscall(SYS_openat, dirFd, name, flags, mode));
}
inline ssize_t HostPread(int fd, void* buffer, size_t count, off_t at) {
    return syscall(SYS_pread64, fd, buffer, count, at);
}
inline int HostClose(int fd) { return static_cast<int>(syscall(SYS_close, fd)); }
#endif

// A record of getdents64.
struct LinuxDirent64 {
    uint64_t Ino;
    int64_t Off;
    unsigned short Reclen;
    unsigned char Type;
    char Name[1];
};

// Reads the directory open at `fd` from its present position with getdents64 into `buffer`
// and calls record(name, type) for every record that may be a regular file or a directory
// (its type from the record, DT_UNKNOWN where the file system gives none), "." and ".." left
// out.
template <class Record>
void ForEachDirectoryRecord(int fd, char* buffer, size_t size, Record record) {
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, size);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            LinuxDirent64* de = reinterpret_cast<LinuxDirent64*>(buffer + at);
            at += de->Reclen;
            const char* name = de->Name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (de->Type != DT_UNKNOWN && de->Type != DT_REG && de->Type != DT_DIR) continue;
            record(name, de->Type);
        }
    }
}

// The status of the entry `name` of the directory open at `fd`, not following a link: true
// for a regular file or a directory.
inline bool LookAtEntry(int fd, const char* name, struct stat& st) {
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// The file or directory a listing showed under a name.
struct FileId {
    dev_t Dev;
    ino_t Ino;
};

inline FileId IdOf(const Entry& e) { return FileId{e.Dev, e.Ino}; }
inline bool Is(const FileId& id, const struct stat& st) { return id.Dev == st.st_dev && id.Ino == st.st_ino; }

enum class Outcome { Done, Ignored, Failed };

// The operations on an open file, one table for each kind of place, which the file's open
// fills in: a host directory's (hostdir/hostfiles.cpp), an image's (fat/imagefiles.cpp) and
// an archive member's (archive/archive.cpp). The file services make the first four under one
// guarded call each, with their DOS service (ServiceRead, ...): each answers 0 or errno, as
// the attempt of Guarded does. The last two are whole services, each guarded by its kind
// under a service of the table above (the close's by what the close writes: ServiceClose,
// ServiceCloseWritten, ServiceCloseEntry).
struct OpenFileOps {
    // Up to `count` bytes at the file pointer into `buffer`; `got` the bytes read.
    int (*Read)(HostFile& f, void* buffer, uint16_t count, size_t& got);
    // The length of the file (a seek from its end).
    int (*Length)(HostFile& f, off_t& length);
    // The file's packed date and time as stored.
    int (*Time)(HostFile& f, uint32_t& packed);
    // What has been written to the file, to the device.
    int (*Commit)(HostFile& f);
    // `count` bytes at the file pointer (0: the file cut there), the pointer moved past them.
    uint16_t (*Write)(HostFile& f, const void* buffer, uint16_t count, uint16_t& moved);
    // The file closed; its slot is free whatever the answer.
    uint16_t (*Close)(HostFile& f);
    // What the file holds of the host let go, with no call of DOS's (at the reset).
    void (*Release)(HostFile& f);
};
extern const OpenFileOps HostDirectoryFileOps, ImageFileOps, ArchiveMemberOps;

// --- names (names.cpp) ---
char UpperAscii(char c);
bool ValidShortName(const std::string& name);
bool ValidShortName(const char* name, size_t len);
// The length of a zero-terminated host name, and whether it is a valid short name as it stands.
size_t MeasureHostName(const char* name, bool& ownShortName);
std::string UpperName(const std::string& s);
// `own`, when given, tells for each entry whether its host name is a valid short name as it
// stands (MeasureHostName), which the names need not then be looked at for.
void AssignShortNames(std::vector<Entry>& entries, const uint8_t* own = nullptr);
void ToTemplate(const char* name, size_t len, char out[11]);
// A new name as DOS stores it: upper case, cut to 8.3.
std::string NewShortName(const std::string& given);
bool MatchesTemplate(const char pattern[11], const char* dosName);

// --- a directory listed by a reader ahead of the walk (readahead.cpp) ---
// Its regular files and directories in the order the host gave them, each with what the
// walk's listing takes of its status (ListedStatus); the names zero-terminated in Names,
// which has ListedNameSlack bytes after the last (the listing reads a few bytes past a name).
struct ListedRecord {
    uint32_t Name;  // offset in Names
    unsigned char Type;  // from the directory record (DT_REG, DT_DIR or DT_UNKNOWN)
    mode_t Mode;
    off_t Size;
    time_t Mtime;
    dev_t Dev;
    ino_t Ino;
};
struct ReadersListing {
    std::vector<char> Names;
    std::vector<ListedRecord> Records;
    size_t Bytes() const { return Names.capacity() + Records.capacity() * sizeof(ListedRecord); }
};
const size_t ListedNameSlack = 16;
// The status a record keeps, as the walk's listing reads it.
inline void ListedStatus(const ListedRecord& rec, struct stat& st) {
    memset(&st, 0, sizeof st);
    st.st_mode = rec.Mode;
    st.st_size = rec.Size;
    st.st_mtime = rec.Mtime;
    st.st_dev = rec.Dev;
    st.st_ino = rec.Ino;
}
// True, with `out` filled and the readers' copy let go, when a reader has listed the
// directory whose own status is `own` and it has not changed since: the same device and
// inode, the same times of its last change (a name added, removed or renamed in it changes
// both). The walk then lists it from the reader's records, without asking the host again for
// the status of every entry. False, at once, when no readers run.
bool TakeReadersListing(const struct stat& own, ReadersListing& out);

// --- times, attributes and listings (listings.cpp) ---
const char* OpenPath(const Dir* d);
uint32_t PackedFromHost(time_t t);
time_t HostFromPacked(uint32_t packed);
uint32_t PackedOf(const struct stat& st);
void FillFromStat(Entry& e, const struct stat& st);
int DirFd(Dir* d);
void CloseDirFds();
void ReadListing(Dir* d);
// Every directory, listing and search forgotten, the times kept as set dropped (at the reset
// of the file services, after the archives').
void ListingsReset();
// The quarter hours of DOS times converted so far are forgotten (the time zone may have changed).
void ForgetConvertedTimes();
// A time that FileSetTime gave the file whose status (after the change) is `st`.
void RememberSetTime(const struct stat& st, uint32_t packed);
bool IsPseudoDir(Dir* d);
// True when the entry `name` of d is a directory on a pseudo file system (which no listing
// shows).
bool IsPseudoEntry(Dir* d, const char* name);
Listing* ListingOf(Dir* d);
int FindHost(Listing* list, const char* name, size_t len);
int FindComponent(Listing* list, Dir* d, const char* name, size_t len);
Dir* RootDir(const std::string& hostPath);
Dir* KnownDir(const std::string& hostPath);  // alive now, or null (none is made)
// The short name that the listing of the directory open at `fd` gives its entry `name`, read
// with the least work (names only, one status look, `st`); false when the listing has no
// such entry.
bool ListedShortName(int fd, const std::string& hostPath, const char* name, char dos[13], struct stat& st);
// The directory of a host path that no host directory's listing leads to (the outermost
// container of a chain in an image drive), made at its first use.
Dir* DetachedDir(const std::string& hostPath);
Dir* ChildDir(Dir* d, const Entry& e);
Dir* SearchedDirectory(const SearchRec& record);

// --- resolution of DOS paths (resolution.cpp) ---
bool IsSeparator(char c);
bool SplitPath(TextRef path, char* buffer, uint8_t& drive, std::vector<Component>& parts);
// Prefixes emptied (a drive mounted, the reset), with the resolutions remembered from it.
void ForgetPrefixes();
Dir* ResolveDirectory(uint8_t drive, const std::vector<Component>& parts, size_t count,
                      std::string& canon);
uint16_t Resolve(TextRef path, Place& place);
// As Resolve, for a path that names a file to open: one found by the short way comes without
// its texts (Texts false). Builds `out` into the host path of an entry of `parent`.
uint16_t ResolveFile(TextRef path, Place& place);
void BuildHostPath(std::string& out, const Dir* parent, const std::string& name);
Entry* PlaceEntry(const Place& p);
// The place the user named as argument 1 (see resolution.cpp): what it is.
enum class NamedKind { Directory, File, Missing, Ambiguous, System, Refused };
// True, once after the reset, when `path` is argument 1 upper-cased: `typed` is it as typed.
bool TypedSpellingOf(TextRef path, std::string& typed);
NamedKind ResolveNamed(TextRef typed, Place& place);
// What the change of directory to that place found, for ScanPlaceIsFile and ScanPlaceRefusal.
void NoteNamedPlace(NamedKind kind, const std::string& canon);
void ForgetNamedPlace();  // at the reset

// --- faults and critical errors (faults.cpp) ---
// The errno that the fault seam puts in place of the host call, 0 for none; the call is
// counted. Outside test mode and with no fault set it costs a test of two flags.
int InjectedFault(HostOp op, const std::string& hostPath);
void FaultsReset();  // no faults, no watch, the log empty
size_t SilentlyMoved(const std::string& hostPath, uint16_t count, bool& dropped);
extern HostRewriteFault RewriteFault;  // HostFailRewrites (test mode)
uint16_t DosErrorOf(int err, uint16_t notFound);
bool CriticalCodeOf(int err, bool writing, uint8_t& code);

// --- drives, directories and images (drives.cpp) ---
uint8_t DriveOfPath(TextRef path);
int ErrnoOfFat(const FatImage* image, FatStatus status);
bool IsDirectoryEntry(const FatEntry& e);
uint32_t PackedOfEntry(const FatEntry& e);
bool TakeImageWriteAccess(uint8_t drive);
void DeriveCwd(uint8_t drive);
bool HostDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector);
// The image at `hostPath` mounted as the drive (fat/imagefiles.cpp): false when it holds no
// FAT volume there. Unmounted: the image closed.
bool MountImage(DriveInfo& di, const std::string& hostPath, uint32_t partition);
void UnmountImage(DriveInfo& di);
// Searches forgotten (searches.cpp), at the reset.
void SearchesReset();

// --- file handles (handles.cpp) ---
// A free slot for a new handle: false when every handle is taken. The slot, by its index
// (a critical-error routine called meanwhile may open files and move the slots).
bool NewHandle(FileHandle& handle, size_t& index);
HostFile& FileAt(size_t index);
size_t HostFileSlots();  // the slots FileAt reaches, used or free

// --- host directories (hostdir/hostfiles.cpp) ---
// Opens the existing regular file `name` of the directory open at `dirFd` (for `flags`, with
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC), and never anything else: the entry is first taken as a
// path only (O_PATH, which opens no device or FIFO: their drivers never run), looked at, and
// only a regular file is then opened, through that very descriptor (/proc/self/fd), so that
// the name cannot be swapped for a FIFO or device in between. Where /proc is missing, by name
// again (never through a link), kept only when it is the file looked at. The descriptor, with
// `st` the file's status, or -1 and errno (EACCES for an entry that is no regular file).
// Safe on the readers' threads.
int OpenRegularAt(int dirFd, const char* name, int flags, struct stat& st);
// HostWatchFileOpens: shown (on the walk's thread only, in test mode) the walk's opens and the
// held opens; true when a watch was shown it.
bool WatchFileOpen(const char* hostName);
// Whether the directory open at `dirFd`, of status `own` (taken from that descriptor), may be
// changed by no one but the program's own user and root (hostfiles.cpp, with the reasons).
bool ClosedToOthers(int dirFd, const struct stat& own);
// ClosedToOthers is ClosedByMode (the owner and the mode bits of `own`) on a file system that
// OnLocalDiskNow: a local disk file system or tmpfs, whose permissions the kernel checks by
// the mode bits and whose times of change it keeps itself (asked of the host each time). Both
// safe on the readers' threads.
bool ClosedByMode(const struct stat& own);
bool OnLocalDiskNow(int fd);
// A file that a listing shows as regular, in a directory that is ClosedToOthers, opened
// directly (hostfiles.cpp, with the reasons): only when it is a regular file, and when
// `looked` is given the one looked at by name before; -1 when it is not, -2 (with `st`) when
// `wanted(st, context)` says no. Safe on the readers' threads.
int OpenListedRegularAt(int dirFd, const char* name, int flags, struct stat& st, const struct stat* looked,
                        bool (*wanted)(const struct stat&, void*), void* context);
// A host open that could write (HostWriteOpenCount).
void NoteWriteOpen();
// The handles closed and forgotten, the counts and the watch of the opens with them.
void HandlesReset();
int OpenHost(const Place& p, const char* hostName, int flags, mode_t mode, int& fd, struct stat& st,
             const FileId* listed);
void FillHandle(HostFile& f, int fd, const struct stat& st, bool writeFd, uint8_t access, const Place& p,
                const std::string& hostName);
// Brings the listing's entry of an open file up to date from its descriptor.
void RefreshEntry(HostFile& f);
// Fresh status of a place's entry (not following links), relative to its directory's
// descriptor; ENOENT when the name holds another file than the one listed. 0 or errno.
int StatPlace(const Place& p, const char* hostName, struct stat& st, const FileId& listed);
// The permission bits of the entry listed under the name changed, never through a link.
int ChmodEntry(int dirFd, const char* hostName, const FileId& listed, mode_t mode);

// --- the kinds of place (placekinds.cpp) ---
// The file services on paths, one table for each kind of drive: an image drive's
// (fat/imagefiles.cpp) and that of the drives showing host directories (placekinds.cpp),
// which resolves the path and hands the entry to the kind of its place (EntryOps). Each
// answers as the DOS service.
struct PathOps {
    uint16_t (*Open)(TextRef path, uint8_t access, FileHandle& handle);
    uint16_t (*Create)(TextRef path, uint16_t attributes, FileHandle& handle);
    uint16_t (*Delete)(TextRef path);
    uint16_t (*GetAttributes)(TextRef path, uint16_t& attributes);
    uint16_t (*SetAttributes)(TextRef path, uint16_t attributes);
    uint16_t (*ChangeDir)(TextRef path);
    // The listing of the directory `dir` names, for a search: DosOk with `list` (and, for a
    // host directory, `d`); `root` when the listing holds no made-up "." and "..".
    uint16_t (*List)(TextRef dir, std::shared_ptr<Listing>& list, Dir*& d, bool& root);
    // The free space of the (mounted) drive, 0 for A:.
    bool (*DiskFree)(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector);
    // The host path the path resolves to, "" if none (HostPathOfDosPath).
    std::string (*HostPath)(TextRef path);
};
extern const PathOps ImagePathOps, HostViewPathOps;
const PathOps& PathOpsOf(TextRef path);  // by the drive the path names
const PathOps& PathOpsOfDrive(uint8_t drive);
// The file services on the entry a path resolved to, one table for each kind of place
// that lies in a host directory's listing: a host directory's (hostdir/hostfiles.cpp), an
// archive's (archive/archive.cpp). The entry is the place's (PlaceEntry); Open fills the
// handle slot `index`, Create takes a slot itself (or the place's entry names none yet).
struct EntryOps {
    uint16_t (*Open)(Place& p, const Entry& e, uint8_t access, size_t index);
    uint16_t (*Create)(Place& p, uint16_t attributes, FileHandle& handle);
    uint16_t (*Delete)(Place& p, Entry& e);
    uint16_t (*GetAttributes)(Place& p, Entry& e, uint16_t& attributes);
    uint16_t (*SetAttributes)(Place& p, Entry& e, uint16_t attributes);
};
extern const EntryOps HostDirectoryEntryOps, ArchiveEntryOps;
const EntryOps& EntryOpsOf(const Place& p);
// The DOS services on a place that a resolution found in a directory of the DOS view (a host
// directory or a container's), whichever drive's resolution found it: the host view's, or an
// image drive's for a place inside a container file of the image (placekinds.cpp).
uint16_t PlaceOpen(Place& p, uint8_t access, FileHandle& handle);
uint16_t PlaceCreate(Place& p, uint16_t attributes, FileHandle& handle);
uint16_t PlaceDelete(Place& p);
uint16_t PlaceGetAttributes(Place& p, uint16_t& attributes);
uint16_t PlaceSetAttributes(Place& p, uint16_t attributes);
uint16_t PlaceChangeDir(Place& p);  // p.Self, the drive's current directory from p.Canon
uint16_t PlaceList(Place& p, std::shared_ptr<Listing>& list, Dir*& d, bool& root);

// --- archives (archive.cpp) ---
void ArchiveMarkEntry(Entry& e, int depth);  // an archive file shown as a directory
void ArchiveShowAsContainer(Entry& e);         // a container file's entry made a directory's
// With archives asked for: every file of a host directory's fresh listing that its name does
// not say is a container, nor a program, looked at (opened safely by `dirFd`, the directory's
// descriptor): one whose first bytes are an archive's or a FAT image's is shown as a directory.
void ArchiveRecogniseContents(int dirFd, Listing* list);
void ArchiveAdopt(Dir* parent, const Entry& e, Dir* child);
// The changes made to the members of one outermost container are written with it once, when
// the walk leaves it: at the first path resolved outside it (ArchiveLeaving, cheap while
// nothing waits), at the end of the walk, before a critical-error prompt and at the end of
// the program; the lines and records that tell of them are held until then (HoldOutput), and
// given out as they are once the container is written, or as for changes that did not happen
// when it could not be.
// (ArchiveChangesWait and ArchiveWriteWaiting: hostinternal.h.)
bool ArchiveWaitsIn(const Dir* top);  // the changes waiting are those of the container of `top`
inline void ArchiveLeaving(const Place& p) {
    if (!ArchiveChangesWait) return;
    const Dir* d = p.Self ? static_cast<const Dir*>(p.Self) : static_cast<const Dir*>(p.Parent);
    if (d == nullptr || d->ArchiveTop == nullptr || !ArchiveWaitsIn(d->ArchiveTop)) ArchiveWriteWaiting();
}
// With archives asked for: whether a file of an image drive is a container, by its name or
// its bytes (as a host file is); what its bytes said is kept for the file as it is stored.
bool ArchiveImageFileIsContainer(uint8_t drive, const FatEntry& file);
// A place inside the container file `file` of an image drive: `containerHost` and
// `containerCanon` the host path and canonical DOS path of the file, `inImage` its path below
// the image's root, `rest` the components below it. Answers as Resolve, the place filled in
// for the services on places (PlaceOpen, ...).
uint16_t ArchiveResolveInImage(uint8_t drive, const std::string& containerHost, const std::string& containerCanon,
                               const std::string& inImage, const std::vector<std::string>& rest, Place& place);

// A DOS service as its guarded call makes it: the operation the fault seam knows it by,
// whether it writes, the disk area its critical errors name, DOS's answers for a name not
// found and for a refused access, and its answer when the user ignores a critical error:
// done with nothing done (DosOk), no more files (a search), or fail (an open or a create,
// which would have to hand out a handle it has not got). Every difference between the
// services and between the kinds of place in what DOS answers is here, as data.
struct DosService {
    HostOp Op;
    bool Writing;
    uint8_t Area;
    uint16_t NotFound;
    uint16_t Denied;
    uint16_t Ignored;
};
static const DosService ServiceOpen = {HostOp::Open, false, AreaDirectory, DosFileNotFound, DosAccessDenied, DosFailOnInt24};
static const DosService ServiceCreate = {HostOp::Create, true, AreaDirectory, DosPathNotFound, DosAccessDenied, DosFailOnInt24};
static const DosService ServiceDelete = {HostOp::Delete, true, AreaDirectory, DosFileNotFound, DosAccessDenied, DosOk};
static const DosService ServiceGetAttributes = {HostOp::GetAttributes, false, AreaDirectory, DosFileNotFound, DosAccessDenied, DosOk};
static const DosService ServiceSetAttributes = {HostOp::SetAttributes, true, AreaDirectory, DosFileNotFound, DosAccessDenied, DosOk};
static const DosService ServiceChangeDir = {HostOp::ChangeDir, false, AreaDirectory, DosPathNotFound, DosAccessDenied, DosOk};
static const DosService ServiceFindFirst = {HostOp::FindFirst, false, AreaDirectory, DosNoMoreFiles, DosAccessDenied, DosNoMoreFiles};
static const DosService ServiceRead = {HostOp::Read, false, AreaData, DosAccessDenied, DosAccessDenied, DosOk};
static const DosService ServiceWrite = {HostOp::Write, true, AreaData, DosAccessDenied, DosAccessDenied, DosOk};
static const DosService ServiceCommit = {HostOp::Commit, true, AreaData, DosAccessDenied, DosAccessDenied, DosOk};
// A seek that the host refuses is an invalid function to DOS.
static const DosService ServiceSeek = {HostOp::Seek, false, AreaData, DosInvalidHandle, DosInvalidFunction, DosOk};
static const DosService ServiceGetTime = {HostOp::GetTime, false, AreaDirectory, DosInvalidHandle, DosAccessDenied, DosOk};
static const DosService ServiceSetTime = {HostOp::SetTime, true, AreaDirectory, DosInvalidHandle, DosAccessDenied, DosOk};
// The close, as its kind makes it: of a file opened for reading; of a file that could have
// been written to (its data area); of a file whose entry the close writes (the directory's).
static const DosService ServiceClose = {HostOp::Close, false, AreaData, DosInvalidHandle, DosAccessDenied, DosOk};
static const DosService ServiceCloseWritten = {HostOp::Close, true, AreaData, DosInvalidHandle, DosAccessDenied, DosOk};
static const DosService ServiceCloseEntry = {HostOp::Close, true, AreaDirectory, DosInvalidHandle, DosAccessDenied, DosOk};

// The service as a place that nothing may change answers it (an archive): a write, in the
// service's area, access denied for whatever the fault seam puts in place of the refusal, and
// the service's own answer when the refusal is ignored.
inline DosService Refusing(const DosService& s) {
    return DosService{s.Op, true, s.Area, DosAccessDenied, s.Denied, s.Ignored};
}
// Any call that would change a member or an archive (archive.cpp): the service refused with
// the write-protect critical error.
uint16_t ArchiveRefused(const DosService& service, const std::string& hostPath, uint8_t drive);

// Runs a host call under DOS's rules, the one place where a host outcome becomes DOS's
// answer: a fault from the seam or the host that DOS raises as a critical error goes to
// interrupt 24h and its answer is honoured (retry: the call again; ignore: the service's
// answer for it, nothing done; fail: error 83); any other error is the service's DOS error.
// `attempt` returns 0 or errno; `error` gets DOS's answer (DosOk when Done).
template <class Attempt>
Outcome Guarded(const DosService& service, const std::string& hostPath, uint8_t drive, uint16_t& error,
                Attempt attempt) {
    struct CallCount {
        ~CallCount() { ++HostCallsFinished; }
    } counted;  // one call finished, however it ends
    for (int tries = 0;; ++tries) {
        CheckBreak();
        int err = InjectedFault(service.Op, hostPath);
        if (err == 0) err = attempt();
        if (err == 0) {
            error = DosOk;
            return Outcome::Done;
        }
        uint8_t code;
        if (!CriticalCodeOf(err, service.Writing, code)) {
            error = DosErrorOf(err, service.NotFound);
            if (error == DosAccessDenied) error = service.Denied;
            return Outcome::Failed;
        }
        uint8_t ah = static_cast<uint8_t>(CriticalAllowed | service.Area | (service.Writing ? 1 : 0));
        uint8_t answer = RaiseCriticalError(ah, drive, code);
        if (answer == 0) {
            error = service.Ignored;
            return Outcome::Ignored;
        }
        if (answer == 1 && tries < CriticalRetryLimit) continue;
        error = DosFailOnInt24;
        return Outcome::Failed;
    }
}

// A call of the layer that writes, on the drive's image as it is now; refused as write
// protected (which the layer answers before it writes anything), it is made again once write
// access has been taken.
template <class Call>
FatStatus Writing(uint8_t drive, Call call) {
    FatStatus s = call(Drives[drive].Image);
    if (s == FatStatus::WriteProtected && TakeImageWriteAccess(drive)) s = call(Drives[drive].Image);
    return s;
}

#endif
