// Readers that run ahead of the walk. When the walk begins a directory it posts where it is
// (the directory, its parent, its place there and its host path); readers on threads of
// their own list the directories below and after it, open their selected files and read the
// bytes the plan names into a scratch buffer, so that the walk's own reads find them in the
// page cache. They change nothing the walk sees: they only read, and the walk opens, reads and
// writes everything itself as without them. What a reader lists it also keeps for the walk
// (within HandedMost bytes): a directory that has not changed since (its times of change the
// same) the walk lists from the reader's records without asking the host for the status of
// its entries again, but for the files it may check, which it looks at itself (see
// TakeReadersListing and the walk's listing, listings.cpp). On a cold cache the walk's own
// status looks were most of its time once the readers had brought in the disk's blocks.
//
// The walk's thread does next to nothing here: per directory it posts a small record to a
// mailbox (a short lock of its own, which the readers take only to empty it; the walk never
// takes the readers' lock), and wakes one reader, the one that waits for that post, when
// there is one (on a cold cache). All else (the order of the work, the counts, the record of
// listed directories and its trimming, waking the other readers) is the readers' business.
// The readers keep descriptors of their own (see LeaveWalkDescriptors).
//
// Safety: a reader opens only what the walk would: the directory the walk has begun by its
// host path (as the walk opens a drive's root), any other one and every file relative to a
// descriptor of its own, never through a link at the end (O_NOFOLLOW), and takes a file or
// directory only when it is the one the walk or its listing showed under the name (device and
// inode): a path that leads elsewhere through a link on the way finds another directory, which
// is passed over. It never leaves the device of the directory the walk has begun (no mount
// points, so no pseudo file systems), skips the names the walk skips and the paths too long
// for it, and never writes.
//
// Cold cache: a reader takes the files that follow in walk order in batches of up to
// BatchMost, opens them all and asks the disk for their bytes without waiting for each (reads
// that may not wait, see ReadOrAsk), so that a reader keeps many reads in flight rather than one: a
// device gains from requests in flight far more than from threads, which on a machine of few
// cores only take the walk's time. A listing cannot be asked for so: its status looks wait
// one by one, and a cold one takes longer than the walk's own look at the same directory
// once listed. So some readers (see Readers::Lister) list the directories that come next in
// walk order before they take files, up to DirsFirst directories held, and several
// directories ahead of the walk are listed at once: the walk meets directories already
// listed, their entries' status in the cache. The readers' descriptors read nothing ahead of
// what they ask for (POSIX_FADV_RANDOM): the disk reads the pages the check reads, not the
// host's read-ahead window of each file (up to megabytes) from its start and its entry point.
//
// Bounds: at most FilesAhead files read ahead of the walk's position, at most QueueLimit
// waiting tasks, at most DirDescriptors directory descriptors held by the readers (plus the
// BatchMost files each reader has open at a time); the record of directories holds those ahead of the
// walk and those it is in, at most DirsKnownMost; the mailbox at most MailMost posts (when
// the readers are further behind, the posts they have not taken are dropped, see
// ReadAheadDirectory): nothing the readers keep grows with the directories walked. KKORVU_THREADS=N sets the threads of the scan in all: the walk and
// N - 1 readers (1 or less: no readers; the default from the processors, see ThreadsWanted).
//
// Warm cache: the readers tell a file found in the cache from one read from the disk (a read
// that may not wait). One reader starts with the walk; after WarmRun files in a row found in
// the cache it only samples, one directory ahead of the walk and a file of it at a time, with
// pauses that grow from WarmPauseMs to WarmPauseMostMs (the walk reads cached files as fast
// itself, and readers beside it only slow it down). The first file that is not in the cache
// ends that, and all readers start, as does a listing that read from the disk (so that on a
// cold cache all start at the walk's first directory); and all start at once with the first
// when the process has read from the disk before the walk's first directory (its program,
// the directories above the start, the start itself): a cold start. Only a file taken ahead of the walk
// counts as found in the cache: one beside it the walk may have read itself, as it does at
// the start of a cold walk, while the first reader is still behind it.
#include "platform/readahead.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/uio.h>

#include "platform/host/files/filesinternal.h"

namespace {

const int DefaultThreadsMost = 24;
const int MostThreads = HostMostThreads;
const long FilesAhead = 2048;
const size_t QueueLimit = 16384;
const int DirDescriptors = 64;
const int DirsFirst = 32;  // directory descriptors below which a lister lists first (cold)
const long WarmRun = 64;
const int WarmPauseMs = 2;
const int WarmPauseMostMs = 16;
const long WarmSamplesPerStep = 4;  // samples in the cache before the pause doubles
const int IdleWaitMs = 20;
const size_t MailMost = 128;  // posts the mailbox holds
const size_t DirsKnownMost = 4096;  // directories placed ahead of the walk, beyond which none is listed
const size_t HandedMost = 8u << 20;  // bytes of the listings waiting for the walk (TakeReadersListing)
const int BatchMost = 32;  // files a reader opens at once, their reads in flight together
const unsigned CloseRangeUnshare = 2;  // CLOSE_RANGE_UNSHARE

typedef std::vector<uint32_t> Key;  // indices of the entries from the walk's start: walk order
typedef std::pair<dev_t, ino_t> DirId;

// A directory descriptor of the readers; closed when no task needs it any more.
struct DirRef {
    int Fd;
    dev_t Dev;
    bool Closed = false;  // ClosedToOthers: its files are opened directly
    explicit DirRef(int fd, dev_t dev) : Fd(fd), Dev(dev) {}
    ~DirRef();
};

struct Task {
    std::shared_ptr<DirRef> Parent;  // null for Own
    std::string Name;  // host name in Parent; for Own, the directory's host path
    dev_t Dev;
    ino_t Ino;
    bool IsDir;
    bool Own;  // a directory the walk has begun, opened by its host path
    bool Ahead;  // of a file: taken before the walk began its directory
    uint16_t PathLength;  // of a directory: its DOS path
};

// What the walk posts when it begins a directory.
struct Arrival {
    DirId Id;
    DirId ParentId;
    bool HasParent;
    int32_t Index;        // the directory's entry in its parent's listing (-1: unknown)
    uint16_t PathLength;  // of the directory's DOS path
    std::string Path;     // its host path
};

// A reader's listing of a directory, for the walk to take when it lists the directory, with
// the directory's times of change as the reader found them before it read the records.
struct Handover {
    struct timespec Mtim, Ctim;
    ReadersListing List;
};

// A directory the readers know: its place in walk order, and whether they listed it.
struct DirInfo {
    Key Place;
    enum State { Unlisted, Listing, Listed } Stage = Unlisted;
    bool Arrived = false;  // the walk has begun it
    long Selected = 0;     // selected files in it, once listed
};

struct Readers {
    // --- the walk's side: the mailbox, which the walk writes on every directory under
    // MailLock (never the readers' lock M) ---
    std::mutex MailLock;
    std::condition_variable MailCame;  // for the reader that waits for the walk's next post
    std::vector<Arrival> Mail;         // at most MailMost
    bool WantWake = false;             // a reader waits on MailCame
    ReadAheadPlan Plan;
    std::atomic<int> ReadersWanted{0};
    // Set before the first reader starts: the device of the walk's start is rotational; the
    // process read from the disk before the walk's first directory.
    bool OnRotational = false;
    bool StartCold = false;
    // --- the listings handed to the walk: under HandLock, which the walk takes once for
    // each directory it lists (never M; a reader that holds M may take HandLock) ---
    std::mutex HandLock;
    std::map<DirId, Handover> Handed;
    std::atomic<size_t> HandedBytes{0};  // at most HandedMost

    // True for a reader that, on a cold cache, lists directories first (see TakeTask): on a
    // device that serves many requests at once every second reader, so that several
    // listings run ahead of the walk together; on a rotational one, whose head serves one
    // request at a time, only the first, the others following the walk's order (their
    // batches of files in flight together, which the device's queue orders for the head).
    bool Lister(int number) const { return number == 0 || (!OnRotational && number % 2 == 0); }

    // --- the readers' side ---
    alignas(64) std::mutex M;
    std::condition_variable Work;
    std::map<Key, Task> Queue;
    std::set<Key> DirKeys;           // the places of the directory tasks in Queue
    std::map<DirId, DirInfo> Known;  // directories placed in walk order
    std::map<Key, DirId> ByPlace;    // the same by place, to forget those the walk has passed
    Key Position;                    // the directory the walk has begun last
    std::vector<Arrival> Posts;      // taken from Mail, under M
    long Prefetched = 0;  // files read by the readers
    long Reached = 0;     // selected files of the directories the walk has begun
    std::atomic<int> ReadersStarted{0};
    std::atomic<int> OpenDirs{0};
    int Waiting = 0;  // readers waiting for work (not those that wait out a warm run)
    bool Watching = false;  // a reader waits for the walk's next post
    std::atomic<bool> Warm{false};  // the readers find the files in the cache
    // Files in a row whose bytes were in the cache already (counted by all readers).
    alignas(64) std::atomic<long> Cached{0};
};

Readers* State = nullptr;
bool Decided = false;

DirRef::~DirRef() {
    close(Fd);
    // A directory task may go on: one reader is woken, which wakes the next while work is left
    // (ReaderLoop), rather than all of them at once for one task.
    if (State->OpenDirs-- >= DirDescriptors) State->Work.notify_one();
}

// The threads of a scan unless KKORVU_THREADS says: the walk and one reader, and two more for
// each processor the process may run on, up to DefaultThreadsMost (4 on one processor, 6 on
// two, 24 from eleven up), and no more readers than the descriptors the process may have
// leave room for (each holds up to BatchMost files open, all share DirDescriptors directories
// besides). A reader mostly waits for the disk or for the host's look-ups, so a processor
// serves more than one; but where they are few, every reader more only takes the walk's time.
// On a warm cache only one reader runs (see CountFile), so the others cost nothing there.
int ThreadsWanted() {
    cpu_set_t set;
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    int fallback = std::min(DefaultThreadsMost, 2 + 2 * std::max(cpus, 1));
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        long room = (static_cast<long>(files.rlim_cur) - DirDescriptors - 32) / BatchMost;
        fallback = static_cast<int>(std::max(2L, std::min<long>(fallback, 1 + room)));
    }
    return ThreadsAsked(fallback, MostThreads);
}

// True when the block device that holds `dev` says it is rotational (a disk whose head seeks;
// a partition answers for its disk). A device without a block device behind it (tmpfs, a
// network file system) or that the host does not describe counts as not rotational. A
// virtual disk (virtio) says it is rotational unless its host tells otherwise; that is taken
// as it is said.
bool Rotational(dev_t dev) {
    char path[96];
    const char* const forms[] = {"/sys/dev/block/%u:%u/queue/rotational", "/sys/dev/block/%u:%u/../queue/rotational"};
    for (const char* form : forms) {
        snprintf(path, sizeof path, form, major(dev), minor(dev));
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char c = 0;
        ssize_t got = read(fd, &c, 1);
        close(fd);
        if (got == 1) return c == '1';
    }
    return false;
}

TextRef NameRef(const char* dos) { return TextRef(dos, static_cast<uint8_t>(strlen(dos))); }

// True when `a` is `b` or lies on the way down to it.
bool Encloses(const Key& a, const Key& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Queues the tasks of one listed directory (in walk order), under the lock. Returns the
// number of selected files in it.
long QueueEntries(Readers& r, const Key& key, const std::shared_ptr<DirRef>& dir, uint16_t pathLength,
                  const std::vector<Entry>& entries) {
    long selected = 0;
    Key child = key;
    child.push_back(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.Dos[0] == '.' || e.Dos[0] == 0) continue;  // the walk skips these
        uint16_t length = static_cast<uint16_t>(pathLength + 1 + strlen(e.Dos));
        bool take;
        if (e.IsDir) {
            take = length < r.Plan.DirPathLimit && e.Dev == dir->Dev;
        } else {
            take = length <= r.Plan.FilePathLimit && r.Plan.Selected(NameRef(e.Dos), e.Size, r.Plan.AllFiles);
            if (take) ++selected;
        }
        if (!take || r.Queue.size() >= QueueLimit) continue;
        child.back() = static_cast<uint32_t>(i);
        Task t{dir, e.Host, e.Dev, e.Ino, e.IsDir, false, false, length};
        if (r.Queue.emplace(child, std::move(t)).second && e.IsDir) r.DirKeys.insert(child);
    }
    return selected;
}

// Takes a task out of the queue (under the lock); returns the one after it.
std::map<Key, Task>::iterator EraseTask(Readers& r, std::map<Key, Task>::iterator it) {
    if (it->second.IsDir) r.DirKeys.erase(it->first);
    return r.Queue.erase(it);
}

// Lets go of a listing that waits for the walk in the directory `id` (the walk has passed it,
// or the readers forget it), or of all of them.
void DropHanded(Readers& r, const DirId& id) {
    std::lock_guard<std::mutex> hand(r.HandLock);
    auto it = r.Handed.find(id);
    if (it == r.Handed.end()) return;
    r.HandedBytes -= it->second.List.Bytes();
    r.Handed.erase(it);
}
void DropAllHanded(Readers& r) {
    std::lock_guard<std::mutex> hand(r.HandLock);
    r.Handed.clear();
    r.HandedBytes = 0;
}

// Records the directory at `place` in walk order (under the lock). Another one recorded there
// before (the tree changed under the listings) is forgotten, so that every directory the
// readers know is one the walk's position passes and forgets.
void PlaceDirectory(Readers& r, const Key& place, const DirId& id) {
    auto at = r.ByPlace.emplace(place, id);
    if (at.second || at.first->second == id) return;
    DropHanded(r, at.first->second);
    r.Known.erase(at.first->second);
    at.first->second = id;
}

// Forgets everything: the walk has begun a directory the readers cannot place.
void Restart(Readers& r) {
    r.Queue.clear();
    r.DirKeys.clear();
    r.Known.clear();
    r.ByPlace.clear();
    DropAllHanded(r);
    r.Prefetched = r.Reached;
}

// Takes in what the walk has posted (under the lock): moves the walk's position on, counts
// the selected files it has reached, queues the directories it has begun that the readers
// have not listed, and forgets the directories and tasks it has passed.
void TakePosts(Readers& r) {
    {
        std::lock_guard<std::mutex> mail(r.MailLock);
        if (r.Mail.empty()) return;
        r.Posts.swap(r.Mail);
    }
    for (const Arrival& a : r.Posts) {
        auto it = r.Known.find(a.Id);
        if (it != r.Known.end() && it->second.Arrived) {
            // Begun again: a walk of its own (the walk begins each directory once), placed
            // anew.
            auto placed = r.ByPlace.find(it->second.Place);
            if (placed != r.ByPlace.end() && placed->second == a.Id) r.ByPlace.erase(placed);
            DropHanded(r, a.Id);
            r.Known.erase(it);
            it = r.Known.end();
        }
        if (it == r.Known.end()) {
            Key place;
            auto parent = a.HasParent && a.Index >= 0 ? r.Known.find(a.ParentId) : r.Known.end();
            if (parent != r.Known.end()) {
                place = parent->second.Place;
                place.push_back(static_cast<uint32_t>(a.Index));
            } else {
                Restart(r);
            }
            it = r.Known.emplace(a.Id, DirInfo()).first;
            it->second.Place = place;
            PlaceDirectory(r, place, a.Id);
        }
        DirInfo& info = it->second;
        r.Position = info.Place;
        if (!info.Arrived) {
            info.Arrived = true;
            if (info.Stage == DirInfo::Listed) r.Reached += info.Selected;
        }
        if (info.Stage == DirInfo::Unlisted) {
            // To be listed by its host path, unless a task there does it already (this
            // directory's own, from its parent's listing); a file there is of a listing older
            // than the walk's.
            Task t{nullptr, a.Path, a.Id.first, a.Id.second, true, true, false, a.PathLength};
            auto queued = r.Queue.try_emplace(info.Place, std::move(t));
            if (!queued.second && !queued.first->second.IsDir) queued.first->second = std::move(t);
            r.DirKeys.insert(info.Place);
        }
    }
    r.Posts.clear();
    // The walk has passed every directory before its position but those it is in, which it
    // has begun: the selected files of both are reached (also where their posts were dropped,
    // see ReadAheadDirectory), and the passed ones are forgotten.
    for (auto it = r.ByPlace.begin(); it != r.ByPlace.end() && it->first < r.Position;) {
        auto known = r.Known.find(it->second);
        if (known != r.Known.end() && !known->second.Arrived) {
            known->second.Arrived = true;
            if (known->second.Stage == DirInfo::Listed) r.Reached += known->second.Selected;
        }
        if (Encloses(it->first, r.Position)) {
            ++it;
        } else {
            if (known != r.Known.end()) {
                DropHanded(r, known->first);
                r.Known.erase(known);
            }
            it = r.ByPlace.erase(it);
        }
    }
    // So has it every task before it, but the directories it is in (not listed yet: what
    // follows in them lies ahead).
    for (auto it = r.Queue.begin(); it != r.Queue.end() && it->first < r.Position;) {
        if (it->second.IsDir && Encloses(it->first, r.Position))
            ++it;
        else
            it = EraseTask(r, it);
    }
}

// A read that may not wait: true when it found all `count` bytes from `at` in the page cache
// (or the file ends before them). When they are not all there it waits for nothing: on a
// descriptor that reads ahead no more than it is asked for (POSIX_FADV_RANDOM) the host has
// then asked the disk for exactly the pages missing, as for any read that finds none cached;
// where it could not tell (a short read, or a file system that takes no reads that may not
// wait), the bytes are asked for once more without waiting (posix_fadvise WILLNEED).
bool ReadOrAsk(int fd, uint8_t* buffer, size_t count, off_t at, off_t size) {
    size_t whole = at >= size ? 0 : std::min<size_t>(count, static_cast<size_t>(size - at));
    if (whole == 0) return true;
    struct iovec v = {buffer, whole};
    ssize_t got = preadv2(fd, &v, 1, at, RWF_NOWAIT);
    if (got >= 0 && static_cast<size_t>(got) >= whole) return true;
    if (got >= 0 || errno != EAGAIN) posix_fadvise(fd, at, static_cast<off_t>(whole), POSIX_FADV_WILLNEED);
    return false;
}

void ReaderLoop(Readers* r, int number);

// The first reader leaves the walk's table of descriptors for one of its own, which the
// readers it starts share: a copy of the standard input, output and error only (where a
// report of the runtime goes), so that what the readers open never takes a number the walk
// knows. The walk's system calls on descriptors then take the short way of a process with
// one table (no count kept of each use of a descriptor). Where the host cannot do that, the
// readers share the walk's table. Not under ThreadSanitizer, which keeps a record of each
// descriptor's number for the whole process.
void LeaveWalkDescriptors() {
#if defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return;
#endif
#endif
#ifdef SYS_close_range
    syscall(SYS_close_range, 3u, ~0u, CloseRangeUnshare);
#endif
}

// Starts readers up to `count` in all (under the lock, but for the first). Where the host
// starts no more threads, the scan goes on with those it has. True when there is one.
bool StartReaders(Readers& r, int count) {
    for (int n = r.ReadersStarted; n < count; ++n) {
        r.ReadersStarted = n + 1;  // before it runs: the first reader may start others at once
        try {
            std::thread(ReaderLoop, &r, n).detach();
        } catch (const std::system_error&) {
            r.ReadersStarted = n;
            r.ReadersWanted = n;
            break;
        }
    }
    return r.ReadersStarted > 0;
}

// Counts a file whose bytes were all in the cache already, or one that was not (which ends a
// warm run and starts the readers); also a listing that read from the disk, as one not in
// the cache. A file found in the cache says nothing unless it was taken ahead of the walk
// (`ahead`): the walk may have read it itself, as it does while the readers are behind it at
// the start of a cold walk.
void CountFile(Readers& r, bool cached, bool ahead) {
    if (cached) {
        if (!ahead) return;
        if (++r.Cached >= WarmRun && !r.Warm) r.Warm = true;
        return;
    }
    r.Cached = 0;
    if (r.Warm || r.ReadersStarted < r.ReadersWanted) {
        std::lock_guard<std::mutex> lock(r.M);
        r.Warm = false;
        StartReaders(r, r.ReadersWanted);
        r.Work.notify_all();  // the readers that waited out the warm run
    }
}

// One file of a batch: its descriptor, and whether its bytes were in the cache.
struct Pending {
    int Fd;
    off_t Size;
    bool Cached;
    bool Ahead;  // see Task
};

// Brings what the check would read of a batch of files into the page cache, with the disk's
// requests for all of them in flight at once rather than one file at a time: first each
// file's start is read without waiting (ReadOrAsk: the pages not in the cache are asked of
// the disk, and only they, as the reader's descriptor reads nothing ahead), then each start
// is read (by then mostly arrived) to find the entry point, and the bytes there are read in
// the same way. The reader never needs those bytes itself, only that they are in the cache
// when the walk reads them; and the disk reads no more of each file than the check does. A
// file found in the cache whole is counted as cached (see CountFile). `headers` holds
// BatchMost headers of the plan's size, `scratch` the bytes at an entry point.
void ReadFiles(Readers& r, Task* tasks, int count, uint8_t* headers, uint8_t* scratch) {
    Pending pending[BatchMost];
    const uint16_t headerBytes = r.Plan.HeaderBytes;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Task& t = tasks[i];
        struct stat st;
        // Never a FIFO or device in its place: the safe open, or the direct one where no one
        // but the program's own user may change the directory, as the walk opens them.
        int fd = t.Parent->Closed ? OpenListedRegularAt(t.Parent->Fd, t.Name.c_str(), O_RDONLY, st, nullptr, nullptr, nullptr)
                                  : OpenRegularAt(t.Parent->Fd, t.Name.c_str(), O_RDONLY, st);
        if (fd < 0) continue;
        if (st.st_dev != t.Dev || st.st_ino != t.Ino) {
            close(fd);
            continue;
        }
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        Pending& p = pending[n];
        p.Fd = fd;
        p.Size = st.st_size;
        p.Ahead = t.Ahead;
        p.Cached = ReadOrAsk(fd, headers + n * headerBytes, headerBytes, 0, p.Size);
        ++n;
    }
    for (int i = 0; i < n; ++i) {
        Pending& p = pending[i];
        uint8_t* header = headers + i * headerBytes;
        ssize_t got = p.Cached ? std::min<off_t>(headerBytes, p.Size) : pread(p.Fd, header, headerBytes, 0);
        uint32_t at;
        if (got > 0 && r.Plan.ReadsAt(header, static_cast<uint16_t>(got), at) && static_cast<off_t>(at) < p.Size &&
            !ReadOrAsk(p.Fd, scratch, r.Plan.EntryBytes, at, p.Size))
            p.Cached = false;
    }
    for (int i = 0; i < n; ++i) {
        close(pending[i].Fd);  // the reads asked for go on without the descriptor
        CountFile(r, pending[i].Cached, pending[i].Ahead);
    }
}

// Reads the records of the directory open at `fd` (of status `own`) with the status of each
// regular file and directory (links, devices, FIFOs and sockets passed over, never followed):
// into `entries`, sorted and with their short names as the walk's listing gives them, and,
// unless `handover` is null, into it in the host's order for the walk (TakeReadersListing).
void ListRecords(int fd, const struct stat& own, char* buffer, size_t bufferSize, std::vector<Entry>& entries,
                 Handover* handover) {
    if (handover != nullptr) {
        handover->Mtim = own.st_mtim;
        handover->Ctim = own.st_ctim;
    }
    ForEachDirectoryRecord(fd, buffer, bufferSize, [&](const char* name, unsigned char type) {
        struct stat st;
        if (!LookAtEntry(fd, name, st)) return;
        if (handover != nullptr) {
            std::vector<char>& names = handover->List.Names;
            handover->List.Records.push_back(ListedRecord{static_cast<uint32_t>(names.size()), type, st.st_mode,
                                                          st.st_size, st.st_mtime, st.st_dev, st.st_ino});
            names.insert(names.end(), name, name + strlen(name) + 1);
        }
        entries.emplace_back();
        Entry& e = entries.back();
        e.Host = name;
        e.Gone = false;
        e.IsDir = S_ISDIR(st.st_mode);
        e.Attr = e.IsDir ? AttrDirectory : AttrArchive;
        e.Size = st.st_size > static_cast<off_t>(LargeFileSize) ? LargeFileSize : static_cast<uint32_t>(st.st_size);
        e.Time = 0;
        e.Dev = st.st_dev;
        e.Ino = st.st_ino;
    });
    if (handover != nullptr) handover->List.Names.resize(handover->List.Names.size() + ListedNameSlack, 0);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.Host.c_str(), b.Host.c_str()) < 0; });
    AssignShortNames(entries);
}

// Keeps a reader's listing of the directory `id` for the walk, unless the listings waiting
// would then hold more than HandedMost bytes; one kept before for it is replaced.
void HandOver(Readers& r, const DirId& id, Handover& handover) {
    size_t bytes = handover.List.Bytes();
    std::lock_guard<std::mutex> hand(r.HandLock);
    auto placed = r.Handed.find(id);
    size_t replaced = placed == r.Handed.end() ? 0 : placed->second.List.Bytes();
    if (r.HandedBytes - replaced + bytes > HandedMost) return;
    r.HandedBytes += bytes - replaced;
    r.Handed[id] = std::move(handover);
}

// Lists one directory as the walk's listing would, and queues its tasks.
void ExpandDirectory(Readers& r, const Key& key, const Task& t, char* buffer, size_t bufferSize) {
    // The walk's own directory by its path (as the walk opens a drive's root), any other one
    // relative to its parent's descriptor; either way never through a link at the end, and
    // only when it is the directory the walk or the listing showed (a path that leads
    // elsewhere through a link on the way finds another directory, and is passed over).
    int fd = t.Own ? open(t.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)
                   : openat(t.Parent->Fd, t.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ++r.OpenDirs;
    auto dir = std::make_shared<DirRef>(fd, t.Dev);
    struct stat own;
    if (fstat(fd, &own) != 0 || own.st_dev != t.Dev || own.st_ino != t.Ino || (!t.Own && own.st_dev != t.Parent->Dev))
        return;
    bool local = OnLocalDiskNow(fd);
    dir->Closed = local && ClosedByMode(own);  // ClosedToOthers, asked once for both
    DirId id(own.st_dev, own.st_ino);
    {
        std::lock_guard<std::mutex> lock(r.M);
        auto known = r.Known.emplace(id, DirInfo());
        DirInfo& info = known.first->second;
        if (known.second) {
            info.Place = key;
            PlaceDirectory(r, key, id);
        } else if (info.Stage != DirInfo::Unlisted) {
            return;
        }
        info.Stage = DirInfo::Listing;
    }
    std::vector<Entry> entries;
    // The records and their status kept for the walk too, while there is room (see
    // TakeReadersListing): the walk then lists the directory without a status look of its own
    // for every entry, a look of the host's that a cold walk pays dearly for.
    // Only on a local file system, whose times of change the kernel keeps itself (a network
    // file system's are the server's, and may come from a cache), and not under -a, where the
    // walk looks at every file itself anyway.
    Handover handover;
    bool hand = r.HandedBytes < HandedMost && !r.Plan.AllFiles && local;
    struct rusage before, after;
    bool measured = getrusage(RUSAGE_THREAD, &before) == 0;
    ListRecords(dir->Fd, own, buffer, bufferSize, entries, hand ? &handover : nullptr);
    // A listing that had to read from the disk (blocks read for this thread, as the kernel
    // counts them) tells of a cold cache as a file does, and sooner: the first directories
    // of a cold walk are listed before any file ahead of the walk is read.
    if (measured && getrusage(RUSAGE_THREAD, &after) == 0 && after.ru_inblock > before.ru_inblock)
        CountFile(r, false, true);
    std::lock_guard<std::mutex> lock(r.M);
    auto known = r.Known.find(id);
    if (known == r.Known.end()) return;  // the walk has passed it, or the readers started again
    DirInfo& info = known->second;
    info.Stage = DirInfo::Listed;
    if (hand && !info.Arrived) HandOver(r, id, handover);  // (once begun, the walk has listed it)
    info.Selected = QueueEntries(r, info.Place, dir, t.PathLength, entries);
    if (info.Arrived) r.Reached += info.Selected;
    if (r.Waiting > 0 && !r.Warm) r.Work.notify_one();  // (who wakes the next, see ReaderLoop)
}

// True when a reader may find a task on a cold cache (under the lock): a directory to list,
// or room for another batch of files ahead of the walk (see TakeTask).
bool WorkLeft(const Readers& r) {
    if (r.Queue.empty()) return false;
    return (!r.DirKeys.empty() && r.OpenDirs < DirDescriptors && r.Known.size() < DirsKnownMost) ||
           r.Prefetched - r.Reached < FilesAhead - BatchMost;
}

// True for a task that may lie beside the walk rather than ahead of it: a directory it is in
// (not listed yet), or a file of one (it may have read it already).
bool BesideWalk(const Readers& r, const Key& key, const Task& task) {
    size_t dirLength = task.IsDir ? key.size() : key.size() - 1;
    return dirLength <= r.Position.size() && std::equal(key.begin(), key.begin() + dirLength, r.Position.begin());
}

// The next task a reader may take, under the lock. On a cold cache the first directory in
// walk order while fewer than DirsFirst directory descriptors are held (so that the listings,
// whose status looks wait one by one, run ahead of the walk on several readers at once, and
// the walk never meets a directory not listed yet), else the first task in walk order, or the
// first file when the directory descriptors are all taken; files only while the readers are
// less than FilesAhead files ahead. On a warm cache (`sample`) the first that lies ahead of
// the walk for sure, else the first directory that the walk is in, else the last file of
// those (in a wide directory, the farthest from the walk). False when there is none.
bool TakeTask(Readers& r, Key& key, Task& task, bool sample, bool lister) {
    if (r.Queue.empty()) return false;
    auto take = r.Queue.end();
    if (!sample) {
        bool filesWanted = r.Prefetched - r.Reached < FilesAhead;
        bool dirsWanted = r.Known.size() < DirsKnownMost;
        if (!r.DirKeys.empty() && dirsWanted &&
            ((lister && r.OpenDirs < DirsFirst) || (!filesWanted && r.OpenDirs < DirDescriptors))) {
            take = r.Queue.find(*r.DirKeys.begin());
        } else if (filesWanted) {
            for (auto it = r.Queue.begin(); it != r.Queue.end(); ++it) {
                if (!it->second.IsDir || (dirsWanted && r.OpenDirs < DirDescriptors)) {
                    take = it;
                    break;
                }
            }
        }
    } else {
        auto directory = r.Queue.end(), file = r.Queue.end();
        for (auto it = r.Queue.begin(); it != r.Queue.end(); ++it) {
            if (it->second.IsDir && r.OpenDirs >= DirDescriptors) continue;
            if (!BesideWalk(r, it->first, it->second)) {
                take = it;
                break;
            }
            if (!it->second.IsDir)
                file = it;
            else if (directory == r.Queue.end())
                directory = it;
        }
        if (take == r.Queue.end()) take = directory != r.Queue.end() ? directory : file;
    }
    if (take == r.Queue.end()) return false;
    key = take->first;
    task = std::move(take->second);
    EraseTask(r, take);
    task.Ahead = !BesideWalk(r, key, task);
    if (!task.IsDir) ++r.Prefetched;
    return true;
}

// On a warm cache, after a directory is listed: its first file to sample (under the lock).
bool TakeFileOf(Readers& r, const Key& dir, Key& key, Task& task) {
    auto it = r.Queue.upper_bound(dir);
    if (it == r.Queue.end() || it->second.IsDir || it->first.size() != dir.size() + 1 ||
        !std::equal(dir.begin(), dir.end(), it->first.begin()))
        return false;
    key = it->first;
    task = std::move(it->second);
    task.Ahead = !BesideWalk(r, key, task);
    r.Queue.erase(it);
    ++r.Prefetched;
    return true;
}

// Adds to a batch the files that come next in walk order after `after` (under the lock), within
// the bounds of TakeTask. Returns the files in the batch.
int TakeMoreFiles(Readers& r, const Key& after, Task* batch, int count) {
    for (auto next = r.Queue.upper_bound(after);
         count < BatchMost && next != r.Queue.end() && !next->second.IsDir && r.Prefetched - r.Reached < FilesAhead;) {
        next->second.Ahead = !BesideWalk(r, next->first, next->second);
        batch[count++] = std::move(next->second);
        next = r.Queue.erase(next);
        ++r.Prefetched;
    }
    return count;
}

void ReaderLoop(Readers* r, int number) {
    if (number == 0) {
        LeaveWalkDescriptors();
        // A cold start: all readers from the walk's first directory on (started here, so that
        // they share this reader's table of descriptors).
        if (r->StartCold) {
            std::lock_guard<std::mutex> lock(r->M);
            StartReaders(*r, r->ReadersWanted);
        }
    }
    std::vector<uint8_t> scratch(std::max<size_t>(65536, r->Plan.EntryBytes));
    std::vector<uint8_t> headers(static_cast<size_t>(BatchMost) * r->Plan.HeaderBytes);
    int pause = WarmPauseMs;
    long samples = 0;
    for (;;) {
        Key key;
        Task batch[BatchMost];
        Task& task = batch[0];
        int count = 1;
        bool warm;
        {
            std::unique_lock<std::mutex> lock(r->M);
            for (;;) {
                TakePosts(*r);
                warm = r->Warm;
                if (warm && number > 0) {
                    // One reader samples a warm cache; the others wait until it ends.
                    r->Work.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
                    continue;
                }
                if (TakeTask(*r, key, task, warm, r->Lister(number))) {
                    // On a cold cache, the files that follow in walk order go with it; and a
                    // reader that waits is woken when work is left for it.
                    if (!warm && !task.IsDir) count = TakeMoreFiles(*r, key, batch, count);
                    if (!warm && r->Waiting > 0 && WorkLeft(*r)) r->Work.notify_one();
                    break;
                }
                if (warm) {
                    // The walk posts as it goes on; nobody wakes this reader on a warm cache.
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                    lock.lock();
                    continue;
                }
                if (!r->Watching) {
                    // One reader waits for the walk's next post, which wakes it (and only it:
                    // the walk never takes the readers' lock); the others wait for the work
                    // that readers find.
                    r->Watching = true;
                    lock.unlock();
                    {
                        std::unique_lock<std::mutex> mail(r->MailLock);
                        if (r->Mail.empty()) {
                            r->WantWake = true;
                            r->MailCame.wait_for(mail, std::chrono::milliseconds(IdleWaitMs));
                            r->WantWake = false;
                        }
                    }
                    lock.lock();
                    r->Watching = false;
                    continue;
                }
                ++r->Waiting;
                r->Work.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
                --r->Waiting;
            }
        }
        if (task.IsDir) {
            ExpandDirectory(*r, key, task, reinterpret_cast<char*>(scratch.data()), scratch.size());
            task.Parent.reset();  // outside the lock: its end takes none
            bool more;
            {
                std::lock_guard<std::mutex> lock(r->M);
                more = warm && TakeFileOf(*r, key, key, task);
            }
            if (more) ReadFiles(*r, batch, 1, headers.data(), scratch.data());
        } else {
            ReadFiles(*r, batch, count, headers.data(), scratch.data());
        }
        for (int i = 0; i < count; ++i) batch[i].Parent.reset();
        if (warm && r->Warm) {
            // Back off harder the longer the cache stays warm.
            if (++samples % WarmSamplesPerStep == 0 && pause < WarmPauseMostMs) pause *= 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        } else {
            pause = WarmPauseMs;
            samples = 0;
        }
    }
}

}  // namespace

bool TakeReadersListing(const struct stat& own, ReadersListing& out) {
    if (State == nullptr) return false;
    Readers& r = *State;
    std::lock_guard<std::mutex> hand(r.HandLock);
    auto it = r.Handed.find(DirId(own.st_dev, own.st_ino));
    if (it == r.Handed.end()) return false;
    const Handover& h = it->second;
    bool same = h.Mtim.tv_sec == own.st_mtim.tv_sec && h.Mtim.tv_nsec == own.st_mtim.tv_nsec &&
                h.Ctim.tv_sec == own.st_ctim.tv_sec && h.Ctim.tv_nsec == own.st_ctim.tv_nsec;
    r.HandedBytes -= h.List.Bytes();
    if (same) {
        out.Names.swap(it->second.List.Names);
        out.Records.swap(it->second.List.Records);
    }
    r.Handed.erase(it);
    return same;
}

bool HostListAhead(const std::string& hostDir) {
    if (State == nullptr) State = new Readers;  // (no reader runs in test mode: none is started)
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat own;
    if (fd < 0 || fstat(fd, &own) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<Entry> entries;
    std::vector<char> buffer(65536);
    Handover handover;
    ListRecords(fd, own, buffer.data(), buffer.size(), entries, &handover);
    close(fd);
    HandOver(*State, DirId(own.st_dev, own.st_ino), handover);
    return true;
}

void ReadAheadDirectory(const ReadAheadPlan& plan, const SearchRec& listing) {
    NoteWalkPlan(plan);  // the listings that follow hold the files it takes
    if (!Decided) {
        Decided = true;
        // The unit tests run the program in this process again and again: no readers there.
        int threads = HostTestMode ? 1 : ThreadsWanted();
        if (threads > 1) {
            State = new Readers;  // lives as long as the process: the readers end with it
            State->Plan = plan;  // the rule and sizes hold for the whole run; the path length is each call's
            State->ReadersWanted = threads - 1;
            Dir* start = SearchedDirectory(listing);
            State->OnRotational = start != nullptr && start->Known && Rotational(start->Dev);
            // A process that has read from the disk before its first directory (its own
            // program, the directories above the walk's start, the start itself) meets a cold
            // cache: all readers start at once.
            struct rusage own;
            State->StartCold = getrusage(RUSAGE_SELF, &own) == 0 && own.ru_inblock > 0;
            if (!StartReaders(*State, 1)) {
                delete State;  // no thread can start: the walk goes alone
                State = nullptr;
            }
        }
    }
    if (State == nullptr) return;
    Dir* d = SearchedDirectory(listing);
    if (d == nullptr || !d->List || d->Pseudo || !d->Known) return;
    Readers& r = *State;
    Arrival a;
    a.Id = DirId(d->Dev, d->Ino);
    a.HasParent = d->Parent != nullptr && d->Parent->Known && d->Parent->List;
    a.ParentId = a.HasParent ? DirId(d->Parent->Dev, d->Parent->Ino) : DirId(0, 0);
    a.Index = -1;
    if (a.HasParent) {
        // The parent's search delivered this directory last, as a rule.
        const Listing* list = d->Parent->List.get();
        uint32_t hint = d->Parent->Hint;
        if (hint < list->Sorted && list->Entries[hint].Host == d->Name)
            a.Index = static_cast<int32_t>(hint);
        else
            a.Index = FindHost(d->Parent->List.get(), d->Name.c_str(), d->Name.size());
    }
    a.PathLength = plan.PathLength;
    a.Path = OpenPath(d);
    bool wake;
    {
        std::lock_guard<std::mutex> mail(r.MailLock);
        if (r.Mail.size() >= MailMost) {
            // The readers are far behind (all busy, or sampling a warm cache): the posts they
            // have not taken are dropped. Those that follow are placed by their parents as
            // ever (a parent the readers listed is known to them; where none is, they start
            // again there), and the directories of the dropped ones count as begun once the
            // walk's position has passed them or lies within them (see TakePosts).
            r.Mail.clear();
        }
        r.Mail.push_back(std::move(a));
        wake = r.WantWake;
        r.WantWake = false;
    }
    if (wake) r.MailCame.notify_one();
}
