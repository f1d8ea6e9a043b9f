// Text utilities: tables of values and texts with the results the rest of the program
// relies on (grouping, padding, hexadecimal digits, upper-casing, blanks, paths).
#include <gtest/gtest.h>

#include <string>

#include "console/textutil.h"
#include "platform/pathlimits.h"

namespace {

std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }
Text T(const std::string& s) { return MakeText(TextRef(s.data(), static_cast<uint8_t>(s.size()))); }

struct NumberCase {
    int32_t Value;
    const char* Plain;
    const char* Padded;
};

TEST(FormatThousands, PlainBelowThousandGroupedFromThousand) {
    const NumberCase cases[] = {
        {0, "0", "  0"},
        {7, "7", "  7"},
        {42, "42", " 42"},
        {999, "999", "999"},
        {-5, "-5", " -5"},
        {-123, "-123", "-123"},
        {-1000, "-1000", "-1000"},
        {-1234567, "-1234567", "-1234567"},
        {INT32_MIN, "-2147483648", "-2147483648"},
        {1000, "1.000", "1.000"},
        {1001, "1.001", "1.001"},
        {12345, "12.345", "12.345"},
        {100000, "100.000", "100.000"},
        {1000000, "1.000.000", "1.000.000"},
        {1002003, "1.002.003", "1.002.003"},
        {2147483647, "2.147.483.647", "2.147.483.647"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(Str(FormatThousands(c.Value)), c.Plain) << c.Value;
        EXPECT_EQ(Str(FormatThousandsPadded(c.Value)), c.Padded) << c.Value;
    }
}

TEST(HexDigits, ExactlyCountDigitsMostSignificantFirst) {
    struct Case {
        uint32_t Value;
        uint8_t Count;
        const char* Expected;
    } const cases[] = {
        {0x1A2B, 4, "1A2B"},     {0x1A2B, 2, "2B"},         {0x1A2B, 6, "001A2B"},
        {0xFFFFFFFFu, 2, "FF"},  {0xFFFFFFFFu, 9, "0FFFFFFFF"}, {0x1A2B, 0, ""},
        {0xABCDEF01u, 8, "ABCDEF01"}, {0, 1, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Str(HexDigits(c.Value, c.Count)), c.Expected) << c.Expected;
    EXPECT_EQ(HexDigits(1, 255).Len, 255);
    EXPECT_EQ(HexDigits(1, 255)[254], '1');
    EXPECT_EQ(HexDigits(1, 255)[0], '0');
}

TEST(UpperCase, AsciiLettersOnlyAndUmlautsWithTheUmlautVariant) {
    struct Case {
        std::string In, Plain, Umlaut;
    } const cases[] = {
        {"b\x84ume.exe", "B\x84UME.EXE", "B\x8EUME.EXE"},
        {"\x81\x94\x84", "\x81\x94\x84", "\x9A\x99\x8E"},
        {"az@[`{AZ09", "AZ@[`{AZ09", "AZ@[`{AZ09"},
        // Other accented letters of code page 437 stay: e acute, a ring, c cedilla, n tilde.
        {"\x82\x86\x87\xA4", "\x82\x86\x87\xA4", "\x82\x86\x87\xA4"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(UpperCase(T(c.In))), c.Plain);
        EXPECT_EQ(Str(UpperCaseUmlaut(T(c.In))), c.Umlaut);
    }
    EXPECT_EQ(UpperCaseUmlautChar('\x84'), '\x8E');
    EXPECT_EQ(UpperCaseUmlautChar('\x81'), '\x9A');
    EXPECT_EQ(UpperCaseUmlautChar('\x94'), '\x99');
    EXPECT_EQ(UpperCaseUmlautChar('q'), 'Q');
    EXPECT_EQ(UpperCaseUmlautChar('\x8E'), '\x8E');
}

TEST(RemoveSpaces, OnlyBlanksGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"A B  C", "ABC"}, {"ABC", "ABC"}, {"    ", ""}, {"", ""},
        {" a\tb\r ", "a\tb\r"},  // tabs and other control characters stay
    };
    for (const auto& c : cases) EXPECT_EQ(Str(RemoveSpaces(T(c.first))), c.second) << c.first;
}

TEST(StripTrailingBackslash, OneBackslashFromFourCharactersOn) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\DOS\\", "C:\\DOS"},   {"C:\\", "C:\\"},         {"AB\\", "AB\\"},
        {"\\", "\\"},               {"C:\\DOS\\\\", "C:\\DOS\\"}, {"ABC\\", "ABC"},
        {"C:\\DOS", "C:\\DOS"},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(StripTrailingBackslash(T(c.first))), c.second) << c.first;
}

// The cut is to the longest place to scan that the platform takes: 79 characters on DOS
// (where the same cases hold with 79), 200 on the Linux program.
TEST(StripTrailingBackslash, CutsToThePlatformsPathLimitBeforeLookingForTheBackslash) {
    const size_t limit = StrippedPathLimit;
    ASSERT_EQ(limit, static_cast<size_t>(ScanRootLimit));
    // Backslash at the last position kept of a path one longer: cut, then removed.
    std::string path = std::string(limit - 1, 'A') + "\\B";
    EXPECT_EQ(Str(StripTrailingBackslash(T(path))), std::string(limit - 1, 'A'));
    // Backslash just beyond the limit only: cut away, nothing else removed.
    path = std::string(limit, 'A') + "\\";
    EXPECT_EQ(Str(StripTrailingBackslash(T(path))), std::string(limit, 'A'));
    EXPECT_EQ(StripTrailingBackslash(T(std::string(255, 'x'))).Len, limit);
}

TEST(ShortenPath, LongPathsKeepThreeCharactersAndTheirLastWidthLessFour) {
    const std::string long38 = "C:\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\FILE.EXE";
    ASSERT_EQ(long38.size(), 38u);
    struct Case {
        std::string Path;
        uint8_t Width;
        std::string Expected;
    } const cases[] = {
        {long38, 20, "C:\\..RSTUVWX\\FILE.EXE"},
        {long38, 8, "C:\\...EXE"},  // 9 characters: width + 1
        {long38, 7, long38},        // widths of 7 and less never shorten
        {long38, 0, long38},
        {long38, 38, long38},       // exactly as long as the width
        {long38, 37, "C:\\.." + long38.substr(5)},
        {std::string(60, 'p'), 50, "ppp.." + std::string(46, 'p')},
        {"", 50, ""},
    };
    for (const Case& c : cases) {
        Text result = ShortenPath(T(c.Path), c.Width);
        EXPECT_EQ(Str(result), c.Expected) << int(c.Width);
        if (c.Width > 7 && c.Path.size() > c.Width) EXPECT_EQ(result.Len, c.Width + 1);
    }
}

}  // namespace
