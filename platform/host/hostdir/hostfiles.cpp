// Host directories, the first kind of place: their files opened, looked at and changed
// through the directory's descriptor (never through a link, and only while the name still
// holds the file listed), and the operations on an open host file.
#include "platform/host/files/filesinternal.h"

#include <stdio.h>

#include "platform/host/backup/backup.h"

// Before the first change of a host file: its copy kept (KKORVU_BACKUP, backup.h), from the
// descriptor `fd` open on it, or from the entry listed under the name (`fd` -1). 0 or errno
// (EROFS when no copy could be kept: the change fails as on a write-protected disk).
static int KeptBeforeChange(Dir* parent, const std::string& hostName, const FileId& listed, int fd) {
    if (!BackupAsked()) return 0;
    std::string hostPath = parent->HostPath + "/" + hostName;
    if (fd >= 0) return BackupBeforeChange(fd, listed.Dev, listed.Ino, hostPath);
    struct stat st;
    int dfd = DirFd(parent);
    fd = dfd < 0 ? -1 : OpenRegularAt(dfd, hostName.c_str(), O_RDONLY, st);
    if (fd < 0 && (dfd < 0 || errno == ENOENT || errno == ELOOP)) return ENOENT;  // gone: the change fails so
    if (fd >= 0 && !Is(listed, st)) {
        HostClose(fd);
        return ENOENT;
    }
    int err = BackupBeforeChange(fd, listed.Dev, listed.Ino, hostPath);
    if (fd >= 0) HostClose(fd);
    return err;
}

// Brings the listing's entry of an open file up to date from its descriptor.
void RefreshEntry(HostFile& f) {
    if (f.Parent == nullptr || !f.Parent->List) return;
    Listing* list = f.Parent->List.get();
    int index = FindHost(list, f.Host.c_str(), f.Host.size());
    struct stat st;
    if (index < 0 || fstat(f.Hosted.Fd, &st) != 0) return;
    FillFromStat(list->Entries[static_cast<size_t>(index)], st);
}

// The descriptor of the directory of this thread's own descriptors (/proc/thread-self/fd, as
// a path only), opened at each thread's first use, in the table of descriptors that thread
// uses; -1 where /proc is missing. Per thread: the first reader takes a table of its own
// (LeaveWalkDescriptors), where the walk's descriptor numbers mean nothing, and /proc/self/fd
// would show the walk's table to a reader.
static thread_local int ProcFdDirectory = -2;
static int ProcFdDir() {
    if (ProcFdDirectory == -2) ProcFdDirectory = open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return ProcFdDirectory;
}

// OpenRegularAt, opening the file only when `wanted(st, context)` says so of its status (taken
// through a descriptor that opens nothing, a path only): -2 with `st` set when it does not.
int OpenRegularAtIf(int dirFd, const char* name, int flags, struct stat& st,
                    bool (*wanted)(const struct stat&, void*), void* context) {
    const int always = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int path = HostOpenAt(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) return -1;
    if (fstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        HostClose(path);
        errno = S_ISLNK(st.st_mode) ? ELOOP : EACCES;  // as an open that does not follow a link answers
        return -1;
    }
    if (wanted != nullptr && !wanted(st, context)) {
        HostClose(path);
        return -2;
    }
    int fd = -1;
    int procFd = ProcFdDir();
    if (procFd >= 0) {
        char number[16];
        snprintf(number, sizeof number, "%d", path);
        fd = HostOpenAt(procFd, number, (flags & ~O_NOFOLLOW) | always);
    }
    if (fd < 0 && (procFd < 0 || errno == ENOENT)) {
        // Without /proc: by name again, kept only when it is the file looked at.
        fd = HostOpenAt(dirFd, name, flags | O_NOFOLLOW | always);
        struct stat now;
        if (fd >= 0 && (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            HostClose(fd);
            fd = -1;
            errno = ENOENT;
        }
    }
    int err = errno;
    HostClose(path);
    errno = err;
    return fd;
}

int OpenRegularAt(int dirFd, const char* name, int flags, struct stat& st) {
    return OpenRegularAtIf(dirFd, name, flags, st, nullptr, nullptr);
}

// The direct open of a listed file, and why it keeps the promise of OpenRegularAt.
//
// OpenRegularAt opens no FIFO or device that someone puts under a file's name between the
// listing and the open; it pays for that with two opens, a status look and a close (the name
// taken as a path, then reopened through /proc), about twice what a plain open costs. The
// swap it guards against needs someone who may change the directory: write permission on it.
// Where only the program's own user may write the directory, no one else can swap anything in
// it, and the program's own user (or root, who needs no trick to open a device) gains nothing
// by tricking the program into opening what that user could open directly. A directory is
// taken to be such when its status, taken from the very descriptor that the listing reads,
// shows
//  - the effective user as its owner: only the owner (and root) may change its mode or owner,
//    so no one else can open it for writing later;
//  - neither group nor others with write permission: the group bits are also the mask of an
//    access control list, so no named user or group of one may write it either;
//  - a file system whose permissions this kernel checks by those very bits (the local disk
//    file systems and tmpfs). On a network file system the server decides who may write, and
//    other machines' users may (NFSv4 and SMB access lists are not shown in the mode bits);
//    FUSE's daemon answers as it likes; an overlay's lower layers may be changed beneath it.
//    There the safe open stays.
// In such a directory a name that the record lists as a regular file is opened directly
// (never through a link, never blocking, never as a terminal), and then looked at through the
// descriptor: kept only when it is a regular file, and the one looked at by name before when
// it was (the readers open the files of such a directory the same way). Everywhere else, and
// for every open that no listing's record stands behind (the walk's open by path, write
// access), OpenRegularAt.
static bool PermissionsByModeBits(long type) {
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0xCA451A4E:  // bcachefs
    case 0x4D44:      // vfat, msdos (no FIFOs or devices at all)
    case 0x2011BAB0:  // exfat (neither)
        return true;
    default:
        return false;
    }
}

// The answer for each device, asked of the host once (the program's thread only).
static std::unordered_map<unsigned long, bool> ModeBitsByDevice;

// The program's effective user, asked of the host once: the program never changes it.
static uid_t EffectiveUser() {
    static const uid_t user = geteuid();
    return user;
}

bool ClosedByMode(const struct stat& own) {
    return S_ISDIR(own.st_mode) && own.st_uid == EffectiveUser() && (own.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool OnLocalDiskNow(int fd) {
    struct statfs sf;
    return fstatfs(fd, &sf) == 0 && PermissionsByModeBits(static_cast<long>(sf.f_type));
}

bool ClosedToOthers(int dirFd, const struct stat& own) {
    if (!ClosedByMode(own)) return false;
    unsigned long key = static_cast<unsigned long>(own.st_dev);
    auto known = ModeBitsByDevice.find(key);
    if (known != ModeBitsByDevice.end()) return known->second;
    struct statfs sf;
    if (fstatfs(dirFd, &sf) != 0) return false;
    bool byBits = PermissionsByModeBits(static_cast<long>(sf.f_type));
    ModeBitsByDevice[key] = byBits;
    return byBits;
}

int OpenListedRegularAt(int dirFd, const char* name, int flags, struct stat& st, const struct stat* looked,
                        bool (*wanted)(const struct stat&, void*), void* context) {
    int fd = HostOpenAt(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (looked != nullptr && (st.st_dev != looked->st_dev || st.st_ino != looked->st_ino))) {
        HostClose(fd);
        errno = ENOENT;  // not the file listed
        return -1;
    }
    if (wanted != nullptr && !wanted(st, context)) {
        HostClose(fd);
        return -2;
    }
    return fd;
}

// Every open of a host file goes through here: regular files only (no links, FIFOs or
// devices, which are never opened at all: OpenRegularAt), never following a link; `st` gets
// the status of what was opened. A new file is made only where no entry of any kind is
// (O_EXCL). Opens that can write (write access, a create) are counted for
// HostWriteOpenCount. 0 or errno.
static int OpenHostAt(int dirFd, const char* hostName, int flags, mode_t mode, int& fd, struct stat& st) {
    if (dirFd < 0) {
        fd = -1;
        return ENOENT;
    }
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) NoteWriteOpen();
    if ((flags & O_CREAT) != 0) {
        fd = HostOpenAt(dirFd, hostName, flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0) return errno;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            HostClose(fd);
            fd = -1;
            return EACCES;
        }
        return 0;
    }
    if (HostTestMode) WatchFileOpen(hostName);
    fd = OpenRegularAt(dirFd, hostName, flags, st);
    return fd < 0 ? errno : 0;
}


// Opens the entry of a place, relative to its directory's descriptor; ENOENT when what the
// name holds now is not the file listed (`listed`), which is then closed unread.
int OpenHost(const Place& p, const char* hostName, int flags, mode_t mode, int& fd, struct stat& st,
             const FileId* listed) {
    int err = OpenHostAt(DirFd(p.Parent), hostName, flags, mode, fd, st);
    if (err == 0 && listed != nullptr && !Is(*listed, st)) {
        HostClose(fd);
        fd = -1;
        return ENOENT;
    }
    return err;
}

// Fresh status of a place's entry (not following links), relative to its directory's
// descriptor; ENOENT when the name holds another file than the one listed. 0 or errno.
int StatPlace(const Place& p, const char* hostName, struct stat& st, const FileId& listed) {
    int dfd = DirFd(p.Parent);
    if (dfd < 0) return ENOENT;
    if (fstatat(dfd, hostName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return Is(listed, st) ? 0 : ENOENT;
}

// Changes the permission bits of the entry listed under the name, never through a link:
// the entry is opened as a path only, checked to be the file listed, and changed through
// its descriptor (by /proc/self/fd; where that is missing, by name without following).
int ChmodEntry(int dirFd, const char* hostName, const FileId& listed, mode_t mode) {
    int fd = openat(dirFd, hostName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!Is(listed, st) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        err = ENOENT;
    } else {
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (chmod(self, mode) != 0) {
            err = errno;
            if (err == ENOENT) err = fchmodat(dirFd, hostName, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        }
    }
    close(fd);
    return err;
}

// Makes the handle slot `f` stand for the host file opened as `fd` (of status `st`) at the
// place; its host path is the one the slot holds (the caller built it there).
void FillHandle(HostFile& f, int fd, const struct stat& st, bool writeFd, uint8_t access, const Place& p,
                const std::string& hostName) {
    f.Clear();
    f.Used = true;
    f.Hosted.Fd = fd;
    f.Hosted.WriteFd = writeFd;
    f.Hosted.Dev = st.st_dev;
    f.Hosted.Ino = st.st_ino;
    f.SizeAtOpen = static_cast<uint64_t>(st.st_size);
    f.Access = access;
    f.Drive = p.Drive;
    f.Parent = p.Parent;
    f.Host = hostName;
    f.Ops = &HostDirectoryFileOps;
}

// Write access for an open file whose descriptor is for reading: the same entry of the same
// directory opened again for reading and writing, taken only when it is still the file the
// handle stands for (device and inode, looked at before and after the open). A read-only
// file system shows here as EROFS, at the first write, as DOS shows a write-protected disc.
// 0 or errno.
static int TakeWriteAccess(HostFile& f) {
    if (f.Hosted.WriteFd) return 0;
    NoteViewChange();
    if (f.Parent == nullptr) return EBADF;
    int dfd = DirFd(f.Parent);
    struct stat st;
    if (dfd < 0 || fstatat(dfd, f.Host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ENOENT;
    if (st.st_dev != f.Hosted.Dev || st.st_ino != f.Hosted.Ino) return ENOENT;  // another file under the name now
    int fd = -1;
    int err = OpenHostAt(dfd, f.Host.c_str(), O_RDWR, 0, fd, st);
    if (err != 0) return err;
    if (st.st_dev != f.Hosted.Dev || st.st_ino != f.Hosted.Ino) {
        close(fd);
        return ENOENT;
    }
    if ((err = KeptBeforeChange(f.Parent, f.Host, FileId{st.st_dev, st.st_ino}, fd)) != 0) {
        close(fd);
        return err;
    }
    close(f.Hosted.Fd);
    f.Hosted.Fd = fd;
    f.Hosted.WriteFd = true;
    return 0;
}

// --- the file services on an entry of a host directory ---

// The descriptor is opened for reading whatever the open mode: a scan that writes nothing
// opens nothing for writing (an overlay file system copies up, and file watchers see a
// write, at every open for writing). The DOS view grants or refuses write access all the
// same: a file without the owner's write permission is read-only, refused for root too.
static uint16_t HostEntryOpen(Place& p, const Entry& e, uint8_t access, size_t index) {
    std::string hostName = e.Host;
    FileId listed = IdOf(e);
    int fd = -1;
    struct stat st;
    bool refused = false;
    uint16_t error = DosOk;
    // The file held open since the listing, when the program has changed nothing since: it is
    // the file listed, its status the listing's.
    int heldFd = -1;
    struct stat heldSt;
    if (FastPaths.HeldFiles) TakeHeldFile(p.Parent->List.get(), p.Index, heldFd, heldSt);  // else heldFd stays -1
    Outcome o = Guarded(ServiceOpen, p.HostPath, p.Drive, error, [&]() {
        int err;
        if (heldFd >= 0) {
            fd = heldFd;
            st = heldSt;
            heldFd = -1;
            err = 0;
        } else {
            err = OpenHost(p, hostName.c_str(), O_RDONLY, 0, fd, st, &listed);
        }
        if (err == 0 && access != OpenRead && (st.st_mode & S_IWUSR) == 0) {  // read-only: refused, for root too
            close(fd);
            fd = -1;
            refused = true;
        }
        return err;
    });
    if (heldFd >= 0) HostClose(heldFd);  // not taken: the seam answered for the host
    if (refused) return DosAccessDenied;
    if (o != Outcome::Done) return error;
    FillHandle(FileAt(index), fd, st, false, access, p, hostName);
    FileAt(index).HostPath.swap(p.HostPath);  // the place keeps the slot's buffer
    return DosOk;
}

// A file made by the program joins its directory's listing under its own name (a short name);
// a later listing sorts it in.
static void JoinListing(Listing* list, const std::string& hostName, const struct stat& st) {
    list->Entries.emplace_back();
    Entry& ne = list->Entries.back();
    ne.Host = hostName;
    memcpy(ne.Dos, hostName.c_str(), hostName.size() + 1);
    ne.Gone = false;
    FillFromStat(ne, st);
    uint32_t at = static_cast<uint32_t>(list->Entries.size() - 1);
    if (list->KeysBuilt) list->Keys[hostName] = at;
}

static uint16_t HostEntryCreate(Place& p, uint16_t attributes, FileHandle& handle) {
    Entry* e = PlaceEntry(p);
    std::string hostName;
    bool exists = e != nullptr;
    FileId listed = {0, 0};
    if (exists) {
        if (e->IsDir) return DosAccessDenied;
        hostName = e->Host;
        listed = IdOf(*e);
    } else {
        hostName = NewShortName(p.Final);
        if (!ValidShortName(hostName)) return DosPathNotFound;
        p.HostPath = p.Parent->HostPath + "/" + hostName;
    }
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    int fd = -1;
    bool refused = false;
    uint16_t error = DosOk;
    mode_t mode = (attributes & AttrReadOnly) ? 0444 : 0644;
    bool cutDropped = false;  // a silent fault: the existing file keeps its bytes
    if (exists) SilentlyMoved(p.HostPath, 0, cutDropped);
    struct stat st;
    // An existing file is cut only once it is open and known to be the file listed; a new
    // one is made only where no entry has appeared meanwhile.
    Outcome o = Guarded(ServiceCreate, p.HostPath, p.Drive, error, [&]() {
        if (!exists) {
            int err = OpenHost(p, hostName.c_str(), O_RDWR | O_CREAT | O_EXCL, mode, fd, st, nullptr);
            return err == EEXIST ? EACCES : err;
        }
        int err = StatPlace(p, hostName.c_str(), st, listed);
        if (err != 0) return err;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
            refused = true;
            return 0;
        }
        err = OpenHost(p, hostName.c_str(), O_RDWR, 0, fd, st, &listed);
        if (err == 0 && (err = KeptBeforeChange(p.Parent, hostName, listed, fd)) != 0) {
            close(fd);
            fd = -1;
        }
        if (err != 0 || cutDropped) return err;
        if (ftruncate(fd, 0) == 0) {
            st.st_size = 0;
            return 0;
        }
        err = errno;
        close(fd);
        fd = -1;
        return err;
    });
    if (refused) return DosAccessDenied;
    if (o != Outcome::Done) return error;
    if (!exists) BackupNoteMade(st.st_dev, st.st_ino);  // made by the program: no original
    HostFile& f = FileAt(index);
    FillHandle(f, fd, st, true, OpenReadWrite, p, hostName);
    f.HostPath.swap(p.HostPath);
    Listing* list = ListingOf(p.Parent);
    if (FindHost(list, hostName.c_str(), hostName.size()) < 0) JoinListing(list, hostName, st);
    else RefreshEntry(f);
    handle = h;
    return DosOk;
}

static uint16_t HostEntryDelete(Place& p, Entry& e) {
    std::string hostName = e.Host;
    FileId listed = IdOf(e);
    bool refused = false;
    uint16_t error = DosOk;
    // The name is removed from the directory's descriptor once it is known to hold the file
    // listed; an unlink never follows a link, so a swap after that check can only cost the
    // entry that took its place in the same directory.
    Outcome o = Guarded(ServiceDelete, p.HostPath, p.Drive, error, [&]() {
        struct stat st;
        int err = StatPlace(p, hostName.c_str(), st, listed);
        if (err != 0) return err;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {  // DOS deletes no read-only file
            refused = true;
            return 0;
        }
        if ((err = KeptBeforeChange(p.Parent, hostName, listed, -1)) != 0) return err;
        int dfd = DirFd(p.Parent);
        if (dfd < 0) return ENOENT;
        return unlinkat(dfd, hostName.c_str(), 0) == 0 ? 0 : errno;
    });
    if (refused) return DosAccessDenied;
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        BackupForget(listed.Dev, listed.Ino);
        Listing* list = p.Parent->List.get();
        int index = list ? FindHost(list, hostName.c_str(), hostName.size()) : -1;
        if (index >= 0) {
            Entry& gone = list->Entries[static_cast<size_t>(index)];
            gone.Gone = true;
            if (list->KeysBuilt) {
                list->Keys.erase(UpperName(gone.Host));
                list->Keys.erase(gone.Dos);
            }
        }
    }
    return DosOk;
}

static uint16_t HostEntryGetAttributes(Place& p, Entry& found, uint16_t& attributes) {
    std::string hostName = found.Host;
    FileId listed = IdOf(found);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(ServiceGetAttributes, p.HostPath, p.Drive, error,
                        [&]() { return StatPlace(p, hostName.c_str(), st, listed); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        attributes = 0;
        return DosOk;
    }
    Entry* e = PlaceEntry(p);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return DosFileNotFound;
    FillFromStat(*e, st);
    attributes = e->Attr;
    return DosOk;
}

static uint16_t HostEntrySetAttributes(Place& p, Entry& found, uint16_t attributes) {
    if (found.Archive)  // an archive file, shown as a directory: as its members, write protected
        return ArchiveRefused(ServiceSetAttributes, p.HostPath, p.Drive);
    std::string hostName = found.Host;
    FileId listed = IdOf(found);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(ServiceSetAttributes, p.HostPath, p.Drive, error,
                        [&]() {
                            int err = StatPlace(p, hostName.c_str(), st, listed);
                            if (err != 0) return err;
                            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ENOENT;
                            // Only read-only has a meaning here: the owner's write permission.
                            mode_t mode = st.st_mode & 07777;
                            mode = (attributes & AttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
                            if (S_ISREG(st.st_mode) && mode != (st.st_mode & 07777) &&
                                (err = KeptBeforeChange(p.Parent, hostName, listed, -1)) != 0)
                                return err;
                            err = ChmodEntry(DirFd(p.Parent), hostName.c_str(), listed, mode);
                            if (err != 0) return err;
                            st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | mode;
                            return 0;
                        });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        Entry* e = PlaceEntry(p);
        FillFromStat(*e, st);
    }
    return DosOk;
}

const EntryOps HostDirectoryEntryOps = {HostEntryOpen, HostEntryCreate, HostEntryDelete, HostEntryGetAttributes,
                                        HostEntrySetAttributes};

// --- the operations on an open host file ---

// Reads go by pread at the file pointer.
static int HostFileRead(HostFile& f, void* buffer, uint16_t count, size_t& got) {
    got = 0;
    while (got < count) {
        ssize_t n = HostPread(f.Hosted.Fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(f.Position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        // At the length the file had when it was opened, no read of nothing after it
        // (unless the program wrote to it, or the read went past that length).
        if (!f.Changed && f.Position + got == f.SizeAtOpen) break;
    }
    return 0;
}

// Write access is taken at the first write (TakeWriteAccess); a full disc moves fewer bytes
// than asked, with no error, as DOS does. The file counts as written to even when the write
// was refused: its entry is looked at again at the close.
static uint16_t HostFileWrite(HostFile& f, const void* buffer, uint16_t count, uint16_t& moved) {
    uint16_t error = DosOk;
    size_t put = 0;
    bool dropped = false;
    size_t limit = SilentlyMoved(f.HostPath, count, dropped);
    Outcome o = Guarded(ServiceWrite, f.HostPath, f.Drive, error, [&]() {
        put = 0;
        int access = TakeWriteAccess(f);
        if (access != 0) return access;
        if (dropped) {
            put = count;  // answered as done, nothing done
            return 0;
        }
        if (count == 0) {  // a write of nothing cuts the file here
            if (ftruncate(f.Hosted.Fd, static_cast<off_t>(f.Position)) != 0) return errno;
            return 0;
        }
        while (put < limit) {
            ssize_t n = pwrite(f.Hosted.Fd, static_cast<const char*>(buffer) + put, limit - put,
                               static_cast<off_t>(f.Position + put));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;  // disc full: fewer bytes
            if (n < 0) return errno;
            if (n == 0) break;
            put += static_cast<size_t>(n);
        }
        return 0;
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(put);
        f.Position += put;
    }
    f.Changed = true;
    return error;
}

static uint16_t HostFileClose(HostFile& f) {
    // The time kept by FileSetTime, after every write, as DOS writes it at the close (not
    // when no copy of the original could be kept).
    if (f.TimeSet && KeptBeforeChange(f.Parent, f.Host, FileId{f.Hosted.Dev, f.Hosted.Ino}, f.Hosted.Fd) == 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = HostFromPacked(f.SetTime);
        times[1].tv_nsec = 0;
        struct stat st;
        if (futimens(f.Hosted.Fd, times) == 0 && fstat(f.Hosted.Fd, &st) == 0) RememberSetTime(st, f.SetTime);
    }
    if (f.Changed || f.TimeSet) RefreshEntry(f);
    // The handle is gone whatever the answer: the host releases a descriptor also when its
    // close reports an error.
    bool closed = false;
    uint16_t error = DosOk;
    Guarded(f.Access != OpenRead ? ServiceCloseWritten : ServiceClose, f.HostPath, f.Drive, error, [&]() {
        if (closed) return 0;
        closed = true;
        return HostClose(f.Hosted.Fd) == 0 ? 0 : errno;
    });
    if (!closed) HostClose(f.Hosted.Fd);
    f.Clear();
    return error;
}

// The data to the device (fdatasync), where a device or a network file system that refuses
// the writes says so (EIO is DOS's write fault, a critical error; a full disc or quota is a
// plain error). Only a descriptor opened for writing can hold anything to commit.
static int HostFileCommit(HostFile& f) {
    if (!f.Hosted.WriteFd) return 0;
    while (fdatasync(f.Hosted.Fd) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == EROFS) return 0;  // a file that cannot be synced holds nothing
        return errno;
    }
    return 0;
}

static int HostFileLength(HostFile& f, off_t& length) {
    struct stat st;
    if (fstat(f.Hosted.Fd, &st) != 0) return errno;
    length = st.st_size;
    return 0;
}

static int HostFileTime(HostFile& f, uint32_t& packed) {
    struct stat st;
    if (fstat(f.Hosted.Fd, &st) != 0) return errno;
    packed = PackedOf(st);
    return 0;
}

static void HostFileRelease(HostFile& f) {
    if (f.Hosted.Fd >= 0) close(f.Hosted.Fd);
}

const OpenFileOps HostDirectoryFileOps = {HostFileRead,  HostFileLength, HostFileTime,   HostFileCommit,
                                          HostFileWrite, HostFileClose,  HostFileRelease};
