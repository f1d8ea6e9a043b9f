// DOS services of the DOS build: interrupt 21h calls for files, listing, drives and
// directories, system values and child programs; the command line, program path and
// environment from the start-up data; the heap arena of the check buffer.
// Sections: call helpers, files, listing, drives and directories, system, child programs,
// start-up data, heap.
#include "platform/dosservices.h"

#include "platform/console.h"
#include "platform/dos/dosmachine.h"
#include "platform/interrupts.h"

// --- call helpers ---

static const uint8_t DosInterrupt = 0x21;
static const uint8_t OutOfMemoryFault = 203;
static const uint16_t PspCommandTail = 0x80;
static const uint16_t PspEnvironmentSegment = 0x2C;
static const uint16_t PspFirstFcb = 0x5C;
static const uint16_t PspSecondFcb = 0x6C;
static const uint8_t CommandTailLimit = 126;
static const char CommandTailEnd = 0x0D;
// Longest environment block that is searched (DOS allows 32 KB).
static const uint16_t EnvironmentLimit = 0x8000;

// A path as DOS receives it: at most DosPathLimit characters, zero-terminated.
struct DosPath {
    char Chars[DosPathLimit + 1];
};

static void MakeDosPath(TextRef text, DosPath& path) {
    uint8_t n = text.Len > DosPathLimit ? DosPathLimit : text.Len;
    __builtin_memcpy(path.Chars, text.Chars, n);  // a string move, for every path DOS receives
    path.Chars[n] = 0;
}

// Calls DOS with the registers; the DOS error code when the carry flag is set, else 0.
static uint16_t DosCall(Registers& regs) {
    Intr(DosInterrupt, regs);
    if ((regs.Flags & CarryFlag) == 0) return DosOk;
    return regs.AX != 0 ? regs.AX : 0xFFFF;
}

// A call with AX, BX, CX and DX as given and every other register 0 (DS and ES ours): one
// routine for the setting up of all calls below, through the light gateway (DosIntrShort),
// for the walk makes several of these calls for every file. The frame holds AX to DX and
// Flags afterwards.
__attribute__((noinline)) static uint16_t DosCallWith(Registers& regs, uint16_t ax, uint16_t bx, uint16_t cx,
                                                      uint16_t dx) {
    regs.AX = ax;
    regs.BX = bx;
    regs.CX = cx;
    regs.DX = dx;
    DosIntrShort(regs);
    if ((regs.Flags & CarryFlag) == 0) return DosOk;
    return regs.AX != 0 ? regs.AX : 0xFFFF;
}

// A call with AX, BX and CX and a path in DS:DX.
static uint16_t DosPathCall(uint16_t ax, TextRef text, Registers& regs, uint16_t bx = 0, uint16_t cx = 0) {
    DosPath path;
    MakeDosPath(text, path);
    return DosCallWith(regs, ax, bx, cx, NearOffset(path.Chars));
}

// --- files ---

uint16_t FileCreate(TextRef path, uint16_t attributes, FileHandle& handle) {
    Registers regs;
    uint16_t error = DosPathCall(0x3C00, path, regs, 0, attributes);
    if (error == DosOk) handle = regs.AX;
    return error;
}

uint16_t FileOpen(TextRef path, uint8_t openMode, FileHandle& handle) {
    Registers regs;
    uint16_t error = DosPathCall(MakeWord(0x3D, openMode), path, regs);
    if (error == DosOk) handle = regs.AX;
    return error;
}

uint16_t FileClose(FileHandle handle) {
    Registers regs;
    return DosCallWith(regs, 0x3E00, handle, 0, 0);
}

// Read (3Fh) or write (40h) of count bytes at buffer.
static uint16_t FileTransfer(uint8_t function, FileHandle handle, const void* buffer, uint16_t count,
                             uint16_t& moved) {
    Registers regs;
    uint16_t error = DosCallWith(regs, MakeWord(function, 0), handle, count, NearOffset(buffer));
    moved = error == DosOk ? regs.AX : 0;
    return error;
}

uint16_t FileRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& moved) {
    return FileTransfer(0x3F, handle, buffer, count, moved);
}

uint16_t FileWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& moved) {
    return FileTransfer(0x40, handle, buffer, count, moved);
}

uint16_t FileSeek(FileHandle handle, int32_t offset, uint8_t origin, uint32_t& position) {
    Registers regs;
    uint32_t distance = static_cast<uint32_t>(offset);
    uint16_t error = DosCallWith(regs, MakeWord(0x42, origin), handle, static_cast<uint16_t>(distance >> 16),
                                 static_cast<uint16_t>(distance));
    if (error == DosOk) position = (static_cast<uint32_t>(regs.DX) << 16) | regs.AX;
    return error;
}

uint16_t FileDelete(TextRef path) {
    Registers regs;
    return DosPathCall(0x4100, path, regs);
}

uint16_t FileGetAttributes(TextRef path, uint16_t& attributes) {
    Registers regs;
    uint16_t error = DosPathCall(0x4300, path, regs);
    if (error == DosOk) attributes = regs.CX;
    return error;
}

uint16_t FileSetAttributes(TextRef path, uint16_t attributes) {
    Registers regs;
    return DosPathCall(0x4301, path, regs, 0, attributes);
}

uint16_t FileGetTime(FileHandle handle, uint32_t& packedDateTime) {
    Registers regs;
    uint16_t error = DosCallWith(regs, 0x5700, handle, 0, 0);
    if (error == DosOk) packedDateTime = (static_cast<uint32_t>(regs.DX) << 16) | regs.CX;
    return error;
}

uint16_t FileSetTime(FileHandle handle, uint32_t packedDateTime) {
    Registers regs;
    return DosCallWith(regs, 0x5701, handle, static_cast<uint16_t>(packedDateTime),
                       static_cast<uint16_t>(packedDateTime >> 16));
}

// DOS before 3.30 has no commit; a DOS that does not know the call answers error 1. Neither
// is a failed write: the read-backs that follow a commit still look at what the file holds.
uint16_t FileCommit(FileHandle handle) {
    static const uint16_t FirstCommittingDos = 0x031E;  // 3.30: main version, then minor
    static const uint16_t UnknownFunction = 1;
    uint16_t version = DosVersion();
    if (MakeWord(LowByte(version), HighByte(version)) < FirstCommittingDos) return DosOk;
    Registers regs;
    uint16_t error = DosCallWith(regs, 0x6800, handle, 0, 0);
    return error == UnknownFunction ? DosOk : error;
}

// --- listing ---

// The record the disk transfer area was last pointed at by SetTransferArea; 0 when that is
// not known (at start, and after a child program, whose run moves it).
static SearchRec* TransferArea;

// Points the disk transfer area at the record (function 1Ah), unless it points there
// already: a walk lists most entries with the record of the level before.
static void SetTransferArea(SearchRec& record) {
    if (TransferArea == &record) return;
    Registers regs;
    DosCallWith(regs, 0x1A00, 0, 0, NearOffset(&record));
    TransferArea = &record;
}

// Ctrl-C typed while the program writes through the BIOS, or to a file with BREAK OFF: DOS
// never looks at the keyboard then, so the listing looks itself, before each entry. The
// BIOS keyboard buffer (0040:001A head, 001C tail, its bounds at 0080h and 0082h) is
// searched from the head for the code 03h; the other keys stay where they are, and a Ctrl-C
// found is taken out of the buffer and ends the program with 255, as DOS does for one it
// sees (exit steps first).
static const uint16_t BiosDataSegment = 0x40;
static const uint16_t KeyBufferHead = 0x1A;
static const uint16_t KeyBufferTail = 0x1C;
static const uint16_t KeyBufferStart = 0x80;
static const uint16_t KeyBufferEnd = 0x82;
static const uint16_t DefaultKeyBufferStart = 0x1E;
static const uint16_t DefaultKeyBufferEnd = 0x3E;
static const uint8_t ControlCCode = 0x03;

static uint16_t BiosWord(uint16_t offset) { return PeekWord(MakeFarPtr(BiosDataSegment, offset)); }

// Takes the first Ctrl-C out of the BIOS keyboard buffer: true when there was one. The keys
// behind it move up one place; those before it stay. Interrupts are off meanwhile, so that
// the keyboard routine does not add a key half way.
static bool TakeControlCKey() {
    if (BiosWord(KeyBufferHead) == BiosWord(KeyBufferTail)) return false;  // no key waits: the usual case
    uint16_t flags;
    asm volatile("pushfl; popl %%eax; cli" : "=a"(flags) : : "memory");
    uint16_t start = BiosWord(KeyBufferStart), end = BiosWord(KeyBufferEnd);
    if (start == 0 || end <= start || ((end - start) & 1) != 0) {
        start = DefaultKeyBufferStart;
        end = DefaultKeyBufferEnd;
    }
    uint16_t head = BiosWord(KeyBufferHead), tail = BiosWord(KeyBufferTail);
    bool found = false;
    for (uint16_t at = head; at != tail && at >= start && at < end;) {
        uint16_t next = static_cast<uint16_t>(at + 2 >= end ? start : at + 2);
        if (!found && LowByte(BiosWord(at)) == ControlCCode) found = true;
        if (found) {
            if (next == tail) {
                PokeWord(MakeFarPtr(BiosDataSegment, KeyBufferTail), at);
                break;
            }
            PokeWord(MakeFarPtr(BiosDataSegment, at), BiosWord(next));
        }
        at = next;
    }
    if (flags & 0x0200) asm volatile("sti" : : : "memory");
    return found;
}

// Ends the program with 255 when a Ctrl-C waits in the keyboard buffer.
static void CheckControlCKey() {
    if (TakeControlCKey()) TakeBreak();
}

uint16_t FindFirst(TextRef pattern, uint16_t attributes, SearchRec& record) {
    CheckControlCKey();
    SetTransferArea(record);
    Registers regs;
    return DosPathCall(0x4E00, pattern, regs, 0, attributes);
}

uint16_t FindNext(SearchRec& record) {
    CheckControlCKey();
    SetTransferArea(record);
    Registers regs;
    return DosCallWith(regs, 0x4F00, 0, 0, 0);
}

// --- drives and directories ---

void SelectDisk(uint8_t drive) {
    Registers regs;
    DosCallWith(regs, 0x0E00, 0, 0, drive);
}

uint8_t CurrentDisk() {
    Registers regs;
    DosCallWith(regs, 0x1900, 0, 0, 0);
    return LowByte(regs.AX);
}

uint16_t DosChangeDir(TextRef path) {
    Registers regs;
    return DosPathCall(0x3B00, path, regs);
}

uint16_t DosGetCurrentDir(uint8_t drive, Text& path) {
    // MS-DOS writes at most 64 characters and a zero; DOSBox writes the whole current path,
    // up to 78. Room for more than either, and a zero at the end whatever DOS wrote.
    char buffer[128];
    buffer[0] = 0;
    Registers regs = {};
    regs.AX = 0x4700;
    regs.DX = drive;
    regs.SI = NearOffset(buffer);
    uint16_t error = DosCall(regs);
    path.Len = 0;
    if (error != DosOk) return error;
    buffer[sizeof buffer - 1] = 0;
    for (uint8_t i = 0; buffer[i] != 0; ++i) path += buffer[i];
    return DosOk;
}

// --- system ---

uint16_t DosVersion() {
    Registers regs;
    DosCallWith(regs, 0x3000, 0, 0, 0);
    return regs.AX;
}

bool DosBootDrive(uint8_t& drive) {
    Registers regs;
    DosCallWith(regs, 0x3305, 0, 0, 0);
    if (LowByte(regs.AX) != 0x05) return false;
    drive = LowByte(regs.DX);
    return true;
}

bool DosDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters,
                 uint16_t& bytesPerSector) {
    Registers regs;
    DosCallWith(regs, 0x3600, 0, 0, drive);
    if (regs.AX == 0xFFFF) return false;
    sectorsPerCluster = regs.AX;
    freeClusters = regs.BX;
    bytesPerSector = regs.CX;
    return true;
}

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    Registers regs;
    DosCallWith(regs, 0x2C00, 0, 0, 0);
    hour = HighByte(regs.CX);
    minute = LowByte(regs.CX);
    second = HighByte(regs.DX);
    hundredths = LowByte(regs.DX);
}

bool DosSetSharingRetry(uint16_t retries, uint16_t delay) {
    Registers regs;
    // DOS reads DX; BX carries the count too. Accepted only without the carry flag and with
    // AX other than 1 (invalid function).
    return DosCallWith(regs, 0x440B, retries, delay, retries) == DosOk && regs.AX != 1;
}

// --- child programs ---

// The parameter block of function 4B00h.
struct ExecParameters {
    uint16_t Environment;
    uint16_t TailOffset, TailSegment;
    uint16_t FirstFcbOffset, FirstFcbSegment;
    uint16_t SecondFcbOffset, SecondFcbSegment;
} __attribute__((packed));

uint16_t RunChildProgram(TextRef path, TextRef commandTail) {
    FlushOutput();
    uint16_t segment = OwnSegment();
    // Count byte, the tail, CR.
    char tail[1 + CommandTailLimit + 1];
    uint8_t n = commandTail.Len > CommandTailLimit ? CommandTailLimit : commandTail.Len;
    tail[0] = static_cast<char>(n);
    for (uint8_t i = 0; i < n; ++i) tail[1 + i] = commandTail.Chars[i];
    tail[1 + n] = CommandTailEnd;
    ExecParameters parameters;
    parameters.Environment = PeekWord(MakeFarPtr(segment, PspEnvironmentSegment));
    parameters.TailOffset = NearOffset(tail);
    parameters.TailSegment = segment;
    parameters.FirstFcbOffset = PspFirstFcb;
    parameters.FirstFcbSegment = segment;
    parameters.SecondFcbOffset = PspSecondFcb;
    parameters.SecondFcbSegment = segment;
    Registers regs;
    TransferArea = 0;
    return DosPathCall(0x4B00, path, regs, NearOffset(&parameters));
}

bool ChildProgramsSupported() { return true; }

// --- start-up data ---

// The command tail, copied out of the PSP at start (find first and next would otherwise
// overwrite it through the default disk transfer area).
static ShortString<CommandTailLimit> CommandTail;

void SaveStartupData() {
    uint16_t segment = OwnSegment();
    uint8_t length = PeekByte(MakeFarPtr(segment, PspCommandTail));
    if (length > CommandTailLimit) length = CommandTailLimit;
    CommandTail.Len = 0;
    for (uint8_t i = 0; i < length; ++i) {
        char c = static_cast<char>(PeekByte(MakeFarPtr(segment, static_cast<uint16_t>(PspCommandTail + 1 + i))));
        if (c == CommandTailEnd) break;
        CommandTail += c;
    }
}

static bool IsSeparator(char c) { return static_cast<uint8_t>(c) <= 0x20; }

// Finds argument n (from 1) in the command tail: its start and length; false beyond the last.
static bool FindArgument(uint8_t n, uint8_t& start, uint8_t& length) {
    uint8_t i = 0;
    uint8_t count = 0;
    while (true) {
        while (i < CommandTail.Len && IsSeparator(CommandTail.Chars[i])) ++i;
        if (i >= CommandTail.Len) return false;
        uint8_t begin = i;
        while (i < CommandTail.Len && !IsSeparator(CommandTail.Chars[i])) ++i;
        if (++count == n) {
            start = begin;
            length = static_cast<uint8_t>(i - begin);
            return true;
        }
    }
}

uint8_t ArgumentCount() {
    uint8_t n = 0;
    uint8_t start, length;
    while (FindArgument(static_cast<uint8_t>(n + 1), start, length)) ++n;
    return n;
}

// The segment of the program's environment block.
static uint16_t EnvironmentSegment() { return PeekWord(MakeFarPtr(OwnSegment(), PspEnvironmentSegment)); }

static char EnvironmentChar(uint16_t segment, uint16_t offset) {
    return static_cast<char>(PeekByte(MakeFarPtr(segment, offset)));
}

// Offset of the end of the variables: the zero that ends the block's last string list; the
// program path follows after a word count. EnvironmentLimit when the block has no end.
static uint16_t EnvironmentEnd(uint16_t segment) {
    uint16_t at = 0;
    while (at < EnvironmentLimit) {
        if (EnvironmentChar(segment, at) == 0) return at;
        while (at < EnvironmentLimit && EnvironmentChar(segment, at) != 0) ++at;
        ++at;
    }
    return EnvironmentLimit;
}

// The program's own full path from behind the environment block; empty when DOS gave none.
static Text OwnProgramPath() {
    Text path;
    path.Len = 0;
    uint16_t segment = EnvironmentSegment();
    if (segment == 0) return path;
    uint16_t end = EnvironmentEnd(segment);
    if (end >= EnvironmentLimit - 3) return path;
    uint16_t at = static_cast<uint16_t>(end + 1);
    uint16_t strings = PeekWord(MakeFarPtr(segment, at));
    if (strings == 0) return path;
    at = static_cast<uint16_t>(at + 2);
    while (at < EnvironmentLimit && path.Len < 255) {
        char c = EnvironmentChar(segment, at++);
        if (c == 0) break;
        path += c;
    }
    return path;
}

Text Argument(uint8_t n) {
    if (n == 0) return OwnProgramPath();
    Text argument;
    argument.Len = 0;
    uint8_t start, length;
    if (FindArgument(n, start, length)) argument = TextRef(CommandTail.Chars + start, length);
    return argument;
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool GetEnvironment(TextRef name, Text& value) {
    uint16_t segment = EnvironmentSegment();
    if (segment == 0 || name.Len == 0) return false;
    uint16_t at = 0;
    while (at < EnvironmentLimit && EnvironmentChar(segment, at) != 0) {
        // One string NAME=VALUE at `at`.
        uint8_t i = 0;
        while (i < name.Len && UpperAscii(EnvironmentChar(segment, static_cast<uint16_t>(at + i))) ==
                                   UpperAscii(name.Chars[i]))
            ++i;
        uint16_t after = static_cast<uint16_t>(at + i);
        bool match = i == name.Len && EnvironmentChar(segment, after) == '=';
        if (match) {
            value.Len = 0;
            for (uint16_t p = static_cast<uint16_t>(after + 1); p < EnvironmentLimit; ++p) {
                char c = EnvironmentChar(segment, p);
                if (c == 0 || value.Len == 255) break;
                value += c;
            }
            return true;
        }
        while (at < EnvironmentLimit && EnvironmentChar(segment, at) != 0) ++at;
        ++at;
    }
    return false;
}

// --- heap ---

// The arena between _heap_start and _heap_end, used from the bottom up; a block is given
// back when it is the last one taken (the check buffer is the only block).
static uint16_t HeapUsed;

__attribute__((noinline)) void* GetMem(uint16_t size) {
    uint16_t rounded = static_cast<uint16_t>((size + 1u) & ~1u);
    uint16_t capacity = static_cast<uint16_t>(NearOffset(_heap_end) - NearOffset(_heap_start));
    if (rounded < size || rounded > capacity - HeapUsed) {
        uint16_t caller = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
        FatalFaultAt(OutOfMemoryFault, OwnSegment(), caller);
    }
    void* block = _heap_start + HeapUsed;
    HeapUsed = static_cast<uint16_t>(HeapUsed + rounded);
    return block;
}

void FreeMem(void* block, uint16_t size) {
    uint16_t rounded = static_cast<uint16_t>((size + 1u) & ~1u);
    if (block == 0 || rounded > HeapUsed) return;
    if (static_cast<char*>(block) + rounded == _heap_start + HeapUsed) HeapUsed = static_cast<uint16_t>(HeapUsed - rounded);
}
