// A plain model of the virus locator's rules, for the fuzz targets to hold the real code
// against: wide indices, no early exits, nothing shared with scan/locator.cpp.
#ifndef KKORVU_TESTS_FUZZ_LOCATORMODEL_H
#define KKORVU_TESTS_FUZZ_LOCATORMODEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace model {

inline bool ExeMarker(uint8_t b) { return b == 'M' || b == 'Z'; }

inline bool Skip(uint8_t b) {
    static const uint8_t set[] = {0x26, 0x2E, 0x36, 0x3E, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                  0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x90, 0x91, 0x92, 0x93,
                                  0x94, 0x95, 0x96, 0x97, 0x9E, 0xF5, 0xF8, 0xF9, 0xFB, 0xFC};
    static_assert(sizeof set == 34, "the skip set has 34 values");
    for (uint8_t s : set)
        if (s == b) return true;
    return false;
}

// The entry offset by the rules: EXE header words with 16- and 20-bit wrap, else a near jump
// behind the skipped run with a 16-bit wrap; 0 when a byte needed lies at or past the count.
inline uint32_t EntryPoint(const uint8_t* h, size_t count) {
    if (count >= 2 && ExeMarker(h[0]) && ExeMarker(h[1])) {
        if (count < 24) return 0;
        unsigned paragraphs = h[8] | (h[9] << 8), ip = h[20] | (h[21] << 8), cs = h[22] | (h[23] << 8);
        unsigned segment = (paragraphs + cs) % 65536;
        return (segment * 16 + ip) % 1048576;
    }
    size_t i = 0;
    while (i < count && Skip(h[i])) ++i;
    if (i + 3 > count || h[i] != 0xE9) return 0;
    return static_cast<uint32_t>((i + 3 + h[i + 1] + 256u * h[i + 2]) % 65536);
}

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Found when some offset c from 0 to W - 2 inside the count holds the first byte and, for a
// hex text of two digits or more, the whole pattern (at most 32 bytes) stands there inside
// the count.
inline bool Signature(const uint8_t* b, size_t count, const char* hex, size_t hexLen, uint8_t first, unsigned w) {
    std::vector<uint8_t> pattern;
    for (size_t k = 0; k < hexLen / 2 && k < 32; ++k) {
        int hi = HexDigit(hex[2 * k]), lo = HexDigit(hex[2 * k + 1]);
        pattern.push_back(hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi * 16 + lo));
    }
    for (size_t c = 0; w >= 2 && c <= w - 2 && c < count; ++c) {
        if (b[c] != first) continue;
        if (hexLen < 2) return true;
        if (c + pattern.size() > count) continue;
        if (memcmp(b + c, pattern.data(), pattern.size()) == 0) return true;
    }
    return false;
}

}  // namespace model

#endif
