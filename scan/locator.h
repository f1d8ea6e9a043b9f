// The virus locator: where a program starts to run (from its first bytes) and whether a
// byte signature stands in a window at the start of a buffer. Pure functions, no I/O.
// Both take the count of bytes really present, and never look beyond it.
#ifndef KKORVU_SCAN_LOCATOR_H
#define KKORVU_SCAN_LOCATOR_H

#include <stdint.h>

#include "platform/shortstring.h"

// Number of header bytes that the check reads and hands to FindEntryPoint.
const uint16_t HeaderSize = 30;

// Longest pattern a hex text may spell (the size of the masked pattern table).
const uint8_t PatternTableSize = 32;

// One signature as the system holds it: the hex text, its first byte and the window limit W
// (the first byte must stand at an offset from 0 to W - 2).
struct Signature {
    TextRef HexText;  // its length known when the program is compiled
    uint8_t FirstByte;
    uint16_t WindowLimit;
};

// Signature 1 and 2 are matched at the entry point, signature 3 in the decoded virus body
// from entry + 48 on.
extern const Signature Signature1;
extern const Signature Signature2;
extern const Signature Signature3;

// File offset at which the program starts, from its first `count` bytes (the check hands
// over the first 30): for a header beginning with two characters of M and Z the entry given
// by header paragraphs, CS and IP (20-bit wrap); else the target of a near jump (E9) behind
// a run of skip-set bytes (16-bit wrap). 0 when neither applies or when a needed byte lies at
// or beyond `count`.
uint32_t FindEntryPoint(const uint8_t* header, uint16_t count);

// True when the pattern spelt by `hexText` (digit pairs, either case; an odd last digit is
// ignored; a pair that is not hexadecimal spells 0) stands in `buffer` with its first byte at
// an offset from 0 to windowLimit - 2 where the buffer holds `firstByte`. Only the first
// `count` bytes of the buffer take part: a pattern that would run past them is not found.
// An empty hex text is found at the first such offset. At most 32 bytes are spelt.
bool FindSignature(const uint8_t* buffer, uint16_t count, TextRef hexText, uint8_t firstByte,
                   uint16_t windowLimit);

// FindSignature for one of the system's signatures.
bool FindSignature(const uint8_t* buffer, uint16_t count, const Signature& signature);

#endif
