/* The floor of a scan: the least work any scanner of the same files must do. Lists the tree
 * depth first, and for every file that the scan's selection rule picks (larger than 1640
 * bytes, ".EXE", ".COM" or ".OV" in its name after the first character, in either case, as
 * the scan sees a host name in upper case) opens it, reads its
 * first 30 bytes, finds the entry point as the scan does, and reads up to 5001 bytes from
 * there when the scan would; then closes it. No matching, no output but a count at the end.
 *
 *   floor DIR [-a]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int all_files;
static unsigned long files_seen, files_read;

static int selected(const char *name, off_t size) {
    if (size <= 1640) return 0;
    if (all_files) return 1;
    const char *marks[] = {".EXE", ".COM", ".OV"};
    for (int i = 0; i < 3; ++i) {
        const char *at = strcasestr(name, marks[i]);
        if (at && at != name) return 1;
    }
    return 0;
}

static int skip_byte(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || (b >= 0x40 && b <= 0x4F) ||
           (b >= 0x90 && b <= 0x97) || b == 0x9E || b == 0xF5 || b == 0xF8 || b == 0xF9 ||
           b == 0xFB || b == 0xFC;
}

static void read_file(int dirfd, const char *name) {
    uint8_t header[30], buffer[5001];
    int fd = openat(dirfd, name, O_RDONLY);
    if (fd < 0) return;
    ssize_t n = read(fd, header, sizeof header);
    uint32_t entry = 0;
    if (n >= 24 && (header[0] == 'M' || header[0] == 'Z') && (header[1] == 'M' || header[1] == 'Z')) {
        uint16_t seg = (uint16_t)((header[8] | header[9] << 8) + (header[22] | header[23] << 8));
        entry = (((uint32_t)seg << 4) + (uint32_t)(header[20] | header[21] << 8)) & 0xFFFFF;
    } else if (n > 0) {
        int i = 0;
        while (i < n && skip_byte(header[i])) ++i;
        if (i + 3 <= n && header[i] == 0xE9) entry = (uint16_t)(i + 3 + (header[i + 1] | header[i + 2] << 8));
    }
    if (entry >= 3 || (entry == 0 && n > 0 && header[0] == 0x1E)) {
        if (pread(fd, buffer, sizeof buffer, entry) >= 0) ++files_read;
    }
    close(fd);
}

static void walk(int dirfd) {
    DIR *dir = fdopendir(dirfd);
    if (!dir) return;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY);
            if (sub >= 0) walk(sub);
        } else if (S_ISREG(st.st_mode)) {
            ++files_seen;
            if (selected(e->d_name, st.st_size)) read_file(dirfd, e->d_name);
        }
    }
    closedir(dir);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: floor DIR [-a]\n");
        return 2;
    }
    all_files = argc > 2 && strcmp(argv[2], "-a") == 0;
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(fd);
    printf("%lu files, %lu read at the entry\n", files_seen, files_read);
    return 0;
}
