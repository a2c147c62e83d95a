// The storing side of the import on several threads.  Note boards are
// shared out among storing threads, each with an importer of its own (its
// boards, memos and memory); the thread that takes the reader's tasks runs
// everything else itself: board selections (the catalogue), mail, office
// items, the answers to the reader's checks.  A board stays with one
// importer for the whole import, so each board's records are stored in log
// order, and each importer's bytes are what one importer storing alone
// would write.  Where the taking thread must work on a storing thread's
// importer (a selection that consults the catalogue, an office item on its
// board), it first waits until that thread has stored everything handed to
// it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread_safety.h"
#include "import/import_task.h"
#include "import/importer.h"
#include "import/task_queue.h"
#include "store/note_store.h"

namespace kels {

class StoringCrew {
 public:
  StoringCrew(NoteStore& store, ImportShared& shared, const ImportLimits& limits);
  ~StoringCrew();
  StoringCrew(const StoringCrew&) = delete;
  StoringCrew& operator=(const StoringCrew&) = delete;

  // As Importer::run and Importer::answer, in log order.
  void run(TaskStream& stream, const ImportTask& task);
  bool answer(const TaskBatch& batch, const ImportTask& check);
  // Waits for every storing thread, stops them and closes every board,
  // putting each in order; a failure of a storing thread is thrown here.
  void closeAll();
  ImportCounts counts() const;

 private:
  using OpenBoard = Importer::OpenBoard;

  // Told whenever a storing thread has stored everything handed to it
  // (the lanes' own state is guarded by each lane's lock).
  struct IdleSignal {
    Mutex mutex;
    std::condition_variable changed;
  };

  // One storing thread: note screens of its boards, handed over in lots
  // of tasks in the reader's batches (kept alive with the lot), or copied
  // into the lot's own batch (a body going on over several of them).
  class Lane {
   public:
    // depth: the full batches that may wait for it.
    Lane(NoteStore& store, ImportShared& shared, const ImportLimits& limits, IdleSignal& idle, size_t depth);
    ~Lane() { stop(); }
    // False when its thread could not be started: the lane is not used.
    bool started() const { return started_; }
    Importer importer;
    // A task of a reader's batch, to store into board.
    void add(const std::shared_ptr<const TaskBatch>& batch, size_t task, OpenBoard* board);
    // The lot's own batch, and its last task, copied there, added.
    TaskBatch& copies() { return *filling_.batch; }
    void addCopied(OpenBoard* board);
    void shipIfFull();
    void ship() EXCLUDES(mutex_);
    // Waits until everything handed over is stored; rethrows the thread's
    // failure.
    void drain() EXCLUDES(mutex_);
    void stop() EXCLUDES(mutex_);
    // Whether it has stored everything handed over (nothing waits to be handed over).
    bool idle() EXCLUDES(mutex_);

   private:
    struct Item {
      const TaskBatch* batch;
      size_t task;
      OpenBoard* board;
    };
    struct Work {
      std::unique_ptr<TaskBatch> batch = std::make_unique<TaskBatch>();
      std::vector<std::shared_ptr<const TaskBatch>> kept;
      std::vector<Item> items;
    };
    void loop() EXCLUDES(mutex_);
    // Between the taking thread and this lane's thread.  The importer is
    // the lane thread's while it stores a lot (busy_, or lots wait in
    // full_), the taking thread's once drain() has returned.
    Mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> full_ GUARDED_BY(mutex_);
    std::vector<Work> free_ GUARDED_BY(mutex_);
    bool busy_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::exception_ptr failure_ GUARDED_BY(mutex_);
    bool failed_ GUARDED_BY(mutex_) = false;  // once a lot failed; never cleared
    IdleSignal& idle_;
    const size_t depth_;
    bool started_ = false;
    Work filling_;  // the taking thread's own
    std::thread thread_;
  };

  // The importer of lane k (0: the taking thread's own).
  Importer& importer(size_t k) { return k == 0 ? *own_ : lanes_[k - 1]->importer; }
  // Waits for lane k (nothing to wait for on 0), and makes the board being
  // stored into its importer's current one when it is there.
  Importer& reach(size_t k);
  // A name and title as they came: their lane, and the open board a
  // selection of them made current when the lane's boards were last
  // opened or closed (its epoch then).
  struct Selection {
    size_t lane = 0;
    OpenBoard* open = nullptr;
    uint64_t epoch = 0;
    char mark = 0;
  };
  Selection& selectionOf(std::string_view name, std::string_view title, bool noteBoard);
  void select(TaskStream& stream, const ImportTask& task, char mark);
  void afterSync(size_t k);
  void handOver(TaskStream& stream, const ImportTask& task);
  void fileMail(const TaskBatch& batch, const ImportTask& task);
  void closeBoard(TaskStream& stream, const ImportTask& task);

  std::unique_ptr<Importer> own_;
  IdleSignal idle_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  // Lanes by selection key (what the catalogue makes of a name and title),
  // and by the name and title as they came.
  std::unordered_map<std::string, size_t> laneOfKey_;
  std::unordered_map<std::string, Selection> selections_;
  // Counts the times the taking thread worked on each lane's importer: the
  // open boards a selection found stay open until then.
  std::vector<uint64_t> epochs_;
  std::string key_, text_;
  size_t nextLane_ = 0;
  // The lane a note board seen for the first time goes to.
  size_t laneForNewBoard();
  // The board being stored into: its lane, its open board (nullptr when
  // none is ready), and the selection that made it.
  size_t lane_ = 0;
  OpenBoard* board_ = nullptr;
  std::string name_, title_;
  char mark_ = 0;
  // The importer of lane_ has no board being stored into (a close left it
  // so, on its thread once that gets there).
  bool noCurrent_ = false;
  bool lastMailFiled_ = false;
  bool closed_ = false;
};

}  // namespace kels
