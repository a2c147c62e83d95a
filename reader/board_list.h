// The board list: the view file that the reader's board menu shows, one
// line per board the user may read, marked "+" when it holds unread
// messages and unread marks are switched on.
#pragma once

#include <string_view>

#include "screen/pager.h"
#include "store/note_store.h"
#include "users/seq_file.h"

namespace kels {

// A board whose name begins "mailbox." is offered only to the user it is
// named after, and the general mailbox only with generalMailRead; every
// other board to everyone.
bool boardListed(std::string_view boardName, std::string_view userId);

// Writes the board list into tempDir + view.name: two header lines, then
// "%9d%c%s [ %s ]" padded to 79 bytes for each listed board.  With
// markUnread, each listed board not examined yet in this run is opened and
// its index read until a thread with unread messages is found (the board
// selected afterwards is then the last one examined).  False when no board
// is ready or the file cannot be written.
bool writeBoardList(NoteStore& store, ViewState& view, std::string_view userId, SeqFile& seq);

}  // namespace kels
