// WRITEAT.EXE, a DOS test program for the direct screen writer: puts the cursor at column 12,
// row 5, writes a full bottom row, two characters across the end of row 0, and an empty text,
// and ends with exit code 0 when the cursor stayed where it was and interrupts are enabled
// after the writes (2: the cursor moved; 3: interrupts left disabled).
#include "console/screen.h"
#include "platform/dosservices.h"
#include "platform/interrupts.h"
#include "platform/shortstring.h"

namespace {

const uint8_t CursorColumnSet = 12;
const uint8_t CursorRowSet = 5;
const uint16_t InterruptFlag = 0x0200;

// The BIOS cursor of page 0 as (row << 8) | column (interrupt 10h function 03h).
uint16_t BiosCursor() {
    Registers r = {};
    r.AX = 0x0300;
    Intr(0x10, r);
    return r.DX;
}

// Puts the BIOS cursor of page 0 at the column and row (interrupt 10h function 02h).
void SetBiosCursor(uint8_t column, uint8_t row) {
    Registers r = {};
    r.AX = 0x0200;
    r.DX = MakeWord(row, column);
    Intr(0x10, r);
}

// The processor's flags word as it is now.
uint16_t FlagsNow() {
    uint16_t flags;
    asm volatile("pushfw; popw %0" : "=r"(flags) : : "memory");
    return flags;
}

}  // namespace

[[noreturn]] void RunProgram() {
    SetBiosCursor(CursorColumnSet, CursorRowSet);
    uint16_t before = BiosCursor();

    // The bottom row: the characters "A" to "Z" over and over, black on light grey.
    ShortString<80> row;
    row.Len = 0;
    for (uint8_t i = 0; i < 80; ++i) row += static_cast<char>('A' + i % 26);
    WriteAt(0, 24, 0x70, row);
    bool interruptsOn = (FlagsNow() & InterruptFlag) != 0;
    WriteAt(79, 0, 0x1E, "<>");
    WriteAt(40, 12, 0x4F, "");
    interruptsOn = interruptsOn && (FlagsNow() & InterruptFlag) != 0;

    if (BiosCursor() != before) EndProgram(2);
    if (!interruptsOn) EndProgram(3);
    EndProgram(0);
}
