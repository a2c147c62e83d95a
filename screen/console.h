// The console layer: one interface over the two terminals, "dumb" (a plain
// character stream) and "dosv" (an 80-column cell screen drawn in place):
// keys, clearing, the tracked position, text cells with an attribute, and
// the cursor shape.
#pragma once

#include <cstdint>
#include <string_view>

namespace kels {

// Attribute words (low byte: PC cell attribute; 0x0400 a row flag, ignored).
inline constexpr uint16_t kAttrNormal = 0x000F;
inline constexpr uint16_t kAttrLastRow = 0x040F;
inline constexpr uint16_t kAttrCursorBar = 0x00F0;
inline constexpr uint16_t kAttrNotice = 0x0040;
inline constexpr uint16_t kAttrRowFlag = 0x0400;

// Key codes: the arrows are folded onto control keys.
inline constexpr int kKeyUp = 5;
inline constexpr int kKeyDown = 24;
inline constexpr int kKeyLeft = 19;
inline constexpr int kKeyRight = 4;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyCtrlU = 21;
inline constexpr int kKeyEsc = 27;

inline constexpr int kScreenColumns = 80;

// Waits for one key (0-255), with the `cursorKeyEscapes` sequences folded.
// When the keys have run out or a signal arrived (interrupted() is then
// true), it returns ESC (27) at once, every time, so that each menu leaves
// as it does on ESC; the line-input operations end as documented there.
int readKey();
// True when a key is waiting (dumb console from a pipe: never).
bool keyWaiting();

void clearScreen();                      // dosv: whole screen, position 0,0; dumb: a line end
void clearToEol();                       // dosv: cursor to the end of its row; dumb: a line end
void moveCursor(int column, int row);    // both 1-based; dumb: nothing
void putCell(unsigned char c);           // one byte at the cursor; column + 1
void putText(std::string_view text);     // at most 80 bytes at the cursor; column + byte count
void putTextAt(int column, int row, std::string_view text);
void setCursorShape(int shape);          // 0 hidden, 1 block, 2 underline; dosv only
void setAttribute(uint16_t attribute);   // dosv only
uint16_t currentAttribute();

// The tracked position, 0-based.
int trackedColumn();
int trackedRow();
// Re-reads the hardware cursor into the tracked position (the line editor).
void syncTrackedPosition();
// Writes typed-text echo (a key, or Backspace/blank/Backspace) at the
// hardware cursor: the output stream on dumb, the screen on dosv.
void echoText(std::string_view text);

// Scrolls rows firstRow..lastRow (1-based), columns 1..lastColumn, up
// (delta > 0) or down (delta < 0), filling with the normal attribute.
// dosv only.
void scrollWindow(int firstRow, int lastRow, int lastColumn, int delta);

// True when the configuration chose the "dosv" terminal.
bool terminalIsDosV();
// Starts the full screen (dosv; nothing on dumb); later calls do nothing.
// The first drawing operation above starts it; key reads and stream writes
// before that stay on the plain console.  When dosv was chosen but standard
// input or output is no terminal, everything works as on dumb.
void beginScreen();
// Ends the full screen and restores the terminal; beginScreen takes it
// back.  It also ends at exit, but what was written to it is then gone:
// the reader ends it before the farewell is printed.
void endScreen();
// True while the dosv screen is up (key reads and echo then go to it).
bool screenActive();
// The terminal's row count: the dosv screen's, or the dumb console's when
// standard output is a terminal; 0 when there is none.
int screenRows();

// Runs a command line through the command interpreter with the full screen
// handed back for the run; returns its exit status (-1 when it could not run).
int runOutsideCommand(std::string_view commandLine);

}  // namespace kels
