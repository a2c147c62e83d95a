/*
 * Stands in for a real console by playing back a queue of scripted events and drawing into an
 * array of cells. Drawing calls do nothing until startScreen() has brought the cell screen up,
 * while write() records its bytes either way. key() takes events in order and never waits,
 * whatever the timeout. Drawing goes through at(), which turns 1-based positions into indexes and
 * gives null outside the screen.
 */
#include "screen/memory_console.h"

#include <algorithm>

namespace kels {

// The default of -1 rows becomes 25 for DosV and 0 for Dumb. The resize() call builds the cells
// but also counts itself, so the count is put back to 0.
MemoryConsole::MemoryConsole(Kind kind, int rows) : kind_(kind), rows_(rows >= 0 ? rows : kind == DosV ? 25 : 0) {
  resize(rows_);
  resizes_ = 0;
}

void MemoryConsole::resize(int rows) {
  rows_ = rows;
  // Rows that remain keep their contents and added ones are blank. The cursor is not moved, so
  // after shrinking it may stand below the last row, where at() drops what is written.
  cells_.resize(static_cast<size_t>(std::max(rows, 0)), std::vector<Cell>(kScreenColumns));
  ++resizes_;
}

void MemoryConsole::type(std::string_view keys) {
  for (unsigned char c : keys) events_.push_back(Event{c, false, 0});
}

// For "ab", a is queued as not waiting and b as waiting: keyWaiting() is false at first and true
// once a has been read.
void MemoryConsole::typeAhead(std::string_view keys) {
  bool first = true;
  for (unsigned char c : keys) {
    events_.push_back(Event{c, !first, 0});
    first = false;
  }
}

void MemoryConsole::typeResize(int rows) { events_.push_back(Event{-1, false, rows}); }

std::string MemoryConsole::takeStream() {
  std::string s;
  s.swap(stream_);
  return s;
}

const MemoryConsole::Cell& MemoryConsole::cell(int column, int row) const {
  static const Cell outside;
  if (row < 1 || row > rows_ || column < 1 || column > kScreenColumns) return outside;
  return cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

std::string MemoryConsole::rowText(int row) const {
  std::string s;
  for (int c = 1; c <= kScreenColumns; ++c) s += static_cast<char>(cell(c, row).byte);
  return s;
}

std::string MemoryConsole::screenText() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    std::string row = rowText(r);
    // For a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
  return out;
}

MemoryConsole::Cell* MemoryConsole::at(int column, int row) {
  if (row < 1 || row > rows_ || column < 1 || column > kScreenColumns) return nullptr;
  return &cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
}

bool MemoryConsole::startScreen() {
  if (kind_ != DosV) return false;
  // Only a change from down to up counts as a start. The cells are not cleared, so what was drawn
  // before a suspend is still there.
  if (!up_) {
    up_ = true;
    ++starts_;
  }
  return true;
}

int MemoryConsole::key(int) {
  while (!events_.empty()) {
    Event e = events_.front();
    events_.pop_front();
    if (e.key >= 0) return e.key;
    resize(e.rows);
    // A resize gives back no key, so the caller gets control and can compare resizes() before
    // asking again.
    return kNoKey;
  }
  ended_ = true;
  return kEnded;
}

bool MemoryConsole::keyWaiting() { return !events_.empty() && events_.front().ahead; }

bool MemoryConsole::waitForKey(int) { return true; }

void MemoryConsole::newLine() {
  column_ = 1;
  if (row_ < rows_) {
    ++row_;
  } else {
    scroll(1, rows_, kScreenColumns, 1, kAttrNormal);
  }
}

void MemoryConsole::write(std::string_view sjis) {
  stream_.append(sjis);
  if (!up_) {
    normal_.append(sjis);
    return;
  }
  for (unsigned char ch : sjis) {
    if (ch == '\n') {
      newLine();
    } else if (ch == '\r') {
      column_ = 1;
    } else if (ch == '\b') {
      if (column_ > 1) --column_;
    } else {
      // The wrap waits for the next byte: after 80 bytes the column is 81, and a newline then
      // moves down one row, not two.
      if (column_ > kScreenColumns) newLine();
      if (Cell* c = at(column_, row_)) *c = Cell{ch, kAttrNormal};
      ++column_;
    }
  }
}

void MemoryConsole::put(int column, int row, std::string_view sjis, uint16_t attribute) {
  if (!up_) return;
  int c = column;
  for (unsigned char ch : sjis) {
    // Text does not wrap here: "abcde" put at column 78 fills 78 to 80, the rest is dropped, and
    // moveTo() holds the cursor at 80.
    if (Cell* cell = at(c, row)) *cell = Cell{ch, attribute};
    ++c;
  }
  moveTo(c, row);
}

void MemoryConsole::putCell(int column, int row, unsigned char c, uint16_t attribute) {
  if (!up_) return;
  if (Cell* cell = at(column, row)) *cell = Cell{c, attribute};
  moveTo(column + 1, row);
}

void MemoryConsole::clear(uint16_t attribute) {
  if (!up_) return;
  for (auto& r : cells_) std::fill(r.begin(), r.end(), Cell{' ', attribute});
  column_ = row_ = 1;
}

void MemoryConsole::clearToEol(uint16_t attribute) {
  if (!up_) return;
  for (int c = column_; c <= kScreenColumns; ++c)
    if (Cell* cell = at(c, row_)) *cell = Cell{' ', attribute};
}

void MemoryConsole::moveTo(int column, int row) {
  column_ = std::clamp(column, 1, kScreenColumns);
  // The inner max keeps the upper bound at 1 or more, since clamp needs its bounds in order even
  // with no rows.
  row_ = std::clamp(row, 1, std::max(rows_, 1));
}

void MemoryConsole::cursorAt(int& column, int& row) {
  column = column_;
  row = row_;
}

// Positive delta moves the rows up, negative moves them down; columns right of lastColumn stay as
// they are.
void MemoryConsole::scroll(int firstRow, int lastRow, int lastColumn, int delta, uint16_t attribute) {
  if (!up_ || delta == 0) return;
  firstRow = std::max(firstRow, 1);
  lastRow = std::min(lastRow, rows_);
  lastColumn = std::min(lastColumn, kScreenColumns);
  if (firstRow > lastRow || lastColumn < 1) return;
  auto copyRow = [&](int to, int from) {
    for (int c = 1; c <= lastColumn; ++c) {
      // A source row outside the region counts as blank. Scrolling rows 1 to 5 by 1 copies row 2
      // to 1 and so on, and clears row 5.
      const Cell* src = from >= firstRow && from <= lastRow ? at(c, from) : nullptr;
      *at(c, to) = src ? *src : Cell{' ', attribute};
    }
  };
  // The copying order makes each row be read before it is overwritten, since the move is done in
  // place.
  if (delta > 0) {
    for (int r = firstRow; r <= lastRow; ++r) copyRow(r, r + delta);
  } else {
    for (int r = lastRow; r >= firstRow; --r) copyRow(r, r + delta);
  }
}

int MemoryConsole::runCommand(std::string_view sjisCommandLine) {
  up_ = false;  // the terminal is handed over, and not taken back
  // Recorded before onCommand runs, so the callback finds its own line last in commands().
  commands_.emplace_back(sjisCommandLine);
  return onCommand ? onCommand(sjisCommandLine) : 0;
}

int MemoryConsole::runEditor(std::string_view editorCommand, std::string_view systemPath) {
  up_ = false;
  commands_.push_back(std::string(editorCommand) + " " + std::string(systemPath));
  return onEdit ? onEdit(systemPath) : 0;
}

}  // namespace kels
