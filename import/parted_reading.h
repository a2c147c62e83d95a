// The first reading of a log, in parts read side by side.
//
// Each part is read from its first whole line as if nothing before it were
// known (the board of the last note screen, the last office item, the mail
// list): it notes where each of its first note screens began and in what
// state, and gives up where it needs what it does not know.  The tasks are
// handed over in log order: once the reading of the log so far reaches a
// note screen where a part's reading stood in a state that agrees with its
// own, that part's reading from there on is what the reading of the whole
// log would have done, up to where the part ended.  Between such places the
// log is read here as a whole, so the tasks are always those of one reading
// from the log's start, numbered as it numbers them.
//
// A part's reading that meets a line it cannot judge from what it knows (an
// office item, not knowing the last one taken in) stops before it and reads
// on from the next line as if it knew nothing again: a part is read as one
// or more stretches, each entered like a part of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "import/log_parser.h"

namespace kels {

class PartedReading {
 public:
  PartedReading(const File& log, ImportShared& shared, TaskQueue& queue, size_t threads, int64_t partBytes);
  ~PartedReading();
  PartedReading(const PartedReading&) = delete;
  PartedReading& operator=(const PartedReading&) = delete;

  // Hands the whole log's tasks to the queue (until interrupted); false,
  // having handed over nothing, when not one reading thread could be
  // started.
  bool run();

 private:
  struct Part {
    int64_t start = 0, end = 0;
    // Its readings in log order, each read to where it stopped from what
    // it knew; none when its reading could not be used.
    std::vector<Stretch> stretches;
  };
  // A stretch: part k's stretch s.
  struct Place {
    size_t k = 0, s = 0;
  };

  void work() EXCLUDES(mutex_);
  void readPart(Part& part, bool first);
  Part& waitFor(size_t k) EXCLUDES(mutex_);
  void release(size_t k) EXCLUDES(mutex_);
  // Hands over stretch's tasks from entry on, numbered from seq.
  void forward(Stretch& stretch, const Checkpoint& entry, uint64_t seq);
  // Reads the log as a whole from at until it reaches a stretch's
  // checkpoint that agrees (from place on; place is left at that stretch);
  // false at the log's end.
  bool readOn(int64_t& at, ReaderState& whole, uint64_t& seq, Place& place, Checkpoint& entry);

  const File& log_;
  ImportShared& shared_;
  TaskQueue& queue_;
  const size_t threads_;
  std::vector<Part> parts_;

  // A part is its reading thread's until it is done (done_), the handing
  // over's after.
  Mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> done_ GUARDED_BY(mutex_);  // by part: read to its end
  size_t next_ GUARDED_BY(mutex_) = 0;    // the next part a thread reads
  size_t merged_ GUARDED_BY(mutex_) = 0;  // parts before this are handed over or given up
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace kels
