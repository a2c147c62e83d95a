// The pager: a view file (header lines, then data lines of 79 bytes + CR LF)
// shown one page at a time on either terminal, returning the key pressed;
// on dosv a page step redraws only what changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kels {

class File;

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

// The page length P (screenLines) and the list rows R = P - headerLines.
int pageLength();

// Draws one page of the view file from data line top, with the cursor bar
// on list row cursor (negative: a page without cursor, showing the notice),
// prompts on the status row and returns the key.  redraw: set by the
// caller before the first call and after other screens; cleared here once
// the dosv drawing redrew everything.  On dumb, the key read is the raw
// console key (arrows folded on a terminal, no ESC sequences).
int showViewPage(File& file, int32_t top, int32_t cursor, ViewState& view, int headerLines,
                 std::string_view prompt, bool& redraw);

// Sets the attribute, with the row flag added on the last list row.
void setRowAttribute(int row, int headerLines, uint16_t attribute);

// Shows the clock right-aligned on the status row until a key is waiting
// (the key is not read); polls with a timeout, never spins.
void waitWithClock();

// Forgets the dosv drawing's memory (the next call must redraw anyway).
void resetPager();

}  // namespace kels
