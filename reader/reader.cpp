/*
 * Runs one reader session: it logs the user in, opens the user's seq file and the first board,
 * prints a message for the result, then removes the temporary view file and closes the board.
 */
#include "reader/reader.h"

#include "base/banners.h"
#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/pager.h"
#include "users/login.h"
#include "users/seq_file.h"

namespace kels {

void runReader(NoteStore& store, UserFile& users, const std::string& argument) {
  SeqFile seq;
  clearScreen();
  std::string id = argument;
  if (!loginUser(users, id)) return;
  setCursorShape(0);
  ViewState view;
  view.name = "kels0000.tmp";
  // The file stem belongs to the logged-in user, so this has to follow loginUser.
  seq.path = users.user.fileStem + ".seq";
  seq.open();
  if (!store.openFirstBoard()) {
    consoleWrite(texts::noPiledUpNotes);
    printUsage();
  } else {
    // The board list and the reading loop are not part of this build yet.
    consoleWrite(texts::readerNotInBuild);
    exitCode = 1;
  }
  removeFile(settings().tempDir + view.name);
  store.closeBoard();
  setCursorShape(2);
}

}  // namespace kels
