#include "import/storing_crew.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "base/settings.h"
#include "base/texts.h"
#include "import/screens.h"
#include "platform/file.h"
#include "platform/resources.h"

namespace kels {

namespace {

// A storing thread's batch is handed over at this many tasks or chunks.
// Batches waiting for the storing threads, over all of them (each batch
// keeps chunks of the log alive), and at least so many for each: enough
// for the others to go on while one of them puts a board in order.
constexpr size_t kLaneBatchTasks = 256;
constexpr size_t kLaneBatchChunks = 8;
constexpr size_t kBatchesWaiting = 24;
constexpr size_t kLeastLaneDepth = 4;

// The memory bounds shared out: the taking thread's importer (mail, office
// items, announcement boards) has an eighth, the storing threads the rest.
struct Shares {
  ImportLimits own, lane;
};

Shares shareOut(const ImportLimits& limits) {
  Shares s{limits, limits};
  const size_t workers = limits.storingThreads;
  if (workers == 0) return s;
  auto split = [&](size_t total, size_t& own, size_t& lane, size_t least) {
    own = std::max(least, total / 8);
    lane = std::max(least, (total - total / 8) / workers);
  };
  split(limits.heldRecords, s.own.heldRecords, s.lane.heldRecords, 1);
  split(limits.cachedBytes, s.own.cachedBytes, s.lane.cachedBytes, 0);
  split(limits.gatheredBytes, s.own.gatheredBytes, s.lane.gatheredBytes, 1);
  split(limits.pendingIndexChanges, s.own.pendingIndexChanges, s.lane.pendingIndexChanges, 1);
  // Each importer keeps as many boards open as the others, within the
  // process's file limit.
  s.own.openBoards = s.lane.openBoards = boardsOpenAtOnce(limits.openBoards, workers + 1);
  return s;
}

}  // namespace

// ---- a storing thread -----------------------------------------------------------

StoringCrew::Lane::Lane(NoteStore& store, ImportShared& shared, const ImportLimits& limits, IdleSignal& idle,
                        size_t depth)
    : importer(store, shared, limits), idle_(idle), depth_(depth) {
  started_ = tryStartThread(thread_, "kels-store", [this] { loop(); });
}

void StoringCrew::Lane::loop() {
  for (;;) {
    // Nothing here but the storing asks for memory: a failure is the
    // storing's, handed to the taking thread.
    std::optional<Work> taken;
    bool failedBefore;
    {
      MutexLock lock(mutex_);
      while (full_.empty() && !stopping_) lock.wait(changed_);
      if (stopping_) return;
      taken.emplace(std::move(full_.front()));
      full_.pop_front();
      busy_ = true;
      failedBefore = failed_;
    }
    Work& work = *taken;
    // What was handed over before an interrupt is stored all the same:
    // the import stops at one place in the log for every board.  After a
    // failure nothing more is stored here: a later message that found room
    // (a full disk may still take a short append) would leave a hole in
    // its board's log order, filled out of order by the next import.
    std::exception_ptr failure;
    if (!failedBefore) try {
      for (const Item& it : work.items) {
        checkMemory(FaultPoint::LaneMemory);
        importer.storeNoteOn(*it.board, *it.batch, it.batch->tasks[it.task]);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    work.batch->clear();
    work.kept.clear();
    work.items.clear();
    bool done;
    {
      MutexLock lock(mutex_);
      if (failure && !failed_) failure_ = failure;
      if (failure) failed_ = true;
      try {
        free_.push_back(std::move(work));  // kept for reuse where there is room
      } catch (const std::bad_alloc&) {
      }
      busy_ = false;
      done = full_.empty();
      changed_.notify_all();
    }
    if (done) {
      MutexLock lock(idle_.mutex);
      idle_.changed.notify_all();
    }
  }
}

void StoringCrew::Lane::add(const std::shared_ptr<const TaskBatch>& batch, size_t task, OpenBoard* board) {
  if (filling_.kept.empty() || filling_.kept.back() != batch) filling_.kept.push_back(batch);
  filling_.items.push_back(Item{batch.get(), task, board});
}

void StoringCrew::Lane::addCopied(OpenBoard* board) {
  filling_.items.push_back(Item{filling_.batch.get(), filling_.batch->tasks.size() - 1, board});
}

void StoringCrew::Lane::shipIfFull() {
  if (filling_.items.size() >= kLaneBatchTasks || filling_.batch->chunks.size() >= kLaneBatchChunks ||
      filling_.kept.size() >= kLaneBatchChunks) {
    ship();
  }
}

void StoringCrew::Lane::ship() {
  if (filling_.items.empty()) return;
  MutexLock lock(mutex_);
  while (full_.size() >= depth_) lock.wait(changed_);
  full_.push_back(std::move(filling_));
  if (!free_.empty()) {
    filling_ = std::move(free_.back());
    free_.pop_back();
  } else {
    filling_ = Work{};
  }
  changed_.notify_all();
}

void StoringCrew::Lane::drain() {
  ship();
  MutexLock lock(mutex_);
  while (!full_.empty() || busy_) lock.wait(changed_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

bool StoringCrew::Lane::idle() {
  if (!filling_.items.empty()) return false;
  MutexLock lock(mutex_);
  return full_.empty() && !busy_;
}

void StoringCrew::Lane::stop() {
  if (!started_ || !thread_.joinable()) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

// ---- the crew -------------------------------------------------------------------

StoringCrew::StoringCrew(NoteStore& store, ImportShared& shared, const ImportLimits& limits) {
  Shares shares = shareOut(limits);
  own_ = std::make_unique<Importer>(store, shared, shares.own);
  const size_t depth = std::max(kLeastLaneDepth, kBatchesWaiting / std::max<size_t>(1, limits.storingThreads));
  // As many storing threads as can be started: which thread stores a board
  // changes nothing in its files, and with none the taking thread stores
  // everything.
  for (size_t k = 0; k < limits.storingThreads; ++k) {
    auto lane = std::make_unique<Lane>(store, shared, shares.lane, idle_, depth);
    if (!lane->started()) break;
    lane->importer.buildMemosWhereUsed();
    lanes_.push_back(std::move(lane));
  }
  if (lanes_.empty() && limits.storingThreads > 0) {
    ImportLimits alone = limits;
    alone.storingThreads = 0;
    own_ = std::make_unique<Importer>(store, shared, shareOut(alone).own);
  }
  epochs_.assign(lanes_.size() + 1, 0);
}

StoringCrew::~StoringCrew() {
  // Left by a failure: the threads stop, and each importer closes its own
  // boards as it goes.
  for (auto& lane : lanes_) lane->stop();
}

ImportCounts StoringCrew::counts() const {
  ImportCounts c = own_->counts;
  for (const auto& lane : lanes_) {
    const ImportCounts& l = lane->importer.counts;
    c.basenotes += l.basenotes;
    c.responses += l.responses;
    c.mails += l.mails;
    c.announces += l.announces;
    c.news += l.news;
  }
  return c;
}

Importer& StoringCrew::reach(size_t k) {
  if (k > 0) lanes_[k - 1]->drain();
  ++epochs_[k];
  Importer& im = importer(k);
  if (lane_ == k && board_ != nullptr) im.makeCurrent(*board_);
  return im;
}

void StoringCrew::afterSync(size_t k) {
  lane_ = k;
  board_ = importer(k).readyBoard();
  mark_ = 0;  // the next selection looks again
  noCurrent_ = false;
}

StoringCrew::Selection& StoringCrew::selectionOf(std::string_view name, std::string_view title, bool noteBoard) {
  text_.assign(name).append(1, '\0').append(title);
  auto known = selections_.find(text_);
  if (known != selections_.end()) return known->second;
  // Spellings the catalogue takes for one board meet in one lane.
  Importer::selectionKey(name, title, key_);
  auto [it, added] = laneOfKey_.try_emplace(key_, 0);
  if (added && noteBoard && !lanes_.empty()) it->second = laneForNewBoard();
  Selection& s = selections_[text_];
  s.lane = it->second;
  return s;
}

size_t StoringCrew::laneForNewBoard() {
  // Taking a board in waits for its lane to store what it was handed (a
  // repeated import reads each board's records back there first): the
  // board goes to the first lane that has nothing left to do, the next in
  // turn when several have not.  Which lane stores a board changes nothing
  // in its files.
  for (auto& lane : lanes_) lane->ship();
  const size_t n = lanes_.size();
  size_t chosen = 0;
  auto anyIdle = [&] {
    for (size_t i = 0; i < n; ++i) {
      chosen = (nextLane_ + i) % n;
      if (lanes_[chosen]->idle()) return true;
    }
    return false;
  };
  MutexLock lock(idle_.mutex);
  while (!anyIdle()) lock.wait(idle_.changed);
  nextLane_ = chosen + 1;
  return chosen + 1;
}

void StoringCrew::select(TaskStream& stream, const ImportTask& task, char mark) {
  const TaskBatch& batch = stream.batch();
  const std::string_view name = batch.text(task.text[0]);
  const std::string_view title = batch.text(task.text[1]);
  // The board already being stored into needs nothing.
  if (mark == ' ' && mark_ == ' ' && board_ != nullptr && !board_->broken && name_ == name && title_ == title) return;
  Selection& sel = selectionOf(name, title, mark == ' ');
  const size_t k = sel.lane;
  if (k > 0 && (sel.open == nullptr || sel.epoch != epochs_[k] || sel.mark != mark)) {
    sel.open = lanes_[k - 1]->importer.openFor(name, title, mark);
    sel.epoch = epochs_[k];
    sel.mark = mark;
  }
  if (k > 0 && sel.open != nullptr) {
    // An open board is only made the current one: its thread does that
    // when it stores the board's next note screen.
    lane_ = k;
    board_ = sel.open;
    noCurrent_ = false;
  } else {
    reach(k).run(stream, task);
    afterSync(k);
  }
  name_ = name;
  title_ = title;
  mark_ = mark;
}

void StoringCrew::handOver(TaskStream& stream, const ImportTask& task) {
  Lane& lane = *lanes_[lane_ - 1];
  if (!task.continued) {
    // The task and its body stay where the reader put them.
    const std::shared_ptr<const TaskBatch>& batch = stream.share();
    lane.add(batch, static_cast<size_t>(&task - batch->tasks.data()), board_);
    lane.shipIfFull();
    return;
  }
  TaskBatch& to = lane.copies();
  ImportTask copy = task;
  const TaskBatch& from = stream.batch();
  for (TextSpan& span : copy.text) span = to.add(from.text(span));
  copy.firstRun = to.runs.size();
  copy.runs = 0;
  copy.continued = false;
  auto take = [&](const TaskBatch& b, size_t first, size_t count) {
    to.runs.insert(to.runs.end(), b.runs.begin() + static_cast<std::ptrdiff_t>(first),
                   b.runs.begin() + static_cast<std::ptrdiff_t>(first + count));
    copy.runs += count;
    // The runs' chunks stay alive with the batch.
    for (const auto& chunk : b.chunks) {
      auto recent = to.chunks.end() - static_cast<std::ptrdiff_t>(std::min<size_t>(to.chunks.size(), 4));
      if (std::find(recent, to.chunks.end(), chunk) == to.chunks.end()) to.chunks.push_back(chunk);
    }
  };
  take(from, task.firstRun, task.runs);
  // A body going on in further tasks is gathered whole (task and from are
  // not looked at once the stream moves on).
  for (bool more = task.continued; more;) {
    const ImportTask* part = stream.next();
    if (part == nullptr || part->kind != TaskKind::BodyPart) break;  // the reader stopped inside the body
    take(stream.batch(), part->firstRun, part->runs);
    more = part->continued;
  }
  to.tasks.push_back(copy);
  lane.addCopied(board_);
  lane.shipIfFull();
}

void StoringCrew::fileMail(const TaskBatch& batch, const ImportTask& task) {
  bool notFiled = true;
  auto fileTo = [&](std::string_view id) {
    const size_t k = selectionOf(mailboxName(id), texts::mailboxTitle.sjis, false).lane;
    reach(k).fileMailTo(id, batch, task, notFiled);
    afterSync(k);
  };
  if (task.recipients == 0 && settings().generalMailAdd) fileTo(texts::generalMailbox.sjis);
  for (size_t k = 0; k < task.recipients; ++k) fileTo(batch.text(batch.recipients[task.firstRecipient + k]));
  lastMailFiled_ = !notFiled;
}

void StoringCrew::run(TaskStream& stream, const ImportTask& task) {
  switch (task.kind) {
    case TaskKind::SelectNote:
      select(stream, task, ' ');
      break;
    case TaskKind::SelectAnnounce:
      select(stream, task, '*');
      break;
    case TaskKind::StoreNote:
      if (lane_ > 0 && board_ != nullptr) {
        handOver(stream, task);
      } else {
        reach(lane_).run(stream, task);
      }
      break;
    case TaskKind::Mail:
      fileMail(stream.batch(), task);
      break;
    case TaskKind::CloseBoard:
      closeBoard(stream, task);
      break;
    case TaskKind::Office:
      // On a storing thread's importer with no board ready nothing is filed.
      if (lane_ > 0 && board_ == nullptr) break;
      reach(lane_).run(stream, task);
      afterSync(lane_);
      break;
    case TaskKind::Check:
      answer(stream.batch(), task);
      break;
    case TaskKind::BodyPart:
    case TaskKind::End:
      break;
  }
}

void StoringCrew::closeBoard(TaskStream& stream, const ImportTask& task) {
  if (lane_ > 0 && board_ == nullptr && noCurrent_) return;  // closed already
  if (lane_ > 0 && board_ != nullptr && !board_->broken) {
    // A ready board is closed on its storing thread, in its turn: it stays
    // open there, so nothing here needs to wait for that thread.
    const std::shared_ptr<const TaskBatch>& batch = stream.share();
    Lane& lane = *lanes_[lane_ - 1];
    lane.add(batch, static_cast<size_t>(&task - batch->tasks.data()), board_);
    lane.shipIfFull();
  } else {
    reach(lane_).run(stream, task);
  }
  board_ = nullptr;
  mark_ = 0;
  noCurrent_ = true;
}

bool StoringCrew::answer(const TaskBatch& batch, const ImportTask& check) {
  switch (check.check) {
    case CheckKind::MailFiled:
      return lastMailFiled_;
    case CheckKind::NoteReady:
      // A board of a storing thread is ready unless that thread found it
      // could take nothing more; a reader that waits for the answer gets
      // it from the importer itself.
      if (lane_ > 0 && !check.awaited) return board_ != nullptr && !board_->broken;
      break;
    default:
      break;
  }
  // A storing thread's importer with no board ready answers no to all.
  if (lane_ > 0 && board_ == nullptr) return false;
  return reach(lane_).answer(batch, check);
}

void StoringCrew::closeAll() {
  if (closed_) return;
  closed_ = true;
  // A lane's failure is thrown once every board was closed.
  std::exception_ptr failure;
  for (auto& lane : lanes_) {
    try {
      lane->drain();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  for (auto& lane : lanes_) lane->stop();
  std::vector<Importer*> all{own_.get()};
  for (auto& lane : lanes_) all.push_back(&lane->importer);
  try {
    Importer::closeAll(all);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kels
