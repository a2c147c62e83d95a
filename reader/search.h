// Search ("]" forward, "[" backward): the first message after (before) the
// current one whose author, handle, date or time holds the typed string,
// or, for a basenote, whose title does; bytes compared as they are, case
// distinct.  The notice names the field that matched.  The current message
// itself is never examined and the search stops at either end of the
// board.
//
// The header file is read a block at a time and a block is first searched
// whole for the string, so that headers without it cost no more than their
// bytes; titles come from a walk over the index beside the headers.  While
// it reads, the search looks every few milliseconds (not at every header)
// whether a key is waiting: a key, which is read and thrown away, or a
// signal stops it with "user about" on the message it began from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/navigation.h"
#include "reader/reading_commands.h"
#include "screen/pager.h"
#include "store/note_store.h"
#include "store/records.h"

namespace kels {

enum class SearchField { None, Author, Handle, Date, Time, Title };

// The first field of message holding text, in the order author, handle,
// date, time, then (title given, for a basenote) the title.
SearchField matchingField(const HeaderRecord& message, const std::string* title, std::string_view text);

// Searches the open board from the message at stands on: forward when key
// is "]", backward otherwise.  Found: the message is shown, the notice is
// "find author", "find handle", "find date", "find time" or "find title",
// and the result is that of showing it (1, or 0 when the view file could
// not be written).  Not found: the current message is shown again with
// "can't find" (or "user about" when a key or a signal stopped the search)
// and the result is 0.  A board that is not ready: 1, nothing done.
int searchMessages(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view text, int key);

// Keys "]" and "[": asks "Search String:" with the last string offered
// again, and searches for what was typed (nothing when it is empty; the
// last string is kept then).
void runSearchCommand(ReadingSession& session, int key);

}  // namespace kels
