#include "import/import.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "import/import_shared.h"
#include "import/importer.h"
#include "import/log_input.h"
#include "import/log_parser.h"
#include "import/parted_reading.h"
#include "import/storing_crew.h"
#include "import/task_queue.h"
#include "platform/console_io.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "screen/console.h"
#include "screen/line_input.h"
#include "store/note_store.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {

namespace {

constexpr int kBarWidth = 78;
constexpr size_t kMemoryReserve = size_t{16} << 20;

// The bar's marks: 78 x position / size, in 64 bits (in 32 bits it would
// overflow for a log over 27 MB); the bar never moves back.  It is asked
// at every task: the position of its next mark is kept, so that most asks
// cost one comparison.  Each mark drawn is flushed at once, so that the
// bar moves on a terminal (the bytes written are the same on a pipe).  A
// log of unknown size (a size below 0) draws its marks whole at its end.
class ProgressBar {
 public:
  explicit ProgressBar(int64_t size) : size_(size) {
    consoleWrite(std::string(kBarWidth, '.') + std::string(kBarWidth, '\b'));
    consoleFlush();
    findNext();
  }
  void update(int64_t position) {
    if (size_ <= 0 || position < next_) return;
    draw(kBarWidth * position / size_);
    findNext();
  }
  // The log was read to its end.
  void finish() {
    if (size_ < 0) draw(kBarWidth);
  }

 private:
  // The least position whose mark passes drawn_: ceil((drawn_ + 1) x
  // size / 78), taken apart so that nothing overflows.
  void findNext() {
    if (size_ <= 0) return;
    const int64_t a = drawn_ + 1, q = size_ / kBarWidth, r = size_ % kBarWidth;
    next_ = a * q + (a * r + kBarWidth - 1) / kBarWidth;
  }
  void draw(int64_t target) {
    if (target <= drawn_) return;
    consoleWrite(std::string(static_cast<size_t>(target - drawn_), 'o'));
    consoleFlush();
    drawn_ = target;
  }
  int64_t size_;
  int64_t drawn_ = 0;
  int64_t next_ = 0;
};

// The log's reader on a thread of its own, handing its tasks to queue; it
// is stopped and joined when it goes, whatever ended the storing.
class ReaderThread {
 public:
  ReaderThread(const File& log, ImportShared& shared, TaskQueue& queue, bool awaitAll,
               std::optional<std::pair<uint64_t, bool>> replay, const ImportLimits& limits)
      : queue_(queue) {
    started_ = tryStartThread(thread_, "kels-reader", [&, awaitAll, replay] {
      try {
        bool read = false;
        if (!awaitAll && !replay && limits.readingThreads > 1) {
          PartedReading reading(log, shared, queue, limits.readingThreads, limits.readingPart);
          read = reading.run();
        }
        if (!read) {
          LogParser parser(log, shared, queue, awaitAll, replay);
          parser.run();
        }
      } catch (const ReadingStopped&) {
      } catch (...) {
        failure_ = std::current_exception();
      }
      queue.finish();
    });
  }
  ~ReaderThread() {
    if (!thread_.joinable()) return;
    queue_.stop();
    thread_.join();
  }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;
  // False when the thread could not be started: nothing is read.
  bool started() const { return started_; }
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
  bool started_ = false;
  std::thread thread_;
};

// Why an import stopped before the log's end.
struct NoThreadForReading {};

}  // namespace

ImportEnd importLog(NoteStore& store, UserFile& users, const std::string& logName) {
  // A storing thread for every two processors beyond the reading (at most
  // six: past that the boards' own work no longer spreads).
  ImportLimits limits;
  limits.storingThreads = static_cast<size_t>(std::clamp(processorsAvailable() / 2 - 1, 1, 6));
  return importLog(store, users, logName, limits);
}

namespace {

// The reading and storing of an open log, up to its end; the boards are
// left open in crew.  The reader is the one thread the import cannot do without: its thread is
// started first, and the storing threads (crew, made here) and the closing
// thread of replaced files (lateCloses) take what is left.
void storeLog(const File& log, NoteStore& store, ImportShared& shared, std::optional<LateCloses>& lateCloses,
              std::optional<StoringCrew>& crew, ProgressBar& bar, const ImportLimits& limits) {
  // The log is read on a thread of its own while the tasks it hands over
  // are stored here, in log order (note screens on storing threads, each
  // board's on one).  The reader goes on from the answers a
  // sound store gives to its checks; where the store answers otherwise, the
  // tasks read after that check are dropped and the log is read again from
  // its start, the tasks already stored passed over, waiting for every
  // answer from that check on.
  std::optional<std::pair<uint64_t, bool>> replay;
  ImportTask noteReady;
  noteReady.kind = TaskKind::Check;
  noteReady.check = CheckKind::NoteReady;
  for (;;) {
    TaskQueue queue;
    ReaderThread reader(log, shared, queue, !limits.readAhead, replay, limits);
    if (!reader.started()) throw NoThreadForReading{};
    if (!crew) {
      lateCloses.emplace();
      crew.emplace(store, shared, limits);
    }
    std::optional<std::pair<uint64_t, bool>> wrong;
    {
      TaskStream stream(queue);
      while (const ImportTask* task = stream.next()) {
        if (interrupted()) break;  // an interrupted import stores nothing more
        checkMemory(FaultPoint::StoringMemory);
        bar.update(task->barOffset);
        if (task->checked && !crew->answer(stream.batch(), noteReady)) {
          wrong = std::make_pair(task->seq - 1, false);  // the check went with the note screen's task
          break;
        }
        if (task->kind != TaskKind::Check) {
          crew->run(stream, *task);
          continue;
        }
        bool actual = crew->answer(stream.batch(), *task);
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
}

}  // namespace

ImportEnd importLog(NoteStore& store, UserFile& users, const std::string& logName, const ImportLimits& limits) {
  NoteStore::setReadMarkMover(&moveReadMarks);  // the import holds the store alone
  // The name is the file system's bytes, opened and shown back as given; a
  // typed one is Shift-JIS and becomes the host's name first.
  std::string path = logName;
  if (path.empty()) {
    consoleWrite(texts::logNamePrompt.sjis);
    path = typedPath(editLine("", 40));
    consoleWrite("\n");
  }
  File log;
  // "-" is standard input.
  if (!(path == "-" ? log.openStandardInput() : log.openAsGiven(path, OpenMode::Read))) {
    consoleShow(texts::logNotFound, path);
    exitCode = 1;
    return ImportEnd::LogNotFound;
  }
  users.open();
  importFlag = true;
  store.setImportMode(true);
  // Sort buffers, caches and write-behind buffers come and go on several
  // threads: their memory goes back to the system each time.
  allocateLargeBlocksApart(size_t{1} << 20);
  fitHeapsToAddressLimit();
  consoleShow(texts::pilingUp, path);

  // Whatever stops the import (memory or a thread that cannot be had),
  // every board it stored into is put in order before the command ends.
  ImportEnd end = ImportEnd::Done;
  // Memory that runs out is first taken from a reserve, so that the
  // storing stops between two messages, each stored whole.
  MemoryReserve reserve(kMemoryReserve);
  ImportShared shared(users);  // outlives every thread and batch
  // Record files replaced while boards are put in order are let go on a
  // thread of their own (freeing their blocks may wait for the device).
  std::optional<LateCloses> lateCloses;
  std::optional<StoringCrew> crew;
  std::string failure;
  std::optional<StoreWriteFailure> writeFailure;
  auto stopped = [&](ImportEnd why, std::string_view what) {
    if (end != ImportEnd::Done) return;
    end = why;
    failure = what;
  };
  try {
    // A pipe, or a log with bare LF line ends or in UTF-8, is read from a
    // copy of it as its Shift-JIS CR LF original; its size is known then.
    prepareLog(log);
    ProgressBar bar(log.length());
    storeLog(log, store, shared, lateCloses, crew, bar, limits);
    if (!interrupted()) bar.finish();
  } catch (const std::bad_alloc&) {
    stopped(ImportEnd::OutOfMemory, {});
  } catch (const NoThreadForReading&) {
    stopped(ImportEnd::NoThread, {});
  } catch (const StoreWriteFailure& e) {
    if (end == ImportEnd::Done) writeFailure = e;
    stopped(ImportEnd::Failed, e.what());
  } catch (const std::exception& e) {
    stopped(ImportEnd::Failed, e.what());
  }
  log.close();
  users.close();
  try {
    if (crew) crew->closeAll();
  } catch (const std::bad_alloc&) {
    stopped(ImportEnd::OutOfMemory, {});
  } catch (const StoreWriteFailure& e) {
    if (end == ImportEnd::Done) writeFailure = e;
    stopped(ImportEnd::Failed, e.what());
  } catch (const std::exception& e) {
    stopped(ImportEnd::Failed, e.what());
  }
  store.closeBoard();
  setAttribute(kAttrNormal);
  consoleWrite("\n");
  if (end == ImportEnd::Done && interrupted()) end = ImportEnd::Stopped;
  switch (end) {
    case ImportEnd::Done:
    case ImportEnd::Stopped:
      consoleWrite(summaryLine(crew->counts()));
      if (end == ImportEnd::Stopped) consoleWrite(texts::importStopped);
      break;
    case ImportEnd::OutOfMemory:
      consoleShow(texts::importOutOfMemory, path);
      break;
    case ImportEnd::NoThread:
      consoleShow(texts::importNoThread, path);
      break;
    default: {
      if (writeFailure) {
        // One line naming the file and the system's reason.
        consolePrintf(texts::cantWriteBecause.c_str(), writeFailure->path.c_str(), writeFailure->reason.c_str());
        break;
      }
      // The log's name is shown as typed; the reason is the host's text.
      std::string text(texts::importFailed.sjis);
      text.replace(text.find("%s", text.find("%s") + 2), 2, failure);
      consoleShow(text, path);
      break;
    }
  }
  consoleFlush();
  if (end != ImportEnd::Done) exitCode = 1;
  return end;
}

}  // namespace kels
