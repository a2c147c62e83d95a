// The pager: a view file (header lines, then data lines of 79 bytes + CR LF)
// shown one page at a time on either terminal, returning the key pressed;
// on dosv a page step redraws only what changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kels {

class File;
class LineReader;

inline constexpr int kViewLineBytes = 79;      // a data line without its CR LF
inline constexpr int kViewRecordBytes = 81;    // with it
inline constexpr size_t kViewNoticeBytes = 39; // the notice field's width
inline constexpr size_t kSelectionBytes = 20;  // the selection copied from the cursor row

// The reader's one view record.
struct ViewState {
  std::string name;       // view file name, relative to tempDir
  std::string notice;     // page notice, or (list menus) the selection
  int32_t lineCount = 0;  // lines in the view file, header lines included
  int32_t size = 0;       // byte size recorded by the view builders
};

// Formats one data line: text cut (never inside a double-byte character) or
// blank-padded to 79 bytes, then CR LF.
std::string viewDataLine(std::string_view text);

// The list rows of a page: R = P - headerLines (P: pageLength()).

// One menu loop's pager: draws one page of a view file per call and returns
// the key pressed; the caller decides what the key means and calls again
// with a new position.  On dosv it remembers what it drew (valid for the
// view drawn last), so that a page step redraws only what changed.
class Pager {
 public:
  // Draws the page from data line top, with the cursor bar on list row
  // cursor (negative: a page without cursor, showing the notice), prompts on
  // the status row and returns the key.  redraw: set by the caller before
  // the first call and after other screens; cleared once the dosv drawing
  // redrew everything.  On dumb the key is the console's own (arrows folded
  // on a terminal, no ESC sequences).  A terminal resized while the key is
  // awaited gets the page drawn anew in its new size.
  int showViewPage(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines,
                   std::string_view prompt, bool& redraw);

 private:
  int drawDumb(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, std::string_view prompt);
  void drawDosV(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines, bool& redraw);
  void drawRows(LineReader& reader, int from, int to, int headerLines);

  int32_t previousTop_ = 0;
  int32_t previousCursor_ = -1;
  int64_t dataOffset_ = 0;           // of the first data line, taken at the last full draw
  std::vector<std::string> rows_;    // the list rows as drawn, 79 bytes each
  unsigned resizes_ = 0;             // the console's resize count at the last full draw
};

// Sets the attribute, with the row flag added on the last list row.
void setRowAttribute(int row, int headerLines, uint16_t attribute);

// Shows the clock right-aligned on the status row until a key is waiting
// (the key is not read) or the terminal is resized; polls with a timeout,
// never spins.
void waitWithClock();

}  // namespace kels
