/*
 * Turns one key into one action on the open board. runReadingCommand looks the key up in a table
 * of key sets and calls the handler found there, which works on the ReadingSession: it moves the
 * position, raises read marks, asks a question or hands over to the outgoing, search or delete
 * functions. Handlers return nothing, so what the caller must know stays in the session: a notice
 * in the view, and the reading and boardLoop flags. Where a key both marks and moves, the marks
 * come first, as they are taken from the current position.
 */
#include "reader/reading_commands.h"

#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "maintenance/delete_message.h"
#include "outgoing/compose.h"
#include "outgoing/upload_list.h"
#include "reader/find_list.h"
#include "reader/listings.h"
#include "reader/navigation.h"
#include "reader/search.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "screen/menus.h"
#include "screen/view_file.h"

namespace kels {

namespace {

using Session = ReadingSession;

int32_t currentResponse(const Session& s) { return s.pos.message.resNo; }
void markShownRead(Session& s) { markReadUpTo(s.seq, s.pos); }

// The keys that would look for unread messages leave the board once the
// last search for them found none.
bool leaveWhenNothingUnread(Session& s) {
  if (!noUnreadLeft(s.view)) return false;
  s.reading = false;
  return true;
}

void nextUnreadKey(Session& s, int) {
  // Leaving this way marks nothing: the check returns before markShownRead.
  if (leaveWhenNothingUnread(s)) return;
  markShownRead(s);
  nextUnread(s.store, s.pos, s.view, s.seq);
}

void nextThreadKey(Session& s, int) {
  if (leaveWhenNothingUnread(s)) return;
  markShownRead(s);
  nextUnreadThread(s.store, s.pos, s.view, s.seq, false);
}

void threadReadKey(Session& s, int) {
  if (leaveWhenNothingUnread(s)) return;
  markThreadRead(s.store, s.seq, s.pos);
  nextUnreadThread(s.store, s.pos, s.view, s.seq, false);
}

void nextMessageKey(Session& s, int) {
  if (leaveWhenNothingUnread(s)) return;
  markShownRead(s);
  nextMessage(s.store, s.pos, s.view);
}

// There is no leaveWhenNothingUnread check here, so the thread is set aside even when the last
// search found nothing unread.
void setAsideKey(Session& s, int) {
  setThreadAside(s.seq, s.pos);
  nextUnreadThread(s.store, s.pos, s.view, s.seq, false);
}

void resetThreadKey(Session& s, int) {
  resetThread(s.seq, s.pos);
  toThreadBasenote(s.store, s.pos, s.view);
  // Set after the move, so that it replaces any notice the move left.
  s.view.notice = texts::noticeResetSequencer.sjis;
}

void leaveBoardKey(Session& s, int) {
  markShownRead(s);
  s.reading = false;
}

void endReaderKey(Session& s, int) {
  markShownRead(s);
  s.reading = false;
  s.boardLoop = false;
}

// Raises no read mark, unlike leaveBoardKey, and leaves boardLoop as it is.
void leaveUnmarkedKey(Session& s, int) { s.reading = false; }

// These four are not given the SeqFile, so moving with them raises no read marks.
void previousKey(Session& s, int) { previousMessage(s.store, s.pos, s.view); }
void threadLastKey(Session& s, int) { toThreadLast(s.store, s.pos, s.view); }
void threadBasenoteKey(Session& s, int) { toThreadBasenote(s.store, s.pos, s.view); }
void nextBasenoteKey(Session& s, int) { nextBasenote(s.store, s.pos, s.view); }

// The digit pressed already starts the number: key "4" opens the prompt with "4" in it. The view
// points at the local digit, which outlives the call.
void responseNumberKey(Session& s, int key) {
  const char digit = static_cast<char>(key);
  toTypedResponse(s.store, s.pos, s.view, promptLine(texts::responseNumberPrompt, std::string_view(&digit, 1)));
}

// "12/3": basenote 12, then its response 3 when the basenote was found.
void basenoteJumpKey(Session& s, int) {
  toTypedBasenote(s.store, s.pos, s.view, promptLine(texts::basenoteJumpPrompt));
  clearScreen();
}

// What the outgoing commands work on: the current message of the board.
OutgoingContext outgoingContext(Session& s) {
  return OutgoingContext{s.store, s.users.user, s.pos.message, s.pos.note, s.view};
}

void writeResponseKey(Session& s, int key) {
  // Of the outgoing keys here only this one asks mayRespond first; a refusal leaves the position
  // as it was.
  if (!mayRespond(s.pos, s.users.user.id)) {
    s.view.notice = texts::noticeCantWrite.sjis;
    return;
  }
  OutgoingContext c = outgoingContext(s);
  composeResponse(key, c);
}

void mailKey(Session& s, int key) {
  OutgoingContext c = outgoingContext(s);
  composeMail(key, c);
}

void replyKey(Session& s, int key) {
  OutgoingContext c = outgoingContext(s);
  composeReply(key, c);
}

void saveKey(Session& s, int key) {
  OutgoingContext c = outgoingContext(s);
  saveFromReader(key, c);
}

void editKey(Session&, int) { editTypedFile(); }

void uploadListKey(Session& s, int) { runUploadList(s.users.user); }

void profileRequestKey(Session& s, int key) {
  OutgoingContext c = outgoingContext(s);
  profileKey(key, c);
}

// Only a blank mark allows deleting; a user with any other mark is refused before a question is
// asked.
bool userMayDelete(const Session& s) { return s.users.user.mark == ' '; }

// A delete whose new file could not be written (the board stays as it
// was): the page shown again carries the notice, and the run ends with
// status 1.
void deleteFailed(Session& s) {
  s.view.notice = texts::noticeCantWrite.sjis;
  exitCode = 1;
}

void deleteResponseKey(Session& s, int) {
  if (!userMayDelete(s)) {
    s.view.notice = texts::noticeYouCantDelete.sjis;
    return;
  }
  if (currentResponse(s) == 0) {
    s.view.notice = texts::noticeCantDeleteBasenote.sjis;
    return;
  }
  // The && keeps a "no" from deleting anything and leaves failed false; results other than
  // WriteFailed bring no notice either.
  const bool failed = askYesNo(texts::deleteResponseQuestion) &&
                      deleteResponse(s.store, s.pos.message.noteNo, s.pos.message.resNo) == DeleteResult::WriteFailed;
  clearScreen();
  // Needed after a "no" as well, because the screen has just been cleared. A result of 0 ends the
  // reading of this board.
  s.reading = reshowAfterDelete(s.store, s.pos, s.view) != 0;
  // Comes last, so that showing the page cannot replace the notice.
  if (failed) deleteFailed(s);
}

void zapNoteKey(Session& s, int) {
  if (!userMayDelete(s)) {
    s.view.notice = texts::noticeYouCantZap.sjis;
    return;
  }
  bool failed = false;
  if (askYesNo(texts::zapNoteQuestion)) {
    // Goes to the basenote while the thread still exists: from response 3 of note 12 the position
    // becomes 12/0, and reshowAfterDelete starts from there. After a "no" the position is
    // untouched.
    toThreadBasenote(s.store, s.pos, s.view);
    failed = zapNote(s.store, s.pos.message.noteNo) == DeleteResult::WriteFailed;
  }
  clearScreen();
  s.reading = reshowAfterDelete(s.store, s.pos, s.view) != 0;
  if (failed) deleteFailed(s);
}

void outsideCommandKey(Session&, int) {
  const std::string line = promptLine(texts::outsideCommandPrompt);
  if (!line.empty()) {
    setCursorShape(2);
    runOutsideCommand(line);
    // Holds the command's output on the screen until a key comes; clearScreen below would wipe it
    // at once.
    consoleWrite(texts::pressAnyKey);
    readKey();
    setCursorShape(0);
  }
  clearScreen();
}

void plainCopyKey(Session& s, int) {
  setCursorShape(2);
  suspendScreen();
  printMessagePlain(s.store, s.pos);
  consoleWrite(texts::pressAnyKey);
  readKey();
  setCursorShape(0);
  clearScreen();
}

void boardIndexKey(Session& s, int) { showBoardIndex(s); }
void responseIndexKey(Session& s, int) { showResponseIndex(s); }
void searchKey(Session& s, int key) { runSearchCommand(s, key); }
void findKey(Session& s, int) { runFindCommand(s); }

// Unlike nextMessageKey, this raises no read mark and does not leave the board for want of unread
// messages.
void otherKey(Session& s, int) { nextMessage(s.store, s.pos, s.view); }

// Each character of keys is a key of its own, not part of a sequence: "\x04l" is the two keys 4
// and "l", the escape ending there because "l" is no hex digit. run gets the key pressed, for
// handlers that serve several.
struct Command {
  std::string_view keys;
  void (*run)(Session&, int key);
};

// The reading commands by key; case matters.  Keys not listed (blank at the
// end of a message, ";", 0) go to the next message.
constexpr Command kCommands[] = {
    {"\x04l", nextUnreadKey},
    {"N", nextThreadKey},
    {"L", threadReadKey},
    {"n", nextMessageKey},
    {"U", setAsideKey},
    {"C", resetThreadKey},
    {"q", leaveBoardKey},
    {"z", endReaderKey},
    {"\x1bQ", leaveUnmarkedKey},
    {"\x13\x08", previousKey},
    {"*", threadLastKey},
    {"=", threadBasenoteKey},
    {"J", nextBasenoteKey},
    {"123456789", responseNumberKey},
    {"b", basenoteJumpKey},
    {"Ww", writeResponseKey},
    {"Pp", profileRequestKey},
    {"Mm", mailKey},
    {"Rr", replyKey},
    {"Ss", saveKey},
    {"e", editKey},
    {"@", uploadListKey},
    {"D", deleteResponseKey},
    {"Z", zapNoteKey},
    {"!", outsideCommandKey},
    {"x", plainCopyKey},
    {"i", boardIndexKey},
    {".", responseIndexKey},
    {"[]", searchKey},
    {"/", findKey},
};

}  // namespace

void runReadingCommand(int key, ReadingSession& session) {
  for (const Command& c : kCommands) {
    // The range is tested before the cast, which keeps only the low eight bits: 366 would
    // otherwise become 110, "n", and run nextMessageKey. Keys below 1 or above 255 thus fall to
    // otherKey.
    if (key > 0 && key < 256 && c.keys.find(static_cast<char>(key)) != std::string_view::npos) {
      c.run(session, key);
      return;
    }
  }
  otherKey(session, key);
}

}  // namespace kels
