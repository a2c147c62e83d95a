#include "maintenance/rebuild.h"

#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <system_error>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/banners.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "store/board_swap.h"
#include "store/note_store.h"
#include "store/records.h"

namespace kels {

namespace {

// Where the pass looks in a header line and an index line of one board
// kind: the record layouts; every field before the text offset is the
// repeat key.
struct LineLayout {
  const HeaderLayout& header;
  const IndexLayout& index;
  size_t repeatKey;

  explicit LineLayout(bool wide)
      : header(headerLayout(wide)), index(indexLayout(wide)), repeatKey(header.textOffset.offset) {}
};

std::string_view fieldAt(std::string_view line, RecordField field) {
  if (field.offset >= line.size()) return {};
  return line.substr(field.offset, field.width);
}

// The index line of a basenote header: the first whose note number, date
// and author are the header's.
std::string basenoteKey(std::string_view noteNo, std::string_view date, std::string_view author) {
  std::string key(noteNo);
  key += '\0';
  key += date;
  key += '\0';
  key += author;
  return key;
}

// Reads a file in blocks for copies at increasing offsets.  The blocks are
// small enough that a text stored far from its neighbours in header order
// (an import stores texts in log order) costs little to fetch.
class TextSource {
 public:
  explicit TextSource(File& file) : file_(file) {}
  // Appends up to count bytes from offset to out; false on a read error.
  bool copy(int64_t offset, int64_t count, std::string& out) {
    while (count > 0) {
      if (offset < start_ || offset >= start_ + static_cast<int64_t>(block_.size())) {
        block_.resize(kBlock);
        int64_t got = file_.readAt(offset, block_.data(), kBlock);
        if (got < 0) return false;
        block_.resize(static_cast<size_t>(got));
        start_ = offset;
        if (got == 0) return true;  // the text file ends before the text does
      }
      int64_t inBlock = std::min<int64_t>(count, start_ + static_cast<int64_t>(block_.size()) - offset);
      out.append(block_, static_cast<size_t>(offset - start_), static_cast<size_t>(inBlock));
      offset += inBlock;
      count -= inBlock;
    }
    return true;
  }

 private:
  static constexpr int64_t kBlock = int64_t{64} << 10;
  File& file_;
  std::string block_;
  int64_t start_ = 0;
};

// A new file written in large blocks, every write checked.
class Output {
 public:
  bool open(const std::string& path) {
    path_ = path;
    return file_.open(path, OpenMode::WriteTruncate);
  }
  std::string& buffer() { return pending_; }
  int64_t length() const { return written_ + static_cast<int64_t>(pending_.size()); }
  bool flushIfFull() { return pending_.size() < kFlushAt || flush(); }
  bool flush() {
    if (pending_.empty()) return true;
    if (file_.write(pending_) != static_cast<int64_t>(pending_.size())) return false;
    // The bytes never change again: the device may take them now, so that
    // the sync before the swap has little left to wait for.
    file_.startWriteback(written_, static_cast<int64_t>(pending_.size()));
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    return true;
  }
  bool close() {
    bool ok = flush();
    file_.close();
    return ok;
  }
  const std::string& path() const { return path_; }

 private:
  static constexpr size_t kFlushAt = size_t{4} << 20;
  File file_;
  std::string path_;
  std::string pending_;
  int64_t written_ = 0;
};

// Written: the three new files are complete under their scratch names.
enum class BoardOutcome { Written, Skipped, WriteFailed, Stopped };

// A text of the table with its "%s" places filled in turn.
std::string fillText(const FixedText& text, std::string_view first, std::string_view second = {}) {
  std::string line(text.sjis);
  size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, first);
  at = line.find("%s", at == std::string::npos ? 0 : at + first.size());
  if (at != std::string::npos) line.replace(at, 2, second);
  return line;
}

// "Can't write '<path>': <reason>", as the console shows it.
std::string writeFailureLine(const std::string& path, const std::string& reason) {
  return fillText(texts::cantWriteBecause, path, reason);
}

class BoardRebuild {
 public:
  // What the board's pass shows goes to console, for the caller to print.
  BoardRebuild(const BoardRecord& board, std::string_view date, std::string& console)
      : board_(board), date_(date), layout_(board.name.starts_with("mailbox.")), console_(console) {}

  BoardOutcome run() {
    const std::string stem = board_.stem;
    const std::string& dir = settings().logDir;
    File index, header, text;
    if (!index.open(dir + stem + "i.kel", OpenMode::Read) || !header.open(dir + stem + "n.kel", OpenMode::Read) ||
        !text.open(dir + stem + "r.kel", OpenMode::Read))
      return BoardOutcome::Skipped;
    if (!outIndex_.open(boardScratchPath(stem, 'i')) || !outHeader_.open(boardScratchPath(stem, 'n')) ||
        !outText_.open(boardScratchPath(stem, 'r'))) {
      abandon();
      return BoardOutcome::Skipped;
    }
    readIndex(index);

    console_ += fillText(texts::rebuildBoardName, board_.name);
    console_ += std::string(kProgressWidth, '.') + std::string(kProgressWidth, '\b');

    const int64_t headerLength = header.length();
    TextSource source(text);
    LineReader lines(header);
    std::string_view line;
    std::string previous;
    bool havePrevious = false;
    int progress = 0;
    int64_t count = 0;
    bool written = true;
    while (written && lines.readLine(line, kLineBytes)) {
      if ((++count & 0x3FF) == 0 && interrupted()) {
        console_ += "\n";
        abandon();
        return BoardOutcome::Stopped;
      }
      std::string_view key = line.substr(0, std::min(line.size(), layout_.repeatKey));
      if (!havePrevious || key != std::string_view(previous).substr(0, std::min(previous.size(), layout_.repeatKey)))
        written = takeMessage(line, source);
      int p = headerLength > 0 ? static_cast<int>(lines.offset() * kProgressWidth / headerLength) : kProgressWidth;
      if (p > progress) {
        console_.append(static_cast<size_t>(p - progress), 'o');
        progress = p;
      }
      previous.assign(line);
      havePrevious = true;
    }
    console_ += "\n";
    for (Output* out : {&outIndex_, &outHeader_, &outText_}) {
      if (written && !out->close()) {
        failedPath_ = out->path();
        reason_ = lastSystemError();
        written = false;
      }
    }
    if (!written) {
      console_ += writeFailureLine(failedPath_, reason_);
      abandon();
      return BoardOutcome::WriteFailed;
    }
    return BoardOutcome::Written;
  }

 private:
  static constexpr int kProgressWidth = 78;
  static constexpr size_t kLineBytes = 255;

  // The index lines by basenote key, the first line of each key kept.
  void readIndex(File& index) {
    LineReader lines(index);
    std::string_view line;
    while (lines.readLine(line, kLineBytes)) {
      std::string key = basenoteKey(fieldAt(line, layout_.index.noteNo), fieldAt(line, layout_.index.date),
                                    fieldAt(line, layout_.index.author));
      indexLines_.try_emplace(std::move(key), line);
    }
  }

  // One header line that is no repeat of the line before it.
  bool takeMessage(std::string_view line, TextSource& source) {
    const bool basenote = fieldNumber64(line, layout_.header.resNo) == 0;
    std::string_view date = fieldAt(line, layout_.header.date);
    if (basenote) {
      auto found = indexLines_.find(
          basenoteKey(fieldAt(line, layout_.header.noteNo), date, fieldAt(line, layout_.header.author)));
      if (found != indexLines_.end()) {
        outIndex_.buffer() += found->second;
        if (!outIndex_.flushIfFull()) return failed(outIndex_);
      }
    }
    // Dates compare as text: a blank sorts before every digit.
    std::string paddedDate(date);
    paddedDate.resize(kDateWidth, '\0');
    if (!basenote && paddedDate.compare(0, kDateWidth, date_) < 0) return true;

    const int64_t size = fieldNumber64(line, layout_.header.textSize);
    const int64_t offset = fieldNumber64(line, layout_.header.textOffset);
    char place[kTextOffsetWidth + 3];
    std::snprintf(place, sizeof place, "%0*lld\r\n", static_cast<int>(kTextOffsetWidth),
                  static_cast<long long>(outText_.length()));
    outHeader_.buffer().append(line.substr(0, std::min(line.size(), layout_.repeatKey)));
    outHeader_.buffer() += place;
    if (!source.copy(offset, size, outText_.buffer())) {
      reason_ = lastSystemError();
      failedPath_ = settings().logDir + board_.stem + "r.kel";
      return false;
    }
    if (!outHeader_.flushIfFull()) return failed(outHeader_);
    if (!outText_.flushIfFull()) return failed(outText_);
    return true;
  }

  bool failed(const Output& out) {
    reason_ = lastSystemError();
    failedPath_ = out.path();
    return false;
  }

  void abandon() {
    outIndex_.close();
    outHeader_.close();
    outText_.close();
    removeBoardScratch(board_.stem);
  }

  const BoardRecord& board_;
  std::string date_;
  LineLayout layout_;
  std::unordered_map<std::string, std::string> indexLines_;
  Output outIndex_, outHeader_, outText_;
  std::string failedPath_, reason_;
  std::string& console_;
};

// One board of the pass: what its rebuild showed and how it ended.
struct BoardJob {
  explicit BoardJob(BoardRecord b) : board(std::move(b)) {}
  BoardRecord board;
  // An earlier job on the same files (a stem the catalogue lists twice),
  // which must end before this one starts; -1 when none.
  int64_t after = -1;
  std::string console;
  BoardOutcome outcome = BoardOutcome::Skipped;
  bool started = false;
  bool done = false;
};

// Rebuilds the boards side by side on a few threads (one per processor, at
// most eight), each board whole on
// one of them (written, synced and swapped in), taken up in catalogue
// order.  Where no thread can be started, the boards are rebuilt on the
// caller's thread as it asks for them.
class RebuildCrew {
 public:
  RebuildCrew(std::vector<BoardJob>& jobs, std::string_view date) : jobs_(jobs), date_(date) {
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    size_t wanted = std::min({jobs.size(), kMaxThreads, processors});
    for (size_t t = 0; t < wanted; ++t) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~RebuildCrew() { join(); }

  // Waits until job i has ended (or, with no thread, rebuilds it here).
  BoardJob& waitFor(size_t i) {
    if (threads_.empty()) {
      if (!stopping_ && !interrupted() && next_ == i) {
        ++next_;
        jobs_[i].started = true;
        runJob(jobs_[i]);
        jobs_[i].done = true;
      }
      return jobs_[i];
    }
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return jobs_[i].done || (stopping_ && !jobs_[i].started); });
    return jobs_[i];
  }
  // No further board is taken up; those under way finish.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = halted_ = true;
    ended_.notify_all();
  }
  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  static constexpr size_t kMaxThreads = 8;

  void work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        if (stopping_ || interrupted() || next_ >= jobs_.size()) {
          // Boards no thread will take up now end the caller's wait too.
          stopping_ = true;
          ended_.notify_all();
          return;
        }
        i = next_++;
        jobs_[i].started = true;
        if (jobs_[i].after >= 0) {
          const BoardJob& earlier = jobs_[static_cast<size_t>(jobs_[i].after)];
          ended_.wait(lock, [&] { return earlier.done; });
          // The pass ends at a failure: the board is not taken up again.
          const bool failed = earlier.outcome == BoardOutcome::WriteFailed || earlier.outcome == BoardOutcome::Stopped;
          if (halted_ || failed || interrupted()) {
            jobs_[i].started = false;
            stopping_ = true;
            ended_.notify_all();
            return;
          }
        }
      }
      runJob(jobs_[i]);
      std::lock_guard lock(mutex_);
      jobs_[i].done = true;
      ended_.notify_all();
    }
  }

  void runJob(BoardJob& job) {
    job.outcome = BoardRebuild(job.board, date_, job.console).run();
    if (job.outcome == BoardOutcome::Written) {
      std::string failedPath, reason;
      if (swapBoardFiles(job.board.stem, failedPath, reason) != SwapResult::Done) {
        job.console += writeFailureLine(failedPath, reason);
        job.outcome = BoardOutcome::WriteFailed;
      }
    }
  }

  std::vector<BoardJob>& jobs_;
  std::string date_;
  std::mutex mutex_;
  std::condition_variable ended_;
  size_t next_ = 0;
  bool stopping_ = false;  // no further board is taken up
  bool halted_ = false;    // by stop(), not only for want of boards
  std::vector<std::thread> threads_;
};

}  // namespace

RebuildResult deleteAndRebuild(NoteStore& store, std::string_view date) {
  if (!isDateText(date)) {
    consoleWrite(texts::illegalDate);
    printUsage();
    return RebuildResult::BadDate;
  }
  if (date == kNoDeleteDate) {
    consoleWrite(texts::rebuildHead);
  } else {
    consolePrintf(texts::deleteHead.c_str(), std::string(date).c_str());
  }
  consoleWrite("\n");

  // The boards to rebuild, each settled first: a swap left unfinished is
  // finished or undone, and a board an import left out of order is put in
  // order through the store, since repeats are found only between
  // neighbouring headers.  A board whose files are missing is passed over.
  std::vector<BoardJob> jobs;
  std::unordered_map<std::string, size_t> lastJobOfStem;
  for (int32_t position = 0; position < store.boardCount; ++position) {
    std::optional<BoardRecord> listed = store.boardAt(position);
    if (!listed || !stemNamesPlainFile(listed->stem)) continue;
    settleBoardSwap(listed->stem);
    const std::string files = settings().logDir + listed->stem;
    if (!fileExists(files + "i.kel") || !fileExists(files + "n.kel") || !fileExists(files + "r.kel")) continue;
    if (fileExists(files + "u.kel")) {
      store.openBoardAt(position);
      store.closeBoard();
    }
    jobs.emplace_back(*listed);
    auto [earlier, first] = lastJobOfStem.try_emplace(listed->stem, jobs.size() - 1);
    if (!first) {
      jobs.back().after = static_cast<int64_t>(earlier->second);
      earlier->second = jobs.size() - 1;
    }
  }

  LateCloses lateCloses;  // replaced files let go on a thread of their own
  RebuildCrew crew(jobs, date);
  RebuildResult result = RebuildResult::Done;
  // What each board showed, in catalogue order, as its pass ends.
  for (size_t i = 0; i < jobs.size(); ++i) {
    BoardJob& job = crew.waitFor(i);
    if (!job.started) break;  // not taken up: the pass was stopped before it
    consoleWrite(job.console);
    consoleFlush();
    if (result != RebuildResult::Done) continue;
    if (job.outcome == BoardOutcome::WriteFailed) result = RebuildResult::WriteFailed;
    if (job.outcome == BoardOutcome::Stopped) result = RebuildResult::Stopped;
    if (result != RebuildResult::Done) crew.stop();
  }
  crew.join();
  if (result == RebuildResult::Done && interrupted()) result = RebuildResult::Stopped;
  if (result == RebuildResult::Stopped) consoleWrite(texts::rebuildStopped);
  // The boards swapped in so far, made durable whatever ended the pass.
  if (!syncBoardNames() && result == RebuildResult::Done) {
    consolePrintf(texts::cantWriteBecause.c_str(), settings().logDir.c_str(), lastSystemError().c_str());
    result = RebuildResult::WriteFailed;
  }
  return result;
}

}  // namespace kels
