// The critical-error message and prompt over the host backend: the message table (every
// code, drive letters, unknown codes), the bottom row while the prompt waits (the line in
// 70h padded to the width, the prompt at columns 59 to 72 in 74h), the tones, the keys and
// their verdicts, extended keys, the row and cursor put back, and "Q" ending the program.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/criterr/criterrfixture.h"

namespace criterrtest {
namespace {

TEST(CriticalErrorMessage, EveryCodeOfTheTable) {
    struct Case {
        uint8_t Code, Drive;
        const char* Line;
    };
    const Case cases[] = {
        {0, 0, "Error: write-protection violation attempted in Laufwerk A!"},
        {0, 3, "Error: write-protection violation attempted in Laufwerk D!"},
        {1, 1, "Error: critical disc error in Laufwerk B!"},
        {2, 0, "Error: Laufwerk A ist nicht betriebsbereit!"},
        {2, 25, "Error: Laufwerk Z ist nicht betriebsbereit!"},
        {3, 2, "Error: critical disc error in Laufwerk C!"},
        {4, 2, "Error: data error (bad CRC)!"},
        {5, 4, "Error: critical disc error in Laufwerk E!"},
        {6, 0, "Error: seek error!"},
        {7, 0, "Error: unknown media type!"},
        {8, 0, "Error: sector not found!"},
        {9, 0xFF, "Error: printer out of paper!"},
        {10, 0, "Error: write fault!"},
        {11, 0, "Error: read fault!"},
        {13, 2, "Error: (DOS 3+) sharing violation!"},
        {14, 0xFF, "Error: (DOS 3+) lock violation!"},
        {15, 0, "Error: (DOS 3+) invalid disk change!"},
        {16, 0, "Error: (DOS 3+) FCB unavailable!"},
        {17, 0, "Error: (DOS 3+) sharing buffer overflow!"},
        {18, 0, "Error: (DOS 4.0+) code page mismatch!"},
        {19, 0, "Error: (DOS 4.0+) out of input!"},
        {20, 0, "Error: (DOS 4.0+) insufficient disk space!"},
        {21, 0, "Error: Unknown Critical Error: 0x15!"},
        {31, 0, "Error: Unknown Critical Error: 0x1F!"},
        {33, 0, "Error: Unknown Critical Error: 0x21!"},
        {0xAB, 0, "Error: Unknown Critical Error: 0xAB!"},
        {0xFF, 0, "Error: Unknown Critical Error: 0xFF!"},
        // Drive FFh gives the character 40h; drive C0h wraps to 01h.
        {0, 0xFF, "Error: write-protection violation attempted in Laufwerk @!"},
        {2, 0xC0, "Error: Laufwerk \x01 ist nicht betriebsbereit!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Code));
        EXPECT_EQ(Str(CriticalErrorMessage(c.Code, c.Drive)), c.Line);
    }
}

// No message reaches the prompt's column: the longest line has 58 characters.
TEST(CriticalErrorMessage, NoLineReachesThePromptColumn) {
    size_t longest = 0;
    for (int code = 0; code < 256; ++code)
        for (int drive = 0; drive < 256; ++drive)
            longest = std::max<size_t>(longest, CriticalErrorMessage(static_cast<uint8_t>(code),
                                                                     static_cast<uint8_t>(drive)).Len);
    EXPECT_EQ(longest, 58u);
    EXPECT_LT(longest, PromptColumn);
}

// What the watcher saw while the prompt waited for its key.
struct Seen {
    int KeyReads = 0;
    std::vector<uint16_t> Row;
    uint8_t WatchedRow = 24;
};
Seen Watched;
void WatchRow() {
    ++Watched.KeyReads;
    Watched.Row.clear();
    for (uint8_t c = 0; c < VideoRowCells; ++c) Watched.Row.push_back(HostScreenCell(c, Watched.WatchedRow));
}

class Prompt : public CriticalErrorFixture {
protected:
    void SetUp() override {
        CriticalErrorFixture::SetUp();
        Watched = Seen();
        HostWatchKeyReads(WatchRow);
        VideoSegment();
    }
    // The row as the prompt should paint it: the line padded to `width` in 70h, the prompt
    // at 59..72 in 74h, and beyond the width the cells as they were.
    static std::vector<uint16_t> PaintedRow(const std::string& line, const std::vector<uint16_t>& before,
                                            uint8_t width = 80) {
        std::vector<uint16_t> row = before;
        std::string padded = (line + std::string(81, ' ')).substr(0, width);
        for (size_t c = 0; c < padded.size() && c < row.size(); ++c)
            row[c] = MakeWord(MessageAttribute, static_cast<uint8_t>(padded[c]));
        std::string prompt = RetryPrompt;
        for (size_t i = 0; i < prompt.size(); ++i)
            row[PromptColumn + i] = MakeWord(PromptAttribute, static_cast<uint8_t>(prompt[i]));
        return row;
    }
};

TEST_F(Prompt, CodeTwoOnDriveAOnAnEightyColumnScreen) {
    PaintRow(24);
    std::vector<uint16_t> before = RowCells(24);
    SetCursor(11, 6);
    HostPushKeys("n");
    EXPECT_EQ(CriticalErrorPrompt(2, 0), VerdictFailAfterKey);
    ASSERT_EQ(Watched.KeyReads, 1);
    EXPECT_EQ(Watched.Row, PaintedRow("Error: Laufwerk A ist nicht betriebsbereit!", before));
    EXPECT_EQ(RowCells(24), before);
    EXPECT_EQ(CursorColumn(), 11);
    EXPECT_EQ(CursorRow(), 6);
    std::vector<HostTone> tones = HostTakeTones();
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[0].Hertz, 470);
    EXPECT_EQ(tones[0].Milliseconds, 500);
    EXPECT_EQ(tones[1].Hertz, 940);
    EXPECT_EQ(tones[1].Milliseconds, 750);
    EXPECT_EQ(tones[2].Hertz, 0);
}

TEST_F(Prompt, KeysAndTheirVerdicts) {
    struct Case {
        std::string Keys;
        uint16_t Verdict;
    };
    const Case cases[] = {
        {"y", VerdictRetry}, {"Y", VerdictRetry}, {"j", VerdictRetry}, {"J", VerdictRetry},
        {"n", VerdictFailAfterKey}, {"N", VerdictFailAfterKey}, {"\x1b", VerdictFailAfterKey},
        {"\r", VerdictFailAfterKey}, {" ", VerdictFailAfterKey}, {"z", VerdictFailAfterKey},
        {"\x84", VerdictFailAfterKey},  // "ä": only a to z are upper-cased
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keys);
        HostPushKeys(c.Keys);
        EXPECT_EQ(CriticalErrorPrompt(0, 0), c.Verdict);
    }
    EXPECT_EQ(Watched.KeyReads, static_cast<int>(sizeof cases / sizeof cases[0]));
}

// With no key queued and no terminal, the key read answers Escape: fail.
TEST_F(Prompt, NoTerminalMeansFail) { EXPECT_EQ(CriticalErrorPrompt(10, 2), VerdictFailAfterKey); }

TEST_F(Prompt, CodesTwelveAndThirtyTwoAreAnsweredWithoutAnything) {
    PaintRow(24);
    std::vector<uint16_t> before = RowCells(24);
    HostPushKeys("y");
    EXPECT_EQ(CriticalErrorPrompt(GeneralFailure, 2), VerdictRetry);
    EXPECT_EQ(CriticalErrorPrompt(QuietIgnoreCode, 2), VerdictFailAtOnce);
    EXPECT_EQ(Watched.KeyReads, 0);
    EXPECT_TRUE(HostTakeTones().empty());
    EXPECT_EQ(RowCells(24), before);
    EXPECT_EQ(ReadKey(), 'y');  // the key is still waiting
}

// An extended key: 0 now (fail), its second code at the next prompt, without waiting.
TEST_F(Prompt, ExtendedKeyGivesFailThenItsSecondCodeToTheNextPrompt) {
    HostPushKeys(std::string("\0\x3B", 2) + "y");
    EXPECT_EQ(CriticalErrorPrompt(2, 0), VerdictFailAfterKey);
    EXPECT_EQ(CriticalErrorPrompt(2, 0), VerdictFailAfterKey);  // 3Bh
    EXPECT_EQ(Watched.KeyReads, 1);
    EXPECT_EQ(CriticalErrorPrompt(2, 0), VerdictRetry);
}

TEST_F(Prompt, TallScreensAndAZeroRowByte) {
    struct Case {
        uint8_t Rows;
        uint8_t Row;  // where the message shows
    };
    const Case cases[] = {{25, 24}, {43, 42}, {50, 49}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Rows));
        HostSetScreenSize(80, c.Rows);
        PaintRow(c.Row);
        std::vector<uint16_t> before = RowCells(c.Row);
        Watched.WatchedRow = c.Row;
        HostPushKeys("n");
        CriticalErrorPrompt(4, 0);
        EXPECT_EQ(Watched.Row, PaintedRow("Error: data error (bad CRC)!", before));
        EXPECT_EQ(RowCells(c.Row), before);
    }
}

// The line is as wide as the BIOS says, at most 81 characters; rows stay 160 bytes apart.
TEST_F(Prompt, LineFollowsTheScreenWidth) {
    struct Case {
        uint8_t Columns;
        uint8_t Width;
    };
    const Case cases[] = {{80, 80}, {40, 40}, {64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Columns));
        HostSetScreenSize(80, 25);
        PaintRow(24);
        std::vector<uint16_t> before = RowCells(24);
        HostSetScreenSize(c.Columns, 25);
        HostPushKeys("n");
        CriticalErrorPrompt(6, 0);
        EXPECT_EQ(Watched.Row, PaintedRow("Error: seek error!", before, c.Width));
        EXPECT_EQ(RowCells(24), before);
    }
}

void RestoreStepRan() { ExitStep = 0; }

// "Q" (or "q", or an extended key whose second code is 51h): the row and the cursor back,
// the exit steps (the vector back), exit code 1.
TEST_F(Prompt, QuitEndsWithExitCodeOneAfterTheRowAndCursorAreBack) {
    const std::string keys[] = {"q", "Q", std::string("\0\x51", 2)};
    for (const std::string& k : keys) {
        SCOPED_TRACE(k);
        HostReset();
        HostSetTestMode(true);
        ResetHookState();
        Watched = Seen();
        HostWatchKeyReads(WatchRow);
        FarPtr before = GetIntVec(CriticalErrorInterrupt);
        InstallCriticalErrorHook();
        PaintRow(24);
        std::vector<uint16_t> row = RowCells(24);
        SetCursor(3, 4);
        HostPushKeys(k);
        if (k.size() == 2) EXPECT_EQ(CriticalErrorPrompt(2, 0), VerdictFailAfterKey);
        int code = -1;
        try {
            CriticalErrorPrompt(2, 0);
        } catch (const HostProgramEnd& end) {
            code = end.ExitCode;
        }
        EXPECT_EQ(code, QuitExitCode);
        EXPECT_EQ(RowCells(24), row);
        EXPECT_EQ(CursorColumn(), 3);
        EXPECT_EQ(CursorRow(), 4);
        EXPECT_TRUE(SameFarPtr(GetIntVec(CriticalErrorInterrupt), before));
    }
}

}  // namespace
}  // namespace criterrtest
