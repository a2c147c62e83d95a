#include "import/import.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "import/importer.h"
#include "import/log_parser.h"
#include "import/parted_reading.h"
#include "import/storing_crew.h"
#include "import/task_queue.h"
#include "platform/console_io.h"
#include "platform/process.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "store/note_store.h"
#include "users/user_file.h"

namespace kels {

namespace {

constexpr int kBarWidth = 78;

// The bar's marks: 78 x position / size, in 64 bits (in 32 bits it would
// overflow for a log over 27 MB); the bar never moves back.  It is asked
// at every task: the position of its next mark is kept, so that most asks
// cost one comparison.
class ProgressBar {
 public:
  explicit ProgressBar(int64_t size) : size_(size) {
    consoleWrite(std::string(kBarWidth, '.') + std::string(kBarWidth, '\b'));
    findNext();
  }
  void update(int64_t position) {
    if (size_ <= 0 || position < next_) return;
    int64_t target = kBarWidth * position / size_;
    if (target > drawn_) {
      consoleWrite(std::string(static_cast<size_t>(target - drawn_), 'o'));
      drawn_ = target;
    }
    findNext();
  }

 private:
  // The least position whose mark passes drawn_: ceil((drawn_ + 1) x
  // size / 78), taken apart so that nothing overflows.
  void findNext() {
    if (size_ <= 0) return;
    const int64_t a = drawn_ + 1, q = size_ / kBarWidth, r = size_ % kBarWidth;
    next_ = a * q + (a * r + kBarWidth - 1) / kBarWidth;
  }
  int64_t size_;
  int64_t drawn_ = 0;
  int64_t next_ = 0;
};

// The log's reader on a thread of its own, handing its tasks to queue; it
// is stopped and joined when it goes, whatever ended the storing.
class ReaderThread {
 public:
  ReaderThread(const File& log, ChunkPool& chunks, UserFile& users, ScratchProbe& scratch, TaskQueue& queue,
               bool awaitAll, std::optional<std::pair<uint64_t, bool>> replay, const ImportLimits& limits)
      : queue_(queue), thread_([&, awaitAll, replay] {
          try {
            if (!awaitAll && !replay && limits.readingThreads > 1) {
              PartedReading reading(log, chunks, users, scratch, queue, limits.readingThreads, limits.readingPart);
              reading.run();
            } else {
              LogParser parser(log, chunks, users, scratch, queue, awaitAll, replay);
              parser.run();
            }
          } catch (const ReadingStopped&) {
          } catch (...) {
            failure_ = std::current_exception();
          }
          queue.finish();
        }) {}
  ~ReaderThread() {
    if (!thread_.joinable()) return;
    queue_.stop();
    thread_.join();
  }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  // Stops the reader (if it still reads) and waits for it; what it threw
  // is thrown here.
  void join() {
    queue_.stop();
    thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  TaskQueue& queue_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

void importLog(NoteStore& store, UserFile& users, const std::string& logName) {
  // A storing thread for every two processors beyond the reading (at most
  // six: past that the boards' own work no longer spreads).
  ImportLimits limits;
  limits.storingThreads = static_cast<size_t>(std::clamp(processorsAvailable() / 2 - 1, 1, 6));
  importLog(store, users, logName, limits);
}

void importLog(NoteStore& store, UserFile& users, const std::string& logName, const ImportLimits& limits) {
  std::string path = logName;
  if (path.empty()) {
    consoleWrite(texts::logNamePrompt.sjis);
    path = editLine("", 40);
    consoleWrite("\n");
  }
  File log;
  if (!log.open(path, OpenMode::Read)) {
    consolePrintf(texts::logNotFound.c_str(), path.c_str());
    return;
  }
  users.open();
  importFlag = true;
  store.setImportMode(true);
  // Record files replaced while boards are put in order are let go on a
  // thread of their own (freeing their blocks may wait for the device).
  LateCloses lateCloses;
  // Sort buffers, caches and write-behind buffers come and go on several
  // threads: their memory goes back to the system each time.
  allocateLargeBlocksApart(size_t{1} << 20);
  int64_t size = log.length();
  consolePrintf(texts::pilingUp.c_str(), path.c_str());
  ProgressBar bar(size);

  // The log is read on a thread of its own while the tasks it hands over
  // are stored here, in log order (note screens on storing threads, each
  // board's on one).  The reader goes on from the answers a
  // sound store gives to its checks; where the store answers otherwise, the
  // tasks read after that check are dropped and the log is read again from
  // its start, the tasks already stored passed over, waiting for every
  // answer from that check on.
  ScratchProbe scratch;
  ChunkPool chunks;
  StoringCrew importer(store, scratch, limits);
  std::optional<std::pair<uint64_t, bool>> replay;
  ImportTask noteReady;
  noteReady.kind = TaskKind::Check;
  noteReady.check = CheckKind::NoteReady;
  for (;;) {
    TaskQueue queue;
    ReaderThread reader(log, chunks, users, scratch, queue, !limits.readAhead, replay, limits);
    std::optional<std::pair<uint64_t, bool>> wrong;
    {
      TaskStream stream(queue);
      while (const ImportTask* task = stream.next()) {
        if (interrupted()) break;  // an interrupted import stores nothing more
        bar.update(task->barOffset);
        if (task->checked && !importer.answer(stream.batch(), noteReady)) {
          wrong = std::make_pair(task->seq - 1, false);  // the check went with the note screen's task
          break;
        }
        if (task->kind != TaskKind::Check) {
          importer.run(stream, *task);
          continue;
        }
        bool actual = importer.answer(stream.batch(), *task);
        if (task->awaited) {
          queue.answer(task->seq, actual);
        } else if (actual != task->assumed) {
          wrong = std::make_pair(task->seq, actual);
          break;
        }
      }
    }
    reader.join();
    if (!wrong) break;
    replay = wrong;
  }
  log.close();
  users.close();
  importer.closeAll();
  store.closeBoard();
  setAttribute(kAttrNormal);
  consoleWrite("\n");
  consoleWrite(summaryLine(importer.counts()));
  consoleFlush();
}

}  // namespace kels
