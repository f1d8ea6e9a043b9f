// The copies of the originals (KKORVU_BACKUP=DIR): before the Linux program first changes a
// host file or a disk image mounted as a drive, it keeps a copy of it in DIR under its host
// path, and it changes nothing when that copy cannot be made. Nothing of the shared code
// includes this header.
#ifndef KKORVU_PLATFORM_HOST_BACKUP_BACKUP_H
#define KKORVU_PLATFORM_HOST_BACKUP_BACKUP_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The value of KKORVU_BACKUP as the program takes it at start-up: true when it names an
// existing directory that can be opened, other than the root; else false, with the reason
// for the error line. (Whether it can be written is left to each copy: a folder that takes
// no copy fails each change, with its reason.)
bool BackupFolderUsable(const char* value, std::string& why);
// The folder as its real path (symbolic links resolved), "" when it cannot be had.
std::string BackupFolderRealPath(const char* value);

// At the reset of the file services: the variable read again, the folder opened (and
// looked at: the listings pass over it), the files kept or made so far forgotten.
void BackupReset();

// True while the program keeps copies (KKORVU_BACKUP set, not empty).
bool BackupAsked();

// The folder itself, as the listings meet it: a directory of this device and inode is passed
// over, never listed or entered, so that no copy is checked or repaired again.
extern bool BackupFolderKnown;
extern dev_t BackupFolderDev;
extern ino_t BackupFolderIno;
inline bool IsBackupFolder(const struct stat& st) {
    return BackupFolderKnown && S_ISDIR(st.st_mode) && st.st_dev == BackupFolderDev && st.st_ino == BackupFolderIno;
}

// To be called before each change of a host file or an image (write access, a cut, a
// delete, a change of its mode or time): `fd` is open on it for reading (or -1, with errno
// telling why it could not be opened), `dev` and `ino` are the file the change is for, and
// `hostPath` its absolute host path. 0 when the change may go ahead: nothing is asked, the
// file was made by the program, or it is kept now or was kept before in this run. Else
// EROFS, the error of a write-protected disk, after one error line that names the reason
// (one per file: a retry that fails again says nothing more).
int BackupBeforeChange(int fd, dev_t dev, ino_t ino, const std::string& hostPath);

// A file the program made itself: not an original, never copied.
void BackupNoteMade(dev_t dev, ino_t ino);
// A file the program deleted: forgotten, so that a file made later with the same inode (the
// host reuses them at once) is an original again.
void BackupForget(dev_t dev, ino_t ino);

#endif
