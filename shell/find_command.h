// The command `s`: the messages of the whole store that hold every word
// given, one line each, for the user logged in as the reader logs in.
#pragma once

#include <string>
#include <vector>

#include "reader/store_find.h"
#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

// The line printed for one message found (Shift-JIS, ending "\n"): board
// name, a mark ("*" for an archived note), note and response number ("5/0":
// the note as the reader shows it), date, author, and the thread's title
// (in a mailbox a mail's subject, when it has one).
std::string foundMessageLine(const FoundMessage& m);

// Logs the user in (the default user, or asked for), searches every board
// they may read for the words (in the locale's codeset, taken into
// Shift-JIS as typed text is), prints a line per message found and then the
// count.  exitCode 0 when something was found; 1 when nothing was, the
// login was refused, the search was stopped (Ctrl-C: the lines printed
// stay, followed by a line that says so), or a board or a text could not
// be read (said before the count).
void runFindCommand(NoteStore& store, UserFile& users, const std::vector<std::string>& words);

}  // namespace kels
