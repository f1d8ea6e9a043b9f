// mksample: makes test samples of the Korvu layout (inert byte patterns only) and whole
// sample trees for the end-to-end tests, the DOS tests and the benchmark.
//
//   mksample infect --kind com|com-skip|exe-mz|exe-zm --sig 1|2 [--at N] [--sig3-at N]
//                   [--tail N] [--skip N] [--key N] [--unknown] [--year Y] CLEAN OUT
//   mksample lookalike --kind com|exe-mz|exe-zm
//                   --shape sig1-at-15|sig2-at-31|no-sig|jump-to-1|push-ds CLEAN OUT
//   mksample clean --kind com|exe-mz|exe-zm --size N OUT
//   mksample tree DIR --files N [--seed S] [--originals DIR2] [--manifest FILE]
//
// A tree holds, first, one file of each special shape (infected in every kind, with both
// signatures and the tails 1644, 1691 and 6000, unknown variants, look-alikes, an infected
// data file found only with -a, files of 1640 and 1641 bytes), then data files, clean
// programs and a few more infected ones up to N files, spread over nested directories. The
// same seed gives the same tree. --originals writes the clean original of every infected file
// under the same relative path; --manifest writes one line per file:
//   PATH <tab> CLASS <tab> VARIANT <tab> NEEDS_ALL
// with CLASS one of data, clean, infected, unknown, lookalike; VARIANT the expected number of
// the finding or "-"; NEEDS_ALL "a" when only -a selects it, else "-".
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/samplelayout.h"

using sample::Bytes;
using sample::Kind;

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "mksample: %s\n", message.c_str());
    std::exit(2);
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) Fail("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write " + path);
}

// Sets the file's modification time to noon of 1 June of the year, local time.
void SetYear(const std::string& path, int year) {
    if (!sample::SetFileYear(path, year)) Fail("cannot set the time of " + path);
}

Kind ParseKind(const std::string& text) {
    if (text == "com") return Kind::Com;
    if (text == "com-skip") return Kind::ComSkip;
    if (text == "exe-mz") return Kind::ExeMz;
    if (text == "exe-zm") return Kind::ExeZm;
    Fail("unknown kind " + text);
}

sample::LookAlike ParseShape(const std::string& text) {
    if (text == "sig1-at-15") return sample::LookAlike::Signature1At15;
    if (text == "sig2-at-31") return sample::LookAlike::Signature2At31;
    if (text == "no-sig") return sample::LookAlike::NoSignature;
    if (text == "jump-to-1") return sample::LookAlike::JumpToOne;
    if (text == "push-ds") return sample::LookAlike::PushDsStart;
    Fail("unknown shape " + text);
}

// Options (--name value, or --name alone for flags) and the remaining positional arguments.
struct Arguments {
    std::map<std::string, std::string> Options;
    std::vector<std::string> Positional;

    bool Has(const std::string& name) const { return Options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const {
        auto it = Options.find(name);
        return it == Options.end() ? fallback : it->second;
    }
    long Number(const std::string& name, long fallback) const {
        if (!Has(name)) return fallback;
        std::string text = Get(name);  // `end` points into it: it must outlive the check below
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 0);
        if (!end || *end) Fail("--" + name + " needs a number");
        return value;
    }
};

Arguments Parse(int argc, char** argv, int from) {
    static const char* flags[] = {"unknown"};
    Arguments a;
    for (int i = from; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            std::string name = arg.substr(2);
            bool isFlag = false;
            for (const char* f : flags) isFlag = isFlag || name == f;
            if (isFlag) {
                a.Options[name] = "1";
            } else {
                if (i + 1 >= argc) Fail(arg + " needs a value");
                a.Options[name] = argv[++i];
            }
        } else {
            a.Positional.push_back(arg);
        }
    }
    return a;
}

int Infect(const Arguments& a) {
    if (a.Positional.size() != 2) Fail("infect needs CLEAN and OUT");
    sample::InfectOptions o;
    o.HowReached = ParseKind(a.Get("kind", "com"));
    o.SignatureNumber = static_cast<int>(a.Number("sig", 1));
    o.SignatureAt = static_cast<int>(a.Number("at", 0));
    o.Signature3At = static_cast<int>(a.Number("sig3-at", 0));
    o.TailSize = static_cast<size_t>(a.Number("tail", 1644));
    o.SkipCount = static_cast<int>(a.Number("skip", 2));
    o.Key = static_cast<uint8_t>(a.Number("key", 0x5A));
    o.Unknown = a.Has("unknown");
    std::string error;
    Bytes out = sample::Infect(ReadAll(a.Positional[0]), o, error);
    if (!error.empty()) Fail(error);
    WriteAll(a.Positional[1], out);
    if (a.Has("year")) SetYear(a.Positional[1], static_cast<int>(a.Number("year", 2095)));
    return 0;
}

int LookAlike(const Arguments& a) {
    if (a.Positional.size() != 2) Fail("lookalike needs CLEAN and OUT");
    std::string error;
    Bytes out = sample::MakeLookAlike(ReadAll(a.Positional[0]), ParseKind(a.Get("kind", "com")),
                                      ParseShape(a.Get("shape", "no-sig")), error);
    if (!error.empty()) Fail(error);
    WriteAll(a.Positional[1], out);
    return 0;
}

int Clean(const Arguments& a) {
    if (a.Positional.size() != 1) Fail("clean needs OUT");
    WriteAll(a.Positional[0],
             sample::CleanProgram(ParseKind(a.Get("kind", "com")), static_cast<size_t>(a.Number("size", 4000))));
    return 0;
}

// --- trees ---

// A small deterministic generator (xorshift), so that a seed always gives the same tree.
struct Random {
    uint64_t State;
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return static_cast<uint32_t>(State >> 11);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct TreeFile {
    std::string Name;    // 8.3 name
    std::string Class;   // data, clean, infected, unknown, lookalike
    Bytes Content;
    Bytes Original;      // for infected and unknown files
    long Variant = -1;   // expected number of the finding, -1 for none
    bool NeedsAll = false;
    int Year = 2001;
};

struct TreeWriter {
    std::string Root;
    std::string OriginalsRoot;
    std::ofstream Manifest;
    std::vector<std::string> MadeDirectories;

    void MakeDirectory(const std::string& relative) {
        std::string path = Root + "/" + relative;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + path);
        if (!OriginalsRoot.empty()) {
            std::string op = OriginalsRoot + "/" + relative;
            if (mkdir(op.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + op);
        }
    }

    void Write(const std::string& directory, const TreeFile& f) {
        std::string relative = directory.empty() ? f.Name : directory + "/" + f.Name;
        std::string path = Root + "/" + relative;
        WriteAll(path, f.Content);
        SetYear(path, f.Year);
        if (!OriginalsRoot.empty() && !f.Original.empty()) {
            WriteAll(OriginalsRoot + "/" + relative, f.Original);
            SetYear(OriginalsRoot + "/" + relative, 1995);
        }
        if (Manifest.is_open()) {
            Manifest << relative << '\t' << f.Class << '\t'
                     << (f.Variant < 0 ? std::string("-") : std::to_string(f.Variant)) << '\t'
                     << (f.NeedsAll ? "a" : "-") << '\n';
        }
    }
};

TreeFile Infected(const std::string& name, const Bytes& clean, sample::InfectOptions o) {
    std::string error;
    TreeFile f;
    f.Name = name;
    f.Content = sample::Infect(clean, o, error);
    if (!error.empty()) Fail(name + ": " + error);
    f.Original = clean;
    f.Class = o.Unknown ? "unknown" : "infected";
    f.Variant = static_cast<long>(o.TailSize > 5001 ? 5001 : o.TailSize);
    f.Year = 2095;
    return f;
}

sample::InfectOptions Options(Kind kind, int sig, int at, size_t tail, bool unknown = false) {
    sample::InfectOptions o;
    o.HowReached = kind;
    o.SignatureNumber = sig;
    o.SignatureAt = at;
    o.TailSize = tail;
    o.Unknown = unknown;
    o.Signature3At = at % 39;
    return o;
}

// The fixed files that open every tree: one of each shape the checks must tell apart.
std::vector<TreeFile> SpecialFiles() {
    std::vector<TreeFile> files;
    Bytes com = sample::CleanProgram(Kind::Com, 3000);
    Bytes mz = sample::CleanProgram(Kind::ExeMz, 5000);
    Bytes zm = sample::CleanProgram(Kind::ExeZm, 4100);
    files.push_back(Infected("INFCOM1.COM", com, Options(Kind::Com, 1, 0, 1644)));
    files.push_back(Infected("INFCOM2.COM", com, Options(Kind::ComSkip, 2, 30, 1691)));
    files.push_back(Infected("INFMZ.EXE", mz, Options(Kind::ExeMz, 1, 14, 1644)));
    files.push_back(Infected("INFZM.EXE", zm, Options(Kind::ExeZm, 2, 5, 6000)));
    files.push_back(Infected("INFOVL.OVL", mz, Options(Kind::ExeMz, 2, 0, 1691)));
    files.push_back(Infected("UNKNOWN.COM", com, Options(Kind::Com, 1, 3, 1644, true)));
    TreeFile data = Infected("INFDATA.DAT", com, Options(Kind::Com, 1, 0, 1644));
    data.NeedsAll = true;
    files.push_back(data);
    const struct {
        const char* Name;
        Kind K;
        sample::LookAlike Shape;
    } looks[] = {
        {"LOOK1.COM", Kind::Com, sample::LookAlike::Signature1At15},
        {"LOOK2.EXE", Kind::ExeMz, sample::LookAlike::Signature2At31},
        {"LOOK3.COM", Kind::Com, sample::LookAlike::NoSignature},
        {"LOOK4.COM", Kind::Com, sample::LookAlike::JumpToOne},
        {"LOOK5.COM", Kind::Com, sample::LookAlike::PushDsStart},
    };
    for (const auto& l : looks) {
        std::string error;
        TreeFile f;
        f.Name = l.Name;
        f.Class = "lookalike";
        f.Content = sample::MakeLookAlike(l.K == Kind::Com ? com : mz, l.K, l.Shape, error);
        if (!error.empty()) Fail(error);
        files.push_back(f);
    }
    // Clean programs on either side of the size threshold.
    TreeFile edge;
    edge.Name = "EDGE1640.COM";
    edge.Class = "clean";
    edge.Content = sample::CleanProgram(Kind::Com, 1640);
    files.push_back(edge);
    edge.Name = "EDGE1641.COM";
    edge.Content = sample::CleanProgram(Kind::Com, 1641);
    files.push_back(edge);
    TreeFile text;
    text.Name = "README.TXT";
    text.Class = "data";
    text.Content = Bytes(2000, 'x');
    files.push_back(text);
    return files;
}

// One generated file of the bulk of the tree.
TreeFile BulkFile(Random& r, long index) {
    static const char* dataExtensions[] = {"DAT", "TXT", "DOC", "BMP", "LOG", "INI"};
    static const char* programExtensions[] = {"EXE", "COM", "OVL", "OVR"};
    char name[16];
    uint32_t pick = r.Below(1000);
    TreeFile f;
    if (pick < 900) {
        std::snprintf(name, sizeof name, "F%06ld.%s", index % 1000000, dataExtensions[r.Below(6)]);
        f.Name = name;
        f.Class = "data";
        size_t size = r.Below(6000);
        f.Content.resize(size);
        for (size_t i = 0; i < size; ++i) f.Content[i] = static_cast<uint8_t>(r.Next());
        // A first byte of 0 keeps random bytes from ever forming an entry point.
        if (size > 0) f.Content[0] = 0x00;
        return f;
    }
    const char* extension = programExtensions[r.Below(4)];
    std::snprintf(name, sizeof name, "P%06ld.%s", index % 1000000, extension);
    Kind kind = extension[0] == 'C' ? Kind::Com : (r.Below(2) ? Kind::ExeMz : Kind::ExeZm);
    Bytes clean = sample::CleanProgram(kind, 1000 + r.Below(40000));
    if (pick < 995) {
        f.Name = name;
        f.Class = "clean";
        f.Content = clean;
        return f;
    }
    static const size_t tails[] = {1644, 1691, 6000};
    Kind how = kind == Kind::Com ? (r.Below(2) ? Kind::Com : Kind::ComSkip) : kind;
    int sig = 1 + static_cast<int>(r.Below(2));
    int at = static_cast<int>(r.Below(sig == 1 ? 15 : 31));
    return Infected(name, clean, Options(how, sig, at, tails[r.Below(3)], r.Below(10) == 0));
}

int Tree(const Arguments& a) {
    if (a.Positional.size() != 1) Fail("tree needs DIR");
    long total = a.Number("files", 100);
    TreeWriter w;
    w.Root = a.Positional[0];
    w.OriginalsRoot = a.Get("originals");
    if (mkdir(w.Root.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + w.Root);
    if (!w.OriginalsRoot.empty() && mkdir(w.OriginalsRoot.c_str(), 0755) != 0 && errno != EEXIST)
        Fail("cannot make " + w.OriginalsRoot);
    if (a.Has("manifest")) {
        w.Manifest.open(a.Get("manifest"));
        if (!w.Manifest) Fail("cannot write " + a.Get("manifest"));
    }
    Random r{static_cast<uint64_t>(a.Number("seed", 1)) * 0x9E3779B97F4A7C15ull + 1};
    std::vector<TreeFile> specials = SpecialFiles();
    long written = 0;
    w.MakeDirectory("SPECIAL");
    for (const auto& f : specials) {
        if (written >= total) break;
        w.Write("SPECIAL", f);
        ++written;
    }
    // The rest: 100 files a directory, 50 directories a group.
    const long perDirectory = 100;
    const long perGroup = 50;
    for (long d = 0; written < total; ++d) {
        char group[32], directory[48];
        std::snprintf(group, sizeof group, "G%03ld", d / perGroup);
        std::snprintf(directory, sizeof directory, "G%03ld/D%03ld", d / perGroup, d % perGroup);
        if (d % perGroup == 0) w.MakeDirectory(group);
        w.MakeDirectory(directory);
        for (long i = 0; i < perDirectory && written < total; ++i, ++written) w.Write(directory, BulkFile(r, written));
    }
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: mksample infect --kind com|com-skip|exe-mz|exe-zm --sig 1|2 [--at N] [--sig3-at N]\n"
                 "                       [--tail N] [--skip N] [--key N] [--unknown] [--year Y] CLEAN OUT\n"
                 "       mksample lookalike --kind com|exe-mz|exe-zm\n"
                 "                       --shape sig1-at-15|sig2-at-31|no-sig|jump-to-1|push-ds CLEAN OUT\n"
                 "       mksample clean --kind com|exe-mz|exe-zm --size N OUT\n"
                 "       mksample tree DIR --files N [--seed S] [--originals DIR2] [--manifest FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    std::string command = argv[1];
    Arguments a = Parse(argc, argv, 2);
    if (command == "infect") return Infect(a);
    if (command == "lookalike") return LookAlike(a);
    if (command == "clean") return Clean(a);
    if (command == "tree") return Tree(a);
    Usage();
    return 2;
}
