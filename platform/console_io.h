// The host's console stream and process services: output converted to the
// locale's codeset, end-of-input and signal handling.  The key read
// (keyboard.h) and the full-screen terminal (full_screen.h) live beside it.
#pragma once

#include <string>
#include <string_view>

namespace kels {

// Reads the locale once (setlocale, nl_langinfo) and installs the signal
// handlers; called once at the start of the program.
void initHost();

// Writes Shift-JIS text to the console: through the sink when one is set
// (the screen layer's, which knows the console in use), else consoleWriteRaw.
void consoleWrite(std::string_view sjis);
// Writes Shift-JIS bytes to standard output, converted to UTF-8 when the
// locale's codeset is UTF-8 (an unmapped sequence shows as "?").  A lead
// byte that ends one write waits for its trail byte in the next.  While the
// full screen is active the text goes to the screen at its cursor.
void consoleWriteRaw(std::string_view sjis);
// Where consoleWrite sends its text from now on (nullptr: consoleWriteRaw).
// Set before any thread of the program writes.
using ConsoleSink = void (*)(std::string_view sjis);
void setConsoleSink(ConsoleSink sink);
// printf-style formatting, then consoleWrite.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleFlush();
// Writes a Shift-JIS text whose one "%s" stands for text of the host (a
// command-line argument, a file name: the terminal's own bytes), so that
// it appears as the user typed it: taken into Shift-JIS like typed text
// and written with the rest, or, where Shift-JIS cannot hold it exactly
// and no full screen is up, written to standard output as it came.
void consoleShow(std::string_view sjisFormat, std::string_view hostText);
// The rows of the terminal on standard output; 0 when it is no terminal.
int consoleRows();

// Conversions between the system's Shift-JIS (CP932) and UTF-8 through
// iconv; an unmapped sequence becomes "?" (and, towards Shift-JIS, the geta
// mark 0x81 0xAC where a character has no Shift-JIS form).
std::string sjisToUtf8(std::string_view sjis);
std::string utf8ToSjis(std::string_view utf8);
// True when the console is converted (the locale's codeset is UTF-8).
bool consoleIsUtf8();

// Shift-JIS text arriving in pieces, converted to UTF-8: a lead byte that
// ends a piece is kept for the next one.
class SjisUtf8Stream {
 public:
  std::string convert(std::string_view sjis);
  std::string finish();  // what is still held, as "?"

 private:
  std::string held_;
};

// True once SIGINT, SIGTERM or SIGHUP arrived or the keys ran out; long
// commands test it between lines and leave through the normal exit path.
bool interrupted();
void setInterrupted();

}  // namespace kels
