// Direct screen writer: text stored straight into text video memory at a cell with an
// attribute, bypassing the console and leaving the cursor alone; and the segment of the
// text video memory of the current mode.
#ifndef KKORVU_CONSOLE_SCREEN_H
#define KKORVU_CONSOLE_SCREEN_H

#include <stdint.h>

#include "platform/shortstring.h"

const uint16_t MonoTextSegment = 0xB000;
const uint16_t ColourTextSegment = 0xB800;
const uint8_t MonoTextMode = 7;
// Cells per row of video memory, whatever the screen width.
const uint8_t VideoRowCells = 80;
// The colour adapter's status register; bit 0 is set during a retrace interval.
const uint16_t ColourStatusPort = 0x3DA;

// Segment of the text video memory: B000h in mode 7, else B800h. Set by VideoSegment.
extern uint16_t ScreenSegment;

// Stores the text's cells (character, attribute) from column, row (from 0) on, continuing
// on the next row past column 79; nothing is clipped and the cursor is not moved. In colour
// modes each cell waits for the start of a retrace interval with interrupts disabled.
void WriteAt(uint8_t column, uint8_t row, uint8_t attribute, TextRef text);
// Sets ScreenSegment from the video mode that BIOS interrupt 10h function 0Fh reports.
void VideoSegment();

#endif
