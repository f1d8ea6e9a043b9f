// The copies of the originals (KKORVU_BACKUP=DIR). Before the program first changes a host
// file (a repair's write, the cut of a wipe, a delete, a change of its attributes or its
// time) or a disk image mounted as a drive (once, before the FAT layer's first write into
// it), it copies the file to DIR/<its host path without the leading "/">, and the change
// goes ahead only when that copy is there, whole and on the disk:
//
// - The directories on the way are made as needed (mode 0700) and entered one at a time
//   relative to the one before (openat with O_NOFOLLOW and O_DIRECTORY): a symbolic link or
//   a file in DIR's tree where a directory is wanted is never followed, and the copy fails.
// - The copy is made under a temporary name of its own in the target directory, created
//   exclusively (O_EXCL, never through a link): a reflink where the file system gives one
//   (FICLONE), else copy_file_range, else read and write. It is then brought to the disk
//   (fdatasync), read back and compared with the original, length and bytes, given the
//   original's permission bits (the set-user-ID and set-group-ID bits are dropped: a copy
//   kept in a backup folder never runs with its owner's rights) and access and modification
//   times, and only then given its name, by a rename that never replaces an existing entry
//   (RENAME_NOREPLACE, or a hard link where the file system lacks it). A run stopped half-way
//   leaves at most a temporary file, never a partial copy under an original's name.
// - An existing backup is never overwritten or changed. A second run into the same DIR (or
//   two files of one run under one path) finds the name taken: when what is there is a
//   regular file with the very bytes the file holds now, it is the copy already (a run
//   stopped before its change, or a file backed up and then left as it was), and nothing is
//   copied; else the copy gets the next free numbered name, NAME.~1~, NAME.~2~, ... (as
//   GNU cp numbers its backups), so that every earlier copy stays as it was and the clean
//   goes ahead. The first copy of a file is always the one without a number.
// - Any failure (the folder read-only or full, a link in the way, a copy that does not read
//   back the same, a Ctrl-C during a long copy) removes the temporary file, writes one error
//   line naming the reason, and answers EROFS: the change fails as on a write-protected disk
//   (the critical error, then " not removed!"), and the file is left as it was.
//
// Files the program made itself (by a create where nothing was) are not originals and are
// never copied. A file is known by its device and inode until the program deletes it: once
// kept, its later changes (the rest of a repair, the attributes put back) copy nothing more.
#include "platform/host/backup/backup.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/host/hostinternal.h"

bool BackupFolderKnown = false;
dev_t BackupFolderDev = 0;
ino_t BackupFolderIno = 0;

namespace {

const char BackupVariable[] = "KKORVU_BACKUP";
const int MostNumbers = 999;  // NAME.~1~ to NAME.~999~
const size_t Chunk = 1 << 16;

bool Asked = false;
int FolderFd = -1;
int FolderError = 0;       // why the folder could not be opened at the reset
std::string FolderShown;   // as given, for the error lines

enum class Kept : uint8_t { Copied, Made, Failed };
std::map<std::pair<dev_t, ino_t>, Kept> Known;

// A failure of the copy: the reason, as the error line gives it.
struct Failure {
    std::string Why;
};

std::string Lowered(const char* text) {
    std::string s(text);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string Because(int err) { return Lowered(strerror(err)); }

// A text that goes into an error line as it is: control characters and bytes above 7Fh
// become "?", so that nothing from a name reaches the output as a control.
std::string Shown(const std::string& s) {
    std::string out(s);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) c = '?';
    }
    return out;
}

void WriteFailureLine(const std::string& hostPath, const std::string& why) {
    std::string head = "ERROR! Cannot keep a copy of \"";
    std::string tail = "\" in " + std::string(BackupVariable) + ": " + Shown(why) + ", not changed!";
    std::string path = Shown(hostPath);
    const size_t most = 255;
    if (head.size() + path.size() + tail.size() > most) {
        size_t room = most > head.size() + tail.size() + 3 ? most - head.size() - tail.size() - 3 : 0;
        path = "..." + path.substr(path.size() - std::min(room, path.size()));
    }
    std::string line = head + path + tail;
    if (line.size() > most) line.resize(most);
    BeginErrorOutput();
    ClearToEndOfLine();
    WriteLineText(TextRef(line.data(), static_cast<uint8_t>(line.size())));
    EndErrorOutput();
}

bool Stopped() { return HostBreakPending != 0; }

// The length of what `fd` holds: a regular file's size, a disk's end.
bool LengthOf(int fd, const struct stat& st, uint64_t& length) {
    if (S_ISREG(st.st_mode)) {
        length = static_cast<uint64_t>(st.st_size);
        return true;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    length = static_cast<uint64_t>(end);
    return true;
}

// pread until `count` bytes or the end; -1 with errno.
ssize_t ReadFully(int fd, void* buffer, size_t count, uint64_t at) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// True when the two descriptors hold the same `length` bytes (and `b` no more than that).
bool SameBytes(int a, int b, uint64_t length, Failure& failure) {
    struct stat bs;
    if (fstat(b, &bs) != 0) {
        failure.Why = Because(errno);
        return false;
    }
    if (static_cast<uint64_t>(bs.st_size) != length) {
        failure.Why = "the copy is not as long as the original";
        return false;
    }
    std::vector<char> x(Chunk), y(Chunk);
    for (uint64_t at = 0; at < length; at += Chunk) {
        if (Stopped()) {
            failure.Why = "the run was stopped";
            return false;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(Chunk, length - at));
        ssize_t ga = ReadFully(a, x.data(), want, at), gb = ReadFully(b, y.data(), want, at);
        if (ga < 0 || gb < 0) {
            failure.Why = Because(errno);
            return false;
        }
        if (static_cast<size_t>(ga) != want || static_cast<size_t>(gb) != want || memcmp(x.data(), y.data(), want) != 0) {
            failure.Why = "the copy does not read back as the original";
            return false;
        }
    }
    return true;
}

// The `length` bytes of `from` into the empty file `to`: a reflink, else copy_file_range,
// else read and write.
bool CopyBytes(int from, int to, uint64_t length, Failure& failure) {
    if (length > 0 && ioctl(to, FICLONE, from) == 0) return true;
    uint64_t done = 0;
    bool plain = false;
    while (done < length && !plain) {
        if (Stopped()) {
            failure.Why = "the run was stopped";
            return false;
        }
        loff_t in = static_cast<loff_t>(done), out = static_cast<loff_t>(done);
        size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 24));
        ssize_t n = copy_file_range(from, &in, to, &out, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
             errno == EPERM || errno == ETXTBSY)) {
            plain = true;  // not between these files: read and write
            break;
        }
        if (n < 0) {
            failure.Why = Because(errno);
            return false;
        }
        if (n == 0) {
            failure.Why = "the file grew shorter while it was copied";
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    if (!plain) return true;
    std::vector<char> buffer(Chunk);
    for (done = 0; done < length;) {
        if (Stopped()) {
            failure.Why = "the run was stopped";
            return false;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(Chunk, length - done));
        ssize_t got = ReadFully(from, buffer.data(), want, done);
        if (got < 0) {
            failure.Why = Because(errno);
            return false;
        }
        if (static_cast<size_t>(got) != want) {
            failure.Why = "the file grew shorter while it was copied";
            return false;
        }
        for (size_t put = 0; put < want;) {
            ssize_t n = pwrite(to, buffer.data() + put, want - put, static_cast<off_t>(done + put));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure.Why = Because(errno);
                return false;
            }
            if (n == 0) {
                failure.Why = Because(ENOSPC);
                return false;
            }
            put += static_cast<size_t>(n);
        }
        done += want;
    }
    return true;
}

// The entry `name` of the directory `dirFd` opened for reading when it is a regular file,
// never through a link and never opening anything else (a path-only descriptor looked at
// first, then reopened through /proc). -1 when it is anything else or cannot be opened.
int OpenExistingRegular(int dirFd, const char* name) {
    int path = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) return -1;
    struct stat st;
    int fd = -1;
    if (fstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", path);
        fd = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    close(path);
    return fd;
}

// The names of the copy of `base`: the base name itself, then NAME.~1~, NAME.~2~, ...
std::string NumberedName(const std::string& base, int number) {
    return number == 0 ? base : base + ".~" + std::to_string(number) + "~";
}

void Fsync(int fd) {
    while (fsync(fd) != 0 && errno == EINTR) {}
}

// From `number` on, the first numbered name that is free (Free) or holds these very bytes
// already (Same); Failed, with the reason, when none can be had.
enum class NameFound { Free, Same, Failed };
NameFound FirstFreeOrSame(int dirFd, const std::string& base, int from, uint64_t length, int& number,
                          Failure& failure) {
    for (; number <= MostNumbers; ++number) {
        std::string name = NumberedName(base, number);
        struct stat there;
        if (fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return NameFound::Free;
            failure.Why = Because(errno);
            return NameFound::Failed;
        }
        if (!S_ISREG(there.st_mode) || static_cast<uint64_t>(there.st_size) != length) continue;
        int existing = OpenExistingRegular(dirFd, name.c_str());
        if (existing < 0) continue;
        Failure differs;
        bool same = SameBytes(from, existing, length, differs);
        close(existing);
        if (same) return NameFound::Same;  // kept already: nothing copied, nothing overwritten
        if (Stopped()) {
            failure.Why = "the run was stopped";
            return NameFound::Failed;
        }
    }
    failure.Why = "every name up to " + NumberedName(base, MostNumbers) + " is taken";
    return NameFound::Failed;
}

// The copy under a temporary name of its own, made and checked whole: brought to the disk,
// read back and compared, given the original's permission bits and times. The descriptor, or
// -1 with the reason (and nothing left behind).
int TemporaryCopy(int dirFd, int from, const struct stat& st, uint64_t length, std::string& temporary,
                  Failure& failure) {
    int to = -1;
    for (int attempt = 0; to < 0; ++attempt) {
        temporary = ".kkorvu-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
        to = openat(dirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (to < 0 && (errno != EEXIST || attempt >= 1000)) {
            failure.Why = Because(errno);
            temporary.clear();
            return -1;
        }
    }
    bool made = CopyBytes(from, to, length, failure);
    while (made && fdatasync(to) != 0) {
        if (errno == EINTR) continue;
        failure.Why = Because(errno);
        made = false;
    }
    made = made && SameBytes(from, to, length, failure);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (made && (fchmod(to, st.st_mode & 0777) != 0 || futimens(to, times) != 0)) {
        failure.Why = Because(errno);
        made = false;
    }
    if (made) return to;
    close(to);
    unlinkat(dirFd, temporary.c_str(), 0);
    temporary.clear();
    return -1;
}

// The temporary copy given its name, never in place of an entry that appeared meanwhile
// (RENAME_NOREPLACE, or a hard link where the file system has no such rename): 0 or errno.
int NameTheCopy(int dirFd, const std::string& temporary, const std::string& name) {
    if (renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0) != 0) return errno;
    unlinkat(dirFd, temporary.c_str(), 0);
    return 0;
}

// The copy of the original `from` (of status `st`, `length` bytes) made in the directory
// `dirFd` under the name `base` or its first free number, or found there already.
bool KeepIn(int dirFd, const std::string& base, int from, const struct stat& st, uint64_t length, Failure& failure) {
    int number = 0;
    std::string temporary;
    int to = -1;
    for (;;) {
        NameFound found = FirstFreeOrSame(dirFd, base, from, length, number, failure);
        if (found != NameFound::Free || (to < 0 && (to = TemporaryCopy(dirFd, from, st, length, temporary, failure)) < 0)) {
            if (to >= 0) {
                close(to);
                unlinkat(dirFd, temporary.c_str(), 0);
            }
            return found == NameFound::Same;
        }
        int err = NameTheCopy(dirFd, temporary, NumberedName(base, number));
        if (err == 0) {
            close(to);
            Fsync(dirFd);
            return true;
        }
        if (err != EEXIST) {
            failure.Why = Because(err);
            close(to);
            unlinkat(dirFd, temporary.c_str(), 0);
            return false;
        }
        // Taken meanwhile: that entry is looked at as the others, then the next name.
    }
}

// The copy of the file `from` (status `st`) at DIR/<hostPath without its leading "/">.
bool Keep(int from, const struct stat& st, const std::string& hostPath, Failure& failure) {
    if (FolderFd < 0) {
        failure.Why = "the folder cannot be opened: " + Because(FolderError);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        failure.Why = "it is no regular file or disk";
        return false;
    }
    std::vector<std::string> names;
    for (size_t s = 0; s < hostPath.size();) {
        size_t e = hostPath.find('/', s);
        if (e == std::string::npos) e = hostPath.size();
        if (e > s) names.push_back(hostPath.substr(s, e - s));
        s = e + 1;
    }
    for (const std::string& n : names)
        if (n == "." || n == "..") names.clear();
    if (hostPath.empty() || hostPath[0] != '/' || names.empty()) {
        failure.Why = "its path is not a full path";
        return false;
    }
    uint64_t length = 0;
    if (!LengthOf(from, st, length)) {
        failure.Why = Because(errno);
        return false;
    }
    int dirFd = FolderFd;
    std::string reached = FolderShown;
    bool ok = true;
    for (size_t i = 0; ok && i + 1 < names.size(); ++i) {
        reached += "/" + names[i];
        bool made = mkdirat(dirFd, names[i].c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            failure.Why = "cannot make " + reached + ": " + Because(errno);
            ok = false;
            break;
        }
        int next = openat(dirFd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int err = errno;
            failure.Why = err == ELOOP || err == ENOTDIR ? "a link or a file stands at " + reached
                                                          : "cannot enter " + reached + ": " + Because(err);
            ok = false;
            break;
        }
        if (made) {
            fchmod(next, 0700);  // whatever the umask took away
            Fsync(dirFd);
        }
        if (dirFd != FolderFd) close(dirFd);
        dirFd = next;
    }
    if (ok) ok = KeepIn(dirFd, names.back(), from, st, length, failure);
    if (dirFd != FolderFd) close(dirFd);
    return ok;
}

}  // namespace

bool BackupFolderUsable(const char* value, std::string& why) {
    struct stat st;
    if (stat(value, &st) != 0) {
        why = errno == ENOENT ? "no such directory" : Because(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "not a directory";
        return false;
    }
    int fd = open(value, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = "it cannot be opened: " + Because(errno);
        return false;
    }
    close(fd);
    if (BackupFolderRealPath(value) == "/") {
        why = "the root directory, which holds every file it would keep";
        return false;
    }
    return true;
}

std::string BackupFolderRealPath(const char* value) {
    char* real = realpath(value, nullptr);
    if (real == nullptr) return "";
    std::string r(real);
    free(real);
    return r;
}

void BackupReset() {
    if (FolderFd >= 0) close(FolderFd);
    FolderFd = -1;
    FolderError = 0;
    Known.clear();
    BackupFolderKnown = false;
    const char* v = getenv(BackupVariable);
    Asked = v != nullptr && *v != 0;
    if (!Asked) return;
    FolderShown = v;
    while (FolderShown.size() > 1 && FolderShown.back() == '/') FolderShown.pop_back();
    FolderFd = open(v, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FolderFd < 0) {
        FolderError = errno;
        return;
    }
    struct stat st;
    if (fstat(FolderFd, &st) == 0) {
        BackupFolderKnown = true;
        BackupFolderDev = st.st_dev;
        BackupFolderIno = st.st_ino;
    }
}

bool BackupAsked() { return Asked; }

int BackupBeforeChange(int fd, dev_t dev, ino_t ino, const std::string& hostPath) {
    if (!Asked) return 0;
    auto known = Known.find(std::make_pair(dev, ino));
    if (known != Known.end() && known->second != Kept::Failed) return 0;
    Failure failure;
    struct stat st;
    bool kept = false;
    if (fd < 0) failure.Why = "it cannot be read: " + Because(errno);
    else if (fstat(fd, &st) != 0) failure.Why = Because(errno);
    else if (st.st_dev != dev || st.st_ino != ino) failure.Why = "another file stands under its name now";
    else kept = Keep(fd, st, hostPath, failure);
    if (kept) {
        Known[std::make_pair(dev, ino)] = Kept::Copied;
        return 0;
    }
    if (known == Known.end()) {
        Known[std::make_pair(dev, ino)] = Kept::Failed;
        WriteFailureLine(hostPath, failure.Why);
    }
    return EROFS;
}

void BackupNoteMade(dev_t dev, ino_t ino) {
    if (Asked) Known[std::make_pair(dev, ino)] = Kept::Made;
}

void BackupForget(dev_t dev, ino_t ino) { Known.erase(std::make_pair(dev, ino)); }
