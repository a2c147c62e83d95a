// The one file that talks to the curses library.
#include "platform/full_screen.h"

#ifndef _XOPEN_SOURCE_EXTENDED
// Has to come before the curses header is read, because it asks that header to declare the
// wide-character calls used below, such as setcchar, mvadd_wch and get_wch.
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <climits>
#include <cwchar>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/console_io.h"
#include "platform/keyboard.h"
#include "platform/shift_jis.h"

namespace kels {

namespace {

constexpr int kColumns = 80;
// The public writers mask this bit out of the caller's attribute, and fullScreenPutCell then sets
// it for 0xDB. The flag is needed because 0xDB inside ordinary text is a half-width katakana.
constexpr uint16_t kBlockFlag = 0x8000;  // a cell written as the scroll thumb
constexpr uint16_t kNormal = 0x000F;

// One byte of Shift-JIS text, so a double-byte character lies in two neighbouring cells and a cell
// can't be read without knowing the one to its left.
struct Cell {
  unsigned char ch = ' ';
  uint16_t attr = kNormal;
};


// The screen as the cells hold it; every change repaints its row from here,
// so double-byte characters and the scroll of a window stay exact.
struct Screen {
  // Stays set after fullScreenEnd: non-null while active is false means suspended, and
  // fullScreenStart then resumes instead of calling newterm again.
  SCREEN* term = nullptr;
  bool active = false;
  bool everStarted = false;
  bool colours = false;
  int rows = 0;
  std::vector<std::vector<Cell>> cells;
  // Filled on demand by cursesAttr. Numbers start at 1 because curses keeps pair 0 for the default
  // colours.
  std::map<int, short> pairs;  // (fg, bg) -> curses pair
  std::deque<int> keys;        // bytes of a typed wide character still to deliver
  int errorReads = 0;
  bool ended = false;
  unsigned resizes = 0;

  // Rows that still exist keep their cells and added rows start blank. The width stays at 80
  // whatever the terminal's own width is.
  void resize() {
    rows = LINES > 0 ? LINES : 25;
    cells.resize(static_cast<size_t>(rows));
    for (auto& r : cells) r.resize(kColumns);
  }
};

Screen& screen() {
  static Screen s;
  return s;
}

// Splits the low byte into foreground (bits 0-2), bright (bit 3) and background (bits 4-6). With
// colours, 0x1E gives fg 6 and bg 1, so key 49, a yellow on blue pair and A_BOLD.
attr_t cursesAttr(uint16_t attribute, short& pair) {
  Screen& s = screen();
  unsigned low = attribute & 0xFF;
  unsigned fg = low & 0x07, bg = (low >> 4) & 0x07;
  pair = 0;
  // White or black on black takes the terminal's default colours, so 0x07 and 0x0F look the same
  // and 0x00 stays readable.
  if (bg == 0 && (fg == 7 || fg == 0)) return A_NORMAL;
  if (bg == 7 && fg == 0) return A_REVERSE;
  if (!s.colours) return bg != 0 ? A_REVERSE : A_NORMAL;
  // The PC order has blue at 1 and red at 4 where curses has them the other way round; cyan and
  // yellow swap likewise.
  static const short pcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                      COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  int key = static_cast<int>(fg * 8 + bg);
  auto it = s.pairs.find(key);
  if (it == s.pairs.end()) {
    short next = static_cast<short>(s.pairs.size() + 1);
    // With no pair number left the cell falls back to reverse video, and nothing is stored in the
    // map.
    if (next >= COLOR_PAIRS) return A_REVERSE;
    init_pair(next, pcToCurses[fg], pcToCurses[bg]);
    it = s.pairs.emplace(key, next).first;
  }
  pair = it->second;
  return (low & 0x08) && fg != 7 ? A_BOLD : A_NORMAL;
}

void putWide(int row, int col, wchar_t wc, attr_t a, short pair) {
  wchar_t text[2] = {wc, 0};
  cchar_t cc;
  setcchar(&cc, text, a, pair, nullptr);
  mvadd_wch(row, col, &cc);
}

// The wide character of one cell's text (Shift-JIS bytes), or 0.
wchar_t wideOf(std::string_view sjis) {
  // mbrtowc decodes by the locale's encoding, so the bytes become UTF-8 only when the console uses
  // it and otherwise go in unchanged.
  std::string local = consoleIsUtf8() ? sjisToUtf8(sjis) : std::string(sjis);
  std::mbstate_t st{};
  wchar_t wc = 0;
  size_t n = std::mbrtowc(&wc, local.data(), local.size(), &st);
  // mbrtowc reports invalid or incomplete input as (size_t)-1 or -2, both larger than any string
  // length, so this one test catches them too.
  if (n == 0 || n > local.size()) return 0;
  return wc;
}

// Repaints the whole row from its left edge, since whether a byte is a lead, a trail or a
// character of its own depends on what precedes it. It moves the curses cursor, so callers that
// care must set it again afterwards.
void paintRow(int row) {
  Screen& s = screen();
  if (row < 0 || row >= s.rows) return;
  const auto& r = s.cells[static_cast<size_t>(row)];
  for (int c = 0; c < kColumns; ++c) {
    const Cell& cell = r[static_cast<size_t>(c)];
    short pair;
    attr_t a = cursesAttr(cell.attr, pair);
    if (cell.attr & kBlockFlag) {
      if (wcwidth(L'\x2588') == 1) {
        putWide(row, c, L'\x2588', a, pair);
      } else {
        mvaddch(row, c, ACS_BLOCK | a | static_cast<chtype>(COLOR_PAIR(pair)));  // a locale without the block
      }
      continue;
    }
    unsigned char ch = cell.ch;
    if (isSjisLeadByte(ch)) {
      // 0xDB also lies in the Shift-JIS trail range; the flag check keeps a thumb cell from being
      // taken as the second half of a stray lead byte.
      if (c + 1 < kColumns && isSjisTrailByte(r[static_cast<size_t>(c) + 1].ch) &&
          !(r[static_cast<size_t>(c) + 1].attr & kBlockFlag)) {
        char pairBytes[2] = {static_cast<char>(ch), static_cast<char>(r[static_cast<size_t>(c) + 1].ch)};
        wchar_t wc = wideOf(std::string_view(pairBytes, 2));
        int w = wc ? wcwidth(wc) : -1;
        if (w == 2) {
          putWide(row, c, wc, a, pair);
        } else {
          putWide(row, c, w == 1 ? wc : L'?', a, pair);
          putWide(row, c + 1, L' ', a, pair);  // the terminal gave it one column: fill the second
        }
        ++c;
        continue;
      }
      putWide(row, c, L' ', a, pair);  // a lead byte without its trail
      continue;
    }
    // Control bytes and DEL match none of the branches below and are shown as this blank, so they
    // never reach the terminal as controls.
    wchar_t wc = L' ';
    if (ch > 0x20 && ch < 0x7F) {
      wc = static_cast<wchar_t>(ch);
    } else if (ch >= 0xA1 && ch <= 0xDF) {  // half-width katakana: one cell
      char b = static_cast<char>(ch);
      wchar_t k = wideOf(std::string_view(&b, 1));
      wc = k && wcwidth(k) == 1 ? k : L'?';
    } else if (ch >= 0x80) {
      wc = L'?';
    }
    putWide(row, c, wc, a, pair);
  }
}

int cursorRow() {
  int y, x;
  getyx(stdscr, y, x);
  (void)x;
  return y;
}
int cursorCol() {
  int y, x;
  getyx(stdscr, y, x);
  (void)y;
  return x;
}

void endAtExit() { fullScreenEnd(); }

}  // namespace

bool fullScreenStart() {
  Screen& s = screen();
  if (s.active) return true;
  if (s.term) {
    // A key read on the plain console meanwhile set its own mode: put the
    // shell's back first, so that the screen's end restores it and the next
    // plain read sets its mode again.
    restoreConsoleMode();
    reset_prog_mode();
    refresh();
    s.active = true;
    // Outside programs may have written over the terminal, so the next refresh must redraw it
    // completely instead of sending differences.
    clearok(curscr, TRUE);
    for (int r = 0; r < s.rows; ++r) paintRow(r);
    return true;
  }
  if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) return false;
  restoreConsoleMode();  // curses saves the shell's own mode
  s.term = newterm(nullptr, stdout, stdin);
  if (!s.term) return false;
  set_term(s.term);
  // Raw mode delivers Ctrl-C as the byte 3 instead of a signal, and nonl below lets Enter arrive
  // as 13, the code mapKey also gives for KEY_ENTER.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(100);
  scrollok(stdscr, FALSE);
  if (has_colors()) {
    start_color();
    s.colours = COLORS >= 8 && COLOR_PAIRS > 1;
  }
  s.resize();
  s.active = true;
  if (!s.everStarted) {
    s.everStarted = true;
    // Registered after screen() has built its static object, so at exit the handler runs before
    // that object is destroyed.
    std::atexit(endAtExit);
  }
  erase();
  move(0, 0);
  return true;
}

void fullScreenEnd() {
  Screen& s = screen();
  if (!s.active) return;
  // Cleared first, so a second call, such as the one at exit, returns at once and endwin isn't
  // repeated. The cells are kept for a later resume.
  s.active = false;
  refresh();
  endwin();
  std::fflush(stdout);
}

bool fullScreenActive() { return screen().active; }

int fullScreenRows() { return screen().rows; }

unsigned fullScreenResizes() { return screen().resizes; }

// Bytes outside columns 0-79 are dropped but still counted. "ABCD" at column 78 stores A and B,
// drops C and D, and leaves the cursor clamped to 79.
void fullScreenPut(int column, int row, std::string_view sjis, uint16_t attribute) {
  Screen& s = screen();
  if (!s.active || row < 0 || row >= s.rows) return;
  int c = column;
  for (unsigned char ch : sjis) {
    if (c >= 0 && c < kColumns) s.cells[static_cast<size_t>(row)][static_cast<size_t>(c)] = Cell{ch, static_cast<uint16_t>(attribute & ~kBlockFlag)};
    ++c;
  }
  paintRow(row);
  move(row, c < kColumns ? (c < 0 ? 0 : c) : kColumns - 1);
}

void fullScreenPutCell(int column, int row, unsigned char c, uint16_t attribute) {
  Screen& s = screen();
  if (!s.active || row < 0 || row >= s.rows || column < 0 || column >= kColumns) return;
  uint16_t a = static_cast<uint16_t>(attribute & ~kBlockFlag);
  if (c == 0xDB) a |= kBlockFlag;
  s.cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = Cell{c, a};
  paintRow(row);
  move(row, column + 1 < kColumns ? column + 1 : kColumns - 1);
}

void fullScreenClear(uint16_t attribute) {
  Screen& s = screen();
  if (!s.active) return;
  s.resize();
  for (auto& r : s.cells)
    for (auto& c : r) c = Cell{' ', static_cast<uint16_t>(attribute & ~kBlockFlag)};
  // Also blanks what lies right of column 80 on a wider terminal, which paintRow doesn't touch.
  erase();
  for (int r = 0; r < s.rows; ++r) paintRow(r);
  move(0, 0);
}

void fullScreenClearToEol(uint16_t attribute) {
  Screen& s = screen();
  if (!s.active) return;
  int row = cursorRow(), col = cursorCol();
  if (row < 0 || row >= s.rows) return;
  for (int c = col; c < kColumns; ++c)
    s.cells[static_cast<size_t>(row)][static_cast<size_t>(c)] = Cell{' ', static_cast<uint16_t>(attribute & ~kBlockFlag)};
  paintRow(row);
  move(row, col);
}

void fullScreenMoveCursor(int column, int row) {
  Screen& s = screen();
  if (!s.active) return;
  if (row < 0) row = 0;
  if (row >= s.rows) row = s.rows - 1;
  if (column < 0) column = 0;
  if (column >= kColumns) column = kColumns - 1;
  move(row, column);
}

void fullScreenCursor(int& column, int& row) {
  if (!screen().active) {
    column = row = 0;
    return;
  }
  row = cursorRow();
  column = cursorCol();
}

// Works on the cells and then repaints the rows. With top 2, bottom 5 and delta 1, rows 2-4 take
// the contents of 3-5 and row 5 is filled with blanks. Columns beyond lastColumn and the cursor
// position are kept.
void fullScreenScroll(int top, int bottom, int lastColumn, int delta, uint16_t attribute) {
  Screen& s = screen();
  if (!s.active || delta == 0) return;
  if (top < 0) top = 0;
  if (bottom >= s.rows) bottom = s.rows - 1;
  if (lastColumn >= kColumns) lastColumn = kColumns - 1;
  if (top > bottom || lastColumn < 0) return;
  int y = cursorRow(), x = cursorCol();
  int height = bottom - top + 1;
  Cell blank{' ', static_cast<uint16_t>(attribute & ~kBlockFlag)};
  auto copyRow = [&](int to, int from) {
    for (int c = 0; c <= lastColumn; ++c)
      s.cells[static_cast<size_t>(to)][static_cast<size_t>(c)] =
          from >= top && from <= bottom ? s.cells[static_cast<size_t>(from)][static_cast<size_t>(c)] : blank;
  };
  if (delta > 0) {
    // Going downwards here, and upwards in the other branch, reads each source row before it is
    // overwritten. A shift of the full height or more passes -1, which is never inside the range
    // and so gives blanks.
    for (int r = top; r <= bottom; ++r) copyRow(r, delta >= height ? -1 : r + delta);
  } else {
    int d = -delta;
    for (int r = bottom; r >= top; --r) copyRow(r, d >= height ? -1 : r - d);
  }
  for (int r = top; r <= bottom; ++r) paintRow(r);
  move(y, x);
}

void fullScreenSetCursorShape(int shape) {
  if (!screen().active) return;
  // curs_set takes 0 for hidden, 1 for normal and 2 for very visible, so shape 1 becomes 2 and
  // other non-zero shapes become 1.
  curs_set(shape == 0 ? 0 : shape == 1 ? 2 : 1);
}

void fullScreenWriteStream(std::string_view sjis) {
  Screen& s = screen();
  if (!s.active) return;
  int row = cursorRow(), col = cursorCol();
  auto newLine = [&] {
    col = 0;
    if (row + 1 < s.rows) {
      ++row;
    } else {
      fullScreenScroll(0, s.rows - 1, kColumns - 1, 1, kNormal);
    }
  };
  for (unsigned char ch : sjis) {
    if (ch == '\n') {
      newLine();
    } else if (ch == '\r') {
      col = 0;
    } else if (ch == '\b') {
      if (col > 0) --col;
    } else {
      // The wrap waits for the next printable byte: 80 characters followed by a line feed advance
      // one row, not two.
      if (col >= kColumns) newLine();
      s.cells[static_cast<size_t>(row)][static_cast<size_t>(col)] = Cell{ch, kNormal};
      paintRow(row);
      ++col;
    }
  }
  move(row, col < kColumns ? col : kColumns - 1);
}

namespace {

// Maps what curses delivered to the system's key codes (or queues the
// Shift-JIS bytes of a wide character); -1 when it gives no key.
int mapKey(int r, wint_t wc) {
  Screen& s = screen();
  if (r == KEY_CODE_YES) {
    switch (wc) {
      // The arrows give the same codes as typed Ctrl-E, Ctrl-X, Ctrl-S and Ctrl-D, so callers
      // can't tell them apart.
      case KEY_UP: return 5;
      case KEY_DOWN: return 24;
      case KEY_LEFT: return 19;
      case KEY_RIGHT: return 4;
      case KEY_BACKSPACE: return 8;
      case KEY_ENTER: return 13;
      case KEY_RESIZE: {
        s.resize();  // takes effect at the next full redraw
        ++s.resizes;
        return -1;
      }
      default: return 0;
    }
  }
  if (wc == 127) return 8;
  if (wc < 0x80) return static_cast<int>(wc);
  char mb[MB_LEN_MAX];
  std::mbstate_t st{};
  size_t n = std::wcrtomb(mb, static_cast<wchar_t>(wc), &st);
  if (n == static_cast<size_t>(-1)) return '?';
  std::string bytes(mb, n);
  if (consoleIsUtf8()) bytes = utf8ToSjis(bytes);
  // The first byte is returned now and the rest wait for later reads: 0x95 0x5C returns 0x95 and
  // leaves 0x5C queued.
  for (unsigned char c : bytes) s.keys.push_back(c);
  int k = s.keys.front();
  s.keys.pop_front();
  return k;
}

// One read from curses within the time; -1 none, -2 the input has ended.
int readRaw(int timeoutMs) {
  Screen& s = screen();
  if (s.ended) return -2;
  refresh();
  wint_t wc = 0;
  // Tries without waiting first, because curses may already hold input in its own buffer that poll
  // can't see on the descriptor.
  timeout(0);
  int r = get_wch(&wc);
  if (r == ERR) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int pr = poll(&p, 1, timeoutMs);
    // Covers both a timeout and a poll cut short by a signal, so -1 can come back before the time
    // is up.
    if (pr <= 0) return -1;
    if (!(p.revents & POLLIN)) {
      s.ended = true;  // hang-up or error with nothing to read
      return -2;
    }
    timeout(150);  // let an escape sequence complete
    r = get_wch(&wc);
    if (r == ERR) {
      // Readable but nothing came: end of input once it repeats.
      if (++s.errorReads >= 3) {
        s.ended = true;
        return -2;
      }
      return -1;
    }
  }
  // Only failures in a row count towards the end of input.
  s.errorReads = 0;
  return mapKey(r, wc);
}

}  // namespace

int fullScreenReadKey(int timeoutMs) {
  Screen& s = screen();
  if (!s.active) return -2;
  if (!s.keys.empty()) {
    int k = s.keys.front();
    s.keys.pop_front();
    return k;
  }
  int k = readRaw(timeoutMs);
  return k;
}

bool fullScreenWaitKey(int timeoutMs) {
  Screen& s = screen();
  if (!s.active) return false;
  if (!s.keys.empty()) return true;
  int k = readRaw(timeoutMs);
  if (k >= 0) {
    // Goes to the front because mapKey may have just queued the trail byte of the same character;
    // at the back, the two bytes would be delivered in the wrong order.
    s.keys.push_front(k);
    return true;
  }
  return false;
}

bool fullScreenKeyWaiting() { return fullScreenWaitKey(0); }

}  // namespace kels
