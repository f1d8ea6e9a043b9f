// Fuzz target of the infection check and repair over the host backend, with faults injected
// into its file operations and the critical-error answers chosen by the input. After every
// call the file is held against the repair oracle:
//   - a file not reported " removed!" keeps every byte, its mode and its modification time;
//   - a removed one is the saved start (decoded from entry + 239) followed by the bytes
//     before the entry, cut at the entry, with its mode and its date (a year after 2079
//     taken back by 100 years);
//   - FilesCleaned grows by one and the check answers true exactly for " removed!", the open
//     mode is put back, no handle stays open, and the finding has the form "Korvu." count
//     [suffix];
//   - with no fault reached at all, the finding is exactly the one the rules give.
// A fault that hits the setting of the date or of the attributes frees the date or the mode
// from the oracle (they cannot be put back then). A repair is two writes in place (the saved
// start, then the cut); when the cut or the read-back of the start is refused and the write
// that puts the first bytes back is refused too, the file is left with the saved start and
// uncut, which the oracle allows only then; and when the move to the end that reads the length back after the cut is
// refused, the file, repaired by then, is neither reported removed nor written back (its
// first bytes put back would spoil a cut program), which the oracle allows only when a move
// was refused. An error that the critical-error routine
// answers with "ignore" is reported to the program as done although nothing was done, so
// then only the last two points hold.
//
// Input: byte 0 flags (bit 0 repair, bit 1 the file from the sample layout, bits 2-4 the
// mode, bits 5-7 the year), byte 1 the critical-error answers (four of two bits, in turn:
// 0 ignore, 1 retry, 2 and 3 fail), byte 2 the number of faults (0 to 3), bytes 3-11 three
// faults of three bytes (operation, error, then bits 0-3 the call number - 1 and bit 4 "every
// later call too"). Then either the file's bytes, or (bit 1) the sample: kind, signature
// 1/2/none, its offset, signature 3's offset, tail size (2 bytes), unknown, skip count, key,
// clean size (2 bytes), then byte changes of three bytes each (offset 2 bytes, value).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/hostseam.h"
#include "platform/sharing.h"
#include "scan/check.h"
#include "scan/runstate.h"
#include "tests/fuzz/locatormodel.h"
#include "tools/samplelayout.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char DosName[] = "D:\\FUZZ.COM";
const char HostName[] = "FUZZ.COM";
std::string Root;  // the host directory mounted as D:, made once per process

const mode_t Modes[8] = {0644, 0444, 0600, 0400, 0755, 0555, 0664, 0640};
const int Years[8] = {1980, 1995, 2070, 2071, 2079, 2080, 2095, 2107};
const HostOp Operations[] = {HostOp::Open,          HostOp::Read,          HostOp::Write,   HostOp::Seek,
                             HostOp::Close,         HostOp::GetAttributes, HostOp::SetAttributes,
                             HostOp::GetTime,       HostOp::SetTime,       HostOp::Any};
const int Errors[] = {EACCES, EIO, EROFS, ENXIO, ENOMEDIUM, ENOSPC, EBADF, EPERM, EINTR, EFBIG};

struct Fault {
    HostOp Op;
    int Errno;
    int Nth;
    bool Once;
};

// The critical-error answers of this input, given in turn, and what was answered.
uint8_t AnswerTape;
int AnswersGiven;
bool IgnoreGiven;

void CriticalErrorAnswer(Registers& r) {
    uint8_t answer = static_cast<uint8_t>((AnswerTape >> (2 * (AnswersGiven % 4))) & 3);
    ++AnswersGiven;
    if (answer == 2) answer = 3;  // never "end the program"
    if (answer == 0) IgnoreGiven = true;
    r.AX = MakeWord(HighByte(r.AX), answer);
}

void RemoveRoot() {
    std::string command = "chmod -R u+w '" + Root + "' 2>/dev/null; rm -rf '" + Root + "'";
    if (system(command.c_str()) != 0) {}
}

// Ends the run as a crash that libFuzzer records (abort skips the exit handlers, so the
// mounted directory goes first).
[[noreturn]] void Broken(const char* what) {
    fprintf(stderr, "repair oracle broken: %s\n", what);
    RemoveRoot();
    abort();
}

std::string HostPath() { return Root + "/" + HostName; }

// Noon and a half (and 10 seconds, an even number that DOS keeps) of 1 June of the year.
time_t LocalNoon(int year) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_min = 30;
    t.tm_sec = 10;
    t.tm_isdst = -1;
    return mktime(&t);
}

bool WriteHostFile(const Bytes& bytes, mode_t mode, int year) {
    chmod(HostPath().c_str(), 0644);
    int fd = open(HostPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool written = bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    struct timeval times[2] = {{LocalNoon(year), 0}, {LocalNoon(year), 0}};
    return written && utimes(HostPath().c_str(), times) == 0 && chmod(HostPath().c_str(), mode) == 0;
}

Bytes ReadHostFile() {
    std::ifstream in(HostPath(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file of a structured input: an infected copy of a clean program by the sample layout,
// then changed at the bytes the input names. False when the layout refuses the parameters.
bool SampleFile(const uint8_t* p, size_t size, Bytes& file) {
    if (size < 11) return false;
    static const sample::Kind kinds[] = {sample::Kind::Com, sample::Kind::ComSkip, sample::Kind::ExeMz,
                                         sample::Kind::ExeZm};
    sample::InfectOptions o;
    o.HowReached = kinds[p[0] % 4];
    o.SignatureNumber = p[1] % 3;
    o.SignatureAt = p[2] % (o.SignatureNumber == 2 ? 32 : 16);
    o.Signature3At = p[3] % 40;
    o.TailSize = 1 + (p[4] | (p[5] << 8)) % 6000;
    o.Unknown = p[6] & 1;
    o.SkipCount = p[7] % 27;
    o.Key = p[8];
    size_t cleanSize = 4 + (p[9] | (p[10] << 8)) % 4000;
    sample::Kind cleanKind = o.HowReached == sample::Kind::ExeZm ? sample::Kind::ExeZm
                             : o.HowReached == sample::Kind::ExeMz ? sample::Kind::ExeMz
                                                                   : sample::Kind::Com;
    std::string error;
    file = sample::Infect(sample::CleanProgram(cleanKind, cleanSize), o, error);
    if (!error.empty() || file.empty()) return false;
    for (size_t i = 11; i + 3 <= size; i += 3) file[(p[i] | (p[i + 1] << 8)) % file.size()] = p[i + 2];
    return true;
}

// The finding that the rules give for these bytes when every file operation succeeds.
std::string ExpectedFinding(const Bytes& file, bool repair) {
    size_t headerCount = file.size() < 30 ? file.size() : 30;
    uint32_t entry = model::EntryPoint(file.data(), headerCount);
    bool examined = entry >= 3 || (entry == 0 && headerCount >= 1 && file[0] == 0x1E);
    if (!examined) return "";
    size_t count = entry < file.size() ? file.size() - entry : 0;
    if (count > 5001) count = 5001;
    Bytes at(file.begin() + (count ? entry : 0), file.begin() + (count ? entry + count : 0));
    bool found = model::Signature(at.data(), count, "33db2e80b70f00", 14, 0x33, 16) ||
                 model::Signature(at.data(), count, "1E33DB0E8BC303C11F8Bd18bf38a", 28, 0x1E, 32);
    if (!found) return "";
    std::string finding = "Korvu." + std::to_string(count);
    if (!repair) return finding;
    if (count <= 48) return finding + " unknown variant!";
    for (size_t i = 48; i < count; ++i) at[i] ^= at[21];
    if (!model::Signature(at.data() + 48, count - 48, "b8cdabcd213d3412", 16, 0xB8, 40))
        return finding + " unknown variant!";
    if (count < 263 || headerCount < 24) return finding + " not removed!";
    return finding + " removed!";
}

// The file as a removal leaves it: the decoded saved start over the first bytes, cut at the
// entry point (the file itself when it holds no saved start).
Bytes RepairedFile(const Bytes& file) {
    uint32_t entry = model::EntryPoint(file.data(), file.size() < 30 ? file.size() : 30);
    if (entry + 263 > file.size()) return file;
    Bytes repaired(file.begin(), file.begin() + entry);
    uint8_t key = file[entry + 21];
    for (size_t i = 0; i < 24 && i < repaired.size(); ++i) repaired[i] = file[entry + 239 + i] ^ key;
    return repaired;
}

// The file with the decoded saved start over its first 24 bytes, not cut (the file itself
// when it holds no saved start).
Bytes SavedStartWritten(const Bytes& file) {
    uint32_t entry = model::EntryPoint(file.data(), file.size() < 30 ? file.size() : 30);
    Bytes written = file;
    if (entry + 263 > file.size()) return written;
    for (size_t i = 0; i < 24 && i < written.size(); ++i) written[i] = file[entry + 239 + i] ^ file[entry + 21];
    return written;
}

bool FindingHasItsForm(const std::string& finding, bool repair) {
    if (finding.empty()) return true;
    if (finding.compare(0, 6, "Korvu.") != 0) return false;
    size_t digits = 6;
    while (digits < finding.size() && finding[digits] >= '0' && finding[digits] <= '9') ++digits;
    if (digits == 6 || digits > 10 || finding[6] == '0') return false;
    if (atoi(finding.c_str() + 6) > 5001) return false;
    std::string suffix = finding.substr(digits);
    if (!repair) return suffix.empty();
    return suffix == " removed!" || suffix == " unknown variant!" || suffix == " not removed!";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kkorvu-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    Root = pattern;
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    bool repair = data[0] & 1;
    mode_t mode = Modes[(data[0] >> 2) & 7];
    int year = Years[(data[0] >> 5) & 7];
    std::vector<Fault> faults;
    for (int k = 0; k < data[2] % 4; ++k) {
        const uint8_t* f = data + 3 + 3 * k;
        faults.push_back({Operations[f[0] % (sizeof Operations / sizeof Operations[0])],
                          Errors[f[1] % (sizeof Errors / sizeof Errors[0])], 1 + (f[2] & 15), (f[2] & 16) == 0});
    }
    Bytes file;
    if (data[0] & 2) {
        if (!SampleFile(data + 12, size - 12, file)) return 0;
    } else {
        file.assign(data + 12, data + size);
    }
    if (!WriteHostFile(file, mode, year)) Broken("the file could not be written");
    struct stat before;
    if (stat(HostPath().c_str(), &before) != 0) Broken("the file is not there");

    HostReset();
    HostSetTestMode(true);
    HostMountDrive('D', Root);
    HostCaptureOutput(true);
    HostInstallHandler(0x24, CriticalErrorAnswer);
    AnswerTape = data[1];
    AnswersGiven = 0;
    IgnoreGiven = false;
    for (const Fault& f : faults) HostInjectFault(f.Op, HostName, f.Errno, f.Nth, f.Once);
    DefaultOpenMode = 0x80;
    FilesCleaned = 0;
    FindingText text;
    bool repaired = CheckFile(TextRef(DosName), repair, text);
    std::string finding(text.Chars, text.Len);

    // Which faults were reached, and how often a read, a move or a write may have been refused.
    bool reached = false, timeFree = false, modeFree = false, moveRefused = false;
    int refusedTransfers = 0;
    for (const Fault& f : faults) {
        int calls = HostOperationCount(f.Op, HostName);
        if (calls < f.Nth) continue;
        reached = true;
        timeFree |= f.Op == HostOp::SetTime || f.Op == HostOp::Any;
        modeFree |= f.Op == HostOp::SetAttributes || f.Op == HostOp::Any;
        if (f.Op == HostOp::Write || f.Op == HostOp::Seek || f.Op == HostOp::Read || f.Op == HostOp::Any)
            refusedTransfers += f.Once ? 1 : calls - f.Nth + 1;
        moveRefused |= f.Op == HostOp::Seek || f.Op == HostOp::Any;
    }
    HostClearFaults();
    if (HostOpenHandleCount() != 0) Broken("a handle stays open");
    if (DefaultOpenMode != 0x80) Broken("the open mode is not put back");
    if (!FindingHasItsForm(finding, repair)) Broken("the finding has not its form");
    bool removed = finding.size() > 9 && finding.compare(finding.size() - 9, 9, " removed!") == 0 &&
                   !(finding.size() > 13 && finding.compare(finding.size() - 13, 13, " not removed!") == 0);
    if (FilesCleaned != (removed ? 1 : 0)) Broken("FilesCleaned does not match the finding");
    if (repaired != removed) Broken("the check's answer does not match the finding");
    if (!reached && finding != ExpectedFinding(file, repair)) Broken("the finding is not the one the rules give");
    if (IgnoreGiven) return 0;

    struct stat after;
    if (stat(HostPath().c_str(), &after) != 0) Broken("the file is gone");
    if (!modeFree && (after.st_mode & 07777) != (before.st_mode & 07777)) Broken("the mode changed");
    Bytes now = ReadHostFile();
    if (!removed) {
        // Two other states are allowed. When a step after the saved start is refused (the
        // read-back, a move, the cut) and so is the write that puts the program's first bytes
        // back (reads, moves or writes refused twice or more), the file keeps the saved start,
        // uncut. When the cut answered done but the move that reads the length back was refused,
        // the repair cannot be confirmed: it is not reported, and nothing is written over a
        // program that may be cut already.
        bool keptSavedStart = refusedTransfers >= 2 && now == SavedStartWritten(file);
        bool unconfirmedRepair = moveRefused && repair && now == RepairedFile(file);
        if (now != file && !keptSavedStart && !unconfirmedRepair)
            Broken("a file not reported removed changed its bytes");
        if (!timeFree && (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
            Broken("a file not reported removed changed its date");
        return 0;
    }
    if (now != RepairedFile(file)) Broken("a removed file is not the saved start and the bytes before the entry");
    if (!timeFree && after.st_mtime != LocalNoon(year > 2079 ? year - 100 : year))
        Broken("a removed file has not its date with the century taken back");
    return 0;
}
