// Console services: text output at the cursor in the current attribute inside the window,
// colours, clear to end of line, cursor and window, key input, speaker and delays. When
// standard output is redirected to a file, text goes there plain (no colours, no cursor
// work) and OutputIsConsole() is false.
#ifndef KKORVU_PLATFORM_CONSOLE_H
#define KKORVU_PLATFORM_CONSOLE_H

#include <stdint.h>

#include "platform/shortstring.h"

// Start-up step 1: console and standard input and output; the window is the whole screen,
// the attribute light grey on black.
void ConsoleInit();

// True when standard output is the screen; false when it is redirected (to a file or pipe).
bool OutputIsConsole();

// Ordinary text output at the cursor: wraps at the window's right edge and scrolls; CR
// returns to column 1, LF moves down, BS moves left, character 7 sounds the bell and prints
// nothing; every other code is shown as its code page 437 glyph.
void WriteText(TextRef text);
void WriteChar(char c);
// One character shown as its code page 437 glyph whatever its code: CR, LF, BS and 7 too are
// pictures here, never controls, so that text from outside the program (an argument as
// typed) can neither make lines of its own nor reach a terminal or a log as a control. (DOS
// hands the program no such text: it splits the command tail at every code up to 20h, and
// its names hold none; there it is WriteChar.)
void WriteGlyph(char c);
void WriteLine();                 // CR LF
void WriteLineText(TextRef text); // the text, then CR LF
void FlushOutput();               // written text reaches the screen or file now
// The lines written between these two calls are error messages: the host program writes
// them to standard error; on DOS they go where all other output goes.
void BeginErrorOutput();
void EndErrorOutput();

// Sets the foreground colour (0 to 15); only the low four bits of the attribute change.
void SetTextColour(uint8_t colour);
uint8_t TextAttribute();

// Blanks from the cursor to the right edge of the window in the current attribute; the
// cursor stays. Nothing when output is redirected.
void ClearToEndOfLine();
// A progress line, on the console only: when OutputIsConsole(), the text, the blanks to the
// right edge of the window and a CR, exactly as WriteText, ClearToEndOfLine and
// WriteChar('\r') one after the other (DOS draws them in one pass over the row, for the walk
// draws one for every file); nothing when output is redirected.
void WriteProgress(TextRef text);

// Window bounds, screen columns and rows counted from 0.
uint8_t WindowLeft();
uint8_t WindowRight();
uint8_t WindowTop();
uint8_t WindowBottom();
// Cursor within the window, counted from 1.
uint8_t CursorColumn();
uint8_t CursorRow();
void SetCursor(uint8_t column, uint8_t row);

// One key code: an extended key gives 0, then its second code at the next call.
uint8_t ReadKey();

// Speaker tone on and off; a delay in milliseconds.
void SoundOn(uint16_t hertz);
void SoundOff();
void DelayMs(uint16_t milliseconds);

#endif
