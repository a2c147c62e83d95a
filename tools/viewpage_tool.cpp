// viewpage: shows a view file with the pager, or runs one line-input
// operation, on the terminal kind chosen by -d.  A drawing test program:
//
//   viewpage [-d] [-c] [-k] [-K] [-l] [-T] [-h H] [-p P] [-n notice] [-t top]
//            [-C cursor] [-x command] FILE
//       -d dosv terminal, -c clock, -k ESC sequences for the arrows, -K the
//       last key's code as the notice, -l list view (cursor bar), H header
//       lines (2), P page length (23), the notice of a page without cursor,
//       the first top and cursor; -T: the key "T" throws an exception that
//       nobody catches; "!" runs the command with the terminal
//       handed back, waits for a key on the normal screen, then redraws;
//       "s" hands the screen back, reads a key there, then redraws.
//       Down/Up move the cursor bar (list) or the page by a line, Right and
//       Left by a page; q or ESC ends.
//   viewpage [-d] -i KIND PROMPT [ARG]
//       KIND line (ARG: default text), edit (ARG: maximum), yesno, choice
//       (ARG: letters), password; prints the result as "<...>".
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/pager.h"

using namespace kels;

namespace {

int countLines(File& f) {
  LineReader r(f);
  std::string line;
  int n = 0;
  while (r.readLine(line, 1 << 16))
    if (!line.empty() && line.back() == '\n') ++n;
    else if (!line.empty()) ++n;
  return n;
}

int runInput(std::string_view kind, std::string_view prompt, std::string_view arg) {
  if (kind == "line") {
    std::string s = promptLine(prompt, arg);
    endScreen();
    consolePrintf("\n<%s>\n", s.c_str());
  } else if (kind == "edit") {
    consoleWrite(prompt);
    std::string s = editLine("", std::atoi(std::string(arg).c_str()));
    endScreen();
    consolePrintf("\n<%s>\n", s.c_str());
  } else if (kind == "yesno") {
    int r = askYesNo(prompt);
    endScreen();
    consolePrintf("\n<%d>\n", r);
  } else if (kind == "choice") {
    int r = askChoice(prompt, arg);
    endScreen();
    consolePrintf("\n<%d>\n", r);
  } else if (kind == "password") {
    std::string s = readPassword(prompt);
    endScreen();
    consolePrintf("<%s>\n", s.c_str());
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  initHost();
  Settings& s = settings();
  bool list = false;
  int header = 2;
  int32_t top = 0;
  int32_t firstCursor = 0;
  bool showKeys = false;
  bool throwOnT = false;
  std::string notice, inputKind, outside;
  int opt;
  while ((opt = getopt(argc, argv, "dckKlTh:p:n:t:C:i:x:")) != -1) {
    switch (opt) {
      case 'd': s.terminalDosV = 1; break;
      case 'c': s.showClock = 1; break;
      case 'k': s.cursorKeyEscapes = 1; break;
      case 'K': showKeys = true; break;
      case 'T': throwOnT = true; break;
      case 'l': list = true; break;
      case 'C': firstCursor = std::atoi(optarg); break;
      case 'h': header = std::atoi(optarg); break;
      case 'p': s.screenLines = std::atoi(optarg); break;
      case 'n': notice = optarg; break;
      case 't': top = std::atoi(optarg); break;
      case 'i': inputKind = optarg; break;
      case 'x': outside = optarg; break;
      default: return 2;
    }
  }
  if (!inputKind.empty()) {
    if (optind >= argc) return 2;
    int rc = runInput(inputKind, argv[optind], optind + 1 < argc ? argv[optind + 1] : "");
    consoleFlush();
    return rc;
  }
  if (optind >= argc) return 2;
  File file;
  if (!file.open(argv[optind], OpenMode::Read)) {
    consolePrintf(texts::cantOpenFile.c_str(), argv[optind]);
    return 1;
  }
  ViewState view;
  view.name = argv[optind];
  view.notice = notice;
  view.lineCount = countLines(file);
  const int rows = pageLength() - header;
  const int32_t data = view.lineCount - header;
  int32_t cursor = list ? firstCursor : -1;
  bool redraw = true;
  Pager pager;
  setCursorShape(0);
  for (;;) {
    int key = pager.showViewPage(file, top, cursor, view, header, list ? "BOARD>> " : "NOTES>> ", redraw);
    if (key == 'q' || key == kKeyEsc || inputEnded()) break;
    if (key == 'T' && throwOnT) throw std::runtime_error("viewpage: thrown on request");
    if (key == 's') {  // the screen handed back, a key read there, as "x" does
      suspendScreen();
      consoleWrite("-- suspended --\n");
      readKey();
      redraw = true;
      continue;
    }
    if (key == '!' && !outside.empty()) {
      runOutsideCommand(outside);
      consoleWrite("-- any key --");
      readKey();
      redraw = true;
      continue;
    }
    if (showKeys) {
      view.notice = "key " + std::to_string(key);
      redraw = true;
    }
    int32_t step = key == kKeyDown ? 1 : key == kKeyUp ? -1 : key == kKeyRight ? rows : key == kKeyLeft ? -rows : 0;
    if (list) {
      int32_t pos = top + cursor + step;
      if (pos >= data) pos = data - 1;
      if (pos < 0) pos = 0;
      if (pos < top) top = pos;
      if (pos >= top + rows) top = pos - rows + 1;
      cursor = pos - top;
    } else {
      top += step;
      if (top > data - rows) top = data - rows;
      if (top < 0) top = 0;
    }
  }
  setAttribute(kAttrNormal);
  setCursorShape(2);
  endScreen();
  consoleFlush();
  return 0;
}
