#include "screen/console.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/settings.h"
#include "platform/console_io.h"
#include "platform/full_screen.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace kels {

namespace {

constexpr int kKeyPollMs = 250;           // a waiting key read looks at the signal flag this often
constexpr size_t kLastWordsBytes = 16384;  // the most that is written again after the full screen

void finishAtExit();

// The real terminal: the host's console stream and key read, and on dosv
// its full screen.
class TerminalConsole final : public Console {
 public:
  bool dosv() const override { return settings().terminalDosV != 0; }

  bool startScreen() override {
    if (!dosv() || failed_) return false;
    if (fullScreenActive()) return true;
    if (!fullScreenStart()) {
      failed_ = true;
      return false;
    }
    if (!finishRegistered_) {
      finishRegistered_ = true;
      std::atexit(finishAtExit);  // runs before the host's own end of the screen
    }
    return true;
  }
  bool screenUp() const override { return fullScreenActive(); }
  void suspendScreen() override { fullScreenEnd(); }
  int rows() override { return fullScreenActive() ? fullScreenRows() : consoleRows(); }
  unsigned resizes() const override { return fullScreenResizes(); }

  int key(int timeoutMs) override {
    if (!fullScreenActive()) {
      int k = readConsoleKey();  // waits; the dumb console has no clock to keep
      return k < 0 ? kEnded : k;
    }
    if (interrupted()) return kEnded;
    int k = fullScreenReadKey(timeoutMs < 0 ? kKeyPollMs : timeoutMs);
    if (k == -2) {
      setInterrupted();
      return kEnded;
    }
    return k < 0 ? kNoKey : k;
  }
  bool keyWaiting() override { return fullScreenActive() ? fullScreenKeyWaiting() : consoleKeyWaiting(); }
  bool waitForKey(int timeoutMs) override {
    if (interrupted()) return true;
    if (fullScreenActive()) return fullScreenWaitKey(timeoutMs);
    return true;
  }
  bool ended() const override { return interrupted(); }

  void write(std::string_view sjis) override { consoleWriteRaw(sjis); }
  void flush() override { consoleFlush(); }

  void put(int column, int row, std::string_view sjis, uint16_t attr) override {
    fullScreenPut(column - 1, row - 1, sjis, attr);
  }
  void putCell(int column, int row, unsigned char c, uint16_t attr) override {
    fullScreenPutCell(column - 1, row - 1, c, attr);
  }
  void clear(uint16_t attr) override { fullScreenClear(attr); }
  void clearToEol(uint16_t attr) override { fullScreenClearToEol(attr); }
  void moveTo(int column, int row) override { fullScreenMoveCursor(column - 1, row - 1); }
  void cursorAt(int& column, int& row) override {
    fullScreenCursor(column, row);
    ++column;
    ++row;
  }
  void scroll(int firstRow, int lastRow, int lastColumn, int delta, uint16_t attr) override {
    fullScreenScroll(firstRow - 1, lastRow - 1, lastColumn - 1, delta, attr);
  }
  void setCursorShape(int shape) override { fullScreenSetCursorShape(shape); }

  int runCommand(std::string_view sjisCommandLine) override { return runCommandLine(sjisCommandLine); }
  int runEditor(std::string_view editorCommand, std::string_view systemPath) override {
    return kels::runEditor(editorCommand, systemPath);
  }

 private:
  bool failed_ = false;  // dosv was asked for but there is no terminal
  bool finishRegistered_ = false;
};

// Every text written through consoleWrite comes here: it goes to the
// installed console, and while a cell screen is up it is kept as the last
// words, until the next drawing covers it.  The import's threads may write
// at once (a file they cannot open).
void streamSink(std::string_view sjis) {
  static std::mutex& writing = *new std::mutex;
  std::lock_guard lock(writing);
  Console& c = console();
  if (!c.screenUp()) {
    if (!sjis.empty()) c.plainMidLine = sjis.back() != '\n';
  } else {
    c.lastWords.append(sjis);
    if (c.lastWords.size() > kLastWordsBytes) {
      size_t cut = c.lastWords.find('\n', c.lastWords.size() - kLastWordsBytes);
      c.lastWords.erase(0, cut == std::string::npos ? c.lastWords.size() - kLastWordsBytes : cut + 1);
    }
  }
  c.write(sjis);
}

// Never destroyed: the program's static objects may still print at exit.
TerminalConsole& terminal() {
  static TerminalConsole& t = [] () -> TerminalConsole& {
    setConsoleSink(streamSink);
    return *new TerminalConsole;
  }();
  return t;
}

Console* installed = nullptr;

// Hands the terminal back to its normal screen, where what comes next starts
// on a line of its own (the cursor is back after the text shown there last).
void handOver(Console& c) {
  c.lastWords.clear();
  c.suspendScreen();
  if (c.plainMidLine) c.write("\n");
  c.plainMidLine = false;
}

void endScreenOf(Console& c) {
  if (!c.screenUp()) return;
  std::string words;
  words.swap(c.lastWords);
  handOver(c);
  if (!words.empty()) c.write(words);
  c.flush();
}

void finishAtExit() { endScreenOf(terminal()); }

// A drawing covers what plain text was written on the screen before it.
void drawn(Console& c) { c.lastWords.clear(); }

// True when the dosv screen is in use; a drawing operation starts it on
// first need.  Key reads and stream writes before that (a login prompt)
// stay on the plain console.
bool onScreen(bool start = true) {
  Console& c = console();
  if (!c.dosv()) return false;
  if (start) return c.startScreen();
  return c.screenUp();
}

}  // namespace

ConsoleScope::ConsoleScope(Console& c) : previous_(installed) {
  terminal();  // the sink is in place
  installed = &c;
}

ConsoleScope::~ConsoleScope() { installed = previous_; }

Console& console() { return installed ? *installed : terminal(); }

bool terminalIsDosV() { return console().dosv(); }

void beginScreen() { onScreen(); }

void suspendScreen() {
  Console& c = console();
  if (c.screenUp()) handOver(c);
}

void endScreen() { endScreenOf(console()); }

bool screenActive() { return onScreen(false); }

int screenRows() {
  onScreen();
  return console().rows();
}

int pageLength() {
  int page = settings().screenLines;
  int rows = console().rows();
  if (rows > 0 && rows - 1 < page) page = rows - 1;
  return page < kMinPageLength ? kMinPageLength : page;
}

int statusRow() { return pageLength() + 1; }

namespace {

// One key; -1 at the end; kKeyResized on a resize when asked to stop there.
int waitKey(bool stopOnResize) {
  Console& c = console();
  const unsigned resizes = c.resizes();
  for (;;) {
    int k = c.key(-1);
    if (k >= 0) return k;
    if (k == Console::kEnded) return -1;
    if (stopOnResize && c.resizes() != resizes) return kKeyResized;
  }
}

// The ESC sequences of `cursorKeyEscapes` after a first key k.
int foldEscape(int k) {
  if (k != kKeyEsc || !settings().cursorKeyEscapes || !keyWaiting()) return k;
  switch (waitKey(false)) {
    case '<': return kKeyLeft;
    case '>': return kKeyRight;
    case '^': return kKeyUp;
    case '_': return kKeyDown;
    default: return kKeyEsc;  // the second key is used up
  }
}

}  // namespace

int readRawKey() { return waitKey(false); }

int readPageKey() {
  int k = waitKey(true);
  if (k == kKeyResized) return k;
  return k < 0 ? kKeyEsc : foldEscape(k);
}

int readKey() {
  int k = readRawKey();
  return k < 0 ? kKeyEsc : foldEscape(k);
}

bool keyWaiting() { return console().keyWaiting(); }

bool inputEnded() { return console().ended(); }

void clearScreen() {
  Console& c = console();
  if (!onScreen()) {
    consoleWrite("\n");
    return;
  }
  drawn(c);
  c.clear(c.attribute);
  c.trackedColumn = c.trackedRow = 1;
}

void clearToEol() {
  Console& c = console();
  if (!onScreen()) {
    consoleWrite("\n");
    return;
  }
  drawn(c);
  c.clearToEol(c.attribute);
}

void moveCursor(int column, int row) {
  Console& c = console();
  if (!onScreen()) return;
  c.trackedColumn = column;
  c.trackedRow = row;
  c.moveTo(column, row);
}

void putCell(unsigned char ch) {
  Console& c = console();
  if (!onScreen()) {
    char b = static_cast<char>(ch);
    consoleWrite(std::string_view(&b, 1));
    return;
  }
  drawn(c);
  c.putCell(c.trackedColumn, c.trackedRow, ch, c.attribute);
  ++c.trackedColumn;
}

void putText(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > static_cast<size_t>(kScreenColumns)) text = text.substr(0, kScreenColumns);
  Console& c = console();
  if (!onScreen()) {
    consoleWrite(text);
    return;
  }
  if (text.empty()) return;
  drawn(c);
  c.put(c.trackedColumn, c.trackedRow, text, c.attribute);
  c.trackedColumn += static_cast<int>(text.size());
}

void putTextAt(int column, int row, std::string_view text) {
  moveCursor(column, row);
  putText(text);
}

void setCursorShape(int shape) {
  if (onScreen()) console().setCursorShape(shape);
}

void setAttribute(uint16_t attribute) { console().attribute = attribute; }

uint16_t currentAttribute() { return console().attribute; }

int trackedColumn() { return console().trackedColumn; }
int trackedRow() { return console().trackedRow; }

void syncTrackedPosition() {
  Console& c = console();
  if (onScreen(false)) c.cursorAt(c.trackedColumn, c.trackedRow);
}

void echoText(std::string_view text) { consoleWrite(text); }

void scrollWindow(int firstRow, int lastRow, int lastColumn, int delta) {
  Console& c = console();
  if (!onScreen()) return;
  drawn(c);
  c.scroll(firstRow, lastRow, lastColumn, delta, kAttrNormal);
}

int runOutsideCommand(std::string_view commandLine) {
  Console& c = console();
  if (c.screenUp()) handOver(c);
  c.flush();
  return c.runCommand(commandLine);
}

int runEditorOn(std::string_view editorCommand, std::string_view systemPath) {
  Console& c = console();
  if (c.screenUp()) handOver(c);
  c.flush();
  return c.runEditor(editorCommand, systemPath);
}

}  // namespace kels
