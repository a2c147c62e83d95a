#include "screen/console.h"

#include <string>

#include "base/settings.h"
#include "platform/console_io.h"
#include "platform/full_screen.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace kels {

namespace {

constexpr int kKeyPollMs = 250;  // a waiting key read looks at the signal flag this often

struct ConsoleState {
  int column = 0;  // tracked position, 0-based
  int row = 0;
  uint16_t attribute = kAttrNormal;
  bool screenFailed = false;  // dosv was asked for but there is no terminal
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

// True when the dosv screen is in use; a drawing operation starts it on
// first need.  Key reads and stream writes before that (a login prompt)
// stay on the plain console.
bool onScreen(bool start = true) {
  if (!terminalIsDosV() || state().screenFailed) return false;
  if (start && !fullScreenActive()) beginScreen();
  return fullScreenActive();
}

// One key from the terminal in use, without the ESC folding; -1 at the end.
int rawKey() {
  if (!onScreen(false)) return readConsoleKey();
  for (;;) {
    if (interrupted()) return -1;
    int k = fullScreenReadKey(kKeyPollMs);
    if (k == -2) {
      setInterrupted();
      return -1;
    }
    if (k >= 0) return k;
  }
}

}  // namespace

bool terminalIsDosV() { return settings().terminalDosV != 0; }

void beginScreen() {
  if (!terminalIsDosV() || state().screenFailed || fullScreenActive()) return;
  if (!fullScreenStart()) state().screenFailed = true;
}

void endScreen() { fullScreenEnd(); }

bool screenActive() { return onScreen(false); }

int screenRows() {
  if (onScreen()) return fullScreenRows();
  return consoleRows();
}

int readKey() {
  int k = rawKey();
  if (k < 0) return kKeyEsc;
  if (k == kKeyEsc && settings().cursorKeyEscapes && keyWaiting()) {
    int next = rawKey();
    switch (next) {
      case '<': return kKeyLeft;
      case '>': return kKeyRight;
      case '^': return kKeyUp;
      case '_': return kKeyDown;
      default: return kKeyEsc;  // the second key is used up
    }
  }
  return k;
}

bool keyWaiting() {
  if (onScreen(false)) return fullScreenKeyWaiting();
  return consoleKeyWaiting();
}

void clearScreen() {
  if (!onScreen()) {
    consoleWrite("\n");
    return;
  }
  fullScreenClear(state().attribute);
  state().column = state().row = 0;
}

void clearToEol() {
  if (!onScreen()) {
    consoleWrite("\n");
    return;
  }
  fullScreenClearToEol(state().attribute);
}

void moveCursor(int column, int row) {
  if (!onScreen()) return;
  state().column = column - 1;
  state().row = row - 1;
  fullScreenMoveCursor(column - 1, row - 1);
}

void putCell(unsigned char c) {
  if (!onScreen()) {
    char b = static_cast<char>(c);
    consoleWrite(std::string_view(&b, 1));
    return;
  }
  fullScreenPutCell(state().column, state().row, c, state().attribute);
  ++state().column;
}

void putText(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > static_cast<size_t>(kScreenColumns)) text = text.substr(0, kScreenColumns);
  if (!onScreen()) {
    consoleWrite(text);
    return;
  }
  fullScreenPut(state().column, state().row, text, state().attribute);
  state().column += static_cast<int>(text.size());
}

void putTextAt(int column, int row, std::string_view text) {
  moveCursor(column, row);
  putText(text);
}

void setCursorShape(int shape) {
  if (onScreen()) fullScreenSetCursorShape(shape);
}

void setAttribute(uint16_t attribute) { state().attribute = attribute; }

uint16_t currentAttribute() { return state().attribute; }

int trackedColumn() { return state().column; }
int trackedRow() { return state().row; }

void syncTrackedPosition() {
  if (onScreen(false)) fullScreenCursor(state().column, state().row);
}

void echoText(std::string_view text) { consoleWrite(text); }

void scrollWindow(int firstRow, int lastRow, int lastColumn, int delta) {
  if (onScreen()) fullScreenScroll(firstRow - 1, lastRow - 1, lastColumn - 1, delta, kAttrNormal);
}

int runOutsideCommand(std::string_view commandLine) { return runCommandLine(commandLine); }

}  // namespace kels
