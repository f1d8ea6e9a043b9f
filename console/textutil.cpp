// Text utilities: pure functions on texts and numbers, shared by the driver, the walk, the
// resident tests and the critical-error prompt. No state, no console, no disk.
#include "console/textutil.h"

// Values from this one on are grouped in threes.
static const int32_t GroupingThreshold = 1000;
static const char GroupSeparator = '.';
static const char HexDigitChars[] = "0123456789ABCDEF";

// Plain decimal text of the value, "-" in front of a negative one.
static Text DecimalText(int32_t value) {
    char digits[10];
    uint8_t count = 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    Text result;
    result.Len = 0;
    if (value < 0) result += '-';
    while (count > 0) result += digits[--count];
    return result;
}

// Grouped text of a value of 1000 or more: "." between groups of three digits, no leading
// zeros in the first group.
static Text GroupedText(int32_t value) {
    Text grouped;
    grouped.Len = 0;
    while (value > 0) {
        int32_t group = value % 1000;
        value /= 1000;
        Text part;
        part.Len = 0;
        part += static_cast<char>('0' + group / 100);
        part += static_cast<char>('0' + group / 10 % 10);
        part += static_cast<char>('0' + group % 10);
        part += GroupSeparator;
        part += grouped;
        grouped = part;
    }
    grouped.Cut(static_cast<uint8_t>(grouped.Len - 1));  // the final separator
    for (int i = 0; i < 3; ++i)
        if (grouped.Len > 0 && grouped[0] == '0') grouped = CopyText(grouped, 2, 255);
    return grouped;
}

Text FormatThousands(int32_t value) {
    if (value < GroupingThreshold) return DecimalText(value);
    return GroupedText(value);
}

Text FormatThousandsPadded(int32_t value) {
    if (value >= GroupingThreshold) return GroupedText(value);
    Text plain = DecimalText(value);
    Text result;
    result.Len = 0;
    for (uint8_t n = plain.Len; n < 3; ++n) result += ' ';
    result += plain;
    return result;
}

Text HexDigits(uint32_t value, uint8_t count) {
    Text result;
    result.Len = count;
    for (int i = count; i >= 1; --i) {
        result.Chars[i - 1] = HexDigitChars[value & 0xF];
        value >>= 4;
    }
    return result;
}

// "a" to "z" upper-cased, every other character unchanged.
static char UpperCaseChar(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

Text UpperCase(TextRef text) {
    Text result = MakeText(text);
    for (uint8_t i = 0; i < result.Len; ++i) result.Chars[i] = UpperCaseChar(result.Chars[i]);
    return result;
}

// The three umlauts of code page 437 and their capitals.
static const char SmallAUmlaut = '\x84', CapitalAUmlaut = '\x8E';
static const char SmallUUmlaut = '\x81', CapitalUUmlaut = '\x9A';
static const char SmallOUmlaut = '\x94', CapitalOUmlaut = '\x99';

char UpperCaseUmlautChar(char c) {
    if (c == SmallAUmlaut) return CapitalAUmlaut;
    if (c == SmallUUmlaut) return CapitalUUmlaut;
    if (c == SmallOUmlaut) return CapitalOUmlaut;
    return UpperCaseChar(c);
}

Text UpperCaseUmlaut(TextRef text) {
    Text result = MakeText(text);
    for (uint8_t i = 0; i < result.Len; ++i) result.Chars[i] = UpperCaseUmlautChar(result.Chars[i]);
    return result;
}

Text RemoveSpaces(TextRef text) {
    Text result;
    result.Len = 0;
    for (uint8_t i = 0; i < text.Len; ++i)
        if (text.Chars[i] != ' ') result += text.Chars[i];
    return result;
}

// Shorter paths keep their trailing backslash (C:\, a lone "\").
static const uint8_t ShortestStrippedPath = 4;

StrippedPath StripTrailingBackslash(TextRef path) {
    StrippedPath result;
    result.Len = 0;
    result = path;
    if (result.Len >= ShortestStrippedPath && result[result.Len - 1] == '\\')
        result.Cut(static_cast<uint8_t>(result.Len - 1));
    return result;
}

// Widths up to this one are never shortened.
static const uint8_t NarrowestShortening = 7;

Text ShortenPath(TextRef path, uint8_t width) {
    if (width > NarrowestShortening && path.Len > width) {
        Text result = CopyText(path, 1, 3);
        result += "..";
        result += CopyText(path, path.Len + 5 - width, 255);
        return result;
    }
    return MakeText(path);
}
