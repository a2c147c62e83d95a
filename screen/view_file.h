// Text files shown with the pager: a help or profile text is folded into a
// view file of its own in the scratch directory and paged under a prompt.
#pragma once

#include <string_view>

#include "screen/pager.h"

namespace kels {

// Folds a text file into a new view file "kels%04d.tmp" in tempDir (the
// first number from 0 whose file does not exist), 79 columns a line: tabs
// to the next multiple of 8 (never past 79), CR and other control bytes
// dropped, a double-byte character that would straddle column 79 moved
// whole to the next line, a text's last line kept even without its line
// end.  Sets view.name, view.lineCount and view.size.  False when the text
// cannot be opened or the view file cannot be created or written (nothing
// is left behind then).
bool makeViewFile(std::string_view textPath, ViewState& view);

// Shows a text file page by page under the prompt ("HELP>> ", "PROFILE>> ")
// until the user leaves (Enter, ESC, "Q", "q", "z", backslash); the first
// two lines stay at the top.  "?" shows userDir + "kelprint.hlp" unless the
// prompt begins with "H".  A file that cannot be opened shows nothing.  The
// view file is removed afterwards.
void viewTextFile(std::string_view path, std::string_view prompt);

}  // namespace kels
