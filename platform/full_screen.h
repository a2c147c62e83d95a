// The "dosv" terminal: an 80-column cell screen through the wide-character
// curses library.  Cells are written at 0-based positions with a PC
// attribute word; Shift-JIS double-byte characters take two cells.  The
// terminal is given back before outside programs and at every exit.
#pragma once

#include <cstdint>
#include <string_view>

namespace kels {

bool fullScreenStart();          // starts it (once); false when no terminal
void fullScreenEnd();            // endwin; fullScreenStart takes it back
bool fullScreenActive();
int fullScreenRows();
// Grows by one at every resize of the terminal (the rows are then taken anew).
unsigned fullScreenResizes();

// Writes Shift-JIS text as cells from column, row with the attribute; a
// double-byte character covers two cells, a half-width katakana one.
// Leaves the cursor after the text.
void fullScreenPut(int column, int row, std::string_view sjis, uint16_t attribute);
// Writes one byte as one cell; 0xDB is the block of the scroll thumb.
void fullScreenPutCell(int column, int row, unsigned char c, uint16_t attribute);
void fullScreenClear(uint16_t attribute);
void fullScreenClearToEol(uint16_t attribute);
void fullScreenMoveCursor(int column, int row);
void fullScreenCursor(int& column, int& row);
// Scrolls rows top..bottom, columns 0..lastColumn (0-based, inclusive) by
// delta lines (up when positive), filling with the attribute.
void fullScreenScroll(int top, int bottom, int lastColumn, int delta, uint16_t attribute);
void fullScreenSetCursorShape(int shape);
// Console stream text at the cursor (line ends, Backspace), for writes that
// arrive through consoleWrite while the screen is active.
void fullScreenWriteStream(std::string_view sjis);

// A key within timeoutMs: 0-255 (a typed wide character as its Shift-JIS
// bytes, one per call); -1 when none came; -2 when the input has ended.
int fullScreenReadKey(int timeoutMs);
bool fullScreenKeyWaiting();
// Waits up to timeoutMs for a key without taking it; true when one came.
bool fullScreenWaitKey(int timeoutMs);

}  // namespace kels
