// What the import's threads share.  importLog makes one for each log and
// hands it down by reference to the readers and the storing side; nothing
// is shared through statics.  Each member says which lock guards it.
#pragma once

#include <semaphore>

#include "base/thread_safety.h"
#include "import/log_chunks.h"
#include "import/log_parser.h"

namespace kels {

class UserFile;

struct ImportShared {
  explicit ImportShared(UserFile& userFile) : users(&userFile) {}
  ImportShared(const ImportShared&) = delete;
  ImportShared& operator=(const ImportShared&) = delete;

  // Whether the scratch directory takes the scratch files: asked by the
  // readers and the taking thread (guarded by its own lock).
  ScratchProbe scratch;
  // The log's chunks, taken by the cutting threads and given back wherever
  // the last batch that refers to one goes (guarded by its own lock).  It
  // outlives every batch.
  ChunkPool chunks;
  // The user file, whose addresses the readers of the log's parts check
  // side by side (opened before the reading and closed after it).
  Mutex usersLock;
  UserFile* const users PT_GUARDED_BY(usersLock);
  // The users' read-mark files, which archiving a basenote changes on
  // whichever storing thread holds its board.
  Mutex readMarksLock;
  // Putting a board in order early takes its own sort budget: two at a
  // time whatever the number of storing threads, so that the memory bound
  // holds.
  std::counting_semaphore<> settlingSlots{2};
};

}  // namespace kels
