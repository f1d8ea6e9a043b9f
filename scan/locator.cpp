// The virus locator: entry point of a COM or EXE program from its header bytes, and the
// signature matcher with its masked pattern table. The plain bytes of a signature never
// stand in memory as a whole: only its hex text and the masked table do.
#include "scan/locator.h"

const Signature Signature1 = {TextRef("33db2e80b70f00"), 0x33, 16};
const Signature Signature2 = {TextRef("1E33DB0E8BC303C11F8Bd18bf38a"), 0x1E, 32};
const Signature Signature3 = {TextRef("b8cdabcd213d3412"), 0xB8, 40};

// The one-byte mask under which the pattern table holds its bytes.
static const uint8_t PatternMask = 0xA7;

// EXE header fields (little-endian words).
static const uint8_t ExeHeaderParagraphsAt = 8;
static const uint8_t ExeInitialIpAt = 20;
static const uint8_t ExeInitialCsAt = 22;
static const uint8_t NearJump = 0xE9;
static const uint32_t EntryWrap = 0xFFFFFul;  // 20 bits of a real-mode address

// True for the two characters that mark an EXE header, M and Z, in either place.
static bool IsExeMarker(uint8_t b) { return b == 0x4D || b == 0x5A; }

// True for the one-byte instructions and prefixes that the COM rule steps over.
static bool IsSkipByte(uint8_t b) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E:  // segment prefixes
    case 0x90:                                   // NOP
    case 0x9E:                                   // SAHF
    case 0xF5: case 0xF8: case 0xF9: case 0xFB: case 0xFC:  // CMC CLC STC STI CLD
        return true;
    default:
        return (b >= 0x40 && b <= 0x4F)      // INC and DEC of the word registers
               || (b >= 0x91 && b <= 0x97);  // XCHG AX with a register
    }
}

// The little-endian word at `at`; 16-bit index, so that a run of skip bytes of any length
// up to the count is followed to its jump.
static uint16_t WordAt(const uint8_t* bytes, uint16_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t FindEntryPoint(const uint8_t* header, uint16_t count) {
    if (count >= 2 && IsExeMarker(header[0]) && IsExeMarker(header[1])) {
        if (count < ExeInitialCsAt + 2) return 0;
        uint16_t segment = static_cast<uint16_t>(WordAt(header, ExeHeaderParagraphsAt) +
                                                 WordAt(header, ExeInitialCsAt));
        return ((static_cast<uint32_t>(segment) << 4) + WordAt(header, ExeInitialIpAt)) & EntryWrap;
    }
    uint16_t i = 0;
    while (i < count && IsSkipByte(header[i])) ++i;
    if (i + 3 > count || header[i] != NearJump) return 0;
    return static_cast<uint16_t>(i + 3 + WordAt(header, static_cast<uint16_t>(i + 1)));
}

// Value of one hexadecimal digit, or -1 for any other character.
static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Fills the table with the masked bytes that the hex text spells; returns their number.
static uint8_t ConvertPattern(TextRef hexText, uint8_t* table) {
    uint8_t n = static_cast<uint8_t>(hexText.Len / 2);
    if (n > PatternTableSize) n = PatternTableSize;
    for (uint8_t k = 0; k < n; ++k) {
        int high = HexValue(hexText.Chars[2 * k]);
        int low = HexValue(hexText.Chars[2 * k + 1]);
        uint8_t value = (high < 0 || low < 0) ? 0 : static_cast<uint8_t>(high * 16 + low);
        table[k] = static_cast<uint8_t>(value ^ PatternMask);
    }
    return n;
}

bool FindSignature(const uint8_t* buffer, uint16_t count, TextRef hexText, uint8_t firstByte,
                   uint16_t windowLimit) {
    if (windowLimit < 2) return false;
    uint16_t lastCandidate = static_cast<uint16_t>(windowLimit - 2);
    uint8_t table[PatternTableSize];
    uint8_t n = 0;
    bool converted = false;
    for (uint16_t c = 0; c <= lastCandidate && c < count; ++c) {
        if (buffer[c] != firstByte) continue;
        if (!converted) {
            if (hexText.Len < 2) return true;
            n = ConvertPattern(hexText, table);
            converted = true;
        }
        if (static_cast<uint32_t>(c) + n > count) return false;  // later candidates fit even less
        uint8_t differences = 0;
        for (uint8_t k = 0; k < n; ++k)
            differences |= static_cast<uint8_t>((table[k] ^ PatternMask) ^ buffer[c + k]);
        if (differences == 0) return true;
    }
    return false;
}

bool FindSignature(const uint8_t* buffer, uint16_t count, const Signature& signature) {
    return FindSignature(buffer, count, signature.HexText, signature.FirstByte,
                         signature.WindowLimit);
}
