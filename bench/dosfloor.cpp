// DOSFLOOR.EXE, the floor of a scan on DOS: the least work any scanner of the same files must
// do there. From the place given as argument 1 ("C:" for a drive's root, or "C:\DIR"), made
// current, it lists the tree depth first with find first / find next, changes into every
// subdirectory by its name (relative to the current directory) and back with "..", and for
// every file larger than 1640 bytes with ".EXE", ".COM" or ".OV" in its name after the first
// character (every file larger than 1640 bytes with -a as argument 2) opens it by its name
// (read/write, read-only when that is refused), reads its first 30 bytes, finds the entry
// point as the check does, reads up to 5001 bytes there when the check would, and closes it.
// Directories whose full path would be 69 characters or more are not entered, as the walk
// refuses them; only the length of the path is kept, never its text. Its calls go to DOS
// straight, and the disk transfer area is set once a level and again after each
// subdirectory. No matching, no progress line; one line at the end:
//   FLOOR files read
#include "console/textutil.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/dosservices.h"

namespace {

const uint32_t SizeThreshold = 1640;
const uint16_t HeaderBytes = 30;
const uint16_t EntryBytes = 5001;
const uint16_t ListingAttributes = 0x37;

bool AllFiles;
uint32_t FilesSeen, FilesRead;
uint8_t Header[HeaderBytes];
uint8_t Bytes[EntryBytes];

// The length of the full path of the directory being listed.
uint8_t PathLen;

bool HasMark(const char* name, const char* mark) {
    for (uint8_t i = 1; name[i] != 0; ++i) {
        uint8_t k = 0;
        while (mark[k] != 0 && name[i + k] == mark[k]) ++k;
        if (mark[k] == 0) return true;
    }
    return false;
}

bool Selected(const SearchRec& entry) {
    if (entry.Size <= SizeThreshold) return false;
    return AllFiles || HasMark(entry.Name, ".EXE") || HasMark(entry.Name, ".COM") || HasMark(entry.Name, ".OV");
}

bool SkipByte(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || (b >= 0x40 && b <= 0x4F) || (b >= 0x90 && b <= 0x97) ||
           b == 0x9E || b == 0xF5 || b == 0xF8 || b == 0xF9 || b == 0xFB || b == 0xFC;
}

uint16_t Word(uint16_t at) { return static_cast<uint16_t>(Header[at] | (Header[at + 1] << 8)); }

// The entry point as the check finds it, or 0.
uint32_t EntryOf(uint16_t n) {
    if (n >= 24 && (Header[0] == 'M' || Header[0] == 'Z') && (Header[1] == 'M' || Header[1] == 'Z')) {
        uint16_t segment = static_cast<uint16_t>(Word(8) + Word(22));
        return ((static_cast<uint32_t>(segment) << 4) + Word(20)) & 0xFFFFFu;
    }
    uint16_t i = 0;
    while (i < n && SkipByte(Header[i])) ++i;
    if (i + 3 <= n && Header[i] == 0xE9) return static_cast<uint16_t>(i + 3 + Word(static_cast<uint16_t>(i + 1)));
    return 0;
}

// One call of interrupt 21h straight from here, without the program's call wrapper: AX in and
// out, BX, CX and DX in; true when DOS set the carry flag (an error).
bool Dos(uint16_t& ax, uint16_t bx = 0, uint16_t cx = 0, const void* dx = 0) {
    bool failed;
    uint16_t d = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dx));
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed), "+b"(bx), "+c"(cx), "+d"(d) : : "memory");
    return failed;
}

void ReadFile(const char* name) {
    uint16_t ax = 0x3D02;
    if (Dos(ax, 0, 0, name)) {
        ax = 0x3D00;
        if (Dos(ax, 0, 0, name)) return;
    }
    uint16_t handle = ax;
    ax = 0x3F00;
    uint16_t count = Dos(ax, handle, HeaderBytes, Header) ? 0 : ax;
    uint32_t entry = EntryOf(count);
    if (entry >= 3 || (entry == 0 && count >= 1 && Header[0] == 0x1E)) {
        // Move to the entry (42h, CX:DX), then read there.
        uint16_t high = static_cast<uint16_t>(entry >> 16);
        uint16_t low = static_cast<uint16_t>(entry);
        ax = 0x4200;
        if (!Dos(ax, handle, high, reinterpret_cast<const void*>(static_cast<uintptr_t>(low)))) {
            ax = 0x3F00;
            if (!Dos(ax, handle, EntryBytes, Bytes)) ++FilesRead;
        }
    }
    ax = 0x3E00;
    Dos(ax, handle);
}

// Change directory (3Bh) into the subdirectory of the current one.
bool ChangeTo(const char* name) {
    uint16_t ax = 0x3B00;
    return !Dos(ax, 0, 0, name);
}

void Walk() {
    static const char Pattern[] = "*.*";
    static const char Parent[] = "..";
    SearchRec entry;
    uint16_t ax = 0x1A00;
    Dos(ax, 0, 0, &entry);
    ax = 0x4E00;
    bool done = Dos(ax, 0, ListingAttributes, Pattern);
    while (!done) {
        if (entry.Name[0] != '.') {
            if (entry.Attr & AttrDirectory) {
                uint8_t outer = PathLen;
                uint8_t n = static_cast<uint8_t>(PathLen + 1);
                for (uint8_t i = 0; entry.Name[i] != 0; ++i) ++n;
                if (n < 69 && ChangeTo(entry.Name)) {
                    PathLen = n;
                    Walk();
                    PathLen = outer;
                    ax = 0x1A00;
                    Dos(ax, 0, 0, &entry);
                }
            } else {
                ++FilesSeen;
                // A file whose full path is longer than 79 characters is never handed to DOS.
                uint8_t n = static_cast<uint8_t>(PathLen + 1);
                for (uint8_t i = 0; entry.Name[i] != 0; ++i) ++n;
                if (n <= 79 && Selected(entry)) ReadFile(entry.Name);
            }
        }
        ax = 0x4F00;
        done = Dos(ax);
    }
    ax = 0x3B00;
    Dos(ax, 0, 0, Parent);
}

}  // namespace

[[noreturn]] void RunProgram() {
    ConsoleInit();
    StartupChecks();
    Text place = ArgumentCount() >= 1 ? UpperCase(Argument(1)) : MakeText("C:");
    AllFiles = ArgumentCount() >= 2 && SameText(Argument(2), TextRef("-A"));
    if (place.Len > 0 && place.Chars[place.Len - 1] == '\\') place.Cut(static_cast<uint8_t>(place.Len - 1));
    PathLen = place.Len;
    ChangeDirectory(place.Len == 2 ? place + "\\" : place);
    Walk();
    WriteLineText(MakeText("FLOOR ") + FormatThousands(static_cast<int32_t>(FilesSeen)) + " " +
                  FormatThousands(static_cast<int32_t>(FilesRead)));
    EndProgram(0);
}
