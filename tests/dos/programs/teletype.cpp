// TELETYPE.EXE, a DOS test program for the console on the screen: runs the script in the file
// named by argument 1, one step a line, through the console, and ends with exit code 0 (1 when
// the script cannot be read). Steps:
//   T<text>   WriteText of the text, in which "|" stands for CR, "~" for LF and "<" for BS
//   W<text>   WriteProgress of the text (the same stand-ins)
//   C         ClearToEndOfLine
//   A<digit>  SetTextColour of the hexadecimal digit
//   P<c>,<r>  SetCursor to column c and row r (from 1)
//   X<char>   the character written by someone else: the BIOS teletype (INT 10h 0Eh), which
//             stores it at the cursor, keeps the cell's attribute and moves the cursor on
//   F         FlushOutput
#include "platform/console.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/shortstring.h"

namespace {

char Script[2048];

uint8_t Number(const char*& at) {
    uint8_t n = 0;
    while (*at >= '0' && *at <= '9') n = static_cast<uint8_t>(n * 10 + (*at++ - '0'));
    return n;
}

uint8_t HexDigit(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

void Step(const char* line, uint8_t length) {
    if (length == 0) return;
    switch (line[0]) {
    case 'T':
    case 'W': {
        ShortString<255> text;
        text.Len = 0;
        for (uint8_t i = 1; i < length; ++i) {
            char c = line[i];
            text += c == '|' ? '\r' : c == '~' ? '\n' : c == '<' ? '\b' : c;
        }
        if (line[0] == 'T') WriteText(text);
        else WriteProgress(text);
        break;
    }
    case 'C':
        ClearToEndOfLine();
        break;
    case 'A':
        SetTextColour(HexDigit(line[1]));
        break;
    case 'P': {
        const char* at = line + 1;
        uint8_t column = Number(at);
        ++at;
        SetCursor(column, Number(at));
        break;
    }
    case 'X': {
        Registers r = {};
        r.AX = MakeWord(0x0E, static_cast<uint8_t>(line[1]));
        Intr(0x10, r);
        break;
    }
    case 'F':
        FlushOutput();
        break;
    default:
        break;
    }
}

}  // namespace

[[noreturn]] void RunProgram() {
    ConsoleInit();
    FileHandle handle = 0;
    uint16_t length = 0;
    if (ArgumentCount() < 1 || FileOpen(Argument(1), OpenRead, handle) != DosOk) EndProgram(1);
    if (FileRead(handle, Script, sizeof Script - 1, length) != DosOk) EndProgram(1);
    FileClose(handle);
    uint16_t start = 0;
    for (uint16_t i = 0; i <= length; ++i) {
        if (i == length || Script[i] == '\n' || Script[i] == '\r') {
            Step(Script + start, static_cast<uint8_t>(i - start));
            start = static_cast<uint16_t>(i + 1);
        }
    }
    FlushOutput();
    EndProgram(0);
}
