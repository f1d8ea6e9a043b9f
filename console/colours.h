// Coloured console output and title frames: the look of the program's own lines. Every
// character of a line gets a colour chosen by its code; titles are framed with box-drawing
// characters and padded to the console window.
#ifndef KKORVU_CONSOLE_COLOURS_H
#define KKORVU_CONSOLE_COLOURS_H

#include <stdint.h>

#include "platform/shortstring.h"

// Foreground colours of the text screen that the program uses.
const uint8_t ColourCyan = 3;
const uint8_t ColourLightGrey = 7;
const uint8_t ColourLightBlue = 9;
const uint8_t ColourLightCyan = 11;
const uint8_t ColourYellow = 14;
const uint8_t ColourWhite = 15;
// The normal colour, set again after every coloured line.
const uint8_t NormalColour = ColourLightGrey;

// The colour WriteColoured gives the character c.
uint8_t CharacterColour(char c);
// Writes the line at the cursor, each character in its own colour, then sets the normal
// colour and ends the line.
void WriteColoured(TextRef line);
// The framed title "──-─═[ text ]═-─" filled with "─" to the window width less two columns;
// never cut (a long text gives a longer line without fill).
Text TitleFrame(TextRef text);

#endif
