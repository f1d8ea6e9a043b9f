// DOS services of the platform: files and directories, find first / next, drives, version,
// time, disk space, child programs, the command line and environment, the heap, and the end
// of the program through the chain of exit steps. Every call returns at once with a DOS
// error code (0 for success); no call reports anything on the console. Paths are handed to
// DOS cut to their first DosPathLimit characters (79 on DOS, see platform/pathlimits.h).
#ifndef KKORVU_PLATFORM_DOSSERVICES_H
#define KKORVU_PLATFORM_DOSSERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "platform/pathlimits.h"
#include "platform/shortstring.h"

// DOS error codes the system names.
const uint16_t DosOk = 0;
const uint16_t DosFileNotFound = 2;
const uint16_t DosPathNotFound = 3;
const uint16_t DosAccessDenied = 5;
const uint16_t DosInvalidHandle = 6;
const uint16_t DosInvalidDrive = 15;
const uint16_t DosNoMoreFiles = 18;
const uint16_t DosSharingViolation = 32;

// File attribute bits.
const uint16_t AttrReadOnly = 0x01;
const uint16_t AttrHidden = 0x02;
const uint16_t AttrSystem = 0x04;
const uint16_t AttrVolume = 0x08;
const uint16_t AttrDirectory = 0x10;
const uint16_t AttrArchive = 0x20;

// Open-mode access bits (low three bits of the open-mode byte).
const uint8_t OpenRead = 0;
const uint8_t OpenWrite = 1;
const uint8_t OpenReadWrite = 2;

// Origins of a move of the file pointer (function 42h).
const uint8_t SeekFromStart = 0;
const uint8_t SeekFromCurrent = 1;
const uint8_t SeekFromEnd = 2;

typedef uint16_t FileHandle;

// The disk transfer area of find first / find next, laid out as DOS fills it (43 bytes).
// The reserved bytes belong to the platform: each search keeps its state there, so that
// every nesting level of a walk can own one record for the whole of its listing.
struct SearchRec {
    uint8_t Reserved[21];
    uint8_t Attr;
    uint32_t Time;  // packed: date in the high 16 bits, time in the low 16 bits
    uint32_t Size;
    char Name[13];  // zero-terminated short name, upper case
} __attribute__((packed));
static_assert(sizeof(SearchRec) == 43, "search record is the DOS DTA");

// --- files (functions 3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 4300h, 4301h, 5700h, 5701h) ---
uint16_t FileCreate(TextRef path, uint16_t attributes, FileHandle& handle);  // cuts an existing file
uint16_t FileOpen(TextRef path, uint8_t openMode, FileHandle& handle);
uint16_t FileClose(FileHandle handle);
uint16_t FileRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& moved);
uint16_t FileWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& moved);  // 0 bytes: cut here
uint16_t FileSeek(FileHandle handle, int32_t offset, uint8_t origin, uint32_t& position);
uint16_t FileDelete(TextRef path);
uint16_t FileGetAttributes(TextRef path, uint16_t& attributes);
uint16_t FileSetAttributes(TextRef path, uint16_t attributes);
uint16_t FileGetTime(FileHandle handle, uint32_t& packedDateTime);
uint16_t FileSetTime(FileHandle handle, uint32_t packedDateTime);
// Commits the open file (function 68h, DOS 3.30 and later): what DOS holds of it in its
// buffers goes to the disk, so that a read after it comes from the disk and a disk that
// refuses the write says so here. On DOS before 3.30, and where DOS does not know the call
// (error 1), nothing is done and DosOk comes back. The host: the file's data to the device.
uint16_t FileCommit(FileHandle handle);

// The text that names to the file services a file of the current directory, whose full path
// is `path` with its name from `nameAt` on. DOS takes the name alone, relative to the current
// directory: the same file, without DOS looking up every directory of the path again. The
// Linux program takes the full path, which its resolution finds quickest from the directories
// it resolved last (platform/host/files/resolution.cpp).
#if defined(KKORVU_PLATFORM_DOS)
inline TextRef NameInCurrentDir(TextRef path, uint8_t nameAt) {
    return TextRef(path.Chars + nameAt, static_cast<uint8_t>(path.Len - nameAt));
}
#else
inline TextRef NameInCurrentDir(TextRef path, uint8_t) { return path; }
#endif

// --- listing (functions 1Ah, 4Eh, 4Fh) ---
// FindFirst points the disk transfer area at `record` and fills it with the first entry that
// matches; FindNext points it at `record` again and fills in the next entry. DosNoMoreFiles
// (or another error) when none is left.
uint16_t FindFirst(TextRef pattern, uint16_t attributes, SearchRec& record);
uint16_t FindNext(SearchRec& record);

// --- drives and directories (functions 0Eh, 19h, 3Bh, 47h) ---
void SelectDisk(uint8_t drive);  // 0 = A:
uint8_t CurrentDisk();           // 0 = A:
uint16_t DosChangeDir(TextRef path);  // function 3Bh alone
// The path of the current directory of `drive` (0 = current drive, 1 = A:) below its root,
// without drive and leading backslash (function 47h). MS-DOS gives at most 64 characters;
// other DOS implementations (DOSBox among them) give longer paths, and the host longer still.
uint16_t DosGetCurrentDir(uint8_t drive, Text& path);

// Composed from the above (shared code): a path that begins with a letter and a colon first
// makes that drive current (0Eh, then 19h), then the directory is changed (3Bh). A path
// longer than DosPathLimit is never cut: its leading part that fits is made current, then
// the names after it one by one.
uint16_t ChangeDirectory(TextRef path);
// Full path of the current directory of the current drive: "C:\" or "C:\DOS\BIN".
Text CurrentDirectory();

// --- system (functions 30h, 3305h, 36h, 2Ch, 440Bh) ---
uint16_t DosVersion();  // low byte: main version number, high byte: minor version number
// Boot drive (function 3305h): true and the drive (1 = A:) when DOS knows the function.
bool DosBootDrive(uint8_t& drive);
// Free space (function 36h) for drive (3 = C:): false when DOS reports no such drive.
bool DosDiskFree(uint8_t drive, uint16_t& sectorsPerCluster, uint16_t& freeClusters,
                 uint16_t& bytesPerSector);
void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);
// Sharing retry count and delay (function 440Bh): true when DOS accepted them.
bool DosSetSharingRetry(uint16_t retries, uint16_t delay);

// --- child programs (function 4B00h) ---
// Runs the program at `path` with the command tail (at most 126 characters) and this
// program's environment, and returns when it has ended. The host build cannot run DOS
// programs and answers DosFileNotFound without running anything.
uint16_t RunChildProgram(TextRef path, TextRef commandTail);
bool ChildProgramsSupported();

// --- start-up data ---
// The arguments are the runs of characters above the blank (20h) in the command tail,
// numbered from 1. Argument 0 is the program's own full path (behind the environment).
uint8_t ArgumentCount();
Text Argument(uint8_t n);  // empty beyond ArgumentCount()
// Value of an environment variable; false when it is not set.
bool GetEnvironment(TextRef name, Text& value);

// --- heap (the check buffer) ---
// A failed allocation is the fatal fault 203.
void* GetMem(uint16_t size);
void FreeMem(void* block, uint16_t size);

// --- the end of the program ---
// The one registered exit step; a Part that registers its own step saves the one it replaces
// and registers it again when its step runs.
typedef void (*ExitStepRoutine)();
extern ExitStepRoutine ExitStep;
// Runs the registered exit steps in turn until none is left: every end of the program does,
// whatever ends it (EndProgram, a fatal fault, an end DOS makes by itself).
void RunExitSteps();
// Runs the exit steps, then ends with the code.
[[noreturn]] void EndProgram(uint8_t exitCode);
// A fault the system does not handle: runs the exit steps, writes the line
// "Program error N at SSSS:OOOO." (the code address of the fault, four hexadecimal digits
// each) and ends with exit code N. FatalFault takes its caller's address. (Backend.)
[[noreturn]] void FatalFault(uint8_t number);
[[noreturn]] void FatalFaultAt(uint8_t number, uint16_t segment, uint16_t offset);
// Backend: leaves the process now with the code, without running exit steps.
[[noreturn]] void TerminateProcess(uint8_t exitCode);

// --- breaks (Ctrl-C, Ctrl-Break) ---
// Between HoldBreaks and the matching ReleaseBreaks a break ends nothing: it is kept, and
// ReleaseBreaks acts on it (the exit steps, exit code 255), so that the steps in between (a
// repair, a wipe, a bait's create, run and delete) are finished or rolled back first. Pairs
// may nest; only the outermost release acts.
void HoldBreaks();
void ReleaseBreaks();
// True when a break has come while breaks are held, and waits for ReleaseBreaks.
bool BreakHeldBack();
// An end asked for while breaks are held (the key "Q" at the critical-error prompt in the
// middle of a repair or a bait) is kept as a break is: true, BreakHeldBack becomes true, and
// the outermost ReleaseBreaks ends the program with `exitCode` (a break that came first keeps
// its 255). False when no breaks are held: the caller ends the program itself.
bool HoldEnd(uint8_t exitCode);

#endif
