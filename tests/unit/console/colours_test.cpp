// Coloured lines and title frames: the colour of every character code, the colours read back
// from the virtual screen after WriteColoured, and the frame's width rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/colours.h"
#include "platform/console.h"
#include "platform/host/hostseam.h"

namespace {

std::string Str(TextRef t) { return std::string(t.Chars, t.Len); }
Text T(const std::string& s) { return MakeText(TextRef(s.data(), static_cast<uint8_t>(s.size()))); }

// The colour table as ranges of codes.
uint8_t ExpectedColour(int code) {
    if (code <= 0x2F) return 3;
    if (code <= 0x5A) return 7;
    if (code <= 0x60) return 11;
    if (code <= 0x7A) return 7;
    if (code == 0xFE) return 15;
    return 9;
}

TEST(CharacterColour, EveryCodeGetsTheColourOfItsRange) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(CharacterColour(static_cast<char>(code)), ExpectedColour(code)) << std::hex << code;
}

class ColouredOutput : public ::testing::Test {
protected:
    static const uint8_t Row = 5;
    void SetUp() override {
        HostReset();
        HostSetTestMode(true);
        HostCaptureOutput(true);
        HostSetOutputIsConsole(false);  // plain text, while the virtual screen still fills
        ConsoleInit();
        HostSetCursor(0, Row);
    }
    void TearDown() override {
        HostTakeOutput();
        HostCaptureOutput(false);
        HostSetTestMode(false);
    }
    static uint8_t ColourAt(uint8_t column, uint8_t row) { return (HostScreenCell(column, row) >> 8) & 0x0F; }
    static char CharAt(uint8_t column, uint8_t row) { return static_cast<char>(HostScreenCell(column, row) & 0xFF); }
};

TEST_F(ColouredOutput, EachCharacterInItsColourThenTheNormalColour) {
    struct Case {
        std::string Line;
        std::vector<uint8_t> Colours;
    } const cases[] = {
        {"-- OK! --", {3, 3, 3, 7, 7, 3, 3, 3, 3}},
        {"\\`{~:/", {11, 11, 9, 9, 7, 3}},
        {"\xFE a\xC4\xCD", {15, 3, 7, 9, 9}},
    };
    uint8_t row = Row;
    for (const Case& c : cases) {
        HostSetCursor(0, row);
        SetTextColour(12);  // whatever came before, the line has its own colours
        WriteColoured(T(c.Line));
        for (size_t i = 0; i < c.Line.size(); ++i) {
            EXPECT_EQ(CharAt(static_cast<uint8_t>(i), row), c.Line[i]) << c.Line;
            EXPECT_EQ(ColourAt(static_cast<uint8_t>(i), row), c.Colours[i]) << c.Line << " at " << i;
        }
        // The line is ended and the colour is the normal one afterwards.
        EXPECT_EQ(CursorColumn(), 1);
        EXPECT_EQ(CursorRow(), row + 2);  // rows of CursorRow count from 1
        EXPECT_EQ(TextAttribute() & 0x0F, NormalColour);
        ++row;
    }
}

TEST_F(ColouredOutput, EmptyLineWritesOnlyALineEndInTheNormalColour) {
    WriteText("abc");
    SetTextColour(14);
    WriteColoured(TextRef());
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), Row + 2);
    EXPECT_EQ(TextAttribute() & 0x0F, NormalColour);
    EXPECT_EQ(HostTakeOutput(), "abc\n");
}

TEST_F(ColouredOutput, StatisticsFrameColours) {
    Text frame = TitleFrame("Statistics");
    WriteColoured(frame);
    const uint8_t opening[] = {9, 9, 3, 9, 9, 11, 3};
    for (uint8_t i = 0; i < 7; ++i) EXPECT_EQ(ColourAt(i, Row), opening[i]) << int(i);
    for (uint8_t i = 7; i < 17; ++i) EXPECT_EQ(ColourAt(i, Row), 7) << int(i);
    const uint8_t closing[] = {3, 11, 9, 3, 9};
    for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(ColourAt(17 + i, Row), closing[i]) << int(i);
    for (uint8_t i = 22; i < 78; ++i) EXPECT_EQ(ColourAt(i, Row), 9) << int(i);
    EXPECT_EQ(CharAt(78, Row), ' ');  // 78 characters: the last two columns stay empty
}

// "──-─═[ " text " ]═-─" and the fill.
std::string Framed(const std::string& text, size_t fill) {
    return "\xC4\xC4-\xC4\xCD[ " + text + " ]\xCD-\xC4" + std::string(fill, '\xC4');
}

TEST_F(ColouredOutput, TitleFrameFillsTheWindowLessTwoColumns) {
    struct Case {
        std::string Text;
        size_t Fill;
    } const cases[] = {
        {"Statistics", 56},
        {"", 66},
        {std::string(66, 'x'), 0},  // exactly the width
        {std::string(65, 'x'), 1},
        {std::string(70, 'x'), 0},  // 82 characters: never cut
    };
    for (const Case& c : cases) EXPECT_EQ(Str(TitleFrame(T(c.Text))), Framed(c.Text, c.Fill)) << c.Text;
    EXPECT_EQ(TitleFrame(T(std::string(70, 'x'))).Len, 82);
    EXPECT_EQ(TitleFrame(T(std::string(250, 'x'))).Len, 255);  // only the capacity cuts
}

TEST_F(ColouredOutput, TitleFrameFollowsANarrowerWindow) {
    // The host sets no window of its own; a 40-column screen gives a 40-column window.
    HostSetScreenSize(40, 25);
    ConsoleInit();
    ASSERT_EQ(WindowRight() - WindowLeft() + 1, 40);
    EXPECT_EQ(Str(TitleFrame("Statistics")), Framed("Statistics", 16));
    EXPECT_EQ(TitleFrame("").Len, 38);
}

}  // namespace
