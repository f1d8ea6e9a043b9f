// Fixture of the sweeps over image drives: the scan with repair run in this process over a
// FAT12, FAT16 or FAT32 volume image mounted as drive E:, the image's writes counted and
// refused from a chosen one on (a stop of the process there) or at that one alone (a fault
// of the disk), and what the image holds afterwards read back by independent tools
// (fsck.fat -n, mtype) and by a reader of the test's own.
#ifndef KKORVU_TESTS_UNIT_IMAGESWEEP_SWEEPFIXTURE_H
#define KKORVU_TESTS_UNIT_IMAGESWEEP_SWEEPFIXTURE_H

#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/fat/fatimage.h"
#include "platform/dosservices.h"
#include "platform/host/hostseam.h"
#include "platform/interrupts.h"
#include "platform/sharing.h"
#include "scan/runstate.h"
#include "scan/walk.h"
#include "tests/unit/fatimage/fatfixture.h"
#include "tools/samplelayout.h"

namespace sweep {

using fattest::Bytes;
using fattest::Image;

// The FAT widths the sweeps run over, as plain volumes (no partition table) small enough to
// be rewritten for every case: 1.44 MB FAT12, 8 MiB FAT16 (1 KB clusters), 33 MiB FAT32
// (512-byte clusters, just past the 65,524 clusters of FAT16).
struct Volume {
    const char* Name;
    int Bits;
    const char* MkfsOptions;
    uint32_t Kilobytes;
};
const Volume Volumes[] = {
    {"FAT12", 12, "", 1440},
    {"FAT16", 16, "-F 16 -s 2", 8192},
    {"FAT32", 32, "-F 32 -s 1", 33792},
};

inline Image MakeVolume(const Volume& v, const std::string& dir) {
    Image im;
    im.Path = dir + "/" + v.Name + ".img";
    im.Length = uint64_t(v.Kilobytes) * 1024;
    fattest::MustRun(std::string("mkfs.fat -C ") + v.MkfsOptions + " '" + im.Path + "' " + std::to_string(v.Kilobytes));
    return im;
}

// Writes into the image: counted, and refused with EIO from `StopAt` on (Kill) or at
// `StopAt` alone (Fail); 0: none refused.
enum class Stop { Kill, Fail };
struct WriteCounter {
    static int Seen;
    static int StopAt;
    static Stop Mode;
    static int Watch(uint64_t, size_t) {
        ++Seen;
        if (StopAt == 0) return 0;
        bool refused = Mode == Stop::Kill ? Seen >= StopAt : Seen == StopAt;
        return refused ? EIO : 0;
    }
};
inline int WriteCounter::Seen = 0;
inline int WriteCounter::StopAt = 0;
inline Stop WriteCounter::Mode = Stop::Kill;

// Runs the walk with repair (-r) over the image as drive E: and returns what it printed; the
// critical-error routine answers "fail" to every write fault, as a user answering F.
// With `wipe`, the walk deletes what it finds (-d) instead of repairing it.
inline std::string RepairWalk(const Image& im, int stopAt, Stop mode, bool wipe = false) {
    HostReset();
    HostSetTestMode(true);
    HostCaptureOutput(true);
    HostSetOutputIsConsole(false);
    HostMountDrive('E', im.Path);
    CriticalErrorRoutine = nullptr;
    SetIntVec(0x24, CriticalErrorEntry());
    DefaultOpenMode = 0x80;
    FilesChecked = FilesInfected = FilesCleaned = BytesScanned = 0;
    MegabytesScanned = MegabyteRemainder = 0;
    RepairMode = !wipe;
    DeleteMode = wipe;
    AllFiles = false;
    WriteCounter::Seen = 0;
    WriteCounter::StopAt = stopAt;
    WriteCounter::Mode = mode;
    FatWatchWrites(&WriteCounter::Watch);
    std::string output;
    if (ChangeDirectory(TextRef("E:\\")) == DosOk) ScanDirectory(TextRef("E:"));
    output = HostTakeOutput();
    FatWatchWrites(nullptr);
    HostReset();
    return output;
}

// The finding lines (path and finding) of an output; `repeated` gets those printed twice.
inline std::map<std::string, std::string> Findings(const std::string& output, std::vector<std::string>& repeated) {
    std::map<std::string, std::string> findings;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("Korvu.");
        if (at == std::string::npos || line.compare(0, 3, "E:\\") != 0) continue;
        std::string path = line.substr(0, at);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        if (findings.count(path)) repeated.push_back(line);
        findings[path] = line.substr(at);
    }
    return findings;
}

// What fsck.fat -n says of the volume beyond what a stop half-way may leave: clusters lost
// (a chain longer than its file, or reached by no entry), FAT copies that differ, a stale
// free count. Everything else (clusters shared, a chain into free or bad clusters, a
// directory damaged) is returned.
inline std::string FsckFaults(const Image& im, const std::string& scratch) {
    std::string all = fattest::FsckProblems(im, scratch);
    std::istringstream in(all);
    std::string line, faults;
    static const char* const allowed[] = {
        "FATs differ", "  Using first FAT", "Free cluster summary wrong", "Reclaimed ", "Orphaned long file name",
        "unused clusters", "is marked", "File size is", "cluster chain length is", "Truncating file to",
        "Leaving filesystem unchanged", "  Auto-setting", "  Auto-correcting", "Perform changes", "Reclaim", "Using first FAT",
        "  Truncating", "orphaned", "Checking", "Starting", "Boot sector", "Unused", "lost cluster",
        "  Free cluster", "Not auto-correcting"};
    while (std::getline(in, line)) {
        bool ok = line.empty() || line[0] == '/' || line.rfind("exit code", 0) == 0;
        for (const char* a : allowed) ok = ok || line.find(a) != std::string::npos;
        // A path line is followed by what is wrong with it: kept only when that is allowed.
        if (line[0] == '/' || ok) continue;
        faults += line + "\n";
    }
    return faults;
}

}  // namespace sweep

#endif
