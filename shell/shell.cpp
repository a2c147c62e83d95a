#include "shell/shell.h"

#include "base/banners.h"
#include "base/settings.h"
#include "base/texts.h"
#include "import/import.h"
#include "maintenance/rebuild.h"
#include "maintenance/selective_read.h"
#include "platform/console_io.h"
#include "reader/reader.h"
#include "store/note_store.h"
#include "users/login.h"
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

std::string argumentOrDefaultId(const CommandLine& line) {
  return line.argument.empty() ? settings().defaultId : line.argument;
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
    {'l', [](const CommandLine& line) { return line.count > 2; },
     [](const CommandLine& line) {
       // A log that could not be imported to its end (no memory) ends the command.
       for (size_t i = 1; i < line.words.size() && !interrupted(); ++i) {
         ImportEnd end = importLog(noteStore, userFile, line.words[i]);
         if (end != ImportEnd::Done && end != ImportEnd::LogNotFound) break;
       }
     }},
    {'l', always, [](const CommandLine&) {}},  // no log name: nothing to import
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
    if (line.count > 3 && line.letter != 'l') line.letter = ' ';
  }
  return line;
}

int runKels(int argc, char** argv) {
  initHost();
  if (!loadSettings(argc > 0 && argv[0] ? argv[0] : "")) {
    printUsage();
    return exitCode;
  }
  openFiles();
  dispatch(decodeCommandLine(argc, argv));
  printFarewell();
  return exitCode;
}

}  // namespace kels
