// Test samples of the Korvu layout, as inert byte patterns: infected copies of clean
// programs (the tail appended at the program's end and its entry pointed there), unknown
// variants, clean look-alikes and small clean programs. Nothing here is working virus code:
// the tail holds the signatures, the key, the encoded saved start and a counting filler.
// Used by tools/mksample.cpp and by the unit tests.
#ifndef KKORVU_TOOLS_SAMPLELAYOUT_H
#define KKORVU_TOOLS_SAMPLELAYOUT_H

#include <stdint.h>
#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

namespace sample {

// Sets a file's modification time to 1 June of the year at hour:minute, local time (a time
// that DOS can hold); false when the time could not be set.
inline bool SetFileYear(const std::string& path, int year, int hour = 12, int minute = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct timeval times[2] = {{when, 0}, {when, 0}};
    return utimes(path.c_str(), times) == 0;
}

typedef std::vector<uint8_t> Bytes;

// How an infected program reaches its entry point.
enum class Kind { Com, ComSkip, ExeMz, ExeZm };

struct InfectOptions {
    Kind HowReached = Kind::Com;
    int SignatureNumber = 1;  // 1 or 2, matched at the entry point
    int SignatureAt = 0;      // offset of that signature from the entry (1: 0..14, 2: 0..30)
    int Signature3At = 0;     // offset of signature 3 in the decoded body, from entry + 48 (0..38)
    size_t TailSize = 1644;   // bytes from the entry point to the end of the file
    bool Unknown = false;     // no signature 3: an unknown variant
    int SkipCount = 2;        // skip-set bytes before the jump, for Kind::ComSkip
    uint8_t Key = 0x5A;       // key byte at entry + 21, unless the signature covers it
};

const uint8_t KeyOffset = 21;
const size_t EncodedFrom = 48;
const size_t SavedStartOffset = 239;
const size_t SavedStartSize = 24;
const size_t MinimumTail = SavedStartOffset + SavedStartSize;  // 263: holds the saved start

inline const Bytes& SignatureBytes(int number) {
    static const Bytes one = {0x33, 0xDB, 0x2E, 0x80, 0xB7, 0x0F, 0x00};
    static const Bytes two = {0x1E, 0x33, 0xDB, 0x0E, 0x8B, 0xC3, 0x03, 0xC1, 0x1F, 0x8B, 0xD1, 0x8B, 0xF3, 0x8A};
    static const Bytes three = {0xB8, 0xCD, 0xAB, 0xCD, 0x21, 0x3D, 0x34, 0x12};
    return number == 1 ? one : number == 2 ? two : three;
}

inline void Put(Bytes& into, size_t at, const Bytes& what) {
    for (size_t i = 0; i < what.size() && at + i < into.size(); ++i) into[at + i] = what[i];
}

inline uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline void SetWord(Bytes& b, size_t at, uint16_t value) {
    b[at] = value & 0xFF;
    b[at + 1] = value >> 8;
}

// The appended tail: zeros up to 48 but for the signature and the key; from 48 on a counting
// filler with signature 3 and the saved start, encoded with the key. A tail shorter than 263
// bytes is the full layout cut short.
inline Bytes MakeTail(const Bytes& savedStart, const InfectOptions& o, std::string& error) {
    size_t full = o.TailSize < MinimumTail ? MinimumTail : o.TailSize;
    Bytes tail(full, 0);
    for (size_t i = EncodedFrom; i < full; ++i) tail[i] = static_cast<uint8_t>(i * 7 + 3);
    if (o.SignatureNumber < 0 || o.SignatureNumber > 2) {
        error = "signature must be 1 or 2 (0: none)";
        return {};
    }
    tail[KeyOffset] = o.Key;  // unless the signature covers it
    if (o.SignatureNumber != 0) Put(tail, static_cast<size_t>(o.SignatureAt), SignatureBytes(o.SignatureNumber));
    if (!o.Unknown) Put(tail, EncodedFrom + static_cast<size_t>(o.Signature3At), SignatureBytes(3));
    Put(tail, SavedStartOffset, savedStart);
    uint8_t key = tail[KeyOffset];
    for (size_t i = EncodedFrom; i < full; ++i) tail[i] ^= key;
    tail.resize(o.TailSize);
    return tail;
}

// The first 24 bytes of a program, zero-padded when it is shorter.
inline Bytes SavedStartOf(const Bytes& clean) {
    Bytes start(SavedStartSize, 0);
    for (size_t i = 0; i < SavedStartSize && i < clean.size(); ++i) start[i] = clean[i];
    return start;
}

// Sets the page-count fields of an EXE header (offsets 2 and 4) for a file of `size` bytes.
inline void SetExeSize(Bytes& header, size_t size) {
    SetWord(header, 2, static_cast<uint16_t>(size % 512));
    SetWord(header, 4, static_cast<uint16_t>((size + 511) / 512));
}

// The infected copy of `clean`: the tail at the end of the program, the entry pointed at it.
// COM: [skip bytes] E9 displacement at the start. EXE: CS:IP in the header so that
// (header paragraphs + CS) * 16 + IP is the program's size, page counts for the new size, and
// the marker MZ or ZM. Repairing it gives `clean` back byte for byte.
inline Bytes Infect(const Bytes& clean, const InfectOptions& o, std::string& error) {
    Bytes tail = MakeTail(SavedStartOf(clean), o, error);
    if (!error.empty()) return {};
    Bytes infected = clean;
    size_t entry = clean.size();
    if (o.HowReached == Kind::Com || o.HowReached == Kind::ComSkip) {
        static const uint8_t skipBytes[] = {0x90, 0xF8, 0x2E, 0x47, 0xFC, 0x91, 0x3E, 0x4D};
        size_t skip = o.HowReached == Kind::ComSkip ? static_cast<size_t>(o.SkipCount) : 0;
        if (skip > 26) {
            error = "at most 26 skip bytes fit in the header";
            return {};
        }
        if (entry >= 0x10000 || entry < skip + 3) {
            error = "a COM program must have 3 bytes (plus the skip bytes) to 65535 bytes";
            return {};
        }
        for (size_t i = 0; i < skip; ++i) infected[i] = skipBytes[i % sizeof skipBytes];
        infected[skip] = 0xE9;
        SetWord(infected, skip + 1, static_cast<uint16_t>(entry - skip - 3));
        if ((infected[0] == 'M' || infected[0] == 'Z') && (infected[1] == 'M' || infected[1] == 'Z')) {
            error = "the skip bytes would make an EXE marker";
            return {};
        }
    } else {
        if (clean.size() < 28 || !((clean[0] == 'M' && clean[1] == 'Z') || (clean[0] == 'Z' && clean[1] == 'M'))) {
            error = "an EXE program must begin with MZ or ZM";
            return {};
        }
        if (entry >= 0x100000) {
            error = "an EXE program must be smaller than 1 MB";
            return {};
        }
        uint16_t paragraphs = Word(clean, 8);
        infected[0] = o.HowReached == Kind::ExeMz ? 'M' : 'Z';
        infected[1] = o.HowReached == Kind::ExeMz ? 'Z' : 'M';
        SetWord(infected, 20, static_cast<uint16_t>(entry % 16));
        SetWord(infected, 22, static_cast<uint16_t>(entry / 16 - paragraphs));
        SetExeSize(infected, entry + tail.size());
    }
    infected.insert(infected.end(), tail.begin(), tail.end());
    return infected;
}

// A small clean program of `size` bytes: a COM that ends at once (B8 00 4C CD 21) or an EXE
// with a two-paragraph header (marker MZ or ZM) whose code does the same; a counting filler
// after it.
inline Bytes CleanProgram(Kind kind, size_t size) {
    Bytes program(size, 0);
    for (size_t i = 0; i < size; ++i) program[i] = static_cast<uint8_t>(i * 13 + 1);
    const Bytes code = {0xB8, 0x00, 0x4C, 0xCD, 0x21};
    if (kind == Kind::Com || kind == Kind::ComSkip) {
        Put(program, 0, code);
        return program;
    }
    if (size < 37) program.resize(37);
    Bytes header(32, 0);
    header[0] = kind == Kind::ExeMz ? 'M' : 'Z';
    header[1] = kind == Kind::ExeMz ? 'Z' : 'M';
    SetWord(header, 8, 2);       // header paragraphs
    SetWord(header, 10, 0);      // minimum extra paragraphs
    SetWord(header, 12, 0xFFFF); // maximum
    SetWord(header, 16, 0x100);  // SP
    SetWord(header, 24, 0x1C);   // relocation table offset
    Put(program, 0, header);
    Put(program, 32, code);
    SetExeSize(program, program.size());
    return program;
}

// Shapes of clean files that come close to an infection without being one.
enum class LookAlike {
    Signature1At15,  // signature 1 one place beyond its window
    Signature2At31,  // signature 2 one place beyond its window
    NoSignature,     // a tail of the right layout but no signature 1 or 2
    JumpToOne,       // COM whose jump leads to offset 1: never examined
    PushDsStart,     // begins with 1E (examined from 0) without signature 2
};

inline Bytes MakeLookAlike(const Bytes& clean, Kind kind, LookAlike shape, std::string& error) {
    InfectOptions o;
    o.HowReached = kind;
    switch (shape) {
    case LookAlike::Signature1At15: o.SignatureNumber = 1; o.SignatureAt = 15; break;
    case LookAlike::Signature2At31: o.SignatureNumber = 2; o.SignatureAt = 31; break;
    case LookAlike::NoSignature: o.SignatureNumber = 0; break;
    case LookAlike::JumpToOne: {
        Bytes b = clean;
        if (b.size() < 3) b.resize(3);
        b[0] = 0xE9;
        SetWord(b, 1, 0xFFFE);  // 0 + 3 + FFFEh wraps to 1
        return b;
    }
    case LookAlike::PushDsStart: {
        Bytes b = clean;
        if (b.empty()) b.resize(1);
        b[0] = 0x1E;
        return b;
    }
    }
    return Infect(clean, o, error);
}

}  // namespace sample

#endif
