// The reader, the command `v`: login, the user's read marks, the board
// list and reading inside a board.
#pragma once

#include <string>

#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

// Runs the reader for id (asked for when empty): the board list, and for
// the board chosen with Enter (its first message) or "l" (its first unread
// thread) the message pages and the reading commands, back to the board
// list on the next board, until the user leaves the list.
void runReader(NoteStore& store, UserFile& users, const std::string& id);

}  // namespace kels
