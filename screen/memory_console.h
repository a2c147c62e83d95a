// A console in memory, for tests of every layer that draws or reads keys:
// it keeps the cells with their attributes, the cursor and its shape, every
// byte written as plain text, and takes scripted keys.  Install it with a
// ConsoleScope; positions are 1-based (column, row), as everywhere above
// the host.
//
//   MemoryConsole con(MemoryConsole::DosV);   // 80 x 25 cells
//   ConsoleScope scope(con);
//   con.type("jj\x04q");                      // keys typed one at a time, when asked for
//   ... the code under test ...
//   con.rowText(3), con.cell(80, 3).attribute, con.stream()
//
// When the scripted keys run out, inputEnded() becomes true and readKey()
// gives ESC from then on, as at the end of a real pipe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace kels {

class MemoryConsole final : public Console {
 public:
  enum Kind { Dumb, DosV };
  struct Cell {
    unsigned char byte = ' ';
    uint16_t attribute = kAttrNormal;
  };

  // rows: the terminal's rows; 0 on dumb means no terminal (the page length
  // stays as configured).
  explicit MemoryConsole(Kind kind, int rows = -1);

  // ---- scripting ----
  // Keys typed one at a time: each is typed when a key is asked for, so no
  // key is ever waiting (as from a pipe).
  void type(std::string_view keys);
  // Keys typed at once: once the first is read, the others are waiting
  // (ESC and ">" typed quickly; a key typed before the page is drawn).
  void typeAhead(std::string_view keys);
  // A resize of the terminal to rows, when the keys before it have been read.
  void typeResize(int rows);
  size_t keysLeft() const { return events_.size(); }
  // What an outside command or the editor does when run (default: nothing,
  // status 0).  The command lines run are kept in commands().
  std::function<int(std::string_view commandLine)> onCommand;
  std::function<int(std::string_view systemPath)> onEdit;

  // ---- reading back ----
  const std::string& stream() const { return stream_; }  // every plain-text byte, in order
  std::string takeStream();                               // the same, and forget it
  // The plain text written while no cell screen was up: what the terminal's
  // normal screen shows (dumb: the whole stream).
  const std::string& normalScreen() const { return normal_; }
  const Cell& cell(int column, int row) const;
  std::string rowText(int row) const;                     // the row's 80 cell bytes
  // Every row, its trailing blanks cut, each ending in "\n" (for comparing a
  // whole screen and for failure messages).
  std::string screenText() const;
  int cursorColumn() const { return column_; }
  int cursorRow() const { return row_; }
  int cursorShape() const { return shape_; }
  int screenStarts() const { return starts_; }            // times the cell screen was brought up
  const std::vector<std::string>& commands() const { return commands_; }
  void resize(int rows);

  // ---- Console ----
  bool dosv() const override { return kind_ == DosV; }
  bool startScreen() override;
  bool screenUp() const override { return up_; }
  void suspendScreen() override { up_ = false; }
  int rows() override { return rows_; }
  unsigned resizes() const override { return resizes_; }
  int key(int timeoutMs) override;
  bool keyWaiting() override;
  bool waitForKey(int timeoutMs) override;
  bool ended() const override { return ended_; }
  void write(std::string_view sjis) override;
  void put(int column, int row, std::string_view sjis, uint16_t attribute) override;
  void putCell(int column, int row, unsigned char c, uint16_t attribute) override;
  void clear(uint16_t attribute) override;
  void clearToEol(uint16_t attribute) override;
  void moveTo(int column, int row) override;
  void cursorAt(int& column, int& row) override;
  void scroll(int firstRow, int lastRow, int lastColumn, int delta, uint16_t attribute) override;
  void setCursorShape(int shape) override { shape_ = shape; }
  int runCommand(std::string_view sjisCommandLine) override;
  int runEditor(std::string_view editorCommand, std::string_view systemPath) override;

 private:
  struct Event {
    int key = 0;         // a key byte, or -1 for a resize
    bool ahead = false;  // typed together with the key before it
    int rows = 0;        // the resize's rows
  };
  Cell* at(int column, int row);
  void newLine();

  Kind kind_;
  int rows_;
  std::vector<std::vector<Cell>> cells_;
  std::deque<Event> events_;
  bool ended_ = false;
  bool up_ = false;
  int starts_ = 0;
  unsigned resizes_ = 0;
  int column_ = 1, row_ = 1, shape_ = 2;
  std::string stream_, normal_;
  std::vector<std::string> commands_;
};

}  // namespace kels
