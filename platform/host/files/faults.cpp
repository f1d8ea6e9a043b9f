// Host file services: the fault seam, DOS error codes of host errors, and the critical
// errors that DOS raises for some of them.
#include "platform/host/files/filesinternal.h"

struct Fault {
    HostOp Op;
    std::string Suffix;
    int Errno;
    int Nth;
    bool Once;
    int Calls = 0;
    bool Silent = false;  // a HostSilentFault: the write answers success (Errno unused)
    HostSilentFault Kind = HostSilentFault::WriteDropped;
    uint16_t Moved = 0;   // for WriteShort
};

static std::vector<Fault> Faults;
static std::vector<std::pair<HostOp, std::string>> OperationLog;
static HostOperationWatch OperationWatch;

HostRewriteFault RewriteFault = HostRewriteFault::None;
void HostFailRewrites(HostRewriteFault fault) { RewriteFault = fault; }

void FaultsReset() {
    Faults.clear();
    RewriteFault = HostRewriteFault::None;
    OperationLog.clear();
    OperationWatch = nullptr;
}

static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The seam's part of InjectedFault, in test mode or with a fault set: the call is logged,
// shown to the watch and counted by the faults that watch it.
static int SeamCall(HostOp op, const std::string& hostPath) {
    OperationLog.emplace_back(op, hostPath);
    if (OperationWatch) OperationWatch(op, hostPath);
    int hit = 0;
    for (Fault& f : Faults) {  // every fault counts the calls it watches
        if (f.Silent) continue;
        if (f.Op != HostOp::Any && f.Op != op) continue;
        if (!EndsWith(hostPath, f.Suffix)) continue;
        ++f.Calls;
        if (hit == 0 && (f.Calls == f.Nth || (!f.Once && f.Calls > f.Nth))) hit = f.Errno;
    }
    return hit;
}

int InjectedFault(HostOp op, const std::string& hostPath) {
    if (!HostTestMode && Faults.empty()) return 0;
    return SeamCall(op, hostPath);
}

// How many of `count` bytes a write (0: a cut) on the host path really moves under the silent
// faults: `count` when none hits; `dropped` tells that the write answers done and does nothing.
// The write is counted by the silent faults of its kind.
size_t SilentlyMoved(const std::string& hostPath, uint16_t count, bool& dropped) {
    dropped = false;
    size_t moved = count;
    bool hit = false;
    for (Fault& f : Faults) {
        if (!f.Silent || (f.Kind == HostSilentFault::CutDropped) != (count == 0)) continue;
        if (!EndsWith(hostPath, f.Suffix)) continue;
        ++f.Calls;
        if (hit || !(f.Calls == f.Nth || (!f.Once && f.Calls > f.Nth))) continue;
        hit = true;
        if (f.Kind == HostSilentFault::WriteShort) moved = f.Moved < count ? f.Moved : count;
        else dropped = true;
    }
    return moved;
}

uint16_t DosErrorOf(int err, uint16_t notFound) {
    switch (err) {
    case ENOENT: return notFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return DosAccessDenied;
    case EMFILE:
    case ENFILE: return DosTooManyOpenFiles;
    case EBADF: return DosInvalidHandle;
    case EEXIST: return DosFileExists;
    case EAGAIN: return DosSharingViolation;
    default: return DosAccessDenied;
    }
}

// DOS's critical-error code for a host error, false when DOS reports it plainly.
bool CriticalCodeOf(int err, bool writing, uint8_t& code) {
    switch (err) {
    case EROFS: code = CriticalWriteProtect; return true;
    case ENOMEDIUM:
    case ENXIO: code = CriticalNotReady; return true;
    case EIO: code = writing ? CriticalWriteFault : CriticalReadFault; return true;
    default: return false;
    }
}



void HostInjectFault(HostOp op, const std::string& pathSuffix, int errnoValue, int nth, bool once) {
    Fault f;
    f.Op = op;
    f.Suffix = pathSuffix;
    f.Errno = errnoValue;
    f.Nth = nth < 1 ? 1 : nth;
    f.Once = once;
    Faults.push_back(f);
}

void HostInjectSilentFault(HostSilentFault kind, const std::string& pathSuffix, int nth, bool once,
                           uint16_t moved) {
    Fault f;
    f.Op = HostOp::Write;
    f.Suffix = pathSuffix;
    f.Errno = 0;
    f.Nth = nth < 1 ? 1 : nth;
    f.Once = once;
    f.Silent = true;
    f.Kind = kind;
    f.Moved = moved;
    Faults.push_back(f);
}

void HostClearFaults() {
    Faults.clear();
    RewriteFault = HostRewriteFault::None;
}

void HostWatchOperations(HostOperationWatch watch) { OperationWatch = watch; }

int HostOperationCount(HostOp op, const std::string& pathSuffix) {
    int n = 0;
    for (const auto& entry : OperationLog)
        if ((op == HostOp::Any || entry.first == op) && EndsWith(entry.second, pathSuffix)) ++n;
    return n;
}
