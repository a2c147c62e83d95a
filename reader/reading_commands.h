// The reading commands: what a key returned by the message pager does inside
// a board — moving through it, raising the user's read marks, leaving the
// board or the reader, the outside command and the plain copy of a message.
#pragma once

#include <string>

#include "reader/navigation.h"
#include "screen/pager.h"
#include "store/note_store.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {

// What the reading commands work on for one run of the reader.
struct ReadingSession {
  NoteStore& store;
  UserFile& users;  // users.user: the logged-in user (id, mark)
  SeqFile& seq;     // the user's read marks, on the open board
  ViewState& view;  // the message's view file; notice: the last command's result
  ReadingPosition pos;  // the current message of the open board
  bool reading = false;    // cleared to leave the board
  bool boardLoop = false;  // cleared (with reading) to end the reader
  std::string searchString;  // the last search, offered again
  std::string findString;    // the last find ("/"), offered again
};

// Carries out the command of key on the current message of the open board.
void runReadingCommand(int key, ReadingSession& session);

}  // namespace kels
