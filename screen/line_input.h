// Typed input: the line editor, the status-row prompt with a default, the
// yes/no and one-letter questions, and the unechoed password.  Text is
// Shift-JIS; a double-byte character arrives and is erased as two bytes.
#pragma once

#include <string>
#include <string_view>

#include "screen/console.h"  // statusRow

namespace kels {

// Edits a line at the hardware cursor, starting from defaultText; at most
// maxBytes (0-255) bytes are kept.  Enter ends it; returns the text.  When
// the input ends (interrupted()), returns an empty text: a cancel.
std::string editLine(std::string_view defaultText, int maxBytes);

// The status row (page length + 1): prompt, then the line edited from
// defaultText with room for 79 - prompt length bytes (at least 0; the
// default is cut to 97 bytes).  The cursor is shown while it waits.
std::string promptLine(std::string_view prompt, std::string_view defaultText = {});

// "<prompt> (y/n) : " on the status row; 1 for y/Y, 0 for n/N, other keys
// ignored.  0 when the input ends.
int askYesNo(std::string_view prompt);

// "<prompt> (a/o/q) :" on the status row; the 1-based position of the
// chosen letter (compared upper-cased; a repeated letter: the later one).
// When the input ends, the position of the last letter (the one that gives
// up, by convention).
int askChoice(std::string_view prompt, std::string_view letters);

// Writes the prompt and reads at most 40 bytes without echo; every byte but
// Enter, Backspace/Left and Ctrl-U is kept (a TAB too).  Empty when the
// input ends.
std::string readPassword(std::string_view prompt);

}  // namespace kels
