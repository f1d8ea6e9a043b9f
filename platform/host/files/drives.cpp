// Host file services: drives (host directories and disk images), their current directories
// and free space, and the state of the file services with its reset.
#include "platform/host/files/filesinternal.h"

#include "platform/host/backup/backup.h"

DriveInfo Drives[26];
uint8_t CurrentDrive = 2;
static std::string HostCwd;  // the host's working directory at the reset, "" for "/"
static uint8_t DiskFreeOverride[27];  // 0: from the host, 1: exists as given, 2: no such drive
static uint16_t DiskFreeValues[27][3];

// The drive a DOS path names (without resolving it).
uint8_t DriveOfPath(TextRef path) {
    if (path.Len >= 2 && path.Chars[1] == ':') {
        char letter = UpperAscii(path.Chars[0]);
        if (letter >= 'A' && letter <= 'Z') return static_cast<uint8_t>(letter - 'A');
        return 26;
    }
    return CurrentDrive;
}

static std::string NormalRoot(const std::string& hostDirectory) {
    char real[PATH_MAX];
    std::string r = realpath(hostDirectory.c_str(), real) ? std::string(real) : hostDirectory;
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

namespace {
// A way down the host's directories by their names, the DOS names found with the least work:
// from a listing in hand where the directory has one, else from the names of the directory's
// records with a status look for the one entry on the way (ListedShortName); no listing is
// read or kept for it. The program's start-up derives its own path so (argument 0), from
// directories that the walk will mostly never list (the program's own may hold thousands of
// entries: /usr/bin). That path is only ever shown or compared, never resolved on the Linux
// program, so its names need not agree with listings read later.
struct WayDown {
    std::string Path;  // the directory reached: its host path ("" the host root)
    int Fd = -1;       // open on it, at the start of its records; -1 if it could not be opened

    explicit WayDown(const std::string& root) : Path(root) {
        Fd = open(Path.empty() ? "/" : Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ~WayDown() {
        if (Fd >= 0) close(Fd);
    }
    WayDown(const WayDown&) = delete;
    WayDown& operator=(const WayDown&) = delete;

    // The entry `name` of the directory reached, as its listing shows it: false when the
    // listing shows none; else its short name in `dos`, and `isDir`; a directory is entered.
    bool Step(const char* name, size_t len, std::string& dos, bool& isDir) {
        std::string host(name, len);
        struct stat st;
        Dir* d = KnownDir(Path);
        if (d != nullptr && d->List) {  // the listing in hand decides, as a resolution's would
            Listing* list = d->List.get();
            int index = FindHost(list, name, len);
            if (index < 0) return false;
            const Entry& e = list->Entries[static_cast<size_t>(index)];
            dos = e.Dos;
            isDir = e.IsDir;
            st.st_dev = e.Dev;
            st.st_ino = e.Ino;
        } else {
            char shortName[13];
            if (Fd < 0 || !ListedShortName(Fd, Path, host.c_str(), shortName, st)) return false;
            dos = shortName;
            isDir = S_ISDIR(st.st_mode);
        }
        if (!isDir) return true;
        int child = Fd < 0 ? -1 : openat(Fd, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat cst;
        if (child >= 0 && (fstat(child, &cst) != 0 || cst.st_dev != st.st_dev || cst.st_ino != st.st_ino)) {
            close(child);  // not the directory listed under the name (or an archive shown as one)
            child = -1;
        }
        if (Fd >= 0) close(Fd);
        Fd = child;
        Path += '/';
        Path += host;
        return true;
    }
};
}  // namespace

// Derives the current directory of a drive from the host working directory (once). The
// listings of the directories above it are read and kept as for any resolution (their
// entries' status included): every path relative to the current directory, and the change
// back to it at the end, is resolved through them by the DOS names derived here, which must
// be the names those listings give, however the directories change meanwhile (a busy /tmp
// gets and loses entries, and with them other aliases). The directory itself is kept as the
// drive's current one and as its start directory (for the whole run), the listings above it
// with it. (Derived from the names of the records alone, as the program's own path is, the
// names could differ from those of a listing read later, and name another directory then.)
void DeriveCwd(uint8_t drive) {
    DriveInfo& di = Drives[drive];
    if (!di.CwdPending) return;
    di.CwdPending = false;
    di.Cwd.clear();
    std::string root = di.Root;
    if (HostCwd.compare(0, root.size(), root) != 0) return;
    std::string rest = HostCwd.substr(root.size());
    DirPtr d = RootDir(root);
    size_t s = 0;
    while (s < rest.size()) {
        size_t e = rest.find('/', s);
        if (e == std::string::npos) e = rest.size();
        if (e > s) {
            Listing* list = ListingOf(d);
            int index = FindHost(list, rest.c_str() + s, e - s);
            if (index < 0 || !list->Entries[index].IsDir) return;  // the rest is out of the DOS view
            if (!di.Cwd.empty()) di.Cwd += '\\';
            di.Cwd += list->Entries[index].Dos;
            d = ChildDir(d, list->Entries[index]);
        }
        s = e + 1;
    }
    di.CwdDir = d;
    di.StartDir = d;
}

// The one place that chooses a drive's kind of place: a host directory, or a disk image.
void HostMountDrive(char letter, const std::string& hostDirectory) {
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return;
    DriveInfo& di = Drives[letter - 'A'];
    UnmountImage(di);
    di.Ops = nullptr;
    di.Mounted = true;
    di.Root = NormalRoot(hostDirectory);
    di.Cwd.clear();
    di.CwdDir = di.StartDir = nullptr;
    di.CwdPending = false;
    ForgetPrefixes();
    // A regular file or a block device (a disk itself) is a disk image: "PATH" its floppy
    // volume or first FAT partition, "PATH@N" its partition N. An image without a FAT volume
    // there is no drive at all. A disk is opened for reading only, as an image file is.
    std::string imagePath = hostDirectory;
    uint32_t partition = 0;
    struct stat st;
    bool isImage = stat(imagePath.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    size_t at = hostDirectory.rfind('@');
    if (!isImage && at != std::string::npos && at + 1 < hostDirectory.size() && hostDirectory.size() - at <= 3 &&
        hostDirectory.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        imagePath = hostDirectory.substr(0, at);
        partition = static_cast<uint32_t>(atoi(hostDirectory.c_str() + at + 1));
        isImage = stat(imagePath.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    }
    if (!isImage) return;  // a host directory (or nothing yet): the host view's table
    if (MountImage(di, NormalRoot(imagePath), partition)) di.Ops = &ImagePathOps;
    else di.Mounted = false;
}

// Mounts the drives of KKORVU_DRIVES ("A=/mnt/floppy;D=/srv/cd"); the program does not start
// with a value that ParseDrivesValue refuses.
static void MountFromEnvironment() {
    const char* mounts = getenv("KKORVU_DRIVES");
    std::vector<DriveTarget> drives;
    std::string refused;
    if (!mounts || !ParseDrivesValue(mounts, drives, refused)) return;
    for (const DriveTarget& d : drives) HostMountDrive(d.Letter, d.Target);
}

void FilesReset() {
    HandlesReset();
    for (DriveInfo& d : Drives) UnmountImage(d);
    CloseDirFds();
    ArchivesReset();
    ForgetWalkPlan();
    ForgetNamedPlace();
    // Every use of a directory ends before the directories go (ListingsReset).
    SearchesReset();
    ForgetPrefixes();
    for (DriveInfo& d : Drives) d.CwdDir = d.StartDir = nullptr;
    ListingsReset();
    FaultsReset();
    BackupReset();
    tzset();
    memset(DiskFreeOverride, 0, sizeof DiskFreeOverride);
    for (DriveInfo& d : Drives) d = DriveInfo();
    char cwd[PATH_MAX];
    HostCwd = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
    if (HostCwd == "/") HostCwd.clear();
    Drives[2].Mounted = true;
    Drives[2].Root = "";
    Drives[2].CwdPending = true;
    CurrentDrive = 2;
    MountFromEnvironment();
}

// The DOS form of a host path on drive C: (components out of the DOS view upper-cased).
std::string DosFormOfHostPath(const std::string& hostPath) {
    std::string dos = "C:";
    WayDown way("");
    std::string name;
    bool inView = true;
    size_t s = 0;
    while (s < hostPath.size()) {
        size_t e = hostPath.find('/', s);
        if (e == std::string::npos) e = hostPath.size();
        if (e > s) {
            dos += '\\';
            bool isDir = false;
            if (inView && way.Step(hostPath.c_str() + s, e - s, name, isDir)) {
                dos += name;
                if (!isDir) inView = false;
            } else {
                inView = false;
                dos += UpperName(hostPath.substr(s, e - s));
            }
        }
        s = e + 1;
    }
    if (dos.size() == 2) dos += '\\';
    return dos;
}

void SelectDisk(uint8_t drive) {
    CheckBreak();
    if (drive < 26 && Drives[drive].Mounted) CurrentDrive = drive;
}

uint8_t CurrentDisk() {
    CheckBreak();
    return CurrentDrive;
}

uint16_t DosChangeDir(TextRef path) {
    CheckBreak();
    return PathOpsOf(path).ChangeDir(path);
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    CheckBreak();
    uint8_t d = drive == 0 ? CurrentDrive : static_cast<uint8_t>(drive - 1);
    path.Len = 0;
    if (d >= 26 || !Drives[d].Mounted) return DosInvalidDrive;
    DeriveCwd(d);
    const std::string& cwd = Drives[d].Cwd;
    path = TextRef(cwd.c_str(), static_cast<uint8_t>(cwd.size() > 255 ? 255 : cwd.size()));
    return DosOk;
}

bool DosDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector) {
    CheckBreak();
    uint8_t d = drive == 0 ? static_cast<uint8_t>(CurrentDrive + 1) : drive;
    if (d > 26) return false;
    if (DiskFreeOverride[d] == 2) return false;
    if (DiskFreeOverride[d] == 1) {
        sectorsPerCluster = DiskFreeValues[d][0];
        freeClusters = DiskFreeValues[d][1];
        bytesPerSector = DiskFreeValues[d][2];
        return true;
    }
    if (d == 0 || !Drives[d - 1].Mounted) return false;
    return PathOpsOfDrive(static_cast<uint8_t>(d - 1)).DiskFree(static_cast<uint8_t>(d - 1), sectorsPerCluster,
                                                                freeClusters, bytesPerSector);
}

// --- the drives that show host directories ---

bool HostDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters, uint16_t& bytesPerSector) {
    struct statvfs sv;
    if (statvfs(Drives[drive].Root.empty() ? "/" : Drives[drive].Root.c_str(), &sv) != 0) return false;
    // Clusters of 32 KiB (64 sectors of 512 bytes); free space beyond 2 GiB shows as 2 GiB.
    uint64_t freeBytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    uint64_t clusters = freeBytes / 32768;
    sectorsPerCluster = 64;
    bytesPerSector = 512;
    freeClusters = static_cast<uint16_t>(clusters > 0xFFFF ? 0xFFFF : clusters);
    return true;
}

void HostSetDiskFree(uint8_t drive, bool exists, uint16_t sectorsPerCluster, uint16_t freeClusters,
                     uint16_t bytesPerSector) {
    if (drive > 26) return;
    DiskFreeOverride[drive] = exists ? 1 : 2;
    DiskFreeValues[drive][0] = sectorsPerCluster;
    DiskFreeValues[drive][1] = freeClusters;
    DiskFreeValues[drive][2] = bytesPerSector;
}
