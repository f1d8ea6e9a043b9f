// Tables for the virus locator: entry points of EXE and COM headers, and the signature
// matcher's window, candidates, hex texts and bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/locator.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A 30-byte header: the given bytes at its start, the rest zero.
Bytes Header(const Bytes& start) {
    Bytes h(HeaderSize, 0);
    for (size_t i = 0; i < start.size() && i < h.size(); ++i) h[i] = start[i];
    return h;
}

// A 30-byte EXE header with the two marker bytes and the three words the rule reads.
Bytes Exe(uint8_t m0, uint8_t m1, uint16_t paragraphs, uint16_t cs, uint16_t ip) {
    Bytes h(HeaderSize, 0);
    h[0] = m0;
    h[1] = m1;
    h[8] = paragraphs & 0xFF;
    h[9] = paragraphs >> 8;
    h[20] = ip & 0xFF;
    h[21] = ip >> 8;
    h[22] = cs & 0xFF;
    h[23] = cs >> 8;
    return h;
}

struct EntryCase {
    const char* Name;
    Bytes HeaderBytes;
    uint32_t Entry;
};

TEST(FindEntryPoint, Table) {
    const EntryCase cases[] = {
        {"MZ 20h paragraphs CS 0 IP 100h", Exe('M', 'Z', 0x20, 0, 0x100), 0x300},
        {"ZM takes the EXE rule", Exe('Z', 'M', 0x20, 0, 0x100), 0x300},
        {"MM takes the EXE rule", Exe('M', 'M', 0x20, 0, 0x100), 0x300},
        {"ZZ takes the EXE rule", Exe('Z', 'Z', 0x20, 0, 0x100), 0x300},
        {"paragraphs plus CS wraps at 16 bits", Exe('M', 'Z', 0xFFFF, 2, 0x34), 16 + 0x34},
        {"segment times 16 plus IP wraps at 20 bits", Exe('M', 'Z', 0xFFFF, 0, 0x20), 16},
        {"EXE entry beyond 64 KB", Exe('M', 'Z', 2, 0x1000, 5), 0x10025},
        {"M then a non-marker: M is DEC BP and skipped", Header({'M', 0xE9, 0x10, 0x00}), 1 + 3 + 0x10},
        {"two NOPs then the jump", Header({0x90, 0x90, 0xE9, 0x10, 0x00}), 21},
        {"jump at 0", Header({0xE9, 0x34, 0x12}), 0x1237},
        {"jump sum wraps to 0", Header({0xE9, 0xFD, 0xFF}), 0},
        {"jump sum wraps past 0", Header({0x90, 0xE9, 0xFF, 0xFF}), 3},
        {"every kind of skip byte", Header({0x26, 0x2E, 0x36, 0x3E, 0x40, 0x47, 0x48, 0x4F, 0x90, 0x91,
                                            0x97, 0x9E, 0xF5, 0xF8, 0xF9, 0xFB, 0xFC, 0xE9, 0x00, 0x01}),
         17 + 3 + 0x100},
        {"PUSH DS is not skipped", Header({0x1E, 0xE9, 0x10, 0x00}), 0},
        {"short jump is not a near jump", Header({0xEB, 0x10, 0x90}), 0},
        {"CLI is not skipped", Header({0xFA, 0xE9, 0x10, 0x00}), 0},
        {"F6 is not skipped", Header({0xF6, 0xE9, 0x10, 0x00}), 0},
        {"8Fh is not skipped", Header({0x8F, 0xE9, 0x10, 0x00}), 0},
        {"98h is not skipped", Header({0x98, 0xE9, 0x10, 0x00}), 0},
        {"STD (FDh, beside CLD) is not skipped", Header({0xFD, 0xE9, 0x10, 0x00}), 0},
        {"CLD then STD: STD stops the run", Header({0xFC, 0xFD, 0xE9, 0x10, 0x00}), 0},
        {"HLT (F4h, below CMC) is not skipped", Header({0xF4, 0xE9, 0x10, 0x00}), 0},
        {"F7h (above CMC) is not skipped", Header({0xF7, 0xE9, 0x10, 0x00}), 0},
        {"PUSH AX (50h, above DEC DI) is not skipped", Header({0x50, 0xE9, 0x10, 0x00}), 0},
        {"3Fh (AAS, above DS:) is not skipped", Header({0x3F, 0xE9, 0x10, 0x00}), 0},
        {"POPF (9Dh, below SAHF) is not skipped", Header({0x9D, 0xE9, 0x10, 0x00}), 0},
        {"LAHF (9Fh, above SAHF) is not skipped", Header({0x9F, 0xE9, 0x10, 0x00}), 0},
        {"25h (below ES:) is not skipped", Header({0x25, 0xE9, 0x10, 0x00}), 0},
        {"27h (DAA, above ES:) is not skipped", Header({0x27, 0xE9, 0x10, 0x00}), 0},
        {"CLD then the jump", Header({0xFC, 0xE9, 0x10, 0x00}), 1 + 3 + 0x10},
        {"zero header", Header({}), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindEntryPoint(c.HeaderBytes.data(), HeaderSize), c.Entry) << c.Name;
    }
}

// The skip set holds exactly the 34 values the COM rule lists, and no other: every byte value
// in front of a jump is stepped over when it is one of them, and ends the run otherwise.
TEST(FindEntryPoint, SkipSetIsExactlyTheListedValues) {
    std::vector<bool> listed(256, false);
    for (int b : {0x26, 0x2E, 0x36, 0x3E, 0x90, 0x9E, 0xF5, 0xF8, 0xF9, 0xFB, 0xFC}) listed[b] = true;
    for (int b = 0x40; b <= 0x4F; ++b) listed[b] = true;
    for (int b = 0x91; b <= 0x97; ++b) listed[b] = true;
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x4D || b == 0x5A || b == 0xE9) continue;  // an EXE marker, the jump itself
        if (listed[b]) ++count;
        Bytes h = Header({static_cast<uint8_t>(b), 0xE9, 0x10, 0x00});
        EXPECT_EQ(FindEntryPoint(h.data(), HeaderSize), listed[b] ? 1u + 3 + 0x10 : 0u) << std::hex << b;
    }
    // M (4Dh) is DEC BP and skipped when no Z follows; Z (5Ah) is not in the set.
    EXPECT_EQ(FindEntryPoint(Header({0x4D, 0x90, 0xE9, 0x10, 0x00}).data(), HeaderSize), 2u + 3 + 0x10);
    EXPECT_EQ(FindEntryPoint(Header({0x5A, 0x90, 0xE9, 0x10, 0x00}).data(), HeaderSize), 0u);
    EXPECT_EQ(count + 1, 34);  // and 4Dh
}

// The COM rule never reads past the bytes it was given: a run of skip bytes that leaves no
// room for the jump and its two displacement bytes gives 0.
TEST(FindEntryPoint, StaysInsideTheBytesGiven) {
    Bytes h(HeaderSize + 3, 0x90);
    // Skip bytes fill all 30; a jump beyond them is not looked at.
    h[30] = 0xE9;
    h[31] = 0x10;
    EXPECT_EQ(FindEntryPoint(h.data(), HeaderSize), 0u);
    // The jump at 27 with its displacement at 28 and 29 is the last that fits.
    Bytes fits(HeaderSize, 0x90);
    fits[27] = 0xE9;
    fits[28] = 0x01;
    fits[29] = 0x00;
    EXPECT_EQ(FindEntryPoint(fits.data(), HeaderSize), 31u);
    fits[27] = 0x90;
    fits[28] = 0xE9;  // displacement would be at 29 and 30
    EXPECT_EQ(FindEntryPoint(fits.data(), HeaderSize), 0u);
    // A short file: only the bytes delivered count.
    const uint8_t jump[] = {0xE9, 0x10, 0x00};
    EXPECT_EQ(FindEntryPoint(jump, 3), 0x13u);
    EXPECT_EQ(FindEntryPoint(jump, 2), 0u);
    // An EXE marker in a file too short for CS and IP gives 0.
    Bytes exe = Exe('M', 'Z', 0x20, 0, 0x100);
    EXPECT_EQ(FindEntryPoint(exe.data(), 24), 0x300u);
    EXPECT_EQ(FindEntryPoint(exe.data(), 23), 0u);
}

// The function promises any count, not only the check's 30 bytes: a run of skip bytes of 255
// or more is followed to its jump, whose displacement is read behind the run (an index of 8
// bits would wrap and read the run's first bytes instead), and the sum wraps at 16 bits.
TEST(FindEntryPoint, LongRunsOfSkipBytes) {
    struct Case {
        size_t Run;        // NOPs before the jump
        uint16_t Jump;     // its displacement
        uint32_t Entry;
    } const cases[] = {
        {0, 0x1234, 3 + 0x1234},         {1, 0x1234, 4 + 0x1234},         {254, 0x1234, 257 + 0x1234},
        {255, 0x1234, 258 + 0x1234},     {256, 0x1234, 259 + 0x1234},     {257, 0x0000, 260},
        {1000, 0x0102, 1003 + 0x0102},   {60000, 0x2000, (60003 + 0x2000) % 65536},
        {65532, 0x0001, 65536 % 65536},  {65532, 0x0000, 65535},
    };
    for (const Case& c : cases) {
        Bytes h(c.Run, 0x90);
        h.push_back(0xE9);
        h.push_back(c.Jump & 0xFF);
        h.push_back(c.Jump >> 8);
        ASSERT_LE(h.size(), 65535u);
        EXPECT_EQ(FindEntryPoint(h.data(), static_cast<uint16_t>(h.size())), c.Entry) << c.Run;
    }
    // A run that fills the largest count leaves no room for a jump; one that stops just short
    // of it has no room for the displacement.
    Bytes full(65535, 0x90);
    EXPECT_EQ(FindEntryPoint(full.data(), 65535), 0u);
    full[65533] = 0xE9;
    EXPECT_EQ(FindEntryPoint(full.data(), 65535), 0u);
    full[65532] = 0xE9;  // displacement E9 90, read from 65533 and 65534
    EXPECT_EQ(FindEntryPoint(full.data(), 65535), static_cast<uint32_t>((65535 + 0x90E9) % 65536));
}

// A buffer of `size` bytes of 0xCC with `pattern` at `at`.
Bytes With(size_t size, size_t at, const Bytes& pattern) {
    Bytes b(size, 0xCC);
    for (size_t i = 0; i < pattern.size() && at + i < size; ++i) b[at + i] = pattern[i];
    return b;
}

const Bytes Sig1 = {0x33, 0xDB, 0x2E, 0x80, 0xB7, 0x0F, 0x00};
const Bytes Sig2 = {0x1E, 0x33, 0xDB, 0x0E, 0x8B, 0xC3, 0x03, 0xC1, 0x1F, 0x8B, 0xD1, 0x8B, 0xF3, 0x8A};
const Bytes Sig3 = {0xB8, 0xCD, 0xAB, 0xCD, 0x21, 0x3D, 0x34, 0x12};

struct SignatureCase {
    const char* Name;
    const Signature* Sig;
    Bytes Buffer;
    bool Found;
};

TEST(FindSignature, SystemSignaturesAndTheirWindows) {
    const SignatureCase cases[] = {
        {"signature 1 at 0", &Signature1, With(64, 0, Sig1), true},
        {"signature 1 at 14", &Signature1, With(64, 14, Sig1), true},
        {"signature 1 at 15", &Signature1, With(64, 15, Sig1), false},
        {"signature 2 at 0", &Signature2, With(64, 0, Sig2), true},
        {"signature 2 at 30 runs to 43", &Signature2, With(64, 30, Sig2), true},
        {"signature 2 at 31", &Signature2, With(64, 31, Sig2), false},
        {"signature 3 at 38", &Signature3, With(64, 38, Sig3), true},
        {"signature 3 at 39", &Signature3, With(64, 39, Sig3), false},
        {"signature 1 with one byte changed", &Signature1, With(64, 3, {0x33, 0xDB, 0x2E, 0x80, 0xB7, 0x0F, 0x01}),
         false},
        {"signature 1 with its last byte changed is not signature 2", &Signature2, With(64, 0, Sig1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindSignature(c.Buffer.data(), static_cast<uint16_t>(c.Buffer.size()), *c.Sig), c.Found)
            << c.Name;
    }
}

struct HexCase {
    const char* Name;
    const char* HexText;
    uint8_t FirstByte;
    uint16_t Window;
    Bytes Buffer;
    bool Found;
};

TEST(FindSignature, HexTextsCandidatesAndWindows) {
    Bytes falseStartThenMatch = With(32, 9, {0xAB, 0x01, 0x02});
    falseStartThenMatch[3] = 0xAB;  // first byte at 3, not followed by the pattern
    const HexCase cases[] = {
        {"false start at 3, pattern at 9, window 16", "ab0102", 0xAB, 16, falseStartThenMatch, true},
        {"Bd spells BD", "Bd", 0xBD, 4, With(8, 0, {0xBD}), true},
        {"bD spells BD", "bD", 0xBD, 4, With(8, 0, {0xBD}), true},
        {"empty text: true at a candidate", "", 0x11, 16, With(32, 14, {0x11}), true},
        {"empty text: false without one", "", 0x11, 16, With(32, 15, {0x11}), false},
        {"one digit counts as empty", "1", 0x11, 16, With(32, 5, {0x11}), true},
        {"odd last digit ignored", "ab01f", 0xAB, 16, With(32, 2, {0xAB, 0x01, 0x99}), true},
        {"invalid pair spells 0", "abzz02", 0xAB, 16, With(32, 2, {0xAB, 0x00, 0x02}), true},
        {"invalid pair does not spell the byte", "abzz02", 0xAB, 16, With(32, 2, {0xAB, 0x7A, 0x02}), false},
        {"window 1 has no candidate", "", 0xCC, 1, With(8, 0, {}), false},
        {"window 0 has no candidate", "", 0xCC, 0, With(8, 0, {}), false},
        {"window 2: offset 0 only", "ab", 0xAB, 2, With(8, 0, {0xAB}), true},
        {"window 2: offset 1 not", "ab", 0xAB, 2, With(8, 1, {0xAB}), false},
        {"first pair not the first byte: never found", "cd01", 0xAB, 16, With(32, 0, {0xAB, 0x01}), false},
        {"32-byte pattern", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 0x00, 4,
         With(40, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                      24, 25, 26, 27, 28, 29, 30, 31}),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindSignature(c.Buffer.data(), static_cast<uint16_t>(c.Buffer.size()), TextRef(c.HexText),
                                c.FirstByte, c.Window),
                  c.Found)
            << c.Name;
    }
}

// Only the bytes delivered take part: a pattern cut by the end of the data is not found, even
// when the bytes behind the count would complete it.
TEST(FindSignature, NeverLooksPastTheCount) {
    Bytes b = With(64, 10, Sig1);
    EXPECT_TRUE(FindSignature(b.data(), 17, Signature1));
    EXPECT_FALSE(FindSignature(b.data(), 16, Signature1));
    EXPECT_FALSE(FindSignature(b.data(), 10, TextRef(""), 0x33, 16));
    EXPECT_TRUE(FindSignature(b.data(), 11, TextRef(""), 0x33, 16));
    EXPECT_FALSE(FindSignature(b.data(), 0, Signature1));
}

}  // namespace
