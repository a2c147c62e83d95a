/*
 * Shows one page of a view file, waits for a key and returns it, either as a plain text stream or
 * on the full screen. showViewPage chooses between drawDumb, which prints from the file and
 * remembers nothing, and drawDosV, which keeps the drawn rows, top and cursor in the Pager to
 * redraw just what changed. Header lines are read from the start by their line ends; data lines
 * are fixed records found by seeking. The row under the bar goes back to the caller in
 * view.notice. After another screen or view the caller must set redraw, since the kept rows no
 * longer match.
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
#include "screen/console.h"

namespace kels {

namespace {

constexpr size_t kHeaderLineBytes = 99;  // the pager keeps at most this much of a header line
constexpr int kClockPollMs = 300;

// Reads the next line (up to its LF, any length), without the line end
// kept apart: returns false at the end of the file or on a read error.
bool nextLine(LineReader& reader, std::string& line) {
  std::string piece;
  line.clear();
  bool any = false;
  // A line longer than the limit comes in pieces, which are joined until one ends in LF. A last
  // line without LF still counts as a line.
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
  // The whole line is read even though only its start is kept, so that the reader's offset ends up
  // at the next line; the data offset depends on it.
  if (!nextLine(reader, line)) line.clear();
  line = cutField(line, kHeaderLineBytes);
  trimField(line);
  return line;
}

std::string lineWithoutEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Cut (never inside a double-byte character) or blank-padded to width.
std::string padded(std::string_view text, size_t width) {
  std::string out = cutField(text, width);
  padRight(out, ' ', width);
  return out;
}

void echoKeyDumb(int key) {
  // Control keys are echoed as a caret and a letter: 4 + 64 is 68, "D", so key 4 shows as "^D".
  if (key < 32) {
    char e[2] = {'^', static_cast<char>(key + 64)};
    consoleWrite(std::string_view(e, 2));
  } else {
    char c = static_cast<char>(key);
    consoleWrite(std::string_view(&c, 1));
  }
  consoleWrite("\n");
}

}  // namespace

int Pager::drawDumb(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, std::string_view prompt) {
  const int32_t total = view.lineCount - headerLines;
  const int listRows = pageLength() - headerLines;
  int32_t shown;
  // A notice on a page without cursor takes the place of the text. Setting shown to total also
  // keeps the count out of the prompt.
  if (cursor < 0 && !view.notice.empty()) {
    shown = total;
  } else {
    consoleWrite("\n");
    LineReader reader(file);
    reader.seek(0);
    std::string line;
    for (int i = 0; i < headerLines; ++i) {
      line = nextHeaderLine(reader);
      // A message shows its header only at the top, a list on every page. The lines are read in
      // either case, because the seek below starts from the offset after them.
      if (top == 0 || cursor >= 0) {
        consoleWrite(line);
        consoleWrite("\n");
      }
    }
    reader.seek(reader.offset() + static_cast<int64_t>(top) * kViewRecordBytes);
    shown = top;
    for (int i = 0; i < listRows; ++i) {
      // Past the end blank lines keep the page at its full height. They do not raise shown, so the
      // last page ends with shown equal to total and prints no count.
      if (!nextLine(reader, line)) {
        consoleWrite("\n");
        continue;
      }
      if (i == cursor) {
        // The selection is taken before the arrow covers the first five bytes and before trimming,
        // so it keeps the entry's own text and its padding.
        std::string raw = lineWithoutEnd(line);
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
  if (shown != total) consolePrintf("-- more %d/%d ", static_cast<int>(shown), static_cast<int>(total));
  if (cursor < 0 && !view.notice.empty()) consolePrintf("[ %s ] ", view.notice.c_str());
  if (shown != total) consoleWrite("-- ");
  consoleWrite(prompt);
  int key = readRawKey();
  if (key < 0) {
    consoleWrite("\n");
    return kKeyEsc;
  }
  echoKeyDumb(key);
  return key;
}

// Reads data lines into the screen copy rows [from, to) from the current
// reader position and draws them; "~" once the file has ended.
void Pager::drawRows(LineReader& reader, int from, int to, int headerLines) {
  bool ended = false;
  std::string line;
  for (int i = from; i < to; ++i) {
    if (!ended && !nextLine(reader, line)) ended = true;
    if (ended) {
      line = "~";
    } else {
      trimField(line);
    }
    rows_[static_cast<size_t>(i)] = padded(line, kViewLineBytes);
    setRowAttribute(i, headerLines, kAttrNormal);
    putTextAt(1, headerLines + i + 1, rows_[static_cast<size_t>(i)]);
  }
}

void Pager::drawDosV(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, bool& redraw) {
  const int page = pageLength();
  const int listRows = page - headerLines;
  // Both change by the same amount, so the bar stays on the same entry: with a page of 23, top 0
  // and cursor 25 become 5 and 20. They are copies; the caller's position does not change.
  if (cursor > 0) {
    while (cursor > page - 3) {
      --cursor;
      ++top;
    }
  }
  // A terminal of another size gets the whole page anew, from a clear screen.
  const bool resized = !rows_.empty() && resizes_ != console().resizes();
  if (rows_.size() != static_cast<size_t>(listRows) || resized) {
    rows_.assign(static_cast<size_t>(listRows), padded("", kViewLineBytes));
    resizes_ = console().resizes();
    if (resized) {
      setAttribute(kAttrNormal);
      clearScreen();
    }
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
    dataOffset_ = reader.offset();
  }
  const int32_t delta = std::abs(top - previousTop_);

  // Scroll bar in column 80.
  const int64_t data = view.lineCount - headerLines;
  int64_t first = 0, last = listRows - 1;
  // Without data the thumb fills the bar. For 19 rows of 46 lines at top 0 it covers rows 0 to 19
  // * 18 / 46 = 7. A list has a one-cell thumb at the entry under the bar.
  if (data > 0) {
    if (cursor < 0) {
      first = listRows * static_cast<int64_t>(top) / data;
      int64_t lastShown = static_cast<int64_t>(top) + listRows - 1;
      last = data - 1 < lastShown ? first + listRows - 1 : listRows * lastShown / data;
    } else {
      first = last = listRows * (static_cast<int64_t>(top) + cursor) / data;
    }
  }
  setAttribute(kAttrNormal);
  for (int i = 0; i < listRows; ++i) {
    moveCursor(kScreenColumns, headerLines + i + 1);
    putCell(i >= first && i <= last ? kThumbByte : '|');
  }

  // The old bar is removed before any scrolling, while rows_ and the screen still agree on its
  // row; otherwise it would scroll along with the text.
  if (!redraw && previousCursor_ >= 0 && previousCursor_ < listRows) {
    setRowAttribute(previousCursor_, headerLines, kAttrNormal);
    putTextAt(1, headerLines + previousCursor_ + 1, rows_[static_cast<size_t>(previousCursor_)]);
  }

  // Data lines are found by seeking; only the rows that come into view are read.
  auto rowsAt = [&](int64_t line, int count) {
    auto reader = std::make_unique<LineReader>(file, static_cast<size_t>(count) * kViewRecordBytes);
    reader->seek(dataOffset_ + line * kViewRecordBytes);
    return reader;
  };
  if (redraw || delta >= listRows) {
    auto reader = rowsAt(top, listRows);
    drawRows(*reader, 0, listRows, headerLines);
    redraw = false;
  } else if (top > previousTop_) {
    rows_.erase(rows_.begin(), rows_.begin() + delta);
    rows_.resize(static_cast<size_t>(listRows));
    scrollWindow(headerLines + 1, page, kViewLineBytes, delta);
    setAttribute(kAttrNormal);
    // The former last row still has the row flag on the screen, and has moved up to page - delta;
    // it is drawn again without it.
    putTextAt(1, page - delta, rows_[static_cast<size_t>(listRows - 1 - delta)]);
    auto reader = rowsAt(static_cast<int64_t>(previousTop_) + listRows, delta);
    drawRows(*reader, listRows - delta, listRows, headerLines);
  } else if (top < previousTop_) {
    rows_.insert(rows_.begin(), static_cast<size_t>(delta), std::string());
    rows_.resize(static_cast<size_t>(listRows));
    scrollWindow(headerLines + 1, page, kViewLineBytes, -delta);
    // Scrolling down brings an ordinary row to the bottom, where it needs the last row's
    // attribute.
    setAttribute(kAttrLastRow);
    putTextAt(1, page, rows_[static_cast<size_t>(listRows - 1)]);
    auto reader = rowsAt(top, delta);
    drawRows(*reader, 0, delta, headerLines);
  }

  if (cursor < 0) {
    setAttribute(kAttrNotice);
    // The notice ends in column 79, left of the scroll bar: 17 bytes start at 80 - 17 = 63.
    putTextAt(kScreenColumns - static_cast<int>(view.notice.size()), 1, view.notice);
  } else if (cursor < listRows) {
    setRowAttribute(cursor, headerLines, kAttrCursorBar);
    const std::string& row = rows_[static_cast<size_t>(cursor)];
    putTextAt(1, headerLines + cursor + 1, row);
    view.notice = row.substr(0, kSelectionBytes);
  }
  previousTop_ = top;
  previousCursor_ = cursor;
}

std::string viewDataLine(std::string_view text) {
  // The result must be exactly 81 bytes, because the pager finds line n by multiplying.
  std::string line = cutField(text, kViewLineBytes);
  padRight(line, ' ', kViewLineBytes);
  line += "\r\n";
  return line;
}

void setRowAttribute(int row, int headerLines, uint16_t attribute) {
  if (row == pageLength() - headerLines - 1) attribute |= kAttrRowFlag;
  setAttribute(attribute);
}

void waitWithClock() {
  if (!screenActive()) return;
  const int row = statusRow();
  const unsigned resizes = console().resizes();
  while (!inputEnded() && console().resizes() == resizes) {
    if (keyWaiting()) return;
    // Writing the clock moves the cursor, so its place is noted first and restored after each
    // update.
    int column = trackedColumn(), line = trackedRow();
    std::string now = clockText();
    putTextAt(kScreenColumns - static_cast<int>(now.size()), row, now);
    moveCursor(column, line);
    if (console().waitForKey(kClockPollMs)) return;
  }
}

int Pager::showViewPage(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines,
                        std::string_view prompt, bool& redraw) {
  if (terminalIsDosV()) beginScreen();
  if (!screenActive()) return drawDumb(file, top, cursor, view, headerLines, prompt);
  // With no room for a single list row, ESC is returned without waiting for a key.
  if (pageLength() - headerLines <= 0) return kKeyEsc;
  for (;;) {
    drawDosV(file, top, cursor, view, headerLines, redraw);
    // The status row: the prompt, then the key typed.
    const int page = pageLength();
    moveCursor(1, page + 1);
    setAttribute(kAttrNormal);
    clearToEol();
    putText(std::string(prompt) + "       ");
    if (keyWaiting()) readKey();  // typed before the page was there
    if (settings().showClock) waitWithClock();
    // drawDosV noted this count when it last drew in full; a difference means the page on the
    // screen has the old size.
    if (console().resizes() != resizes_) {  // resized while the clock ran
      redraw = true;
      continue;
    }
    moveCursor(1 + static_cast<int>(prompt.size()), page + 1);
    int key = readPageKey();
    if (key == kKeyResized) {
      redraw = true;
      continue;
    }
    // Once the input has ended, the key returned was not typed, so it is not echoed.
    if (!inputEnded()) {
      if (key < 32) {
        putCell('^');
        putCell(static_cast<unsigned char>(key + 64));
      } else {
        putCell(static_cast<unsigned char>(key));
      }
    }
    return key;
  }
}

}  // namespace kels
