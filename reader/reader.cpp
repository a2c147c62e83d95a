#include "reader/reader.h"

#include "base/banners.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "outgoing/upload_list.h"
#include "platform/file.h"
#include "reader/board_list.h"
#include "reader/find_list.h"
#include "reader/navigation.h"
#include "reader/reading_commands.h"
#include "screen/console.h"
#include "screen/pager.h"
#include "screen/menus.h"
#include "screen/view_file.h"
#include "users/login.h"
#include "users/seq_file.h"

namespace kels {

namespace {

// Opens the chosen board and shows its first message; with "l" the first
// thread holding unread messages instead, the first message counting as
// read.
void enterBoard(ReadingSession& s, int key, int32_t boardNumber) {
  if (!s.store.openBoardAt(boardNumber - 1)) return;
  s.seq.useBoard(s.store.wanted.name);
  s.boardLoop = true;
  s.reading = showFirstMessage(s.store, s.pos, s.view) != 0;
  // Only a message shown counts as read (an empty board leaves the last
  // board's position behind).
  if (key == 'l' && s.reading) {
    markReadUpTo(s.seq, s.pos);
    nextUnreadThread(s.store, s.pos, s.view, s.seq, true);
  }
}

void readBoard(ReadingSession& s) {
  while (s.reading) {
    const int key = runNotePager(s.view, noUnreadLeft(s.view));
    if (key == 0) {
      // The page cannot be shown: leave the board rather than move on
      // through messages that cannot be shown either.
      consolePrintf(texts::messagePageFailed.c_str(), (settings().tempDir + s.view.name).c_str());
      s.reading = false;
      break;
    }
    runReadingCommand(key, s);
  }
}

void runBoards(ReadingSession& s, const std::string& userId) {
  int32_t target = 1;
  int32_t barAt = -1;  // the bar's entry when the list comes back from a find
  do {
    s.reading = false;
    s.boardLoop = false;
    int32_t back = -1;
    if (writeBoardList(s.store, s.view, userId, s.seq)) {
      const ListChoice choice =
          runListMenu(s.view, texts::boardPrompt, target, [&] { runUploadList(s.users.user); }, barAt);
      if (choice.key == kKeyEnter || choice.key == 'l') {
        enterBoard(s, choice.key, static_cast<int32_t>(leadingNumber(s.view.notice)));
      } else if (choice.key == '/') {
        // A find over every board: read on where the chosen message is, or
        // back to the list with the bar where it was.
        s.reading = findFromBoardList(s);
        if (!s.reading) back = choice.position;
      }
    } else {
      consolePrintf(texts::boardListFailed.c_str(), (settings().tempDir + s.view.name).c_str());
      exitCode = 1;
    }
    readBoard(s);
    barAt = back;
    if (back < 0) target = s.store.boardPos + 2;
  } while (s.boardLoop);
}

}  // namespace

void runReader(NoteStore& store, UserFile& users, const std::string& argument) {
  SeqFile seq;
  clearScreen();
  std::string id = argument;
  if (!loginUser(users, id)) return;
  setCursorShape(0);
  ViewState view;
  view.name = texts::readerViewFile.sjis;
  seq.path = users.user.fileStem + ".seq";
  // One reader per user at a time: the read marks and the upload list are the user's own.
  if (seq.openHeld(false) == SeqFile::Opening::HeldElsewhere) {
    consolePrintf(texts::alreadyReading.c_str(), users.user.id.c_str());
    exitCode = 1;
    setCursorShape(2);
    return;
  }
  if (!store.openFirstBoard()) {
    consoleWrite(texts::noPiledUpNotes);
    printUsage();
  } else {
    // A delete replaces a board's record files; the old ones are freed on
    // a thread of their own while the reader goes on.
    LateCloses lateCloses;
    ReadingSession session{store, users, seq, view, {}, false, false, {}, {}};
    runBoards(session, users.user.id);
  }
  removeFile(settings().tempDir + view.name);
  store.closeBoard();
  setCursorShape(2);
}

}  // namespace kels
