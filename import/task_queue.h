// The batches between the log's reader (on a thread of its own) and the
// storing side, with room for a bounded number in flight; and the answers
// to the reader's checks when it waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/thread_safety.h"
#include "import/import_task.h"

namespace kels {

// Thrown in the reader when the storing side has stopped it.
struct ReadingStopped {};

class TaskQueue {
 public:
  explicit TaskQueue(size_t depth = 8) : depth_(depth) {}

  // The reader's side.  Each throws ReadingStopped once stop() was called.
  void push(std::unique_ptr<TaskBatch> batch) EXCLUDES(mutex_);  // waits while the queue is full
  std::unique_ptr<TaskBatch> spare() EXCLUDES(mutex_);  // an empty batch, recycled where it can be
  bool awaitAnswer(uint64_t seq) EXCLUDES(mutex_);
  void finish() EXCLUDES(mutex_);  // nothing more comes

  // The storing side.
  std::unique_ptr<TaskBatch> pop() EXCLUDES(mutex_);  // nullptr once finished and empty
  void recycle(std::unique_ptr<TaskBatch> batch) EXCLUDES(mutex_);
  void answer(uint64_t seq, bool value) EXCLUDES(mutex_);
  void stop() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  const size_t depth_;
  std::deque<std::unique_ptr<TaskBatch>> full_ GUARDED_BY(mutex_), free_ GUARDED_BY(mutex_);
  std::optional<std::pair<uint64_t, bool>> answer_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// The storing side's view of a queue: its tasks one after another.
class TaskStream {
 public:
  explicit TaskStream(TaskQueue& queue) : queue_(queue) {}
  ~TaskStream() { release(); }
  TaskStream(const TaskStream&) = delete;
  TaskStream& operator=(const TaskStream&) = delete;

  // The next task (valid until the next call), or nullptr at the end.
  const ImportTask* next();
  const TaskBatch& batch() const { return *current_; }
  // The batch of the last task, kept alive for as long as anyone holds it
  // (it is then not reused).
  const std::shared_ptr<const TaskBatch>& share();

 private:
  void release();
  TaskQueue& queue_;
  std::unique_ptr<TaskBatch> batch_;
  std::shared_ptr<const TaskBatch> shared_;
  const TaskBatch* current_ = nullptr;
  size_t at_ = 0;
};

}  // namespace kels
