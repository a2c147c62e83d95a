// The console layer: one interface over the two terminals, "dumb" (a plain
// character stream) and "dosv" (an 80-column cell screen drawn in place):
// keys, clearing, the tracked position, text cells with an attribute, and
// the cursor shape.
//
// Rows and columns: everywhere in this layer (and above it) both count from
// 1, the column first: column 1-80, row 1 at the top.  Only the host's
// full-screen calls below (platform/full_screen.h) count from 0.
//
// The operations act on the installed Console: the real terminal, unless a
// ConsoleScope installed another one (the in-memory console of the tests,
// screen/memory_console.h).  Every text written through consoleWrite, from
// any layer, reaches the installed console's stream.
#pragma once

#include <cstdint>
#include <string>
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
// The shortest page: below it a page step (P - 5 lines) would not move.
inline constexpr int kMinPageLength = 6;
// The scroll thumb's byte (drawn as a block).
inline constexpr unsigned char kThumbByte = 0xDB;

// A terminal.  The real one is made by the layer itself; tests make a
// MemoryConsole.  Positions are 1-based (column, row).
class Console {
 public:
  // Results of key() besides a key byte.
  static constexpr int kNoKey = -1;   // none within the time
  static constexpr int kEnded = -2;   // the keys ran out (or a signal came)

  virtual ~Console() = default;

  // The terminal kind this console was made for.
  virtual bool dosv() const = 0;
  // Brings the cell screen up (dosv); true when it is up.  False on dumb,
  // and on dosv without a terminal (everything then works as on dumb).
  virtual bool startScreen() = 0;
  virtual bool screenUp() const = 0;
  // Hands the terminal back to its normal screen; startScreen takes it again.
  virtual void suspendScreen() = 0;
  // The terminal's rows (0 when there is none) and a count that grows with
  // every resize.
  virtual int rows() = 0;
  virtual unsigned resizes() const { return 0; }

  // One key within timeoutMs (negative: wait for it): 0-255, kNoKey or kEnded.
  virtual int key(int timeoutMs) = 0;
  // True when a key was typed and not yet read.
  virtual bool keyWaiting() = 0;
  // Waits up to timeoutMs for a key without reading it; true when one is
  // waiting (or the keys ran out, so that nobody waits on).
  virtual bool waitForKey(int timeoutMs) = 0;
  // True once the keys have run out (or a signal came).
  virtual bool ended() const = 0;

  // Plain text, in order (dumb: the output stream; dosv with the screen up:
  // at the cursor, line ends and Backspace acting as on a terminal).
  virtual void write(std::string_view sjis) = 0;
  virtual void flush() {}

  // The cell screen, only while it is up.  put writes bytes as cells (a
  // Shift-JIS pair as one full-width character over two cells) and leaves
  // the cursor after them; putCell writes one byte as one cell (kThumbByte
  // shows as the block).
  virtual void put(int column, int row, std::string_view sjis, uint16_t attribute) = 0;
  virtual void putCell(int column, int row, unsigned char c, uint16_t attribute) = 0;
  virtual void clear(uint16_t attribute) = 0;       // every cell; cursor to 1,1
  virtual void clearToEol(uint16_t attribute) = 0;  // from the cursor to the end of its row
  virtual void moveTo(int column, int row) = 0;
  virtual void cursorAt(int& column, int& row) = 0;
  // Rows firstRow..lastRow, columns 1..lastColumn, up by delta (down when
  // negative), filling with the attribute.
  virtual void scroll(int firstRow, int lastRow, int lastColumn, int delta, uint16_t attribute) = 0;
  virtual void setCursorShape(int shape) = 0;  // 0 hidden, 1 block, 2 underline

  // Outside programs, with the terminal handed to them; the exit status or -1.
  virtual int runCommand(std::string_view sjisCommandLine) = 0;
  virtual int runEditor(std::string_view editorCommand, std::string_view systemPath) = 0;

  // The layer's own state for this console.
  int trackedColumn = 1;  // where the next direct write goes
  int trackedRow = 1;
  uint16_t attribute = kAttrNormal;
  std::string lastWords;  // plain text written on the cell screen since its last drawing
  bool plainMidLine = false;  // the plain text written with no cell screen up ended inside a line
};

// Installs a console for the scope's life (the one before it comes back).
class ConsoleScope {
 public:
  explicit ConsoleScope(Console& console);
  ~ConsoleScope();
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;

 private:
  Console* previous_;
};

// The installed console.
Console& console();

// Waits for one key (0-255), with the `cursorKeyEscapes` sequences folded.
// When the keys have run out or a signal arrived (inputEnded() is then
// true), it returns ESC (27) at once, every time, so that each menu leaves
// as it does on ESC; the line-input operations end as documented there.
int readKey();
// One key as the console gives it, without the ESC folding; -1 at the end.
int readRawKey();
// readKey for a page that can be drawn anew: kKeyResized when the terminal
// was resized while it waited (nothing was read then).
inline constexpr int kKeyResized = -3;
int readPageKey();
// True when a key is waiting (dumb console from a pipe: never).
bool keyWaiting();
// True once the keys have run out or a signal came: what was read since is
// no answer.
bool inputEnded();

void clearScreen();                      // dosv: whole screen, position 1,1; dumb: a line end
void clearToEol();                       // dosv: cursor to the end of its row; dumb: a line end
void moveCursor(int column, int row);    // dumb: nothing
void putCell(unsigned char c);           // one byte at the cursor; column + 1
void putText(std::string_view text);     // at most 80 bytes at the cursor; column + byte count
void putTextAt(int column, int row, std::string_view text);
void setCursorShape(int shape);          // 0 hidden, 1 block, 2 underline; dosv only
void setAttribute(uint16_t attribute);   // dosv only
uint16_t currentAttribute();

// The tracked position.
int trackedColumn();
int trackedRow();
// Re-reads the hardware cursor into the tracked position (the line editor).
void syncTrackedPosition();
// Writes typed-text echo (a key, or Backspace/blank/Backspace) at the
// hardware cursor: the output stream on dumb, the screen on dosv.
void echoText(std::string_view text);

// Scrolls rows firstRow..lastRow, columns 1..lastColumn, up (delta > 0) or
// down (delta < 0), filling with the normal attribute.  dosv only.
void scrollWindow(int firstRow, int lastRow, int lastColumn, int delta);

// True when the configuration chose the "dosv" terminal.
bool terminalIsDosV();
// Starts the full screen (dosv; nothing on dumb); later calls do nothing.
// The first drawing operation above starts it; key reads and stream writes
// before that stay on the plain console.  When dosv was chosen but standard
// input or output is no terminal, everything works as on dumb.
void beginScreen();
// Hands the terminal back to its normal screen (for "x": text printed and a
// key read there stay on it); the next drawing operation takes it back.
void suspendScreen();
// Ends the full screen for good: the plain text written on it since its
// last drawing (a refusal, an error, the farewell) is written again on the
// normal screen, so that it stays.  Done at exit too.
void endScreen();
// True while the dosv screen is up (key reads and echo then go to it).
bool screenActive();
// The terminal's row count: the dosv screen's, or the dumb console's when
// standard output is a terminal; 0 when there is none.
int screenRows();

// The page length P: `screenLines` (#lin - 2), lowered to the terminal's
// rows - 1 when it has fewer (taken anew as the terminal is resized), and
// never below 6.
int pageLength();
// The status row: page length + 1.
int statusRow();

// Runs a command line through the command interpreter with the terminal
// handed to it; returns its exit status (-1 when it could not run).  On
// dosv the full screen is not taken back: the command's output stays on the
// normal screen (the caller prints its question and reads a key there), and
// the next drawing takes the screen again.
int runOutsideCommand(std::string_view commandLine);
// Runs the editor on a file, the same way (see platform runEditor).
int runEditorOn(std::string_view editorCommand, std::string_view systemPath);

}  // namespace kels
