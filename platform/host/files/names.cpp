// Host file services: short names of host names (aliases), and the matching of DOS names
// against patterns.
#include "platform/host/files/fastpaths.h"
#include "platform/host/files/filesinternal.h"

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The characters of DOS names (upper case), one flag per byte value; and what each byte of a
// host name gives an alias: the character upper-cased where that is one of them, else 0.
namespace {
struct DosCharTable {
    bool Valid[256];
    char Alias[256];
    DosCharTable() : Valid(), Alias() {
        for (int c = 'A'; c <= 'Z'; ++c) Valid[c] = true;
        for (int c = '0'; c <= '9'; ++c) Valid[c] = true;
        for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p) Valid[static_cast<unsigned char>(*p)] = true;
        for (int c = 0; c < 256; ++c) {
            int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
            if (Valid[upper]) Alias[c] = static_cast<char>(upper);
        }
    }
};
}  // namespace
static const DosCharTable DosChars;

static inline bool ValidDosChar(char c) { return DosChars.Valid[static_cast<unsigned char>(c)]; }

// True when `name` (already upper case) is a valid 8.3 name: one to eight characters,
// optionally a point and one to three characters.
bool ValidShortName(const char* name, size_t len) {
    size_t base = 0;
    while (base < len && ValidDosChar(name[base])) ++base;
    if (base < 1 || base > 8) return false;
    if (base == len) return true;
    if (name[base] != '.') return false;
    size_t ext = len - base - 1;
    if (ext < 1 || ext > 3) return false;
    for (size_t i = base + 1; i < len; ++i)
        if (!ValidDosChar(name[i])) return false;
    return true;
}

size_t MeasureHostName(const char* name, bool& ownShortName) {
    // A zero byte is no DOS character: the runs stop at the end.
    size_t base = 0;
    while (ValidDosChar(name[base])) ++base;
    size_t end = base;
    if (name[base] == '.') {
        ++end;
        while (ValidDosChar(name[end])) ++end;
    }
    if (name[end] != 0) {
        ownShortName = false;
        return end + strlen(name + end);
    }
    size_t ext = end - base;  // with its point
    ownShortName = base - 1 < 8 && ext != 1 && ext <= 4;
    return end;
}

bool ValidShortName(const std::string& name) { return ValidShortName(name.data(), name.size()); }

std::string UpperName(const std::string& s) {
    std::string u(s);
    for (char& c : u) c = UpperAscii(c);
    return u;
}

// The alias stem of a host name of `len` bytes, put into `stem` (zeros after it): up to six
// valid characters of the name before its last point ("_" when it has none), a point, and up
// to three valid characters after that point, upper case; leading points are left out.
// `baseLen` (at least 1) and `extLen` count the two parts.
static void AliasStem(const char* host, size_t len, char (&stem)[16], size_t& baseLen, size_t& extLen) {
    size_t start = 0;
    while (start < len && host[start] == '.') ++start;
    const char* dot = len == 0 ? nullptr : static_cast<const char*>(memrchr(host, '.', len));
    size_t baseEnd = (dot == nullptr || static_cast<size_t>(dot - host) < start) ? len : static_cast<size_t>(dot - host);
    baseLen = 0;
    for (size_t i = start; i < baseEnd && baseLen < 6; ++i) {
        char c = DosChars.Alias[static_cast<unsigned char>(host[i])];
        if (c != 0) stem[baseLen++] = c;
    }
    if (baseLen == 0) stem[baseLen++] = '_';
    stem[baseLen] = '.';
    extLen = 0;
    if (baseEnd < len)
        for (size_t i = baseEnd + 1; i < len && extLen < 3; ++i) {
            char c = DosChars.Alias[static_cast<unsigned char>(host[i])];
            if (c != 0) stem[baseLen + 1 + extLen++] = c;
        }
}

// "~" and the decimal digits of n (n > 0) into `out`; its length.
static size_t NumberSuffix(int n, char out[12]) {
    char digits[11];
    size_t count = 0;
    for (unsigned v = static_cast<unsigned>(n); v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    out[0] = '~';
    for (size_t i = 0; i < count; ++i) out[1 + i] = digits[count - 1 - i];
    return count + 1;
}

// Gives every entry (in host-name order) its short name: the upper-cased name where it is a
// valid 8.3 name not taken yet, else an alias NAME~N.EXT that collides with no other name.
// (A lower-case letter is no DOS character: a host name is its own short name exactly when it
// is a valid short name as it stands.)
static bool IsOwnShortName(const std::string& host) { return ValidShortName(host.data(), host.size()); }

// A short name (at most 12 characters) with zeros after it.
static void SetShortName(Entry& e, const char* name, size_t len) {
    memset(e.Dos, 0, sizeof e.Dos);
    memcpy(e.Dos, name, std::min(len, sizeof e.Dos - 1));
}

namespace {
// A short name (at most 12 characters) as two numbers: its bytes with zeros after them.
struct ShortKey {
    uint64_t A, B;
    bool operator==(const ShortKey& o) const { return A == o.A && B == o.B; }
};

// The key of a name of at most 12 characters held in 16 bytes with zeros after it.
ShortKey KeyOfPadded(const char (&bytes)[16]) {
    ShortKey k;
    memcpy(&k.A, bytes, 8);
    memcpy(&k.B, bytes + 8, 8);
    return k;
}

ShortKey KeyOf(const char* name, size_t len) {
    char bytes[16] = {};
    memcpy(bytes, name, len < 12 ? len : 12);
    ShortKey k;
    memcpy(&k.A, bytes, 8);
    memcpy(&k.B, bytes + 8, 8);
    return k;
}

// A set of short names, each with a number, by open addressing: made for the names of one
// directory at a time, its space kept from one directory to the next (on each thread: the
// readers give names too). A slot belongs to the set of this start only while it holds the
// start's mark, so that a start empties the set without clearing its slots (they are cleared
// when the marks run out, once in 2^32 starts).
struct ShortNameTable {
    std::vector<ShortKey> Keys;
    std::vector<int> Numbers;
    std::vector<uint32_t> Marks;
    uint32_t Mark = 0;
    size_t Mask = 0;
    // Empty, with room for `count` names.
    void Start(size_t count) {
        size_t size = 16;
        while (size < count * 2) size <<= 1;
        if (Marks.size() < size) {
            Keys.resize(size);
            Numbers.resize(size);
            Marks.assign(size, 0);
            Mark = 0;
        }
        if (++Mark == 0) {
            std::fill(Marks.begin(), Marks.end(), 0);
            Mark = 1;
        }
        Mask = size - 1;
    }
    // The slot of the name: the one holding it, else the free one where it goes (`found` false).
    size_t Slot(const ShortKey& k, bool& found) const {
        uint64_t h = (k.A * 0x9E3779B97F4A7C15ull) ^ (k.B * 0xC2B2AE3D27D4EB4Full);
        size_t at = static_cast<size_t>(h ^ (h >> 29)) & Mask;
        for (;;) {
            if (Marks[at] != Mark) {
                found = false;
                return at;
            }
            if (Keys[at] == k) {
                found = true;
                return at;
            }
            at = (at + 1) & Mask;
        }
    }
    // The free slot `at` (from Slot) given to the name, with the number 0.
    void Take(size_t at, const ShortKey& k) {
        Keys[at] = k;
        Numbers[at] = 0;
        Marks[at] = Mark;
    }
    // Adds the name: false when it was there already.
    bool Add(const ShortKey& k) {
        bool found;
        size_t at = Slot(k, found);
        if (found) return false;
        Take(at, k);
        return true;
    }
};
thread_local ShortNameTable Taken, NextNumbers;
thread_local std::vector<size_t> NeedAlias;
}  // namespace

void AssignShortNames(std::vector<Entry>& entries, const uint8_t* own) {
    // Most DOS-like trees: every name already is a short name in upper case; distinct host
    // names then are distinct short names. (An archive may give a name twice: its members
    // are then two entries side by side, and the later one gets an alias.)
    bool allOwn = true;
    for (size_t i = 0; i < entries.size() && allOwn; ++i)
        allOwn = IsOwnShortName(entries[i].Host) && (i == 0 || entries[i].Host != entries[i - 1].Host);
    if (allOwn) {
        for (Entry& e : entries) SetShortName(e, e.Host.data(), e.Host.size());
        return;
    }
    // Every entry adds one name to those taken: its own, else its alias.
    ShortNameTable& taken = Taken;
    taken.Start(entries.size());
    std::vector<size_t>& needAlias = NeedAlias;
    needAlias.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        size_t len = e.Host.size();
        if (own != nullptr && own[i] != 0) {  // upper case and valid already
            if (taken.Add(KeyOf(e.Host.data(), len))) {
                SetShortName(e, e.Host.data(), len);
                continue;
            }
        } else if (e.Host[0] != '.' && len <= 12) {
            char u[16] = {};
            for (size_t k = 0; k < len; ++k) u[k] = UpperAscii(e.Host[k]);
            if (ValidShortName(u, len) && taken.Add(KeyOfPadded(u))) {
                memcpy(e.Dos, u, sizeof e.Dos);  // zeros after the name
                continue;
            }
        }
        needAlias.push_back(i);
    }
    if (needAlias.empty()) return;
    // The next number of each stem (its base, a point and its extension).
    ShortNameTable& nextNumber = NextNumbers;
    nextNumber.Start(needAlias.size());
    for (size_t i : needAlias) {
        Entry& e = entries[i];
        // The stem and the aliases are made in 16 bytes with zeros after the name, which are
        // the key as they stand.
        char stem[16] = {};
        size_t baseLen, extLen;
        AliasStem(e.Host.data(), e.Host.size(), stem, baseLen, extLen);
        ShortKey stemKey = KeyOfPadded(stem);
        bool found;
        size_t slot = nextNumber.Slot(stemKey, found);
        if (!found) nextNumber.Take(slot, stemKey);
        int& n = nextNumber.Numbers[slot];
        for (;;) {
            ++n;
            char suffix[16] = {};
            size_t suffixLen = NumberSuffix(n, suffix);
            if (suffixLen > 8) continue;  // never: N stays far below 10^7
            size_t kept = std::min(8 - suffixLen, baseLen);
            // The alias: the stem's first `kept` characters, the suffix, and the point and the
            // extension when there is one. Each copy is of a fixed size, its bytes past the
            // part copied zeros, and each later copy begins before the earlier one's end.
            char alias[16];
            memcpy(alias, stem, 16);
            memcpy(alias + kept, suffix, 8);  // the suffix, zeros to 8 bytes past `kept`
            if (extLen != 0) {
                alias[kept + suffixLen] = '.';
                memcpy(alias + kept + suffixLen + 1, stem + baseLen + 1, 4);  // the extension, zeros after it
            }
            if (taken.Add(KeyOfPadded(alias))) {
                memcpy(e.Dos, alias, sizeof e.Dos);  // zeros after the name
                break;
            }
        }
    }
}

// The 11-character template of a name or pattern ("NAME    EXT"), with "*" spread to "?".
void ToTemplate(const char* name, size_t len, char out[11]) {
    memset(out, ' ', 11);
    size_t i = 0, o = 0;
    while (i < len && name[i] != '.' && o < 8) {
        if (name[i] == '*') {
            while (o < 8) out[o++] = '?';
        } else {
            out[o++] = UpperAscii(name[i]);
        }
        ++i;
    }
    while (i < len && name[i] != '.') ++i;
    if (i < len && name[i] == '.') ++i;
    o = 8;
    while (i < len && o < 11) {
        if (name[i] == '*') {
            while (o < 11) out[o++] = '?';
        } else if (name[i] != '.') {
            out[o++] = UpperAscii(name[i]);
        }
        ++i;
    }
}

bool MatchesTemplate(const char pattern[11], const char* dosName) {
    if (FastPaths.Listings && memcmp(pattern, "???????????", 11) == 0) return true;
    char t[11];
    ToTemplate(dosName, strlen(dosName), t);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != t[i]) return false;
    return true;
}

// A new name as DOS stores it: upper case, cut to 8.3.
std::string NewShortName(const std::string& given) {
    std::string u = UpperName(given);
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return ext.empty() ? base : base + "." + ext;
}
