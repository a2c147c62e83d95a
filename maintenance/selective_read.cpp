#include "maintenance/selective_read.h"

#include <optional>

#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "store/note_store.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {

std::string selectiveReadRanges(const SetAsideFlags& aside) {
  std::string lines;
  int32_t start = 0;  // first note of the run being walked; 0 when none
  for (int32_t n = 1; n <= kSelectiveReadNotes; ++n) {
    bool open = n < kSelectiveReadNotes && !aside[n];
    if (open && start == 0) start = n;
    if (!open && start != 0) {
      lines += "-s " + std::to_string(start) + " -e " + std::to_string(n - 1) + "\r\n";
      start = 0;
    }
  }
  return lines;
}

namespace {

// The users' read-sequence files, in user file order.
std::vector<std::string> readSequencePaths(UserFile& users) {
  std::vector<std::string> paths;
  for (int more = users.firstUser(); more; more = users.nextUser()) paths.push_back(users.user.fileStem + ".seq");
  return paths;
}

// Folds one user's marks of the selected board into the flags: the first
// user sets them, every later user who has a record for a thread keeps it
// aside only when they set it aside too.
void foldMarks(SeqFile& seq, bool firstUser, SetAsideFlags& aside) {
  int32_t n = 0, m = 0;
  for (int more = seq.firstMark(n, m); more; more = seq.nextMark(n, m)) {
    if (n >= kSelectiveReadNotes) break;  // the records come in note order
    if (n < 0) continue;
    bool setAside = m == setAsideMark;
    aside[n] = firstUser ? setAside : aside[n] && setAside;
  }
}

}  // namespace

bool writeSelectiveReadList(NoteStore& store, UserFile& users) {
  std::vector<std::string> names;
  for (int32_t p = 0; p < store.boardCount; ++p) {
    if (std::optional<BoardRecord> board = store.boardAt(p)) names.push_back(board->name);
  }

  std::vector<SetAsideFlags> aside(names.size(), SetAsideFlags{});
  std::vector<std::string> paths = readSequencePaths(users);
  users.close();
  for (size_t u = 0; u < paths.size(); ++u) {
    SeqFile seq;
    seq.path = paths[u];
    if (!seq.open()) continue;  // said by open; this user contributes nothing
    for (size_t b = 0; b < names.size(); ++b) {
      seq.useBoard(names[b]);
      foldMarks(seq, u == 0, aside[b]);
    }
  }

  std::string list;
  for (size_t b = 0; b < names.size(); ++b) list += names[b] + "\r\n" + selectiveReadRanges(aside[b]) + "\r\n";

  const std::string path = settings().macroDir + "selread.lst";
  const std::string scratch = settings().macroDir + "selread.tmp";
  File out;
  bool written = out.open(scratch, OpenMode::WriteTruncate, 0644) &&
                 out.write(list) == static_cast<int64_t>(list.size()) && out.flush() && out.sync();
  out.close();
  if (!written || !renameFile(scratch, path)) {
    removeFile(scratch);
    consolePrintf(texts::cantWriteFile.c_str(), path.c_str());
    return false;
  }
  return true;
}

}  // namespace kels
