// FAT disk images, the second kind of place: the DOS file services on the files of an image
// drive, through the FAT layer, and the operations on an open file of an image.
#include "platform/host/files/filesinternal.h"

#include "platform/host/backup/backup.h"

// A drive whose target is a disk image goes through the FAT layer: its names, attributes,
// dates and sizes are those stored in the image. Every call still runs under Guarded, so that
// the fault seam and the critical errors work as on a host directory: the layer's statuses
// become the errno values whose DOS meaning they have (a write-protected image is EROFS, the
// write-protect critical error; an unsound part of the image is EIO, a read or write fault).
// The host path of an entry, for the fault seam and HostPathOf, is the image's host path
// followed by the DOS path below its root, "/" between the names.

int ErrnoOfFat(const FatImage* image, FatStatus status) {
    switch (status) {
    case FatStatus::Ok: return 0;
    case FatStatus::NotFound:
    case FatStatus::InvalidName: return ENOENT;
    case FatStatus::NotADirectory: return ENOTDIR;
    case FatStatus::WriteProtected: return EROFS;
    case FatStatus::Damaged: return EIO;
    case FatStatus::DiskFull:
    case FatStatus::TooLarge: return ENOSPC;
    case FatStatus::HostError: {
        int err = FatHostErrno(image);
        return err != 0 ? err : EIO;
    }
    default: return EACCES;  // IsADirectory, AccessDenied, DirectoryFull and the rest
    }
}

bool IsDirectoryEntry(const FatEntry& e) { return (e.Attributes & FatDirectory) != 0; }
uint32_t PackedOfEntry(const FatEntry& e) { return (static_cast<uint32_t>(e.Date) << 16) | e.Time; }

// Mounts the image at `hostPath` (partition as KKORVU_DRIVES names it, 0 for the first) as
// the drive; false, with the drive left unmounted, when it holds no FAT volume. The image is
// opened for reading only, as a host file is: a scan that writes nothing opens nothing for
// writing (an overlay file system would copy the whole image up). Write access is taken at the
// first call that writes (TakeImageWriteAccess).
bool MountImage(DriveInfo& di, const std::string& hostPath, uint32_t partition) {
    int fd = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    FatImage* image = nullptr;
    if (FatOpenDescriptor(fd, false, partition, image) != FatStatus::Ok) return false;
    di.Image = image;
    di.ImagePath = hostPath;
    di.Root = hostPath;
    di.Partition = partition;
    di.ImageDev = st.st_dev;
    di.ImageIno = st.st_ino;
    return true;
}

// Write access for an image drive: the same image file (device and inode as at the mount)
// opened again for reading and writing, when it has its owner's write permission (else it is
// a write-protected disk, for root too). Asked again at each refused write, so that a retry
// at the critical-error prompt after the permission was given succeeds, as after a floppy's
// write-protect tab was moved. Before the first write the image is copied whole
// (KKORVU_BACKUP, backup.h), and write access is not taken when that copy cannot be made.
// False when it cannot be had.
bool TakeImageWriteAccess(uint8_t drive) {
    DriveInfo& di = Drives[drive];
    if (di.Image == nullptr || FatGeometryOf(di.Image).Writable) return false;
    struct stat st;
    if (lstat(di.ImagePath.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
    NoteWriteOpen();
    int fd = open(di.ImagePath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || st.st_dev != di.ImageDev || st.st_ino != di.ImageIno || (st.st_mode & S_IWUSR) == 0) {
        close(fd);
        return false;
    }
    if (BackupBeforeChange(fd, st.st_dev, st.st_ino, di.ImagePath) != 0) {
        close(fd);
        return false;
    }
    FatImage* image = nullptr;
    if (FatOpenDescriptor(fd, true, di.Partition, image) != FatStatus::Ok) return false;
    FatCloseImage(di.Image);
    di.Image = image;
    return true;
}

void UnmountImage(DriveInfo& di) {
    if (di.Image != nullptr) FatCloseImage(di.Image);
    di.Image = nullptr;
    di.ImagePath.clear();
}

// --- the paths of an image drive ---

// A DOS path on an image drive, resolved in the image (ResolveImage).
struct ImagePlace {
    uint8_t Drive = 2;
    FatImage* Image = nullptr;
    FatEntry Parent;          // the directory that holds the final component
    FatEntry Self;            // what the path names, when it exists (the root included)
    bool Root = false;        // the path names the drive's root
    bool Found = false;       // Self holds the entry the path names
    std::string Final;        // the final component as given
    std::vector<std::string> Names;  // the components below the root, as given
    std::string HostPath;
};

static std::string JoinNames(const std::vector<std::string>& names, size_t count, char separator) {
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
static uint16_t ResolveImage(TextRef path, ImagePlace& place) {
    char buffer[DosPathLimit + 1];
    std::vector<Component> parts;
    uint8_t drive;
    if (!SplitPath(path, buffer, drive, parts) || Drives[drive].Image == nullptr) return DosPathNotFound;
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

// With archives asked for, a path of an image drive that passes through a file of the image
// that is a container names a place inside it (or the container itself, as a directory):
// true, with the place resolved by the archive kind and `result` its answer, as Resolve's.
// The services then go to the services on places, as on a drive of host directories.
static bool InContainer(TextRef path, Place& place, uint16_t& result) {
    if (!ArchivesEnabled()) return false;
    char buffer[DosPathLimit + 1];
    std::vector<Component> parts;
    uint8_t drive;
    if (!SplitPath(path, buffer, drive, parts) || Drives[drive].Image == nullptr) return false;
    FatImage* image = Drives[drive].Image;
    std::string inImage, host = Drives[drive].ImagePath, canon(1, static_cast<char>('A' + drive));
    canon += ':';
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name = UpperName(std::string(parts[i].Chars, parts[i].Len));
        if (!inImage.empty()) inImage += '\\';
        inImage += name;
        FatEntry e;
        if (FatResolvePath(image, inImage, e) != FatStatus::Ok) return false;
        host += "/" + name;
        canon += '\\';
        canon += e.Name;
        if (IsDirectoryEntry(e)) continue;
        if (!ArchiveImageFileIsContainer(drive, e)) return false;
        std::vector<std::string> rest;
        for (size_t j = i + 1; j < parts.size(); ++j) rest.emplace_back(parts[j].Chars, parts[j].Len);
        result = ArchiveResolveInImage(drive, host, canon, inImage, rest, place);
        return true;
    }
    return false;
}

static void FillImageHandle(HostFile& f, const ImagePlace& p, const FatEntry& entry, uint8_t access) {
    f.Clear();
    f.Used = true;
    f.Ops = &ImageFileOps;
    f.Image.Entry = entry;
    f.Access = access;
    f.Drive = p.Drive;
    f.HostPath = p.HostPath;
    f.SizeAtOpen = entry.Size;
}

static FatImage* ImageOf(const HostFile& f) { return Drives[f.Drive].Image; }

// As DOS: a read-only file is not opened for writing; a file of a write-protected image is,
// and its first write raises the write-protect critical error.
static uint16_t ImageFileOpen(TextRef path, uint8_t access, FileHandle& handle) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr != DosOk ? cr : PlaceOpen(cp, access, handle);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root || IsDirectoryEntry(p.Self)) return DosAccessDenied;
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceOpen, p.HostPath, p.Drive, error,
                        [&]() { return 0; });
    if (o != Outcome::Done) return error;
    if (access != OpenRead && (p.Self.Attributes & FatReadOnly) != 0) return DosAccessDenied;
    FillImageHandle(FileAt(index), p, p.Self, access);
    handle = h;
    return DosOk;
}

// The file gets the attributes asked for and the archive bit, and the time of now, as DOS
// gives a file it creates or cuts to nothing.
static uint16_t ImageFileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr == DosPathNotFound ? cr : PlaceCreate(cp, attributes, handle);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r == DosPathNotFound) return r;
    if (p.Root) return DosAccessDenied;
    if (p.Found && IsDirectoryEntry(p.Self)) return DosAccessDenied;
    std::string name = p.Found ? std::string(p.Self.Name) : NewShortName(p.Final);
    if (!p.Found && !ValidShortName(name)) return DosPathNotFound;
    size_t index;
    FileHandle h;
    if (!NewHandle(h, index)) return DosTooManyOpenFiles;
    uint8_t attr = static_cast<uint8_t>((attributes & (FatReadOnly | FatHidden | FatSystem)) | FatArchive);
    uint32_t now = PackedFromHost(time(nullptr));
    FatEntry made;
    bool refused = false;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceCreate, p.HostPath, p.Drive, error, [&]() {
        FatStatus s = Writing(p.Drive, [&](FatImage* image) {
            return FatCreateFile(image, p.Parent, name, attr, static_cast<uint16_t>(now >> 16),
                                 static_cast<uint16_t>(now), made);
        });
        if (s == FatStatus::InvalidName) {
            refused = true;
            return 0;
        }
        return ErrnoOfFat(Drives[p.Drive].Image, s);
    });
    if (refused) return DosPathNotFound;
    if (o != Outcome::Done) return error;
    FillImageHandle(FileAt(index), p, made, OpenReadWrite);
    handle = h;
    return DosOk;
}

// --- the operations on an open file of an image ---

// At the close of a file written to, its entry gets the archive bit and the time of the
// close, or the time the program set (5701h), as DOS writes them then.
static uint16_t ImageFileClose(HostFile& f) {
    uint16_t error = DosOk;
    if (f.Changed || f.TimeSet) {
        uint32_t packed = f.TimeSet ? f.SetTime : PackedFromHost(time(nullptr));
        Guarded(ServiceCloseEntry, f.HostPath, f.Drive, error, [&]() {
            FatStatus s = Writing(f.Drive, [&](FatImage* image) {
                FatStatus r = FatStatus::Ok;
                if (f.Changed && (f.Image.Entry.Attributes & FatArchive) == 0)
                    r = FatSetAttributes(image, f.Image.Entry, static_cast<uint8_t>(f.Image.Entry.Attributes | FatArchive));
                if (r == FatStatus::Ok)
                    r = FatSetDateTime(image, f.Image.Entry, static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed));
                return r;
            });
            return ErrnoOfFat(ImageOf(f), s);
        });
    } else {
        Guarded(ServiceClose, f.HostPath, f.Drive, error, [&]() { return 0; });
    }
    f.Clear();
    return error;
}

static int ImageFileRead(HostFile& f, void* buffer, uint16_t count, size_t& got) {
    got = 0;
    if (f.Position >= LargeFileSize) return 0;
    FatImage* image = ImageOf(f);
    uint32_t read = 0;
    int err = ErrnoOfFat(image, FatReadFile(image, f.Image.Entry, static_cast<uint32_t>(f.Position), buffer, count, read));
    got = read;
    return err;
}

// A write of 0 bytes sets the file's length to the file pointer; a full disk (or a file that
// would reach 4 GiB) moves fewer bytes than asked, with no error, as DOS does.
static uint16_t ImageFileWrite(HostFile& f, const void* buffer, uint16_t count, uint16_t& moved) {
    uint16_t error = DosOk;
    uint32_t put = 0;
    bool dropped = false;
    size_t limit = SilentlyMoved(f.HostPath, count, dropped);
    Outcome o = Guarded(ServiceWrite, f.HostPath, f.Drive, error, [&]() {
        put = 0;
        if (dropped) {
            put = count;  // answered as done, nothing done
            return 0;
        }
        if (f.Position > LargeFileSize) return count == 0 ? EFBIG : 0;
        FatStatus s = Writing(f.Drive, [&](FatImage* image) {
            if (count == 0) return FatCutFile(image, f.Image.Entry, static_cast<uint32_t>(f.Position));
            return FatWriteFile(image, f.Image.Entry, static_cast<uint32_t>(f.Position), buffer, static_cast<uint32_t>(limit),
                                put);
        });
        if (count != 0 && (s == FatStatus::DiskFull || s == FatStatus::TooLarge)) return 0;
        return ErrnoOfFat(ImageOf(f), s);
    });
    if (o == Outcome::Done) {
        moved = static_cast<uint16_t>(put);
        f.Position += put;
        f.Changed = true;  // the entry is written at the close; a refused write changed nothing
    }
    return error;
}

static uint16_t ImageFileDelete(TextRef path) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr != DosOk ? cr : PlaceDelete(cp);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root || IsDirectoryEntry(p.Self)) return DosAccessDenied;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceDelete, p.HostPath, p.Drive, error,
                        [&]() {
                            FatStatus s = Writing(p.Drive, [&](FatImage* image) { return FatDeleteFile(image, p.Self); });
                            return ErrnoOfFat(Drives[p.Drive].Image, s);
                        });
    return o == Outcome::Failed ? error : DosOk;
}

static uint16_t ImageFileGetAttributes(TextRef path, uint16_t& attributes) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr != DosOk ? cr : PlaceGetAttributes(cp, attributes);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root) {
        attributes = AttrDirectory;
        return DosOk;
    }
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceGetAttributes, p.HostPath, p.Drive, error,
                        [&]() { return 0; });
    if (o == Outcome::Failed) return error;
    attributes = o == Outcome::Ignored ? 0 : p.Self.Attributes;
    return DosOk;
}

static uint16_t ImageFileSetAttributes(TextRef path, uint16_t attributes) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr != DosOk ? cr : PlaceSetAttributes(cp, attributes);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk) return r;
    if (p.Root) return DosAccessDenied;
    if (attributes & (AttrVolume | AttrDirectory)) return DosAccessDenied;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceSetAttributes, p.HostPath, p.Drive, error,
                        [&]() {
                            FatStatus s = Writing(p.Drive, [&](FatImage* image) {
                                return FatSetAttributes(image, p.Self, static_cast<uint8_t>(attributes));
                            });
                            return ErrnoOfFat(Drives[p.Drive].Image, s);
                        });
    return o == Outcome::Failed ? error : DosOk;
}

// The FAT layer writes each call into the image at once: nothing is pending in the program,
// and the commit brings what the image holds to the device (the host's cache of a disk or an
// image file), as a commit on DOS brings the disk's buffers to it.
static int ImageFileCommit(HostFile& f) { return FatSyncImage(ImageOf(f)); }

static int ImageFileLength(HostFile& f, off_t& length) {
    length = static_cast<off_t>(f.Image.Entry.Size);
    return 0;
}

static int ImageFileTime(HostFile& f, uint32_t& packed) {
    packed = PackedOfEntry(f.Image.Entry);
    return 0;
}

// The image stays open with its drive: a file of it holds nothing of the host's.
static void ImageFileRelease(HostFile&) {}

const OpenFileOps ImageFileOps = {ImageFileRead,  ImageFileLength, ImageFileTime,   ImageFileCommit,
                                  ImageFileWrite, ImageFileClose,  ImageFileRelease};

// The current directory of an image drive: the stored names of the directories on the way.
static uint16_t ImageChangeDir(TextRef path) {
    Place cp;
    uint16_t cr;
    if (InContainer(path, cp, cr)) return cr != DosOk || cp.Self == nullptr ? DosPathNotFound : PlaceChangeDir(cp);
    ImagePlace p;
    uint16_t r = ResolveImage(path, p);
    if (r != DosOk || !IsDirectoryEntry(p.Self)) return DosPathNotFound;
    uint16_t error = DosOk;
    std::string cwd;
    Outcome o = Guarded(ServiceChangeDir, p.HostPath, p.Drive, error, [&]() {
        cwd.clear();
        for (size_t i = 1; i <= p.Names.size(); ++i) {
            FatEntry e;
            FatStatus s = FatResolvePath(p.Image, JoinNames(p.Names, i, '\\'), e);
            if (s != FatStatus::Ok) return s == FatStatus::Damaged || s == FatStatus::HostError ? ErrnoOfFat(p.Image, s) : ENOENT;
            if (!cwd.empty()) cwd += '\\';
            cwd += e.Name;
        }
        return 0;
    });
    if (o == Outcome::Failed) return error;
    if (o == Outcome::Ignored) return DosOk;
    DriveInfo& di = Drives[p.Drive];
    di.CwdPending = false;
    di.Cwd = cwd;
    return DosOk;
}

// The entries of the image's directory as stored, "." and ".." of a subdirectory among
// them; a directory that stops being sound is listed up to there.
static uint16_t ImageList(TextRef dirPart, std::shared_ptr<Listing>& list, Dir*& d, bool& root) {
    Place cp;
    uint16_t cr;
    if (InContainer(dirPart, cp, cr)) return cr != DosOk || cp.Self == nullptr ? DosPathNotFound : PlaceList(cp, list, d, root);
    ImagePlace ip;
    uint16_t r = ResolveImage(dirPart, ip);
    if (r != DosOk || !IsDirectoryEntry(ip.Self)) return DosPathNotFound;
    root = true;  // no made-up "." and "..": the image's own are listed
    std::vector<FatEntry> stored;
    uint16_t error = DosOk;
    Outcome o = Guarded(ServiceFindFirst, ip.HostPath, ip.Drive, error,
                        [&]() {
                            FatStatus s = FatListDirectory(ip.Image, ip.Self, stored);
                            return s == FatStatus::Damaged ? 0 : ErrnoOfFat(ip.Image, s);
                        });
    if (o != Outcome::Done) return error;
    list = std::make_shared<Listing>();
    list->Entries.resize(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        Entry& e = list->Entries[i];
        e.Host = stored[i].Name;
        memcpy(e.Dos, stored[i].Name, strnlen(stored[i].Name, sizeof e.Dos - 1));  // zeros after it
        e.Attr = stored[i].Attributes;
        e.IsDir = IsDirectoryEntry(stored[i]);
        e.Gone = false;
        e.Size = stored[i].Size;
        e.Time = PackedOfEntry(stored[i]);
        e.Dev = 0;
        e.Ino = 0;
        if (!e.IsDir && ArchiveImageFileIsContainer(ip.Drive, stored[i])) ArchiveShowAsContainer(e);
    }
    return DosOk;
}

// As the image's FAT counts it.
static bool ImageDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector) {
    FatGeometry g = FatGeometryOf(Drives[drive].Image);
    sectorsPerCluster = static_cast<uint16_t>(g.SectorsPerCluster);
    bytesPerSector = static_cast<uint16_t>(g.BytesPerSector);
    freeClusters = static_cast<uint16_t>(g.FreeClusters > 0xFFFF ? 0xFFFF : g.FreeClusters);
    return true;
}

// The image's host path and the DOS path below its root (the fault seam's path).
static std::string ImageHostPath(TextRef path) {
    ImagePlace ip;
    return ResolveImage(path, ip) == DosOk ? ip.HostPath : std::string();
}

const PathOps ImagePathOps = {ImageFileOpen,  ImageFileCreate, ImageFileDelete, ImageFileGetAttributes, ImageFileSetAttributes,
                              ImageChangeDir, ImageList,       ImageDiskFree,   ImageHostPath};
