// The two overviews of the open board: the board index (one line per
// basenote, key "i") and the response index of the thread being read (one
// line per message, key ".").  Each is written into the reader's view file
// and shown with the list menu; the chosen entry becomes the current
// message.
//
// Entry lines are 79 bytes (plus CR LF) so that the menu finds entry n by
// seeking.  A line shows a note number modulo 10000, which is not enough to
// tell an archived note from a live one, so the builders hand back the full
// number of every entry, in order, and the choice is taken from the entry's
// position, never from its visible bytes.
//
// The mark of an entry (byte 9 of an index line, byte 3 of a response
// line), decided in this order: on a mailbox a blank; elsewhere "*" for an
// archived note, otherwise the note's flag; then "-" when the user set the
// thread aside, or else "+" when the entry has something above the user's
// read mark (the thread's response count, the response's number).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/navigation.h"
#include "reader/reading_commands.h"
#include "screen/pager.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/seq_file.h"

namespace kels {

// The mark of one entry; count is the thread's response count (board
// index) or the response's number (response index).
char listingMark(bool mailbox, int32_t noteNo, char flag, int32_t count, int32_t readMark);

// One board index entry, 79 bytes: month/day of the date in 5, the note
// number modulo 10000 in 4, the mark, the author in 8, the response count in
// 3 (more digits push the rest right), a blank, the title in 57; cut to 79
// bytes, never inside a double-byte character.
std::string boardIndexLine(const IndexRecord& note, char mark);
// One response index entry, 79 bytes: the response number in 3, the mark,
// month/day in 5, a blank, the time in 5, a blank, the author in 8, a blank,
// then the beginning of the message's text: whitespace and control bytes
// collapsed into single blanks, an ideographic space as one blank, no half
// character at the end; padded with blanks.
std::string responseIndexLine(const HeaderRecord& message, char mark, std::string_view text);

// Writes the board index of the selected board into tempDir + view.name:
// "[ INDEX ] title (name)", the column heads, one entry per index record.
// Clears the notice; sets lineCount and size.  notes (when given) receives
// the full note number of each entry.  1 written; 0 when the board is not
// ready or the view file cannot be written.
int buildBoardIndex(NoteStore& store, ViewState& view, SeqFile& seq, std::vector<int32_t>* notes = nullptr);
// Writes the response index of the thread at stands in: one entry per
// header of the note, found by bisection.  responses (when given) receives
// each entry's response number.  Results as buildBoardIndex.  A thread of
// tens of thousands of messages is built in up to four parts at once, on
// threads of their own (on this one where a thread cannot be had), and
// written in order.
int buildResponseIndex(NoteStore& store, const ReadingPosition& at, ViewState& view, SeqFile& seq,
                       std::vector<int32_t>* responses = nullptr);

// Key "i": the board index under "INDEX>> " with the bar on the current
// basenote.  Enter or "l" goes to the chosen note (and to the response
// typed after a "/", as in "12/3"); Ctrl-D or "z" ends the reader; "W" and
// "w" (a new basenote) are not available yet and come back to the message
// with that notice; any other key returns to the board list.  Returns the
// key that ended the menu, or 0 when the index could not be built (the
// current message is shown again).
int showBoardIndex(ReadingSession& session);
// Key ".": the response index under "RESP_INDEX>> " with the bar on the
// current response.  Enter or "l" goes to the chosen response; any other
// key back to the current one.  The reading goes on in every case.
// Returns the result of the move, or 0 when the index could not be built.
int showResponseIndex(ReadingSession& session);

}  // namespace kels
