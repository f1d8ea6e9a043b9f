// The repair walk (and, every other round, the delete walk) over randomly damaged images: FAT entries pointed at clusters other files
// and directories own, at free ones, ends and loops; directory entries given other first
// clusters, sizes and attributes; partition tables given other starts, lengths and types.
// After each run, read back by a reader of the test's own (not the layer): no cluster that
// another entry owned was freed, every file the walk did not repair reads as before, a
// repaired one reads as its clean program (a deleted one is gone), no finding is printed twice, and nothing outside
// the volume changed.
//
// The rounds and the seed are fixed for the suite; by hand, longer:
//   KKORVU_SWEEP_ROUNDS=5000 KKORVU_SWEEP_SEED=7 build/tests/unit_imagesweep --gtest_filter='ImageCorruptionSweep.*'
// (KKORVU_SWEEP_FIRST=N starts at round N: each round's damage depends on the seed and its number alone).
#include <random>

#include "tests/unit/imagesweep/sweepfixture.h"

namespace {

using namespace sweep;
using fattest::Layout;
using fattest::MustRun;
using fattest::ReadBytes;
using fattest::TempDir;
using fattest::WriteBytes;

int EnvNumber(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// --- the test's own reader of a volume ---
struct OwnEntry {
    std::string Path;
    bool Directory;
    uint32_t First, Size;
    uint64_t Slot;  // image offset of its 32 bytes
};

struct Reader {
    const Bytes& B;
    Layout L;
    uint64_t Volume;
    uint32_t RootCluster;
    Reader(const Bytes& b, uint64_t volume) : B(b), L(fattest::LayoutOf(b, volume)), Volume(volume) {
        RootCluster = L.Bits == 32 ? fattest::Read32(b, volume + 44) : 0;
    }
    bool InData(uint32_t n) const {
        return n >= 2 && n < L.Clusters + 2 && L.DataStart + uint64_t(n - 1) * L.ClusterBytes <= B.size();
    }
    uint64_t At(uint32_t n) const { return L.DataStart + uint64_t(n - 2) * L.ClusterBytes; }
    // The chain from `first`, to its end mark or to where it stops being sound (loop, free,
    // bad, past the volume).
    std::vector<uint32_t> Chain(uint32_t first) const {
        std::vector<uint32_t> chain;
        std::set<uint32_t> seen;
        for (uint32_t n = first; InData(n) && seen.insert(n).second; n = fattest::FatEntryOf(B, L, n)) chain.push_back(n);
        return chain;
    }
    std::vector<uint64_t> SlotsOf(uint32_t cluster) const {
        std::vector<uint64_t> slots;
        if (cluster == 0 && L.Bits != 32) {
            uint64_t root = L.FatStart + L.FatCount * L.FatBytes;
            for (uint64_t at = root; at + 32 <= L.DataStart; at += 32) slots.push_back(at);
            return slots;
        }
        for (uint32_t c : Chain(cluster == 0 ? RootCluster : cluster))
            for (uint64_t at = At(c); at + 32 <= At(c) + L.ClusterBytes; at += 32) slots.push_back(at);
        return slots;
    }
    std::vector<OwnEntry> Entries() const {
        std::vector<OwnEntry> all;
        std::vector<std::pair<uint32_t, std::string>> pending{{0, ""}};
        std::set<uint32_t> entered{L.Bits == 32 ? RootCluster : 0};
        while (!pending.empty()) {
            std::pair<uint32_t, std::string> dir = pending.back();
            pending.pop_back();
            for (uint64_t at : SlotsOf(dir.first)) {
                const uint8_t* s = &B[at];
                if (s[0] == 0) break;
                if (s[0] == 0xE5 || (s[11] & 0x3F) == 0x0F || (s[11] & 0x08) || s[0] == '.') continue;
                std::string name(reinterpret_cast<const char*>(s), 11);
                OwnEntry e;
                e.Path = dir.second + "/" + name;
                e.Directory = (s[11] & 0x10) != 0;
                e.First = fattest::Read16(B, at + 26) | (L.Bits == 32 ? fattest::Read16(B, at + 20) << 16 : 0);
                e.Size = fattest::Read32(B, at + 28);
                e.Slot = at;
                all.push_back(e);
                uint32_t key = e.First == 0 && L.Bits == 32 ? RootCluster : e.First;
                if (e.Directory && entered.insert(key).second) pending.push_back({e.First, e.Path});
            }
        }
        return all;
    }
    // Every path that leads to an entry, as DOS names it ("E:\\SUB\\A.COM"), with the entry's
    // slot: a damaged volume may show one directory under several names. A directory already
    // on the way there is not entered again; at most `limit` paths.
    std::map<std::string, uint64_t> Aliases(size_t limit = 20000) const {
        std::map<std::string, uint64_t> aliases;
        std::vector<uint32_t> way{L.Bits == 32 ? RootCluster : 0};
        Alias(0, "E:", way, aliases, limit);
        return aliases;
    }
    void Alias(uint32_t cluster, const std::string& path, std::vector<uint32_t>& way,
               std::map<std::string, uint64_t>& aliases, size_t limit) const {
        for (uint64_t at : SlotsOf(cluster)) {
            const uint8_t* s = &B[at];
            if (s[0] == 0 || aliases.size() >= limit) break;
            if (s[0] == 0xE5 || (s[11] & 0x3F) == 0x0F || (s[11] & 0x08) || s[0] == '.') continue;
            std::string base(reinterpret_cast<const char*>(s), 8), ext(reinterpret_cast<const char*>(s) + 8, 3);
            while (!base.empty() && base.back() == ' ') base.pop_back();
            while (!ext.empty() && ext.back() == ' ') ext.pop_back();
            std::string name = path + "\\" + base + (ext.empty() ? "" : "." + ext);
            aliases[name] = at;
            uint32_t first = fattest::Read16(B, at + 26) | (L.Bits == 32 ? fattest::Read16(B, at + 20) << 16 : 0);
            uint32_t key = first == 0 && L.Bits == 32 ? RootCluster : first;
            if (!(s[11] & 0x10) || std::find(way.begin(), way.end(), key) != way.end()) continue;
            way.push_back(key);
            Alias(first, name, way, aliases, limit);
            way.pop_back();
        }
    }
    Bytes Content(const OwnEntry& e) const {
        Bytes out;
        for (uint32_t c : Chain(e.First)) {
            if (out.size() >= e.Size) break;
            size_t part = std::min<size_t>(L.ClusterBytes, e.Size - out.size());
            out.insert(out.end(), B.begin() + static_cast<std::ptrdiff_t>(At(c)),
                       B.begin() + static_cast<std::ptrdiff_t>(At(c) + part));
        }
        return out;
    }
};

// Sets FAT entry `n` in every copy (or in the first alone).
void SetFat(Bytes& b, const Layout& l, uint32_t n, uint32_t value, bool firstOnly) {
    for (uint64_t c = 0; c < (firstOnly ? 1 : l.FatCount); ++c) {
        uint64_t f = l.FatStart + c * l.FatBytes;
        if (l.Bits == 12) {
            uint64_t off = f + n + n / 2;
            uint32_t v = fattest::Read16(b, off);
            v = (n & 1) ? (v & 0x000F) | (value << 4) : (v & 0xF000) | (value & 0xFFF);
            fattest::Patch16(b, off, v);
        } else if (l.Bits == 16) {
            fattest::Patch16(b, f + 2 * n, value);
        } else {
            fattest::Patch32(b, f + 4 * n, value);
        }
    }
}

// A volume of the width with infected programs, clean ones, data and nested directories.
struct Sample {
    Bytes Pristine;
    std::map<std::string, Bytes> Clean;  // own path of each infected program -> its clean form
    std::map<std::string, Bytes> Infected;
};

Sample MakeSample(const Image& im, const std::string& dir) {
    Sample s;
    sample::InfectOptions o;
    std::string error;
    struct File {
        const char* Target;
        const char* Own;  // the path as the test's reader names it
        size_t CleanSize;
        bool Infected;
    } files[] = {
        {"::/PROG.COM", "/PROG    COM", 3000, true},   {"::/DATA.BIN", "/DATA    BIN", 7000, false},
        {"::/SUB/A.COM", "/SUB        /A       COM", 1200, true},
        {"::/SUB/CLEAN.COM", "/SUB        /CLEAN   COM", 2500, false},
        {"::/SUB/DEEP/B.COM", "/SUB        /DEEP       /B       COM", 5000, true},
        {"::/SUB/DEEP/NOTE.TXT", "/SUB        /DEEP       /NOTE    TXT", 900, false},
        {"::/LAST.COM", "/LAST    COM", 2000, true},
    };
    MustRun("mmd -i " + im.MtoolsImage() + " ::/SUB ::/SUB/DEEP");
    for (const File& f : files) {
        Bytes clean = sample::CleanProgram(sample::Kind::Com, f.CleanSize);
        Bytes bytes = f.Infected ? sample::Infect(clean, o, error) : clean;
        if (f.Infected) {
            s.Clean[f.Own] = clean;
            s.Infected[f.Own] = bytes;
        }
        WriteBytes(dir + "/f.bin", bytes);
        MustRun("mcopy -i " + im.MtoolsImage() + " '" + dir + "/f.bin' '" + f.Target + "'");
    }
    s.Pristine = ReadBytes(im.Path);
    return s;
}

// One damage of the volume at `volume` in `b`: a few FAT entries and directory fields.
void Damage(Bytes& b, uint64_t volume, std::mt19937& random) {
    Reader r(b, volume);
    Layout l = r.L;
    std::vector<OwnEntry> entries = r.Entries();
    std::vector<uint32_t> used;
    for (uint32_t n = 2; n < l.Clusters + 2; ++n)
        if (fattest::FatEntryOf(b, l, n) != 0) used.push_back(n);
    uint32_t end = l.Bits == 12 ? 0xFFF : l.Bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    int count = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < count; ++k) {
        uint32_t target = used[pick(used.size())];
        uint32_t value;
        switch (pick(6)) {
            case 0: case 1: value = used[pick(used.size())]; break;              // into an owned cluster
            case 2: value = 2 + static_cast<uint32_t>(pick(l.Clusters)); break;  // anywhere
            case 3: value = 0; break;
            case 4: value = end; break;
            default: value = target; break;                                      // onto itself
        }
        if (pick(3) == 0 && !entries.empty()) {
            const OwnEntry& e = entries[pick(entries.size())];
            switch (pick(3)) {
                case 0: fattest::Patch16(b, e.Slot + 26, used[pick(used.size())]); break;
                case 1: fattest::Patch32(b, e.Slot + 28, static_cast<uint32_t>(pick(20000))); break;
                default: b[e.Slot + 11] ^= 0x10; break;
            }
        } else {
            SetFat(b, l, target, value, pick(5) == 0);
        }
    }
}

// Every entry with its chain, for the message of a failure.
std::string Describe(const Reader& r, const std::vector<OwnEntry>& entries) {
    std::string text;
    for (const OwnEntry& e : entries) {
        if (e.Path.find_first_not_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ") != std::string::npos) continue;
        text += e.Path + " first " + std::to_string(e.First) + " size " + std::to_string(e.Size) + ":";
        std::vector<uint32_t> chain = r.Chain(e.First);
        for (size_t i = 0; i < chain.size() && i < 40; ++i) text += " " + std::to_string(chain[i]);
        text += "\n";
    }
    return text;
}

// The checks of one run over a damaged volume: `before` as damaged, `after` as left.
// Returns how many files the run changed (repaired or deleted).
size_t CheckRun(const Sample& s, const Bytes& before, const Bytes& after, uint64_t volume, uint64_t volumeEnd,
                const std::string& output) {
    std::vector<std::string> repeated;
    std::map<std::string, std::string> findings = Findings(output, repeated);
    EXPECT_TRUE(repeated.empty()) << output;
    for (uint64_t p = 0; p < after.size(); ++p)
        if (p < volume || p >= volumeEnd) {
            if (before[p] != after[p]) {
                ADD_FAILURE() << "a byte outside the volume changed at " << p;
                break;
            }
        }
    Reader was(before, volume), is(after, volume);
    std::vector<OwnEntry> entries = was.Entries();
    // The entries the walk repaired or deleted, by slot, whatever path it reached them by.
    std::set<uint64_t> repaired;
    for (const std::pair<const std::string, uint64_t>& a : was.Aliases()) {
        std::map<std::string, std::string>::const_iterator f = findings.find(a.first);
        if (f == findings.end()) continue;
        if (f->second.find(" removed!") != std::string::npos && f->second.find("not removed!") == std::string::npos)
            repaired.insert(a.second);
        // A file the walk found and deleted (-d): its slot is marked free now.
        if (after[a.second] == 0xE5) repaired.insert(a.second);
    }
    // Who owned each cluster before.
    std::map<uint32_t, std::vector<const OwnEntry*>> owners;
    OwnEntry root{"/", true, was.RootCluster, 0, 0};  // FAT32's root directory owns its chain
    if (was.L.Bits == 32)
        for (uint32_t c : was.Chain(root.First)) owners[c].push_back(&root);
    for (const OwnEntry& e : entries)
        for (uint32_t c : was.Chain(e.First)) owners[c].push_back(&e);
    for (uint32_t n = 2; n < was.L.Clusters + 2; ++n) {
        if (fattest::FatEntryOf(before, was.L, n) == 0 || fattest::FatEntryOf(after, was.L, n) != 0) continue;
        const std::vector<const OwnEntry*>& o = owners[n];
        bool alone = o.size() == 1 && repaired.count(o[0]->Slot);
        EXPECT_TRUE(alone) << "cluster " << n << " freed, owned by " << o.size() << " entries"
                           << (o.empty() ? "" : ", first " + o[0]->Path) << "\n" << output;
        if (!alone) break;
    }
    // Files: as before unless repaired; a repaired one is its clean program.
    std::vector<OwnEntry> now = is.Entries();
    std::map<uint64_t, const OwnEntry*> nowBySlot;
    for (const OwnEntry& e : now) nowBySlot[e.Slot] = &e;
    for (const OwnEntry& e : entries) {
        if (e.Directory) continue;
        std::map<uint64_t, const OwnEntry*>::const_iterator n = nowBySlot.find(e.Slot);
        if (n == nowBySlot.end()) continue;  // deleted, or behind a directory entry the damage changed
        Bytes after = is.Content(*n->second);
        if (repaired.count(e.Slot)) {
            // What the repair wrote into and freed was the file's alone.
            for (uint32_t c : was.Chain(e.First)) EXPECT_EQ(owners[c].size(), 1u) << e.Path << " cluster " << c;
            // A program that read as made is its clean program again; one the damage gave
            // other bytes is repaired from what it held: a new start, and cut, nothing else.
            std::map<std::string, Bytes>::const_iterator c = s.Clean.find(e.Path), i = s.Infected.find(e.Path);
            Bytes held = was.Content(e);
            if (c != s.Clean.end() && held == i->second) {
                EXPECT_TRUE(after == c->second) << e.Path << " is not its clean program\n" << Describe(was, entries) << output;
            } else {
                bool cut = after.size() >= sample::SavedStartSize && after.size() < held.size() &&
                           std::equal(after.begin() + sample::SavedStartSize, after.end(), held.begin() + sample::SavedStartSize);
                EXPECT_TRUE(cut) << e.Path << " is not what it held, with a new start, cut\n" << Describe(was, entries) << output;
            }
        } else {
            // A file that shares a cluster with another entry (a directory, say) changes with
            // it; only the files that own their clusters alone must read as before.
            bool alone = true;
            for (uint32_t c : was.Chain(e.First)) alone = alone && owners[c].size() == 1;
            if (alone) EXPECT_TRUE(after == was.Content(e)) << e.Path << " changed\n" << Describe(was, entries) << output;
        }
    }
    return repaired.size();
}

TEST(ImageCorruptionSweep, DamagedFatsAndDirectoriesNeverLoseAnotherEntrysClusters) {
    int rounds = EnvNumber("KKORVU_SWEEP_ROUNDS", 40), first = EnvNumber("KKORVU_SWEEP_FIRST", 0);
    uint32_t seed = static_cast<uint32_t>(EnvNumber("KKORVU_SWEEP_SEED", 20));
    for (const Volume& v : Volumes) {
        TempDir dir;
        Image im = MakeVolume(v, dir.Path);
        Sample s = MakeSample(im, dir.Path);
        Bytes now = s.Pristine;
        size_t changed = 0;
        for (int round = first; round < first + rounds; ++round) {
            SCOPED_TRACE(std::string(v.Name) + " round " + std::to_string(round));
            std::mt19937 random(seed * 1000003u + static_cast<uint32_t>(round) * 64u + static_cast<uint32_t>(v.Bits));
            Bytes damaged = s.Pristine;
            Damage(damaged, 0, random);
            fattest::WriteChanged(im.Path, now, damaged);
            // Every other round deletes what it finds (-d) instead of repairing it.
            std::string output = RepairWalk(im, 0, Stop::Kill, round % 2 == 1);
            Bytes after = ReadBytes(im.Path);
            now = after;
            changed += CheckRun(s, damaged, after, 0, after.size(), output);
            if (HasFailure()) return;
        }
        EXPECT_GT(changed, 0u) << v.Name << ": no round repaired or deleted anything";
    }
}

// A FAT16 volume in partition 1 of a table whose entries get other starts, lengths, types
// and status bytes: the walk finds the volume or no drive, and nothing outside the volume the
// table named at first is written.
TEST(ImageCorruptionSweep, DamagedPartitionTablesNeverSendWritesOutsideTheVolume) {
    int rounds = EnvNumber("KKORVU_SWEEP_ROUNDS", 40), first = EnvNumber("KKORVU_SWEEP_FIRST", 0);
    uint32_t seed = static_cast<uint32_t>(EnvNumber("KKORVU_SWEEP_SEED", 20));
    std::mt19937 random;
    TempDir dir;
    Image im;
    im.Path = dir.Path + "/disk.img";
    im.Offset = 2048 * 512;
    im.Length = 16384 * 512;
    MustRun("truncate -s 10M '" + im.Path + "'");
    MustRun("printf 'label: dos\\nstart=2048, size=16384, type=6\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
            im.Path + "'");
    MustRun("mkfs.fat --offset=2048 -F 16 -s 2 '" + im.Path + "' 8192");
    Sample s = MakeSample(im, dir.Path);
    Bytes now = s.Pristine;
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int round = first; round < first + rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        random.seed(seed * 1000003u + static_cast<uint32_t>(round) * 64u + 1u);
        Bytes damaged = s.Pristine;
        int count = 1 + static_cast<int>(pick(3));
        for (int k = 0; k < count; ++k) {
            uint64_t entry = 446 + 16 * pick(4);
            switch (pick(5)) {
                case 0: fattest::Patch32(damaged, entry + 8, static_cast<uint32_t>(pick(20480))); break;
                case 1: fattest::Patch32(damaged, entry + 12, static_cast<uint32_t>(pick(40960))); break;
                case 2: damaged[entry + 4] = static_cast<uint8_t>(pick(2) ? 0x05 : pick(256)); break;
                case 3: damaged[entry] = static_cast<uint8_t>(pick(2) ? 0x80 : pick(256)); break;
                default: damaged[446 + pick(66)] = static_cast<uint8_t>(random()); break;
            }
        }
        fattest::WriteChanged(im.Path, now, damaged);
        HostReset();
        std::string output = RepairWalk(im, 0, Stop::Kill);
        Bytes after = ReadBytes(im.Path);
        now = after;
        CheckRun(s, damaged, after, im.Offset, im.Offset + im.Length, output);
        if (HasFailure()) return;
    }
}

}  // namespace
