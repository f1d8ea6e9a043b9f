// Host backend, the process: start-up and reset of the whole host platform, the command
// line and environment, DOS identity and time, child programs, the heap, Ctrl-C and
// signals, fatal faults and the end of the process.
// Sections: state, start-up and reset, start-up data, system calls, heap, end of program.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/host/hostinternal.h"

extern char** environ;
std::string DosFormOfHostPath(const std::string& hostPath);  // drives.cpp

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------
volatile int HostBreakPending = 0;
// The exit code of an end kept by HoldEnd for the release (255: a break).
static uint8_t HeldExitCode = 255;
int HostBreakHold = 0;
bool HostOutputLost = false;
bool HostTestMode = false;

static std::vector<std::string> Arguments;  // 1.. as given
static std::string ProgramDosPath;          // argument 0; derived when first asked for
static bool ProgramPathKnown;
static std::map<std::string, std::string> Environment;
static HostChildRun ChildRun;
static bool TimeOfDayFixed;
static uint8_t FixedTimeOfDay[4];  // hour, minute, second, hundredths
static uint16_t SharingRetries, SharingDelay;
static int SharingCalls;
static bool SharingRefused;

// ---------------------------------------------------------------------------------------
// Start-up and reset
// ---------------------------------------------------------------------------------------
static void OnBreakSignal(int) { HostBreakPending = 1; }

static void InstallSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnBreakSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a key read or a delay returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

static void ReadEnvironment() {
    Environment.clear();
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq) Environment[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
    }
    // Test runs in this process name their report themselves (HostSetEnvironment): one named
    // in the shell that runs the tests would be written by every run.
    if (HostTestMode) Environment.erase("KKORVU_REPORT");
}

// Everything back to start-up state, with the given arguments.
static void ResetAll(const std::vector<std::string>& arguments) {
    HostBreakPending = 0;
    HostBreakHold = 0;
    HeldExitCode = 255;
    HostOutputLost = false;
    MachineReset();
    ConsoleReset();
    FilesReset();
    ReportReset();
    ReadEnvironment();
    Arguments.clear();
    for (const std::string& a : arguments) Arguments.push_back(a.size() > 255 ? a.substr(0, 255) : a);
    ProgramPathKnown = false;
    ProgramDosPath.clear();
    ChildRun = nullptr;
    TimeOfDayFixed = false;
    SharingRetries = SharingDelay = 0;
    SharingCalls = 0;
    SharingRefused = false;
    ExitStep = 0;
}

void HostStartup(int argc, const char* const* argv) {
    InstallSignals();
    std::vector<std::string> args;
    // DOS splits its command tail at blanks and can never hand over an empty argument. An
    // empty argument 1 from the shell (k-korvu "$DIR" with DIR empty) is kept, for the program
    // to refuse: a place that was meant but not given. Empty ones after it are dropped (an
    // option left empty in a script is no option).
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != 0 || i == 1) args.push_back(argv[i]);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) args[0] = "-?";
    ResetAll(args);
    ConsoleStartAtBottom();
}

void HostReset(const std::vector<std::string>& arguments) {
    HostTestMode = true;
    InstallSignals();  // so that a test can raise SIGINT
    ResetAll(arguments);
    HostCaptureOutput(true);
    HostSetOutputIsConsole(false);
}

void HostSetTestMode(bool on) { HostTestMode = on; }

void HostSetDosVersion(uint8_t major, uint8_t minor) {
    HostDosMajor = major;
    HostDosMinor = minor;
}

void HostSetBootDrive(bool supported, uint8_t drive) {
    HostBootSupported = supported;
    HostBootDriveNumber = drive;
}

void HostSetEnvironment(const std::string& name, const std::string& value) {
    if (value.empty())
        Environment.erase(name);
    else
        Environment[name] = value;
}

void HostSetTimeOfDay(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    TimeOfDayFixed = true;
    FixedTimeOfDay[0] = hour;
    FixedTimeOfDay[1] = minute;
    FixedTimeOfDay[2] = second;
    FixedTimeOfDay[3] = hundredths;
}

void HostSetProgramPath(const std::string& dosPath) {
    ProgramDosPath = dosPath;
    ProgramPathKnown = true;
}

void HostLastSharingRetry(uint16_t& retries, uint16_t& delay, int& calls) {
    retries = SharingRetries;
    delay = SharingDelay;
    calls = SharingCalls;
}

void HostRefuseSharingRetry(bool refuse) { SharingRefused = refuse; }

void HostSetChildRun(HostChildRun run) { ChildRun = run; }

// ---------------------------------------------------------------------------------------
// Start-up data
// ---------------------------------------------------------------------------------------
static Text TextOf(const std::string& s) {
    Text t;
    t.Len = 0;
    t = TextRef(s.data(), static_cast<uint8_t>(s.size() > 255 ? 255 : s.size()));
    return t;
}

uint8_t ArgumentCount() {
    CheckBreak();
    return static_cast<uint8_t>(Arguments.size() > 255 ? 255 : Arguments.size());
}

Text Argument(uint8_t n) {
    CheckBreak();
    if (n == 0) {
        if (!ProgramPathKnown) {
            char self[PATH_MAX];
            ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
            std::string host = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string("/K-KORVU");
            ProgramDosPath = DosFormOfHostPath(host);
            ProgramPathKnown = true;
        }
        return TextOf(ProgramDosPath);
    }
    if (n > Arguments.size()) return TextOf("");
    return TextOf(Arguments[n - 1]);
}

bool HostEnvironmentValue(const std::string& name, std::string& value) {
    auto it = Environment.find(name);
    if (it == Environment.end()) return false;
    value = it->second;
    return true;
}

bool GetEnvironment(TextRef name, Text& value) {
    CheckBreak();
    auto it = Environment.find(std::string(name.Chars, name.Len));
    if (it == Environment.end()) return false;
    value = TextOf(it->second);
    return true;
}

// ---------------------------------------------------------------------------------------
// Breaks held
// ---------------------------------------------------------------------------------------
void HoldBreaks() { ++HostBreakHold; }

void ReleaseBreaks() {
    if (HostBreakHold > 0) --HostBreakHold;
    CheckBreak();
}

bool BreakHeldBack() { return HostBreakPending && HostBreakHold > 0; }

bool HoldEnd(uint8_t exitCode) {
    if (HostBreakHold == 0) return false;
    if (!HostBreakPending) HeldExitCode = exitCode;
    HostBreakPending = 1;
    return true;
}

// ---------------------------------------------------------------------------------------
// System calls
// ---------------------------------------------------------------------------------------
uint16_t DosVersion() {
    CheckBreak();
    return MakeWord(HostDosMinor, HostDosMajor);
}

bool DosBootDrive(uint8_t& drive) {
    CheckBreak();
    if (!HostBootSupported) return false;
    drive = HostBootDriveNumber;
    return true;
}

void DosGetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    CheckBreak();
    if (TimeOfDayFixed) {
        hour = FixedTimeOfDay[0];
        minute = FixedTimeOfDay[1];
        second = FixedTimeOfDay[2];
        hundredths = FixedTimeOfDay[3];
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    hour = static_cast<uint8_t>(tm.tm_hour);
    minute = static_cast<uint8_t>(tm.tm_min);
    second = static_cast<uint8_t>(tm.tm_sec);
    hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000L);
}

bool DosSetSharingRetry(uint16_t retries, uint16_t delay) {
    CheckBreak();
    ++SharingCalls;
    if (SharingRefused) return false;
    SharingRetries = retries;
    SharingDelay = delay;
    return true;
}

bool ChildProgramsSupported() { return ChildRun != nullptr; }

uint16_t RunChildProgram(TextRef path, TextRef commandTail) {
    CheckBreak();
    if (ChildRun == nullptr) return DosFileNotFound;
    std::string dos(path.Chars, path.Len);
    std::string host = HostPathOfDosPath(dos.c_str());
    if (host.empty()) return DosFileNotFound;
    FlushOutput();
    return ChildRun(host, std::string(commandTail.Chars, commandTail.Len));
}

// ---------------------------------------------------------------------------------------
// Heap
// ---------------------------------------------------------------------------------------
// Blocks taken and not yet given back. An end of the program in the middle of a check leaves
// its buffer taken; the process then ends, but in test mode it goes on with the next case,
// so the end gives such blocks back.
static std::vector<void*> LiveBlocks;
// The block given back last, kept for the next request of the same size: the check takes and
// gives back one buffer of the same size for every file it reads.
static void* SpareBlock = nullptr;
static uint16_t SpareSize = 0;

void* GetMem(uint16_t size) {
    CheckBreak();
    void* p;
    if (SpareBlock != nullptr && SpareSize == size) {
        p = SpareBlock;
        SpareBlock = nullptr;
    } else {
        p = malloc(size == 0 ? 1 : size);
    }
    if (p == nullptr) FatalFaultAt(203, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
    LiveBlocks.push_back(p);
    return p;
}

void FreeMem(void* block, uint16_t size) {
    for (size_t i = LiveBlocks.size(); i-- > 0;)
        if (LiveBlocks[i] == block) {
            LiveBlocks.erase(LiveBlocks.begin() + static_cast<long>(i));
            break;
        }
    if (SpareBlock == nullptr) {
        SpareBlock = block;
        SpareSize = size;
        return;
    }
    free(block);
}

// ---------------------------------------------------------------------------------------
// End of program
// ---------------------------------------------------------------------------------------
void HandleBreak() {
    HostBreakPending = 0;  // the exit steps may use the platform
    if (ArchiveChangesWait && !HostOutputLost) ArchiveWriteWaiting();  // its lines before the break's
    if (HostOutputLost) EndProgram(OutputLostExitCode);
    uint8_t exitCode = HeldExitCode;
    HeldExitCode = 255;
    if (exitCode == 255) ConsoleAtBreak();  // an end kept by HoldEnd is no Ctrl-C
    EndProgram(exitCode);
}

void TerminateProcess(uint8_t exitCode) {
    // Changes waiting for their container's writing are written, and the lines that tell of
    // them given out, before the report's end record counts them.
    if (ArchiveChangesWait) ArchiveWriteWaiting();
    else GiveHeldOutput(false);
    ConsoleAtExit();
    // Output that did not reach its file or pipe: the run did not end as it should.
    if (HostOutputLost && exitCode == 0) exitCode = OutputLostExitCode;
    // The report's end record says how the run ended; the end is under way, so a break that
    // comes now has nothing left to stop.
    HostBreakPending = 0;
    exitCode = FinishReport(exitCode);
    if (HostTestMode) {
        for (void* block : LiveBlocks) free(block);
        LiveBlocks.clear();
        throw HostProgramEnd{exitCode};
    }
    _exit(exitCode);
}

static void HexWord(char* out, uint16_t v) {
    static const char Digits[] = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i) {
        out[i] = Digits[v & 15];
        v = static_cast<uint16_t>(v >> 4);
    }
}

void FatalFaultAt(uint8_t number, uint16_t segment, uint16_t offset) {
    RunExitSteps();
    char line[48];
    char seg[5] = {0}, off[5] = {0};
    HexWord(seg, segment);
    HexWord(off, offset);
    snprintf(line, sizeof line, "Program error %u at %s:%s.", static_cast<unsigned>(number), seg, off);
    BeginErrorOutput();
    WriteLineText(TextRef(line));
    EndErrorOutput();
    TerminateProcess(number);
}

void FatalFault(uint8_t number) {
    // The host has no segments: the low 16 bits of the caller's address, segment 0000.
    FatalFaultAt(number, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
}
