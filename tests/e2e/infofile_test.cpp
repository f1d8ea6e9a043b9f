// The program's information file K-KORVU.TXT, which the help screen names: built beside
// K-KORVU.EXE as DOS users expect it (code page 437, CR LF line ends, at most 80 columns),
// with what a user needs to know; and the converter's refusals of a text that does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"

namespace {

const std::string InfoFile = std::string(KKORVU_TOOLS_DIR) + "/../dos/K-KORVU.TXT";
const std::string MkTxt = std::string(KKORVU_TOOLS_DIR) + "/mktxt";

TEST(InfoFile, IsADosTextOfAtMost80ColumnsInCodePage437) {
    std::string text = e2e::ReadFile(InfoFile);
    ASSERT_GT(text.size(), 2000u) << InfoFile;
    size_t column = 0;
    int lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            ASSERT_LT(i + 1, text.size());
            ASSERT_EQ(text[i + 1], '\n') << "CR without LF at " << i;
            ++i;
            ++lines;
            column = 0;
            continue;
        }
        ASSERT_NE(c, '\n') << "LF without CR at " << i;
        ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "control character at " << i;
        ++column;
        ASSERT_LE(column, 80u) << "line " << lines + 1;
    }
    EXPECT_EQ(column, 0u) << "the last line has no line end";
    // Code page 437, not UTF-8: the bullet is FEh, the double rule CDh.
    EXPECT_NE(text.find("\xFE What K-Korvu finds"), std::string::npos);
    EXPECT_NE(text.find("\xCD\xCD\xCD"), std::string::npos);
    EXPECT_EQ(text.find("\xE2\x96\xA0"), std::string::npos);
}

TEST(InfoFile, TellsWhatAUserNeeds) {
    std::string text = e2e::ReadFile(InfoFile);
    for (const char* part : {
             "Korvu.1644, Korvu.1644.Gen-1 and Korvu.1691",  // what it finds
             "K-KORVU C: -r", "mount c ",                     // DOS and an emulator
             "-a  /a", "-r  -k", "-d  /d", "-?  /?",          // the options
             "ERROR! Cannot scan \"X\": no such drive or directory!",
             "The number after \"Korvu.\"",                   // the variant number
             " removed!", " unknown variant!",                // the repair and its refusal
             "How a repair works", "24 bytes",
             "      2    the place to scan or another argument was refused", "      255  Ctrl-C or Ctrl-Break",
             "ERROR! \"ADVENT\" refused: one place, two options at most!", "-r -a, not -ra",
             "KKORVU_DRIVES",                                 // the Linux program's DOS view
         })
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(InfoFile, ConverterRefusesWhatADosTextCannotHold) {
    e2e::TempDir dir;
    struct Case {
        std::string Text;
        int ExitCode;
        std::string Made;
    } const cases[] = {
        {"a\n\xE2\x96\xA0 \xC3\xA4\n", 0, "a\r\n\xFE \x84\r\n"},
        {std::string(80, 'x') + "\n", 0, std::string(80, 'x') + "\r\n"},
        {std::string(81, 'x') + "\n", 1, ""},
        {"\xE2\x82\xAC\n", 1, ""},  // the euro sign: not in code page 437
        {"tab\there\n", 1, ""},
    };
    for (const Case& c : cases) {
        e2e::WriteFile(dir / "in.txt", c.Text);
        std::remove((dir / "out.txt").c_str());
        e2e::RunResult r = e2e::Run(MkTxt, {dir / "in.txt", dir / "out.txt"}, dir.Path());
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Text;
        EXPECT_EQ(e2e::ReadFile(dir / "out.txt"), c.Made) << c.Text;
        if (c.ExitCode != 0) EXPECT_FALSE(e2e::Exists(dir / "out.txt"));
    }
}

}  // namespace
