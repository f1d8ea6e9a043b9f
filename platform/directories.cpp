// Changing and reading the current directory with the drive letter in front, composed from
// the DOS calls select disk (0Eh), get current disk (19h), change directory (3Bh) and get
// current directory (47h).
#include "platform/dosservices.h"

static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

uint16_t ChangeDirectory(TextRef path) {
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
