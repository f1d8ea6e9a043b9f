// Direct screen writer: cells stored straight into text video memory (for the
// critical-error row, which must not go through DOS), and the video segment of the mode.
#include "console/screen.h"

#include "platform/interrupts.h"

uint16_t ScreenSegment = ColourTextSegment;

// BIOS data area byte holding the current video mode.
static const uint16_t BiosDataSegment = 0x40;
static const uint16_t BiosVideoModeOffset = 0x49;
static const uint8_t RetraceBit = 0x01;
// BIOS interrupt 10h, function 0Fh: get the current video mode (AL).
static const uint8_t VideoBiosInterrupt = 0x10;
static const uint16_t GetVideoModeCall = 0x0F00;

void WriteAt(uint8_t column, uint8_t row, uint8_t attribute, TextRef text) {
    Text copy = MakeText(text);
    if (copy.Len == 0) return;
    uint16_t offset = static_cast<uint16_t>((row * VideoRowCells + column) * 2);
    uint8_t mode = PeekByte(MakeFarPtr(BiosDataSegment, BiosVideoModeOffset));
    if (mode == MonoTextMode) {
        for (uint8_t i = 0; i < copy.Len; ++i) {
            PokeWord(MakeFarPtr(MonoTextSegment, offset),
                     MakeWord(attribute, static_cast<uint8_t>(copy[i])));
            offset = static_cast<uint16_t>(offset + 2);
        }
        return;
    }
    for (uint8_t i = 0; i < copy.Len; ++i) {
        // Let a retrace under way end, then store at the start of the next one.
        while (InPort(ColourStatusPort) & RetraceBit) {
        }
        DisableInterrupts();
        while (!(InPort(ColourStatusPort) & RetraceBit)) {
        }
        PokeWord(MakeFarPtr(ColourTextSegment, offset),
                 MakeWord(attribute, static_cast<uint8_t>(copy[i])));
        EnableInterrupts();
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void VideoSegment() {
    Registers regs = {};
    regs.AX = GetVideoModeCall;
    DisableInterrupts();
    Intr(VideoBiosInterrupt, regs);
    EnableInterrupts();
    ScreenSegment = LowByte(regs.AX) == MonoTextMode ? MonoTextSegment : ColourTextSegment;
}
