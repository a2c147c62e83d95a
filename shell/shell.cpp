#include "shell/shell.h"

#include "base/banners.h"
#include "base/settings.h"
#include "base/texts.h"
#include "import/import.h"
#include "maintenance/rebuild.h"
#include "maintenance/selective_read.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "reader/reader.h"
#include "shell/find_command.h"
#include "store/note_store.h"
#include "users/login.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {

namespace {

// The process-wide objects.  Being static, they are built before the entry
// runs, the store first, and torn down in reverse order at exit: the user
// file, then the store, which closes the open board and the catalogue.
// Whatever way a command ends, their files are left closed and in order.
NoteStore noteStore;
UserFile userFile;

// Opens what every command works on; their failures are reported by the
// objects themselves and do not stop the program.
void openFiles() {
  noteStore.openCatalogue();
  userFile.open();
}

// Deletes what was written before date, then rebuilds every board.
void rebuildStore(std::string_view date) {
  if (deleteAndRebuild(noteStore, date) != RebuildResult::Done) exitCode = 1;
}

// A user ID from the command line arrives in the locale's codeset and is
// taken into the system's Shift-JIS like typed text, so that it is shown
// back and looked up as the same ID typed at the prompt would be.
std::string argumentOrDefaultId(const CommandLine& line) {
  if (line.argument.empty()) return settings().defaultId;
  return consoleIsUtf8() ? utf8ToSjis(line.argument) : line.argument;
}

// Imports every named log in turn; a log that did not import whole leaves
// status 1.  One that cannot be opened does not keep the next from being
// tried; an import stopped by a signal, or one that could not go on (no
// memory), ends the command.  The import a signal cut short says so, and
// a signal that arrives between two logs is told here.
void importLogs(const CommandLine& line) {
  for (size_t i = 1; i < line.words.size(); ++i) {
    if (interrupted()) {
      consoleWrite(texts::importStopped);
      exitCode = 1;
      return;
    }
    const ImportEnd end = importLog(noteStore, userFile, line.words[i]);
    if (end == ImportEnd::Done) continue;
    exitCode = 1;
    if (end != ImportEnd::LogNotFound) return;  // stopped, or it could not go on
  }
}

// One row per command letter and condition; the first row that matches
// runs.  A letter with no matching row prints the usage text.
struct Command {
  char letter;
  bool (*applies)(const CommandLine&);
  void (*run)(const CommandLine&);
};

bool always(const CommandLine&) { return true; }

const Command commands[] = {
    {'a', always, [](const CommandLine& line) { runAccountCommand(userFile, argumentOrDefaultId(line)); }},
    {'v', always, [](const CommandLine& line) { runReader(noteStore, userFile, argumentOrDefaultId(line)); }},
    {'d', always,
     [](const CommandLine& line) { rebuildStore(line.argument.empty() ? kNoDeleteDate : line.argument); }},
    {'r', [](const CommandLine& line) { return line.count == 2; },
     [](const CommandLine&) { rebuildStore(kNoDeleteDate); }},
    {'r', always, [](const CommandLine&) { printUsage(); }},
    {'l', [](const CommandLine& line) { return line.count > 2; }, importLogs},
    {'l', always, [](const CommandLine&) {}},  // no log name: nothing to import
    {'s', [](const CommandLine& line) { return line.count > 2; },
     [](const CommandLine& line) {
       runFindCommand(noteStore, userFile, std::vector<std::string>(line.words.begin() + 1, line.words.end()));
     }},
    {'s', always, [](const CommandLine&) { printUsage(); }},  // no word to look for
    {'u', always,
     [](const CommandLine&) {
       if (!writeSelectiveReadList(noteStore, userFile)) exitCode = 1;
     }},
};

void dispatch(const CommandLine& line) {
  for (const Command& command : commands) {
    if (command.letter == line.letter && command.applies(line)) {
      command.run(line);
      return;
    }
  }
  printUsage();
}

// The options a Linux user types first, answered before anything else
// (no configuration is read, no directory checked): true when argv held
// one, with exitCode 0.
bool answerOption(int argc, const char* const* argv) {
  if (argc < 2 || !argv[1]) return false;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") {
    consolePrintf(texts::usage.c_str(), texts::version.data());
    consoleWrite(texts::helpMore);
  } else if (word == "--version") {
    consolePrintf(texts::versionLine.c_str(), texts::version.data());
  } else {
    return false;
  }
  consoleFlush();
  return true;
}

// The commands that rewrite the store hold it alone; the others share it,
// and registration does not touch it.  A store on a file system without
// locks goes on unlocked.  False when the wait for the lock was given up.
bool lockStore(const CommandLine& line, File& lock) {
  if (line.letter == 'a') return true;
  const bool rewrites = line.letter == 'l' || line.letter == 'd' || line.letter == 'r';
  if (!lock.open(settings().logDir + "kels.lck", OpenMode::ReadWriteCreate, 0644)) return true;
  return lock.lock(rewrites ? LockKind::Exclusive : LockKind::Shared,
                   [] {
                     consoleWrite(texts::waitingForStore);
                     consoleFlush();
                   }) != LockResult::Busy;
}

}  // namespace

CommandLine decodeCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  line.count = argc < 1 ? 1 : argc;
  for (int i = 1; i < argc; ++i) line.words.emplace_back(argv[i]);
  if (line.count == 2) {
    if (line.words[0].size() == 1) {
      line.letter = line.words[0][0];
    } else {
      line.argument = line.words[0];
    }
  } else if (line.count >= 3) {
    line.letter = line.words[0].empty() ? '\0' : line.words[0][0];
    line.argument = line.words[1];
    if (line.count > 3 && line.letter != 'l' && line.letter != 's') line.letter = ' ';
  }
  return line;
}

int runKels(int argc, char** argv) {
  initHost();
  if (answerOption(argc, argv)) return 0;
  if (!loadSettings(argc > 0 && argv[0] ? argv[0] : "")) {
    printUsage();
    return exitCode;
  }
  const CommandLine line = decodeCommandLine(argc, argv);
  // Taken before the catalogue or the user file is read, held to the end.
  File storeLock;
  if (!lockStore(line, storeLock)) {
    exitCode = 1;  // given up while waiting: nothing was changed
    printFarewell();
    return exitCode;
  }
  // Read marks follow a renumbered basenote only in a command that holds
  // the store alone: no reader has a read-mark file open then.
  if (line.letter == 'l' || line.letter == 'd' || line.letter == 'r') NoteStore::setReadMarkMover(&moveReadMarks);
  openFiles();
  dispatch(line);
  printFarewell();
  return exitCode;
}

}  // namespace kels
