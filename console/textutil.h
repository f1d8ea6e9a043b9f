// Text utilities shared by the whole program: thousands-grouped numbers, hexadecimal digits,
// upper-casing (plain and with the umlauts of code page 437), removal of blanks and of a
// trailing backslash, and the shortened form of a path for the progress line.
#ifndef KKORVU_CONSOLE_TEXTUTIL_H
#define KKORVU_CONSOLE_TEXTUTIL_H

#include <stdint.h>

#include "platform/pathlimits.h"
#include "platform/shortstring.h"

// Longest path that StripTrailingBackslash returns: the longest place to scan that the
// platform takes (79 on DOS).
const uint8_t StrippedPathLimit = ScanRootLimit;
typedef ShortString<StrippedPathLimit> StrippedPath;

// Decimal text; values of 1000 and more grouped by "." in threes (1.234.567), values below
// 1000 (all negative values too) plain: 0, 42, -1234567.
Text FormatThousands(int32_t value);
// As FormatThousands, but a value below 1000 is right-aligned in 3 characters with leading
// blanks ("  7", " -5"); a longer text is not cut.
Text FormatThousandsPadded(int32_t value);
// Exactly `count` upper-case hexadecimal digits of the lowest bits of `value`, most
// significant first; positions beyond the eighth digit are "0".
Text HexDigits(uint32_t value, uint8_t count);
// "a" to "z" upper-cased; every other character unchanged.
Text UpperCase(TextRef text);
// 84h -> 8Eh, 81h -> 9Ah, 94h -> 99h; otherwise as UpperCase.
char UpperCaseUmlautChar(char c);
// UpperCaseUmlautChar of every character.
Text UpperCaseUmlaut(TextRef text);
// The text without any blank (20h).
Text RemoveSpaces(TextRef text);
// The path cut to StrippedPathLimit characters (79 on DOS); then, if at least 4 characters
// long, one trailing "\" removed.
StrippedPath StripTrailingBackslash(TextRef path);
// For width > 7 and a longer path: its first 3 characters, "..", and its last width - 4
// characters (width + 1 in all); otherwise the path unchanged.
Text ShortenPath(TextRef path, uint8_t width);

#endif
