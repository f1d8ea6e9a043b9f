// Readers that run ahead of the walk. When the walk begins a directory it hands over its plan
// (which files its check reads, and which bytes of them); readers on threads of their own
// then open the directory's selected files and the directories below and after it, and read
// the bytes the plan names into a scratch buffer, so that the walk's own reads find them in
// the page cache. They change nothing the walk sees: they only read, and the walk opens, reads
// and writes everything itself as without them.
//
// Safety: a reader opens only what the walk would: relative to a descriptor of its own (a
// duplicate of the walk's, or one it opened below it), with O_NOFOLLOW, and takes a file or
// directory only when it is the one its listing showed under the name (device and inode). It
// never leaves the device of the directory the walk handed over (no mount points, so no
// pseudo file systems), skips the names the walk skips and the paths too long for it, and never
// writes.
//
// Bounds: at most FilesAhead files read ahead of the walk's position, at most QueueLimit
// waiting tasks, at most DirDescriptors directory descriptors held by the readers (plus the
// one file each reader reads at a time). KKORVU_THREADS=N sets the threads of the scan in all:
// the walk and N - 1 readers (default 8; 1 or less: no readers).
#include "platform/readahead.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/uio.h>

#include "platform/host/filesinternal.h"

namespace {

const int DefaultThreads = 8;
const int MostThreads = 64;
const long FilesAhead = 2048;
const size_t QueueLimit = 16384;
const int DirDescriptors = 64;
const long WarmRun = 64;
const int WarmPauseMs = 2;

typedef std::vector<uint32_t> Key;  // indices of the entries from the walk's start: walk order

struct Readers;

// A directory descriptor of the readers; closed when no task needs it any more.
struct DirRef {
    int Fd;
    dev_t Dev;
    explicit DirRef(int fd, dev_t dev) : Fd(fd), Dev(dev) {}
    ~DirRef();
};

struct Task {
    std::shared_ptr<DirRef> Parent;
    std::string Name;  // host name in Parent
    dev_t Dev;
    ino_t Ino;
    bool IsDir;
    uint16_t PathLength;  // of a directory: its DOS path
};

struct Readers {
    std::mutex M;
    std::condition_variable Work;
    std::map<Key, Task> Queue;
    std::map<std::pair<dev_t, ino_t>, Key> Known;  // directories expanded, with their keys
    ReadAheadPlan Plan;
    long Prefetched = 0;  // files read by the readers (or passed over)
    // Files in a row whose bytes were in the cache already. From WarmRun on, each reader
    // pauses WarmPauseMs after every task, so that the readers only sample what lies ahead
    // (the walk reads cached files as fast itself, and readers beside it only slow it down);
    // the first file that was not in the cache ends that.
    std::atomic<long> Cached{0};
    int Waiting = 0;  // readers waiting for work
    long Reached = 0;     // selected files of the directories the walk has begun
    std::atomic<int> OpenDirs{0};
    // One reader starts with the walk; the others once it meets a file that is not in the
    // cache: a run on a warm cache keeps the one (more threads beside the walk only slow it).
    int ReadersWanted = 0;
    std::atomic<int> ReadersStarted{0};
};

Readers* State = nullptr;
bool Decided = false;

DirRef::~DirRef() {
    close(Fd);
    if (State->OpenDirs-- >= DirDescriptors) State->Work.notify_all();  // a directory task may go on
}

int ThreadsWanted() {
    const char* v = getenv("KKORVU_THREADS");
    if (v == nullptr || *v == 0) return DefaultThreads;
    char* end;
    long n = strtol(v, &end, 10);
    if (*end != 0) return DefaultThreads;
    if (n < 1) return 1;
    return n > MostThreads ? MostThreads : static_cast<int>(n);
}

TextRef NameRef(const char* dos) { return TextRef(dos, static_cast<uint8_t>(strlen(dos))); }

// Queues the tasks of one listed directory (in walk order), under the lock. Returns the
// number of selected files in it.
long QueueEntries(Readers& r, const Key& key, const std::shared_ptr<DirRef>& dir, uint16_t pathLength,
                  const std::vector<Entry>& entries, size_t count) {
    long selected = 0;
    Key child = key;
    child.push_back(0);
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        if (e.Gone || e.Dos[0] == '.' || e.Dos[0] == 0) continue;  // the walk skips these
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
        Task t{dir, e.Host, e.Dev, e.Ino, e.IsDir, length};
        r.Queue.emplace(child, std::move(t));
    }
    if (r.Waiting > 0 && !r.Queue.empty()) r.Work.notify_all();
    return selected;
}

// A read that finds its bytes in the page cache, or that (when they are not there) waits for
// the disk. True for the first. `size` is the file's: a read that ends there is whole.
bool CachedRead(int fd, uint8_t* buffer, size_t count, off_t at, off_t size, ssize_t& got) {
    struct iovec v = {buffer, count};
    got = preadv2(fd, &v, 1, at, RWF_NOWAIT);
    size_t whole = at >= size ? 0 : std::min<size_t>(count, static_cast<size_t>(size - at));
    if (got >= 0 && static_cast<size_t>(got) >= whole) return true;
    if (got < 0 && errno != EAGAIN && errno != EOPNOTSUPP && errno != EINVAL) return false;
    got = pread(fd, buffer, count, at);
    return false;
}

void ReaderLoop(Readers* r);

// Starts readers up to `count` in all (under the lock, but for the first).
void StartReaders(Readers& r, int count) {
    for (; r.ReadersStarted < count; ++r.ReadersStarted) std::thread(ReaderLoop, &r).detach();
}

// Reads what the check would read of one file, and counts the files whose bytes were all in
// the cache already.
void ReadFile(Readers& r, const Task& t, uint8_t* scratch) {
    int fd = openat(t.Parent->Fd, t.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == t.Dev && st.st_ino == t.Ino) {
        ssize_t n;
        bool cached = CachedRead(fd, scratch, r.Plan.HeaderBytes, 0, st.st_size, n);
        uint32_t at;
        if (n > 0 && r.Plan.ReadsAt(scratch, static_cast<uint16_t>(n), at)) {
            ssize_t m;
            cached = CachedRead(fd, scratch, r.Plan.EntryBytes, at, st.st_size, m) && cached;
        }
        if (cached) {
            ++r.Cached;
        } else {
            r.Cached = 0;
            if (r.ReadersStarted < r.ReadersWanted) {
                std::lock_guard<std::mutex> lock(r.M);
                StartReaders(r, r.ReadersWanted);
            }
        }
    }
    close(fd);
}

// Lists one directory below a known one as the walk's listing would, and queues its tasks.
void ExpandDirectory(Readers& r, const Key& key, const Task& t, char* buffer, size_t bufferSize) {
    int fd = openat(t.Parent->Fd, t.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ++r.OpenDirs;
    auto dir = std::make_shared<DirRef>(fd, t.Dev);
    struct stat own;
    if (fstat(fd, &own) != 0 || own.st_dev != t.Dev || own.st_ino != t.Ino || own.st_dev != t.Parent->Dev) return;
    {
        std::lock_guard<std::mutex> lock(r.M);
        if (!r.Known.emplace(std::make_pair(own.st_dev, own.st_ino), key).second) return;
    }
    std::vector<Entry> entries;
    ForEachListedEntry(fd, buffer, bufferSize, [&entries](const char* name, const struct stat& st) {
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
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.Host.c_str(), b.Host.c_str()) < 0; });
    AssignShortNames(entries);
    std::lock_guard<std::mutex> lock(r.M);
    QueueEntries(r, key, dir, t.PathLength, entries, entries.size());
}

// The next task a reader may take, under the lock: the first in walk order, or the first file
// when the directory descriptors are all taken. False when there is none, or when the readers
// are far enough ahead.
bool TakeTask(Readers& r, Key& key, Task& task) {
    if (r.Queue.empty() || r.Prefetched - r.Reached >= FilesAhead) return false;
    auto it = r.Queue.begin();
    if (it->second.IsDir && r.OpenDirs >= DirDescriptors) {
        while (it != r.Queue.end() && it->second.IsDir) ++it;
        if (it == r.Queue.end()) return false;
    }
    key = it->first;
    task = std::move(it->second);
    r.Queue.erase(it);
    if (!task.IsDir) ++r.Prefetched;
    return true;
}

void ReaderLoop(Readers* r) {
    std::vector<uint8_t> scratch(std::max<size_t>(65536, r->Plan.EntryBytes));
    for (;;) {
        Key key;
        Task task;
        {
            std::unique_lock<std::mutex> lock(r->M);
            while (!TakeTask(*r, key, task)) {
                ++r->Waiting;
                r->Work.wait_for(lock, std::chrono::milliseconds(20));
                --r->Waiting;
            }
        }
        if (task.IsDir)
            ExpandDirectory(*r, key, task, reinterpret_cast<char*>(scratch.data()), scratch.size());
        else
            ReadFile(*r, task, scratch.data());
        task.Parent.reset();  // outside the lock: its end takes none
        if (r->Cached >= WarmRun) std::this_thread::sleep_for(std::chrono::milliseconds(WarmPauseMs));
    }
}

}  // namespace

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
            StartReaders(*State, 1);
        }
    }
    if (State == nullptr) return;
    Dir* d = SearchedDirectory(listing);
    if (d == nullptr || !d->List || d->Pseudo || !d->Known) return;
    Readers& r = *State;
    // The directory's place in walk order: below its parent's, at its index there. A directory
    // whose parent has no place begins a new walk.
    Key key;
    bool placed = false;
    if (d->Parent != nullptr && d->Parent->Known && d->Parent->List) {
        int index = FindHost(d->Parent->List.get(), d->Name.c_str(), d->Name.size());
        std::lock_guard<std::mutex> lock(r.M);
        auto parent = r.Known.find(std::make_pair(d->Parent->Dev, d->Parent->Ino));
        if (index >= 0 && parent != r.Known.end()) {
            key = parent->second;
            key.push_back(static_cast<uint32_t>(index));
            placed = true;
        }
    }
    int fd = -1;
    std::unique_lock<std::mutex> lock(r.M);
    if (!placed) {
        r.Queue.clear();
        r.Known.clear();
    } else {
        // Whatever comes before this directory in walk order, the walk has passed.
        r.Queue.erase(r.Queue.begin(), r.Queue.upper_bound(key));
    }
    auto known = r.Known.emplace(std::make_pair(d->Dev, d->Ino), key);
    const std::vector<Entry>& entries = d->List->Entries;
    size_t count = d->List->Sorted;
    if (!known.second) {
        // Listed ahead already: only the walk's position moves on.
        known.first->second = key;
        for (size_t i = 0; i < count; ++i) {
            const Entry& e = entries[i];
            if (!e.IsDir && !e.Gone && e.Dos[0] != '.' && plan.PathLength + 1 + strlen(e.Dos) <= plan.FilePathLimit &&
                plan.Selected(NameRef(e.Dos), e.Size, plan.AllFiles))
                ++r.Reached;
        }
        return;
    }
    lock.unlock();
    int own = DirFd(d);
    if (own >= 0 && r.OpenDirs < DirDescriptors) fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
    lock.lock();
    if (fd < 0) {
        r.Known.erase(std::make_pair(d->Dev, d->Ino));
        return;
    }
    ++r.OpenDirs;
    auto dir = std::make_shared<DirRef>(fd, d->Dev);
    r.Reached += QueueEntries(r, key, dir, plan.PathLength, entries, count);
    lock.unlock();  // the DirRef may end here, and its end notifies without the lock
}
