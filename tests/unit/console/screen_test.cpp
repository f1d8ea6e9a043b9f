// Direct screen writer: cells in video memory at the right offsets and segment, the retrace
// handshake only in colour modes, the cursor left alone, and the segment of the video mode.
#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "platform/console.h"
#include "platform/host/hostseam.h"
#include "platform/interrupts.h"

namespace {

// The length is narrowed to one byte, so a string passed here must stay within 255 characters; 256
// would wrap to 0.
Text T(const std::string& s) { return MakeText(TextRef(s.data(), static_cast<uint8_t>(s.size()))); }

uint16_t CellIn(uint16_t segment, uint8_t column, uint8_t row) {
    // Each cell takes two bytes, the character in the low one and the attribute in the high one.
    // Column 79 of row 24 gives (24 * 80 + 79) * 2 = 3998.
    return PeekWord(MakeFarPtr(segment, static_cast<uint16_t>((row * 80 + column) * 2)));
}

class ScreenWriter : public ::testing::Test {
protected:
    void SetUp() override {
        HostReset();
        HostSetTestMode(true);
        HostCaptureOutput(true);
        ConsoleInit();
    }
    void TearDown() override {
        HostTakeOutput();
        HostCaptureOutput(false);
        HostSetTestMode(false);
    }
};

TEST_F(ScreenWriter, EmptyTextTouchesNothing) {
    HostSetVideoMode(3);
    uint16_t before = CellIn(0xB800, 0, 0);
    WriteAt(0, 0, 0x70, TextRef());
    EXPECT_EQ(CellIn(0xB800, 0, 0), before);
    EXPECT_EQ(HostPortReads(0x3DA), 0);
}

TEST_F(ScreenWriter, TextFillsTheBottomRowExactly) {
    HostSetVideoMode(3);
    std::string text;
    // The letters repeat every 26 cells, so text shifted by one column fails the comparison below.
    for (int i = 0; i < 80; ++i) text += static_cast<char>('A' + i % 26);
    WriteAt(0, 24, 0x70, T(text));
    for (uint8_t c = 0; c < 80; ++c)
        EXPECT_EQ(CellIn(0xB800, c, 24), 0x7000 | static_cast<uint8_t>(text[c])) << int(c);
    // Only the attribute byte is compared, so this holds whatever character stands there.
    EXPECT_NE(CellIn(0xB800, 79, 23) >> 8, 0x70);  // the row above untouched
    EXPECT_EQ(HostScreenCell(0, 24), 0x7000 | 'A');
}

TEST_F(ScreenWriter, TextPastColumn79ContinuesOnTheNextRow) {
    HostSetVideoMode(3);
    // Column 79 of row 0 lies at offset 158, so the second character lands at 160, which is column
    // 0 of row 1.
    WriteAt(79, 0, 0x1E, "xy");
    EXPECT_EQ(CellIn(0xB800, 79, 0), 0x1E00 | 'x');
    EXPECT_EQ(CellIn(0xB800, 0, 1), 0x1E00 | 'y');
}

TEST_F(ScreenWriter, CursorStaysWhereItWas) {
    HostSetVideoMode(3);
    HostSetCursor(11, 7);
    // The position is read back instead of compared with 11 and 7, because these functions count
    // from 1 and HostSetCursor from 0.
    uint8_t column = CursorColumn(), row = CursorRow();
    WriteAt(0, 0, 0x4F, "critical");
    EXPECT_EQ(CursorColumn(), column);
    EXPECT_EQ(CursorRow(), row);
}

TEST_F(ScreenWriter, ModeSevenWritesSegmentB000WithoutThePort) {
    HostSetVideoMode(7);
    WriteAt(2, 3, 0x07, "mono");
    EXPECT_EQ(CellIn(0xB000, 2, 3), 0x0700 | 'm');
    EXPECT_EQ(CellIn(0xB000, 5, 3), 0x0700 | 'o');
    // Catches a writer that fills both segments.
    EXPECT_NE(CellIn(0xB800, 2, 3), 0x0700 | 'm');
    EXPECT_EQ(HostPortReads(0x3DA), 0);
}

TEST_F(ScreenWriter, ColourModeWritesSegmentB800WithRetraceAndInterruptsBackOn) {
    HostSetVideoMode(3);
    WriteAt(2, 3, 0x4E, "colour");
    EXPECT_EQ(CellIn(0xB800, 2, 3), 0x4E00 | 'c');
    EXPECT_EQ(CellIn(0xB800, 7, 3), 0x4E00 | 'r');
    EXPECT_NE(CellIn(0xB000, 2, 3), 0x4E00 | 'c');
    // Each cell waits past one retrace and for the next: at least two reads per cell.
    EXPECT_GE(HostPortReads(0x3DA), 2 * 6);
    EXPECT_TRUE(HostInterruptsEnabled());
}

TEST_F(ScreenWriter, ModeIsReadAtEveryCallNotFromScreenSegment) {
    HostSetVideoMode(7);
    // Leaves B000 in ScreenSegment, which is stale once the mode changes below; a writer relying
    // on it would miss B800.
    VideoSegment();
    HostSetVideoMode(3);
    WriteAt(0, 0, 0x07, "z");
    EXPECT_EQ(CellIn(0xB800, 0, 0), 0x0700 | 'z');
}

TEST_F(ScreenWriter, VideoSegmentFollowsTheMode) {
    const std::pair<uint8_t, uint16_t> cases[] = {
        {7, 0xB000}, {2, 0xB800}, {3, 0xB800}, {0, 0xB800}, {0x13, 0xB800},
    };
    for (const auto& c : cases) {
        HostSetVideoMode(c.first);
        // Zero matches no expected segment, so a result left over from the previous case cannot
        // pass.
        ScreenSegment = 0;
        VideoSegment();
        EXPECT_EQ(ScreenSegment, c.second) << int(c.first);
        EXPECT_TRUE(HostInterruptsEnabled());
    }
}

}  // namespace
