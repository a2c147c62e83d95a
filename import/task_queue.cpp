/*
 * Passes batches of tasks from the reading thread to the storing side and carries yes-or-no
 * answers back. One mutex and one condition variable serve both directions, so a woken waiter
 * checks its own condition again. Used batches return to the reader through the free list, and
 * TaskStream does that recycling as it walks from one batch to the next.
 */
#include "import/task_queue.h"

namespace kels {

void TaskQueue::push(std::unique_ptr<TaskBatch> batch) {
  MutexLock lock(mutex_);
  while (!stopped_ && full_.size() >= depth_) lock.wait(changed_);
  if (stopped_) throw ReadingStopped{};
  full_.push_back(std::move(batch));
  changed_.notify_all();
}

std::unique_ptr<TaskBatch> TaskQueue::spare() {
  MutexLock lock(mutex_);
  if (stopped_) throw ReadingStopped{};
  if (free_.empty()) return std::make_unique<TaskBatch>();
  std::unique_ptr<TaskBatch> b = std::move(free_.front());
  free_.pop_front();
  return b;
}

bool TaskQueue::awaitAnswer(uint64_t seq) {
  MutexLock lock(mutex_);
  while (!stopped_ && !(answer_ && answer_->first == seq)) lock.wait(changed_);
  if (stopped_) throw ReadingStopped{};
  bool value = answer_->second;
  answer_.reset();
  return value;
}

void TaskQueue::finish() {
  MutexLock lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

std::unique_ptr<TaskBatch> TaskQueue::pop() {
  MutexLock lock(mutex_);
  while (full_.empty() && !finished_) lock.wait(changed_);
  // Batches still queued when finish() is called are handed out first; nullptr comes only after
  // the last.
  if (full_.empty()) return nullptr;
  std::unique_ptr<TaskBatch> b = std::move(full_.front());
  full_.pop_front();
  changed_.notify_all();
  return b;
}

void TaskQueue::recycle(std::unique_ptr<TaskBatch> batch) {
  batch->clear();
  MutexLock lock(mutex_);
  // A batch that grew for one large text is not kept.
  if (free_.size() < depth_ && batch->bytes.capacity() <= (size_t{4} << 20)) free_.push_back(std::move(batch));
}

void TaskQueue::answer(uint64_t seq, bool value) {
  MutexLock lock(mutex_);
  answer_ = std::make_pair(seq, value);
  changed_.notify_all();
}

void TaskQueue::stop() {
  MutexLock lock(mutex_);
  stopped_ = true;
  full_.clear();
  changed_.notify_all();
}

const ImportTask* TaskStream::next() {
  for (;;) {
    if (current_ != nullptr && at_ < current_->tasks.size()) {
      // The tasks were written on the reader's core: the ones after this
      // are fetched while it runs.
      if (at_ + 4 < current_->tasks.size()) {
        const char* ahead = reinterpret_cast<const char*>(&current_->tasks[at_ + 4]);
        for (size_t b = 0; b < sizeof(ImportTask); b += 64) __builtin_prefetch(ahead + b);
      }
      return &current_->tasks[at_++];
    }
    // Comes before pop(), so the used-up batch can be reused by the reader while pop() waits.
    release();
    batch_ = queue_.pop();
    current_ = batch_.get();
    at_ = 0;
    if (!batch_) return nullptr;
  }
}

const std::shared_ptr<const TaskBatch>& TaskStream::share() {
  // Ownership moves but the batch itself stays put, so current_ and task pointers remain valid.
  // With batch_ now null, further calls return the same pointer and release() does not recycle the
  // batch.
  if (batch_) shared_ = std::shared_ptr<const TaskBatch>(std::move(batch_));
  return shared_;
}

void TaskStream::release() {
  if (batch_) queue_.recycle(std::move(batch_));
  shared_.reset();
  current_ = nullptr;
}

}  // namespace kels
