// Finding messages anywhere in the store from the reader: the key "/" asks
// "Find:", searches every board the user may read (findInStore) and shows
// what was found as a list of the board index's kind under "FIND>> "; the
// chosen message is opened on its board, and leaving the list returns to
// where the search began.
//
// What is typed is cut into words much as a command line would be: blanks
// (the ideographic space too) separate words, and a part in double quotes is kept whole, blanks
// included ("Kanji Talk" in quotes is one word).  A message is found when
// it holds every word.
//
// The list's view file: a head line saying what was searched and how many
// messages were found (written last, over a blank line of its own length),
// the column heads, then one 79-byte entry per message in catalogue order
// and then header order:
//
//   bytes  0-8   the entry's number, from 1, right-aligned in 9 (a typed
//                number chooses that entry)
//          9     mark: "+" when the message is above the user's read mark of
//                its thread, "-" when the thread is set aside, "*" for an
//                archived note, else a blank (always blank on a mailbox but
//                for "+" and "-")
//          10-25 board name, cut or padded to 16
//          27-35 note number modulo 10000 right-aligned in 4, then for a
//                response "/" and its number
//          37-44 date, yy/mm/dd
//          46-53 author, cut or padded to 8
//          55-78 the thread's title; for a mail its subject (a mailbox's
//                first message: the sender's handle, its thread's title)
//
// A field is cut, never inside a double-byte character, and a field that
// runs long (a response number of five digits) pushes the rest right; the
// line is then cut to 79 bytes, again on a character boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reading_commands.h"
#include "reader/store_find.h"

namespace kels {

// The words of a typed line: blanks (and TABs, and the ideographic space)
// separate them; double quotes group (the quotes are dropped; a quote left
// open runs to the end of the line); quoted and unquoted parts that touch
// make one word.  A single quote is text (an apostrophe).  Empty words are
// dropped.  Read a character at a time, so that a second byte is never
// taken for anything.
std::vector<std::string> splitFindWords(std::string_view typed);

// One entry of the list (79 bytes, no line end).
std::string findListLine(int64_t number, const FoundMessage& found, char mark);

// The head line: "[ FIND ] <typed> (<n> found)", with ", stopped" when a
// key stopped the search; the typed text is cut so that the line fits 79
// bytes.
std::string findListHeadLine(std::string_view typed, int64_t count, bool stopped);

// Where a found message lives, kept for each entry of the list.
struct FindEntry {
  int32_t boardPos = 0;
  int32_t noteNo = 0;
  int32_t resNo = 0;
};

// The result of one find: the entries listed and whether the search was
// stopped by a key.
struct FindListing {
  std::vector<FindEntry> entries;
  bool stopped = false;
  bool written = false;  // the view file was written
};

// Searches the store for the words and writes the list into the session's
// view file.  The read marks of each board are looked at on the way; the
// session's read-mark file is on the open board again afterwards.  While
// it runs, a key (read and thrown away) or a signal stops the search and
// the list holds what was found until then.
FindListing buildFindList(ReadingSession& session, std::string_view typed, const std::vector<std::string>& words);

// Key "/" on a message page: asks "Find:" (the last find offered again),
// searches and shows the list.  Enter, "l" or a typed number opens the
// chosen message on its board (the reading goes on there); ESC, "q", "Q"
// and backslash come back to the message the search began from; "z" ends
// the reader.  Nothing found: the message again, with "can't find" (or
// "user about" when a key stopped the search).  An empty answer (or only
// blanks) does nothing.
void runFindCommand(ReadingSession& session);

// Key "/" on the board list: the same question and list (shown even when
// nothing was found, its head line saying so).  True when a message was
// chosen and is shown, its board open: the caller reads on there.  False to
// come back to the board list.  session.boardLoop is cleared by "z".
bool findFromBoardList(ReadingSession& session);

}  // namespace kels
