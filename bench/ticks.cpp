// TICKS.EXE FILE: writes the BIOS timer count (0040:006Ch, 18.2 counts a second of the
// machine's own time) into FILE as decimal digits; run before and after a program, the two
// counts give its time. Under DOSBox with fixed cycles that time follows the emulated
// instructions, not the host's load. Exit code 0, 1 when FILE cannot be written.
#include "console/textutil.h"
#include "platform/interrupts.h"
#include "platform/dosservices.h"

[[noreturn]] void RunProgram() {
    uint32_t ticks = PeekWord(MakeFarPtr(0x40, 0x6C)) | (static_cast<uint32_t>(PeekWord(MakeFarPtr(0x40, 0x6E))) << 16);
    Text digits;
    digits.Len = 0;
    do {
        digits += static_cast<char>('0' + ticks % 10);
        ticks /= 10;
    } while (ticks != 0);
    Text line;
    line.Len = 0;
    for (uint8_t i = digits.Len; i > 0; --i) line += digits.Chars[i - 1];
    FileHandle handle = 0;
    uint16_t moved = 0;
    if (ArgumentCount() < 1 || FileCreate(Argument(1), 0, handle) != DosOk) EndProgram(1);
    FileWrite(handle, line.Chars, line.Len, moved);
    FileClose(handle);
    EndProgram(0);
}
