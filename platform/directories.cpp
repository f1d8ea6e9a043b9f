// Changing and reading the current directory with the drive letter in front, composed from
// the DOS calls select disk (0Eh), get current disk (19h), change directory (3Bh) and get
// current directory (47h).
#include "platform/dosservices.h"

static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A full path longer than DOS takes ("C:\A\...\BBB", as some DOS implementations report the
// current directory) is never handed over cut: the cut text could name another directory
// ("...\A\BB"). Instead the longest leading part that ends before a backslash and fits is
// made current, then each further name in turn, relative to the one before. A step that
// fails stops there with its error code; the directory reached is then an ancestor of the
// one named, never another branch.
static uint16_t ChangeDirectoryByParts(TextRef path) {
    uint8_t cut = DosPathLimit;
    while (cut > 2 && path.Chars[cut] != '\\') --cut;
    if (path.Chars[cut] != '\\') return DosPathNotFound;
    uint16_t result = ChangeDirectory(TextRef(path.Chars, cut == 2 ? 3 : cut));
    uint16_t from = static_cast<uint16_t>(cut + 1);  // 16 bits: the end of a 255-character path
    while (result == DosOk && from < path.Len) {
        uint16_t to = from;
        while (to < path.Len && path.Chars[to] != '\\') ++to;
        if (to > from) result = DosChangeDir(TextRef(path.Chars + from, static_cast<uint8_t>(to - from)));
        from = static_cast<uint16_t>(to + 1);
    }
    return result;
}

uint16_t ChangeDirectory(TextRef path) {
    if (path.Len > DosPathLimit) return ChangeDirectoryByParts(path);
    if (path.Len >= 2 && path.Chars[1] == ':' && IsLetter(path.Chars[0])) {
        char letter = path.Chars[0];
        if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
        uint8_t drive = static_cast<uint8_t>(letter - 'A');
        SelectDisk(drive);
        if (CurrentDisk() != drive) return DosInvalidDrive;
        if (path.Len == 2) return DosOk;  // the drive alone: its current directory stays
    }
    return DosChangeDir(path);
}

Text CurrentDirectory() {
    Text result;
    result.Len = 0;
    result += static_cast<char>('A' + CurrentDisk());
    result += ":\\";
    Text below;
    below.Len = 0;
    if (DosGetCurrentDir(0, below) == DosOk) result += below;
    return result;
}
