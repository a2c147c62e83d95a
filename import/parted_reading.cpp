#include "import/parted_reading.h"

#include <algorithm>

#include "import/import_shared.h"
#include "import/task_queue.h"
#include "platform/console_io.h"
#include "platform/resources.h"

namespace kels {

namespace {

// Note screens a part notes at its start: the reading before it nearly
// always agrees with it at the first or second.
constexpr size_t kCheckpoints = 64;
// How far a part's reading may go on past its end (a body or a mail across
// it) before it is given up: what it keeps must stay small.
constexpr int64_t kPastEnd = int64_t{1} << 20;

}  // namespace

PartedReading::PartedReading(const File& log, ImportShared& shared, TaskQueue& queue, size_t threads, int64_t partBytes)
    : log_(log), shared_(shared), queue_(queue), threads_(std::max<size_t>(threads, 1)) {
  const int64_t size = log_.length();
  const int64_t step = std::max<int64_t>(partBytes, 1);
  const int64_t count = std::max<int64_t>(1, (size + step - 1) / step);
  parts_.resize(static_cast<size_t>(count));
  {
    MutexLock lock(mutex_);
    done_.assign(parts_.size(), 0);
  }
  for (int64_t k = 0; k < count; ++k) {
    Part& p = parts_[static_cast<size_t>(k)];
    p.start = k * step;
    p.end = k + 1 == count ? INT64_MAX : (k + 1) * step;
  }
}

PartedReading::~PartedReading() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void PartedReading::work() {
  for (;;) {
    size_t k;
    {
      // Parts are read at most a few ahead of the handing over (two for
      // each reading thread, so that one slow part keeps nobody waiting):
      // each keeps its tasks, and the log's chunks they refer to, until then.
      MutexLock lock(mutex_);
      while (!stop_ && next_ < parts_.size() && next_ >= merged_ + 2 * threads_) lock.wait(changed_);
      if (stop_ || next_ >= parts_.size()) return;
      k = next_++;
    }
    readPart(parts_[k], k == 0);
    {
      MutexLock lock(mutex_);
      done_[k] = 1;
    }
    changed_.notify_all();
  }
}

void PartedReading::readPart(Part& part, bool first) {
  ReadingPart r;
  r.start = part.start;
  r.skipToLine = !first;
  r.end = part.end;
  r.limit = part.end == INT64_MAX ? INT64_MAX : part.end + kPastEnd;
  r.state = first ? ReaderState{} : ReaderState::unknown();  // the first part knows the log's start
  std::vector<Stretch>& stretches = part.stretches;
  stretches.emplace_back();
  r.stretches = &stretches;
  r.kept = &stretches.back().batches;
  r.checkpoints = &stretches.back().checkpoints;
  r.checkpointLimit = kCheckpoints;
  try {
    LogParser parser(log_, shared_, queue_, std::move(r));
    parser.run();
  } catch (...) {
    // It needed what it did not know, went too far past its end, or could
    // not be read: the log is read on as a whole over its last stretch
    // instead.
    stretches.pop_back();
  }
  if (interrupted()) stretches.clear();
  // Only the first part's first stretch is entered at its start; any other
  // is entered at a checkpoint.
  size_t kept = 0;
  for (size_t s = 0; s < stretches.size(); ++s) {
    if (stretches[s].checkpoints.empty() && !(first && s == 0)) continue;
    if (kept != s) stretches[kept] = std::move(stretches[s]);
    ++kept;
  }
  stretches.resize(kept);
}

PartedReading::Part& PartedReading::waitFor(size_t k) {
  MutexLock lock(mutex_);
  while (!done_[k]) lock.wait(changed_);
  return parts_[k];
}

void PartedReading::release(size_t k) {
  Part& p = parts_[k];
  p.stretches.clear();
  p.stretches.shrink_to_fit();
  {
    MutexLock lock(mutex_);
    merged_ = std::max(merged_, k + 1);
  }
  changed_.notify_all();
}

void PartedReading::forward(Stretch& stretch, const Checkpoint& entry, uint64_t seq) {
  for (size_t b = entry.batch; b < stretch.batches.size(); ++b) {
    std::unique_ptr<TaskBatch> batch = std::move(stretch.batches[b]);
    if (b == entry.batch) batch->tasks.erase(batch->tasks.begin(), batch->tasks.begin() + static_cast<ptrdiff_t>(entry.task));
    if (batch->tasks.empty()) continue;
    for (ImportTask& t : batch->tasks) t.seq = t.seq - entry.seq + seq;
    queue_.push(std::move(batch));
  }
}

bool PartedReading::readOn(int64_t& at, ReaderState& whole, uint64_t& seq, Place& place, Checkpoint& entry) {
  ReadingPart r;
  r.start = at;
  r.state = whole;
  r.seq = seq;
  r.stopAt = [&](int64_t offset, const ReaderState& state) {
    // Stretches whose noted screens all lie behind the reading are no use,
    // nor parts with none left.
    for (;;) {
      if (place.k >= parts_.size()) return false;
      Part& p = waitFor(place.k);
      if (place.s < p.stretches.size()) {
        const std::vector<Checkpoint>& cps = p.stretches[place.s].checkpoints;
        if (!cps.empty() && cps.back().offset >= offset) break;
        ++place.s;
        continue;
      }
      release(place.k++);
      place.s = 0;
    }
    const std::vector<Checkpoint>& cps = parts_[place.k].stretches[place.s].checkpoints;
    auto it = std::lower_bound(cps.begin(), cps.end(), offset,
                               [](const Checkpoint& c, int64_t o) { return c.offset < o; });
    if (it == cps.end() || it->offset != offset || !it->state.agreesWith(state)) return false;
    entry = *it;
    return true;
  };
  LogParser parser(log_, shared_, queue_, std::move(r));
  if (parser.run()) return false;
  at = parser.offset();
  seq = parser.seq();
  whole = parser.state();
  return !interrupted();
}

bool PartedReading::run() {
  // As many readers as can be had; with none the log is read as a whole.
  for (size_t t = 0; t < std::min(threads_, parts_.size()); ++t) {
    workers_.emplace_back();
    if (!tryStartThread(workers_.back(), "kels-part", [this] { work(); })) {
      workers_.pop_back();
      break;
    }
  }
  if (workers_.empty()) return false;
  ReaderState whole;  // the log's start
  int64_t at = 0;
  uint64_t seq = 0;
  Place place;
  Checkpoint entry;  // the first part's first stretch is taken from its start
  bool entered = !waitFor(0).stretches.empty();
  while (!interrupted()) {
    if (entered) {
      Stretch& st = parts_[place.k].stretches[place.s];
      forward(st, entry, seq);
      if (st.atLogEnd) return true;
      seq += st.endSeq - entry.seq;
      at = st.endOffset;
      whole = st.endState.over(whole);
      ++place.s;  // the part's next stretch, or the parts after it
    }
    if (!readOn(at, whole, seq, place, entry)) return true;
    entered = true;
  }
  return true;
}

}  // namespace kels
