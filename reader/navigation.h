// Moving through the open board: next and previous message, the thread's
// first and last message, a basenote or a response by number, the next
// basenote, the next unread message or thread; showing the message arrived
// at in the reader's view file; the read-mark changes of the reading keys.
//
// Where the reader stands is one ReadingPosition, owned by the reader and
// handed to every move; the store's own "current" records are not used.
// Every move clears the view's notice first.  A move that cannot be made
// leaves the position and the view file as they were, puts a short notice
// into the view (the pager shows it) and returns 1.  A move that arrives
// somewhere shows the message there and returns the result of rendering it:
// 1 written, 0 when the view file could not be written.  With the board's
// files not open every move returns at once: 0 from showFirstMessage, 1
// from the others.
//
// A thread is a note's headers, which lie together in (note, response)
// order in the header file.  Its first header is normally its basenote's
// (response 0); for responses whose basenote was never captured it is the
// lowest response, and such a note has no index record.  No move walks a
// thread or the board header by header: positions are found by bisection,
// so a key costs about log2 of the board's headers in record reads.  The
// unread searches look at index records a block at a time beside the read
// marks, and read headers only in threads that count as unread.  What they
// learn is kept in a summary of the board (which threads may have
// something unread: two bits and the note number per thread), so that the
// next search passes over threads known to be read without reading them;
// it is brought up to date before each search (see navigation.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "screen/pager.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/seq_file.h"

namespace kels {

class UnreadSummary;

struct ReadingPosition {
  int32_t notePos = -1;  // index position of the thread's index record; -1: the note has none
  int32_t basePos = 0;   // header position of the thread's first header
  int32_t msgPos = 0;    // header position of the current message
  IndexRecord note;      // the thread's index record; with notePos -1 a blank one with noteNo only
  HeaderRecord message;  // the current message's header
  // What the unread searches learned of the open board (made by the first
  // one; copies of the position share it).
  std::shared_ptr<UnreadSummary> unread;
};

// The board's first header (the first thread is entered at its first
// message).  0 when the board is not ready, is empty, or the view file could
// not be written.
int showFirstMessage(NoteStore& store, ReadingPosition& at, ViewState& view);
// The next header of the board: the rest of the thread, then the next
// thread's first message.  At the last: "last article".
int nextMessage(NoteStore& store, ReadingPosition& at, ViewState& view);
// From a response, the header before it; from a basenote, the previous
// thread's first message (not its last response).  At the first header:
// "first message".
int previousMessage(NoteStore& store, ReadingPosition& at, ViewState& view);
// The thread's first message; already there: "already at BaseNote".
int toThreadBasenote(NoteStore& store, ReadingPosition& at, ViewState& view);
// Basenote noteNo; none: "#%ld not found".
int toBasenote(NoteStore& store, ReadingPosition& at, ViewState& view, int32_t noteNo);
// The thread's last message; already there: "already at last".
int toThreadLast(NoteStore& store, ReadingPosition& at, ViewState& view);
// The next basenote header after the current message; none: "no next
// basenote".
int nextBasenote(NoteStore& store, ReadingPosition& at, ViewState& view);
// Response resNo of the current thread; none: "res.%ld not found".
int toResponse(NoteStore& store, ReadingPosition& at, ViewState& view, int32_t resNo);

// A thread counts as unread when its index record's resCount is above its
// read mark, a response when its number is.  nextUnreadThread looks from
// the thread after the current one (fromStart: from the current one) for
// the first thread that counts as unread and has a response above its mark
// (fromStart: any thread that counts as unread), and shows its basenote.
// nextUnread first looks in the current thread for the first response above
// its mark and shows it; then on as nextUnreadThread.  When nothing is
// found both show the current message again, set "no unread article" and
// return 0.
int nextUnreadThread(NoteStore& store, ReadingPosition& at, ViewState& view, SeqFile& seq, bool fromStart);
int nextUnread(NoteStore& store, ReadingPosition& at, ViewState& view, SeqFile& seq);

// The thread those searches arrive at, from index position from on: the
// first whose resCount is above its read mark and that has a header above
// the mark (fromStart: or whose first header is its basenote).  Its index
// position, its first header and the header found.
struct UnreadFind {
  int32_t notePos = -1;
  int32_t firstPos = -1;
  int32_t foundPos = -1;
  bool operator==(const UnreadFind&) const = default;
};
// By the summary kept in at (made, or brought up to date, first).
std::optional<UnreadFind> findUnreadThread(NoteStore& store, ReadingPosition& at, SeqFile& seq, int32_t from,
                                           bool fromStart);
// By reading every index record from there on beside the read marks: the
// same answer, at the cost of a pass over the rest of the board.
std::optional<UnreadFind> findUnreadThreadByWalk(NoteStore& store, SeqFile& seq, int32_t from, bool fromStart);
// How many index records the summary in at has read since it was made.
int64_t unreadSummaryRecordsRead(const ReadingPosition& at);

// After a delete: the message now at the current position, or the board's
// last when the board has become shorter.  0 when no message is left.
int reshowAfterDelete(NoteStore& store, ReadingPosition& at, ViewState& view);
// Renders the current message again (its header and index record re-read).
int showAgain(NoteStore& store, ReadingPosition& at, ViewState& view);

// Whether userId may respond to the current thread: not to an archived note
// (10000 and above), a closed one ("%"), or an author-write-only one ("@")
// of another author.
bool mayRespond(const ReadingPosition& at, std::string_view userId);
// The current message as plain text on the console: two empty lines, the
// reading heading, the text within its size with control bytes other than
// TAB, CR and LF masked, one empty line.
void printMessagePlain(NoteStore& store, const ReadingPosition& at);

// The decimal value of a typed line, as atol reads it (leading blanks and a
// sign; 0 without digits), held to 32 bits.
int32_t typedNumber(std::string_view typed);
// A typed response number: toResponse unless its value is 0 (then nothing,
// 1).
int toTypedResponse(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view typed);
// A typed basenote number: nothing (1) when its value is 0; else toBasenote,
// and when that found the note and the line holds "/", toResponse with the
// value of what follows the first "/" ("12/3": response 3 of note 12).
int toTypedBasenote(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view typed);

// True while the notice is exactly "no unread article": the keys that would
// search for unread messages then leave the board instead.
bool noUnreadLeft(const ViewState& view);

// The read-mark changes of the reading keys.  A mark never goes down, except
// by resetThread.
void markReadUpTo(SeqFile& seq, const ReadingPosition& at);  // to the current response number
// To the thread's resCount; for a note without index record, to its last
// header's response number.
void markThreadRead(NoteStore& store, SeqFile& seq, const ReadingPosition& at);
void setThreadAside(SeqFile& seq, const ReadingPosition& at);  // 10000
void resetThread(SeqFile& seq, const ReadingPosition& at);     // 0

}  // namespace kels
