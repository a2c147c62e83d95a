/*
 * Shows one page of a view file, made of header lines and then fixed-length data records, and
 * returns the key pressed. showViewPage either prints the page as a stream or updates the full
 * screen in place. The in-place drawing remembers its last rows, top and cursor, so a small move
 * scrolls the screen and reads only the rows that come into view. Another file therefore needs
 * resetPager or redraw set, or old rows stay visible. A cursor of 0 or more marks a row and copies
 * its start into view.notice; a negative one displays the notice instead.
 */
#include "screen/pager.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "platform/full_screen.h"
#include "platform/keyboard.h"
#include "screen/console.h"

namespace kels {

namespace {

constexpr size_t kHeaderLineBytes = 99;  // the pager keeps at most this much of a header line
constexpr int kClockPollMs = 300;

// The dosv drawing's memory between calls; valid for the view drawn last.
struct PagerMemory {
  int32_t previousTop = 0;
  // Negative means that no cursor bar was drawn, so there is none to take away.
  int32_t previousCursor = -1;
  // File offset of the first data record, found while the header lines are read on a redraw.
  int64_t dataOffset = 0;
  std::vector<std::string> rows;  // the list rows as drawn, 79 bytes each
};

PagerMemory& memory() {
  static PagerMemory m;
  return m;
}

// Reads the next line (up to its LF, any length), without the line end
// kept apart: returns false at the end of the file or on a read error.
bool nextLine(LineReader& reader, std::string& line) {
  std::string piece;
  line.clear();
  bool any = false;
  // A long line arrives in several pieces, which are joined until the LF. A last line without LF
  // still counts as a line.
  while (reader.readLine(piece, 4096)) {
    any = true;
    line += piece;
    if (!line.empty() && line.back() == '\n') break;
  }
  return any;
}

// The next header line as the pager shows it: its first bytes only, trimmed;
// empty past the end of the file.
std::string nextHeaderLine(LineReader& reader) {
  std::string line;
  // The whole line is consumed though only its start is kept, so the reader's offset ends up at
  // the next line.
  if (!nextLine(reader, line)) line.clear();
  line.resize(std::min(line.size(), kHeaderLineBytes));
  trimField(line);
  return line;
}

std::string lineWithoutEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string padded(std::string text, size_t width) {
  padRight(text, ' ', width);
  return text;
}

void echoKeyDumb(int key) {
  if (key < 32) {
    // Control keys are shown in caret form: key 4 becomes "^D", since 4 + 64 is the code of "D".
    char e[2] = {'^', static_cast<char>(key + 64)};
    consoleWrite(std::string_view(e, 2));
  } else {
    char c = static_cast<char>(key);
    consoleWrite(std::string_view(&c, 1));
  }
  consoleWrite("\n");
}

int drawDumb(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, std::string_view prompt) {
  const int32_t total = view.lineCount - headerLines;
  const int listRows = pageLength() - headerLines;
  int32_t shown;
  // With a notice and no cursor the page is not printed again; setting shown to total also leaves
  // out the "more" text.
  if (cursor < 0 && !view.notice.empty()) {
    shown = total;
  } else {
    consoleWrite("\n");
    LineReader reader(file);
    reader.seek(0);
    std::string line;
    for (int i = 0; i < headerLines; ++i) {
      // Header lines are read even when they are not printed, because the offset behind them is
      // where the data starts.
      line = nextHeaderLine(reader);
      if (top == 0 || cursor >= 0) {
        consoleWrite(line);
        consoleWrite("\n");
      }
    }
    // Records have equal length, so line top is found by multiplication: with 81-byte records, top
    // 10 skips 810 bytes.
    reader.seek(reader.offset() + static_cast<int64_t>(top) * kViewRecordBytes);
    shown = top;
    for (int i = 0; i < listRows; ++i) {
      if (!nextLine(reader, line)) {
        consoleWrite("\n");
        continue;
      }
      if (i == cursor) {
        std::string raw = lineWithoutEnd(line);
        // Taken before the arrow overwrites the first five bytes, so the caller gets the row's own
        // text.
        view.notice = raw.substr(0, std::min(raw.size(), kSelectionBytes));
        if (line.size() < 5) line.resize(5, ' ');
        line.replace(0, 5, "---->");
      }
      ++shown;
      trimField(line);
      consoleWrite(line);
      consoleWrite("\n");
    }
  }
  // With top 21 and 21 rows printed out of 100 this gives "-- more 42/100 -- ".
  if (shown != total) consolePrintf("-- more %d/%d ", static_cast<int>(shown), static_cast<int>(total));
  if (cursor < 0 && !view.notice.empty()) consolePrintf("[ %s ] ", view.notice.c_str());
  if (shown != total) consoleWrite("-- ");
  consoleWrite(prompt);
  int key = readConsoleKey();
  if (key < 0) {
    consoleWrite("\n");
    return kKeyEsc;
  }
  echoKeyDumb(key);
  return key;
}

// Reads data lines into the screen copy rows [from, to) from the current
// reader position and draws them; "~" once the file has ended.
void drawRows(LineReader& reader, int from, int to, int headerLines) {
  PagerMemory& m = memory();
  bool ended = false;
  std::string line;
  for (int i = from; i < to; ++i) {
    // Once the file has ended no further read is tried, and each remaining row gets the "~".
    if (!ended && !nextLine(reader, line)) ended = true;
    if (ended) {
      line = "~";
    } else {
      trimField(line);
    }
    m.rows[static_cast<size_t>(i)] = padded(line, kViewLineBytes);
    setRowAttribute(i, headerLines, kAttrNormal);
    putTextAt(1, headerLines + i + 1, m.rows[static_cast<size_t>(i)]);
  }
}

int drawDosV(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, std::string_view prompt,
             bool& redraw) {
  PagerMemory& m = memory();
  const int page = pageLength();
  const int listRows = page - headerLines;
  if (listRows <= 0) return kKeyEsc;
  if (cursor > 0) {
    // A cursor too far down moves the window instead: with page 23, cursor 25 becomes 20 and top
    // grows by 5, so the same line stays selected. Both are copies, and the caller's values do not
    // change.
    while (cursor > page - 3) {
      --cursor;
      ++top;
    }
  }
  // The row copy is empty at first and after resetPager, so this also forces the full drawing
  // then.
  if (m.rows.size() != static_cast<size_t>(listRows)) {
    m.rows.assign(static_cast<size_t>(listRows), padded("", kViewLineBytes));
    redraw = true;
  }
  if (redraw) {
    LineReader reader(file, 4096);
    reader.seek(0);
    for (int i = 0; i < headerLines; ++i) {
      std::string line = nextHeaderLine(reader);
      setAttribute(i == headerLines - 1 ? kAttrLastRow : kAttrNormal);
      putTextAt(1, i + 1, padded(line, kScreenColumns));
    }
    m.dataOffset = reader.offset();
  }
  const int32_t delta = std::abs(top - m.previousTop);

  // Scroll bar in column 80.
  const int64_t data = view.lineCount - headerLines;
  int64_t first = 0, last = listRows - 1;
  if (data > 0) {
    if (cursor < 0) {
      // With 21 rows, 100 lines and top 50 the bar runs from 21 * 50 / 100 = 10 to 21 * 70 / 100 =
      // 14. The 64-bit product cannot overflow as a 32-bit one could.
      first = listRows * static_cast<int64_t>(top) / data;
      int64_t lastShown = static_cast<int64_t>(top) + listRows - 1;
      // When the page reaches past the last line, the end is set a full page below first, so the
      // bar is filled down to the bottom row.
      last = data - 1 < lastShown ? first + listRows - 1 : listRows * lastShown / data;
    } else {
      first = last = listRows * (static_cast<int64_t>(top) + cursor) / data;
    }
  }
  setAttribute(kAttrNormal);
  for (int i = 0; i < listRows; ++i) {
    moveCursor(kScreenColumns, headerLines + i + 1);
    putCell(i >= first && i <= last ? 0xDB : '|');
  }

  // The old cursor row is redrawn plainly before any scrolling, or its bar would move along with
  // the text. The row copy must not have been shifted yet.
  if (!redraw && m.previousCursor >= 0 && m.previousCursor < listRows) {
    setRowAttribute(m.previousCursor, headerLines, kAttrNormal);
    putTextAt(1, headerLines + m.previousCursor + 1, m.rows[static_cast<size_t>(m.previousCursor)]);
  }

  // Data lines are found by seeking; only the rows that come into view are read.
  auto rowsAt = [&](int64_t line, int count) {
    auto reader = std::make_unique<LineReader>(file, static_cast<size_t>(count) * kViewRecordBytes);
    reader->seek(m.dataOffset + line * kViewRecordBytes);
    return reader;
  };
  // When top moved by a full page or more, no drawn row can be reused.
  if (redraw || delta >= listRows) {
    auto reader = rowsAt(top, listRows);
    drawRows(*reader, 0, listRows, headerLines);
    redraw = false;
  } else if (top > m.previousTop) {
    m.rows.erase(m.rows.begin(), m.rows.begin() + delta);
    m.rows.resize(static_cast<size_t>(listRows));
    scrollWindow(headerLines + 1, page, kViewLineBytes, delta);
    setAttribute(kAttrNormal);
    // This was the last row before the scroll and still carries the last-row attribute. With page
    // 23 and delta 1 it now stands on screen row 22.
    putTextAt(1, page - delta, m.rows[static_cast<size_t>(listRows - 1 - delta)]);
    auto reader = rowsAt(static_cast<int64_t>(m.previousTop) + listRows, delta);
    drawRows(*reader, listRows - delta, listRows, headerLines);
  } else if (top < m.previousTop) {
    // The empty rows push the others down, and the resize drops those that leave at the bottom.
    m.rows.insert(m.rows.begin(), static_cast<size_t>(delta), std::string());
    m.rows.resize(static_cast<size_t>(listRows));
    scrollWindow(headerLines + 1, page, kViewLineBytes, -delta);
    setAttribute(kAttrLastRow);
    // A different row is now at the bottom, so it is drawn again with the last-row attribute.
    putTextAt(1, page, m.rows[static_cast<size_t>(listRows - 1)]);
    auto reader = rowsAt(top, delta);
    drawRows(*reader, 0, delta, headerLines);
  }

  if (cursor < 0) {
    setAttribute(kAttrNotice);
    // The notice ends in column 79: ten bytes start at column 70.
    putTextAt(kScreenColumns - static_cast<int>(view.notice.size()), 1, view.notice);
  } else if (cursor < listRows) {
    setRowAttribute(cursor, headerLines, kAttrCursorBar);
    const std::string& row = m.rows[static_cast<size_t>(cursor)];
    putTextAt(1, headerLines + cursor + 1, row);
    view.notice = row.substr(0, kSelectionBytes);
  }

  moveCursor(1, page + 1);
  setAttribute(kAttrNormal);
  clearToEol();
  putText(std::string(prompt) + "       ");
  // Drops one key that was typed before the page was complete.
  if (keyWaiting()) readKey();
  if (settings().showClock) waitWithClock();
  // Drawing the blanks left the cursor behind them; the key's echo belongs right after the prompt.
  moveCursor(1 + static_cast<int>(prompt.size()), page + 1);
  int key = readKey();
  if (!interrupted()) {
    if (key < 32) {
      putCell('^');
      putCell(static_cast<unsigned char>(key + 64));
    } else {
      putCell(static_cast<unsigned char>(key));
    }
  }
  // Stored after the cursor adjustment above, so the next call measures its scroll from what is
  // really on the screen.
  m.previousTop = top;
  m.previousCursor = cursor;
  return key;
}

}  // namespace

// The equal length of these records is what lets the pager seek to a line by its number. cutField
// keeps a double-byte character from being split at byte 79.
std::string viewDataLine(std::string_view text) {
  std::string line = cutField(text, kViewLineBytes);
  padRight(line, ' ', kViewLineBytes);
  line += "\r\n";
  return line;
}

int pageLength() { return settings().screenLines; }

void setRowAttribute(int row, int headerLines, uint16_t attribute) {
  // Rows count from 0 below the header: with 23 lines and 2 header lines, row 20 is the last.
  if (row == pageLength() - headerLines - 1) attribute |= kAttrRowFlag;
  setAttribute(attribute);
}

void waitWithClock() {
  if (!terminalIsDosV() || !fullScreenActive()) return;
  const int row = pageLength() + 1;
  while (!interrupted()) {
    if (keyWaiting()) return;
    // Writing the clock moves the tracked position, so it is saved here and restored below;
    // moveCursor counts from 1, hence the + 1.
    int column = trackedColumn(), line = trackedRow();
    std::string now = clockText();
    putTextAt(kScreenColumns - static_cast<int>(now.size()), row, now);
    moveCursor(column + 1, line + 1);
    if (fullScreenWaitKey(kClockPollMs)) return;
  }
}

void resetPager() {
  PagerMemory& m = memory();
  m.previousTop = 0;
  m.previousCursor = -1;
  // An empty row copy makes the next full-screen page redraw everything, which also finds the data
  // offset again.
  m.rows.clear();
}

int showViewPage(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, std::string_view prompt,
                 bool& redraw) {
  if (terminalIsDosV()) beginScreen();
  // Tests the screen itself and not the setting, because the full screen may have failed to start;
  // the page is then printed as a stream.
  if (!fullScreenActive()) return drawDumb(file, top, cursor, view, headerLines, prompt);
  return drawDosV(file, top, cursor, view, headerLines, prompt, redraw);
}

}  // namespace kels
