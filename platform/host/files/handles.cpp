// Host file services: file handles and the calls on files (open, create, read, write, seek,
// close, commit, delete, attributes and times), each served by the operations of the kind of
// place the file lies in.
#include "platform/host/files/filesinternal.h"

#include <stdio.h>

#include <atomic>

// The handles' slots (handle FirstHandle + i is slot i), the host opens that could write
// since the reset (HostWriteOpenCount), and the watch of the opens (HostWatchFileOpens).
static std::vector<HostFile> Files;
static int WriteOpens;
static HostOpenWatch FileOpenWatch;

void NoteWriteOpen() { ++WriteOpens; }
void WatchFileOpen(const char* hostName) {
    if (FileOpenWatch) FileOpenWatch(hostName);
}

void FilesCloseAll() {
    for (HostFile& f : Files)
        if (f.Used && f.Fd >= 0) close(f.Fd);  // a host file's descriptor
    Files.clear();
}

void HandlesReset() {
    FilesCloseAll();
    WriteOpens = 0;
    FileOpenWatch = nullptr;
}

static HostFile* FileOf(FileHandle handle) {
    if (handle < FirstHandle) return nullptr;
    size_t i = handle - FirstHandle;
    if (i >= Files.size() || !Files[i].Used) return nullptr;
    return &Files[i];
}

HostFile& FileAt(size_t index) { return Files[index]; }

bool NewHandle(FileHandle& handle, size_t& index) {
    for (size_t i = 0; i < Files.size(); ++i)
        if (!Files[i].Used) {
            index = i;
            handle = static_cast<FileHandle>(FirstHandle + i);
            return true;
        }
    if (Files.size() >= static_cast<size_t>(HandleLimit)) return false;
    Files.emplace_back();
    index = Files.size() - 1;
    handle = static_cast<FileHandle>(FirstHandle + index);
    return true;
}

void HostWatchFileOpens(HostOpenWatch watch) { FileOpenWatch = watch; }

// The descriptor is opened for reading whatever the open mode: a scan that writes nothing
// opens nothing for writing (an overlay file system copies up, and file watchers see a
// write, at every open for writing). The DOS view grants or refuses write access all the
// same: a file without the owner's write permission is read-only, refused for root too.
uint16_t FileOpen(TextRef path, uint8_t openMode, FileHandle& handle) {
    CheckBreak();
    uint8_t access = openMode & 7;
    if (access > OpenReadWrite) return DosInvalidAccess;
    if (IsImageDrive(DriveOfPath(path))) return ImageFileOpen(path, access, handle);
    ReusedPlace reused;
    Place& p = reused.P;
    uint16_t r = ResolveFile(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    // Mostly the text of the file opened before, of the same directory: only the name changes.
    if (!p.Texts) BuildHostPath(p.HostPath, p.Parent, hostName);
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    if (InArchive(p.Parent)) {
        uint16_t opened = ArchiveFileOpen(p, *e, access, Files[index]);
        if (opened == DosOk) handle = h;
        return opened;
    }
    int fd = -1;
    struct stat st;
    bool refused = false;
    uint16_t error = DosOk;
    // The file held open since the listing, when the program has changed nothing since: it is
    // the file listed, its status the listing's.
    int heldFd = -1;
    struct stat heldSt;
    TakeHeldFile(p.Parent->List.get(), p.Index, heldFd, heldSt);  // heldFd stays -1 without one
    Outcome o = Guarded(HostOp::Open, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error, [&]() {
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
    if (o == Outcome::Ignored) return DosFailOnInt24;  // no handle to pretend with
    if (o == Outcome::Failed) return error;
    FillHandle(Files[index], fd, st, false, access, p, hostName);
    Files[index].HostPath.swap(p.HostPath);  // the place keeps the slot's buffer
    handle = h;
    return DosOk;
}

uint16_t FileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    CheckBreak();
    NoteViewChange();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileCreate(path, attributes, handle);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r == DosPathNotFound) return r;
    if (p.Parent == nullptr) return DosAccessDenied;  // a drive's root
    if (InArchive(p.Parent)) {
        uint16_t refused = ArchiveRefused(HostOp::Create, p.HostPath, p.Drive, AreaDirectory);
        return refused == DosOk ? DosFailOnInt24 : refused;  // ignored: still no handle
    }
    Entry* e = PlaceEntry(p);
    std::string hostName;
    bool exists = e != nullptr;
    FileId listed = {0, 0};
    if (exists) {
        if (e->IsDir) return DosAccessDenied;
        hostName = e->Host;
        listed = IdOf(*e);
    } else {
        // A new name as DOS stores it: upper case, cut to 8.3.
        std::string u = UpperName(p.Final);
        size_t dot = u.find('.');
        std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
        hostName = ext.empty() ? base : base + "." + ext;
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
    Outcome o = Guarded(HostOp::Create, p.HostPath, p.Drive, true, AreaDirectory, DosPathNotFound, error, [&]() {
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
    if (o == Outcome::Ignored) return DosFailOnInt24;
    if (o == Outcome::Failed) return error;
    HostFile& f = Files[index];
    FillHandle(f, fd, st, true, OpenReadWrite, p, hostName);
    f.HostPath.swap(p.HostPath);
    Listing* list = ListingOf(p.Parent);
    if (FindHost(list, hostName.c_str(), hostName.size()) < 0) {
        // The new entry joins the listing under its own name; a later listing sorts it in.
        list->Entries.emplace_back();
        Entry& ne = list->Entries.back();
        ne.Host = hostName;
        memcpy(ne.Dos, hostName.c_str(), hostName.size() + 1);
        ne.Gone = false;
        FillFromStat(ne, st);
        uint32_t at = static_cast<uint32_t>(list->Entries.size() - 1);
        if (list->KeysBuilt) list->Keys[hostName] = at;
    } else {
        RefreshEntry(f);
    }
    handle = h;
    return DosOk;
}

// The services on an open file: the handle's table of operations (HostFile::Ops), which
// its open filled in, serves each under one guarded call.
uint16_t FileClose(FileHandle handle) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    return f->Ops->Close(*f);
}

// The commit of a file (DOS's function 68h): whatever the program has written to it, to the
// device.
uint16_t FileCommit(FileHandle handle) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    Guarded(HostOp::Commit, f->HostPath, f->Drive, true, AreaData, DosAccessDenied, error,
            [&]() { return f->Ops->Commit(*f); });
    return error;
}

uint16_t FileRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenWrite) return DosAccessDenied;
    uint16_t error = DosOk;
    size_t got = 0;
    Outcome o = Guarded(HostOp::Read, f->HostPath, f->Drive, false, AreaData, DosAccessDenied, error,
                        [&]() { return f->Ops->Read(*f, buffer, count, got); });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(got);
        f->Position += got;
    }
    return error;
}

uint16_t FileWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& moved) {
    CheckBreak();
    moved = 0;
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (f->Access == OpenRead) return DosAccessDenied;
    return f->Ops->Write(*f, buffer, count, moved);
}

uint16_t FileSeek(FileHandle handle, int32_t offset, uint8_t origin, uint32_t& position) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    if (origin > SeekFromEnd) return DosInvalidFunction;
    uint16_t error = DosOk;
    off_t result = 0;
    Outcome o = Guarded(HostOp::Seek, f->HostPath, f->Drive, false, AreaData, DosInvalidHandle, error, [&]() {
        off_t target;
        if (origin == SeekFromStart) {
            target = static_cast<off_t>(static_cast<uint32_t>(offset));  // DOS takes CX:DX unsigned here
        } else if (origin == SeekFromCurrent) {
            target = static_cast<off_t>(f->Position) + offset;
        } else {
            off_t length = 0;
            int err = f->Ops->Length(*f, length);
            if (err != 0) return err;
            target = length + offset;
        }
        if (target < 0) return EINVAL;
        result = target;
        return 0;
    });
    if (o == Outcome::Failed) return error == DosAccessDenied ? DosInvalidFunction : error;
    if (o == Outcome::Done) {
        f->Position = static_cast<uint64_t>(result);
        position = static_cast<uint32_t>(result);
    }
    return DosOk;
}

uint16_t FileDelete(TextRef path) {
    CheckBreak();
    NoteViewChange();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileDelete(path);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    Entry* e = PlaceEntry(p);
    if (e == nullptr || e->IsDir) return DosAccessDenied;
    if (InArchive(p.Parent)) return ArchiveRefused(HostOp::Delete, p.HostPath, p.Drive, AreaDirectory);
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    bool refused = false;
    uint16_t error = DosOk;
    // The name is removed from the directory's descriptor once it is known to hold the file
    // listed; an unlink never follows a link, so a swap after that check can only cost the
    // entry that took its place in the same directory.
    Outcome o = Guarded(HostOp::Delete, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error, [&]() {
        struct stat st;
        int err = StatPlace(p, hostName.c_str(), st, listed);
        if (err != 0) return err;
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {  // DOS deletes no read-only file
            refused = true;
            return 0;
        }
        int dfd = DirFd(p.Parent);
        if (dfd < 0) return ENOENT;
        return unlinkat(dfd, hostName.c_str(), 0) == 0 ? 0 : errno;
    });
    if (refused) return DosAccessDenied;
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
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

uint16_t FileGetAttributes(TextRef path, uint16_t& attributes) {
    CheckBreak();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileGetAttributes(path, attributes);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    if (InArchive(p.Parent)) {  // as listed
        attributes = e->Attr;
        return DosOk;
    }
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(HostOp::GetAttributes, p.HostPath, p.Drive, false, AreaDirectory, DosFileNotFound, error,
                        [&]() { return StatPlace(p, hostName.c_str(), st, listed); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        attributes = 0;
        return DosOk;
    }
    e = PlaceEntry(p);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return DosFileNotFound;
    FillFromStat(*e, st);
    attributes = e->Attr;
    return DosOk;
}

uint16_t FileSetAttributes(TextRef path, uint16_t attributes) {
    CheckBreak();
    NoteViewChange();
    if (IsImageDrive(DriveOfPath(path))) return ImageFileSetAttributes(path, attributes);
    Place p;
    uint16_t r = Resolve(path, p);
    if (r != DosOk) return r;
    if (p.Root) return DosAccessDenied;
    Entry* e = PlaceEntry(p);
    if (e == nullptr) return DosFileNotFound;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    if (InArchive(p.Parent) || e->Archive)  // a member, or the archive file itself
        return ArchiveRefused(HostOp::SetAttributes, p.HostPath, p.Drive, AreaDirectory);
    std::string hostName = e->Host;
    FileId listed = IdOf(*e);
    uint16_t error = DosOk;
    struct stat st;
    Outcome o = Guarded(HostOp::SetAttributes, p.HostPath, p.Drive, true, AreaDirectory, DosFileNotFound, error,
                        [&]() {
                            int err = StatPlace(p, hostName.c_str(), st, listed);
                            if (err != 0) return err;
                            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ENOENT;
                            // Only read-only has a meaning here: the owner's write permission.
                            mode_t mode = st.st_mode & 07777;
                            mode = (attributes & AttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
                            err = ChmodEntry(DirFd(p.Parent), hostName.c_str(), listed, mode);
                            if (err != 0) return err;
                            st.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | mode;
                            return 0;
                        });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        e = PlaceEntry(p);
        FillFromStat(*e, st);
    }
    return DosOk;
}

uint16_t FileGetTime(FileHandle handle, uint32_t& packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    uint32_t stored = 0;
    Outcome o = Guarded(HostOp::GetTime, f->HostPath, f->Drive, false, AreaDirectory, DosInvalidHandle, error,
                        [&]() { return f->Ops->Time(*f, stored); });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) {
        packedDateTime = 0;
        return DosOk;
    }
    packedDateTime = f->TimeSet ? f->SetTime : stored;
    return DosOk;
}

uint16_t FileSetTime(FileHandle handle, uint32_t packedDateTime) {
    CheckBreak();
    HostFile* f = FileOf(handle);
    if (f == nullptr) return DosInvalidHandle;
    uint16_t error = DosOk;
    Outcome o = Guarded(HostOp::SetTime, f->HostPath, f->Drive, true, AreaDirectory, DosInvalidHandle, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Done) {
        // Kept for the close, where it is applied after every write, as DOS does.
        f->TimeSet = true;
        f->SetTime = packedDateTime;
    }
    return DosOk;
}

int HostWriteOpenCount() { return WriteOpens; }

int HostOpenHandleCount() {
    int n = 0;
    for (const HostFile& f : Files)
        if (f.Used) ++n;
    return n;
}
