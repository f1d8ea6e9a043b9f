// Test seam of the host build: lets tests (and only tests) set up the DOS view, drive the
// simulated machine, inject faults and watch what the program did. Nothing of the shared
// code includes this header.
#ifndef KKORVU_PLATFORM_HOST_HOSTSEAM_H
#define KKORVU_PLATFORM_HOST_HOSTSEAM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/files/fastpaths.h"
#include "platform/interrupts.h"

// Start-up of the host platform from main(): arguments (argv[1..] are arguments 1..; empty
// ones after the first are dropped, an empty first one is kept for the program to refuse; the
// host conventions --help and -h become "-?"), the program's own path, the drives of
// KKORVU_DRIVES, the current directory from the host working directory.
void HostStartup(int argc, const char* const* argv);

// Puts the whole host platform back to its state at start-up (drives, current drive and
// directories, open handles, searches, vectors, simulated memory, screen, keys, faults,
// exit step, DOS version), with the given arguments. For tests, between cases: it also
// switches test mode on, keeps standard output for HostTakeOutput (HostCaptureOutput(true)),
// makes the output redirected (HostSetOutputIsConsole(false)), puts the cursor at the top
// left corner and takes Ctrl-C / SIGINT / SIGTERM as the program does.
void HostReset(const std::vector<std::string>& arguments = {});

// In test mode TerminateProcess does not leave the process: it throws HostProgramEnd.
struct HostProgramEnd {
    int ExitCode;
};
void HostSetTestMode(bool on);

// --- the DOS view ---
void HostMountDrive(char letter, const std::string& hostDirectory);  // C: is "/" by default
std::string HostPathOf(const char* dosPath);  // the host path that a DOS path resolves to ("" if none)
void HostSetDosVersion(uint8_t major, uint8_t minor);
void HostSetBootDrive(bool supported, uint8_t drive);
void HostSetDiskFree(uint8_t drive, bool exists, uint16_t sectorsPerCluster, uint16_t freeClusters,
                     uint16_t bytesPerSector);
void HostSetEnvironment(const std::string& name, const std::string& value);  // "" value: unset
// The time of day that DOS function 2Ch reports from now on (the generic test seeds its
// random numbers from it); HostReset goes back to the host clock.
void HostSetTimeOfDay(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths);
void HostSetProgramPath(const std::string& dosPath);
int HostOpenHandleCount();  // handles the program holds open now
int HostHeldFileCount();    // files held open since their listing (see listings.cpp)
void HostLastSharingRetry(uint16_t& retries, uint16_t& delay, int& calls);
void HostRefuseSharingRetry(bool refuse);

// --- the readers' listings (readahead.cpp): the host directory listed now, as a reader lists
// one ahead of the walk, and kept for the walk's next listing of it (no reader runs in test
// mode). False when it cannot be opened.
bool HostListAhead(const std::string& hostDir);

// --- the speed-ups (fastpaths.h): all on at start-up, unless KKORVU_TEST_PLAIN turned them
// off; a test turns some off to take the plain paths. HostReset leaves them as they are.
void HostSetFastPaths(const HostFastPaths& paths);
HostFastPaths HostFastPathsNow();

// --- faults: a host operation on a chosen host path fails with an errno value ---
enum class HostOp { Open, Create, Read, Write, Seek, Close, Delete, GetAttributes, SetAttributes,
                    GetTime, SetTime, ChangeDir, FindFirst, Commit, Any };
// The fault hits calls of `op` whose host path ends with `pathSuffix` ("" = every path); the
// call number `nth` (1 = the first such call) and, unless `once`, every later one. Faults
// that DOS raises as critical errors (EROFS, ENOMEDIUM, ENXIO, EIO) go through the installed
// interrupt 24h routine first.
void HostInjectFault(HostOp op, const std::string& pathSuffix, int errnoValue, int nth = 1,
                     bool once = true);
// Writes that answer success without doing what they answer, as some file systems and network
// redirectors do (DOSBox's image drives take a write of 0 bytes and cut nothing): the call
// number `nth` of that kind (1 = the first) on a host path ending with `pathSuffix`, and,
// unless `once`, every later one. Cleared by HostClearFaults.
enum class HostSilentFault {
    WriteDropped,  // a write of 1 byte or more: reports every byte moved, writes none
    CutDropped,    // a write of 0 bytes, or a create over an existing file: reports success,
                   // the file keeps its length
    WriteShort,    // a write of 1 byte or more: moves only `moved` bytes and reports them, no error
};
void HostInjectSilentFault(HostSilentFault kind, const std::string& pathSuffix, int nth = 1, bool once = true,
                           uint16_t moved = 0);
// A failure of the writing anew of a container (the repair of an archive's member): the new
// file's write fails with ENOSPC, its read-back shows a byte other than written, or its rename
// over the original fails with EIO. Cleared by HostClearFaults and the reset.
enum class HostRewriteFault { None, WriteFails, ReadBackDiffers, RenameFails };
void HostFailRewrites(HostRewriteFault fault);
// Containers written anew and put in place since the reset (a failed writing is not counted).
uint32_t HostContainersWritten();
// Every lazily read container (an outermost ZIP or ISO 9660 image) written anew straight to its
// new file, as one larger than memory holds is; off at the reset.
void HostStreamRewrites(bool always);
void HostClearFaults();
int HostOperationCount(HostOp op, const std::string& pathSuffix);  // calls made since reset
// Called in test mode at every file operation above (each try of it), before the host call
// is made and before any injected fault: a test changes the tree there (swaps an entry for a
// link, raises a break). 0: none (the default after a reset).
typedef void (*HostOperationWatch)(HostOp op, const std::string& hostPath);
void HostWatchOperations(HostOperationWatch watch);
// Called in test mode just before the host opens an existing file for the program (the
// walk's open, the open of a file held since its listing, write access), with its host name:
// a test swaps the entry for a FIFO there. 0: none (the default after a reset).
typedef void (*HostOpenWatch)(const char* hostName);
void HostWatchFileOpens(HostOpenWatch watch);
// Host opens that could write (for writing, or a create) since the reset, on any path: a scan
// that repairs and deletes nothing makes none, whatever open mode DOS was asked for.
int HostWriteOpenCount();

// --- the machine ---
// Installs a host routine as interrupt handler: it gets an address of its own in the
// simulated memory (which holds the marker bytes FEh 38h and the routine's number, then an
// IRET, so that a probe of the first byte sees code, not a bare IRET), becomes the vector,
// and the previous vector is returned so that the routine can chain with HostCallVector.
typedef void (*HostInterruptRoutine)(Registers& regs);
FarPtr HostInstallHandler(uint8_t number, HostInterruptRoutine routine);
void HostCallVector(FarPtr vector, Registers& regs);  // as Intr, through a given address
void HostSetVideoMode(uint8_t mode);                   // BIOS data area 0040:0049
void HostSetScreenSize(uint8_t columns, uint8_t rows); // 0040:004A and 0040:0084
// The width of the terminal that the screen is mirrored to, as a real one reports it (0: as
// wide as the screen); back to 0 at a reset.
void HostSetTerminalColumns(int columns);
uint16_t HostScreenCell(uint8_t column, uint8_t row);  // character | attribute << 8
std::string HostScreenRow(uint8_t row);                // the characters of a row (code page 437)
int HostPortReads(uint16_t port);
bool HostInterruptsEnabled();
void HostSetCursor(uint8_t column, uint8_t row);       // screen position, counted from 0

// --- console ---
std::string HostTakeOutput();          // what went to standard output since the last call, UTF-8
void HostCaptureOutput(bool capture);  // true: standard output is kept for HostTakeOutput, not written
void HostSetOutputIsConsole(bool console);
void HostPushKeys(const std::string& keyCodes);  // queued for ReadKey
// Called at every key read before the key is taken: a test looks at the screen while the
// program waits for a key (the critical-error prompt). 0: none (the default after a reset).
typedef void (*HostKeyWatch)();
void HostWatchKeyReads(HostKeyWatch watch);
struct HostTone { uint16_t Hertz; uint16_t Milliseconds; };
std::vector<HostTone> HostTakeTones();  // speaker tones since the last call (0 Hz: off)

// --- child programs ---
// A stand-in for the run of a DOS child program: called with the host path and the tail;
// returns the DOS error code of the run (0: the child ran; else what EXEC would report).
typedef uint16_t (*HostChildRun)(const std::string& hostPath, const std::string& tail);
void HostSetChildRun(HostChildRun run);  // 0: child programs are not supported (the default)

#endif
