// Coloured console output and title frames: each character of a line in the colour of its
// code, and framed title lines padded to the console window.
#include "console/colours.h"

#include "platform/console.h"

// The bullet "■" and the box-drawing characters of the frame (code page 437).
static const char Bullet = '\xFE';
static const char FrameFill = '\xC4';
static const char FrameOpening[] = "\xC4\xC4-\xC4\xCD[ ";
static const char FrameClosing[] = " ]\xCD-\xC4";

uint8_t CharacterColour(char c) {
    uint8_t code = static_cast<uint8_t>(c);
    uint8_t colour = ColourLightGrey;
    if (code < '0') colour = ColourCyan;
    if (code >= '[' && code <= '`') colour = ColourLightCyan;
    if (code > 'z') colour = ColourLightBlue;
    if (c == Bullet) colour = ColourWhite;
    return colour;
}

void WriteColoured(TextRef line) {
    for (uint8_t i = 0; i < line.Len; ++i) {
        SetTextColour(CharacterColour(line.Chars[i]));
        WriteGlyph(line.Chars[i]);  // a line holds no controls: its end is written below
    }
    SetTextColour(NormalColour);
    WriteLine();
}

Text TitleFrame(TextRef text) {
    // Window of W columns: W - 2, computed in 8 bits.
    uint8_t width = static_cast<uint8_t>(WindowRight() - WindowLeft() - 1);
    Text line = MakeText(FrameOpening);
    line += text;
    line += FrameClosing;
    while (line.Len < width) line += FrameFill;
    return line;
}
