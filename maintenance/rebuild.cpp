#include "maintenance/rebuild.h"

#include <cstdio>
#include <future>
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

// Where the pass looks in a header line and an index line of one board kind.
struct LineLayout {
  size_t authorWidth;
  // Header line.
  size_t resNo = kNoteNoWidth + 1;
  size_t date = resNo + kNoteNoWidth + 1;
  size_t author = date + kDateWidth + 1 + kTimeWidth + 1;
  size_t size = author + authorWidth + 1 + kHandleWidth + 1;
  size_t offset = size + kTextSizeWidth + 1;  // K: every field before it is the repeat key
  // Index line.
  size_t indexDate = kNoteNoWidth + 1;
  size_t indexAuthor = indexDate + kDateWidth + 1;

  explicit LineLayout(bool wide) : authorWidth(wide ? kWideAuthorWidth : kAuthorWidth) {}
};

std::string_view fieldAt(std::string_view line, size_t pos, size_t width) {
  if (pos >= line.size()) return {};
  return line.substr(pos, width);
}

// A number field: the decimal value of its leading digits.
int64_t numberAt(std::string_view line, size_t pos, size_t width) { return leadingNumber(fieldAt(line, pos, width)); }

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

// Reads a file front to back in large blocks for copies at increasing
// offsets; other offsets are read where they are.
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
  static constexpr int64_t kBlock = int64_t{4} << 20;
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

void reportWriteFailure(const std::string& path, const std::string& reason) {
  consolePrintf(texts::cantWriteBecause.c_str(), path.c_str(), reason.c_str());
}

class BoardRebuild {
 public:
  BoardRebuild(const BoardRecord& board, std::string_view date)
      : board_(board), date_(date), layout_(board.name.starts_with("mailbox.")) {}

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
    if (!readIndex(index)) {
      abandon();
      return BoardOutcome::Skipped;
    }

    consolePrintf(texts::rebuildBoardName.c_str(), board_.name.c_str());
    consoleWrite(std::string(kProgressWidth, '.') + std::string(kProgressWidth, '\b'));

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
        consoleWrite("\n");
        abandon();
        return BoardOutcome::Stopped;
      }
      std::string_view key = line.substr(0, std::min(line.size(), layout_.offset));
      if (!havePrevious || key != std::string_view(previous).substr(0, std::min(previous.size(), layout_.offset)))
        written = takeMessage(line, source);
      int p = headerLength > 0 ? static_cast<int>(lines.offset() * kProgressWidth / headerLength) : kProgressWidth;
      if (p > progress) {
        consoleWrite(std::string(static_cast<size_t>(p - progress), 'o'));
        progress = p;
      }
      previous.assign(line);
      havePrevious = true;
    }
    consoleWrite("\n");
    for (Output* out : {&outIndex_, &outHeader_, &outText_}) {
      if (written && !out->close()) {
        failedPath_ = out->path();
        reason_ = lastSystemError();
        written = false;
      }
    }
    if (!written) {
      if (failedPath_.empty()) failedPath_ = lastPath_;
      reportWriteFailure(failedPath_, reason_);
      abandon();
      return BoardOutcome::WriteFailed;
    }
    return BoardOutcome::Written;
  }

 private:
  static constexpr int kProgressWidth = 78;
  static constexpr size_t kLineBytes = 255;

  // The index lines by basenote key, the first line of each key kept.
  bool readIndex(File& index) {
    LineReader lines(index);
    std::string_view line;
    while (lines.readLine(line, kLineBytes)) {
      std::string key = basenoteKey(fieldAt(line, 0, kNoteNoWidth), fieldAt(line, layout_.indexDate, kDateWidth),
                                    fieldAt(line, layout_.indexAuthor, layout_.authorWidth));
      indexLines_.try_emplace(std::move(key), line);
    }
    return true;
  }

  // One header line that is no repeat of the line before it.
  bool takeMessage(std::string_view line, TextSource& source) {
    const bool basenote = numberAt(line, layout_.resNo, kNoteNoWidth) == 0;
    std::string_view date = fieldAt(line, layout_.date, kDateWidth);
    if (basenote) {
      auto found = indexLines_.find(basenoteKey(fieldAt(line, 0, kNoteNoWidth), date,
                                                fieldAt(line, layout_.author, layout_.authorWidth)));
      if (found != indexLines_.end()) {
        outIndex_.buffer() += found->second;
        if (!outIndex_.flushIfFull()) return failed(outIndex_);
      }
    }
    // Dates compare as text: a blank sorts before every digit.
    std::string paddedDate(date);
    paddedDate.resize(kDateWidth, '\0');
    if (!basenote && paddedDate.compare(0, kDateWidth, date_) < 0) return true;

    const int64_t size = numberAt(line, layout_.size, kTextSizeWidth);
    const int64_t offset = numberAt(line, layout_.offset, kTextOffsetWidth);
    char place[kTextOffsetWidth + 3];
    std::snprintf(place, sizeof place, "%0*lld\r\n", static_cast<int>(kTextOffsetWidth),
                  static_cast<long long>(outText_.length()));
    outHeader_.buffer().append(line.substr(0, std::min(line.size(), layout_.offset)));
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
  std::string failedPath_, reason_, lastPath_;
};

struct SwapOutcome {
  SwapResult result = SwapResult::Done;
  std::string failedPath, reason;
};

SwapOutcome swapNow(const std::string& stem) {
  SwapOutcome done;
  done.result = swapBoardFiles(stem, done.failedPath, done.reason);
  return done;
}

// The swap on a thread of its own; where no thread can be started, here.
std::future<SwapOutcome> startSwap(const std::string& stem) {
  try {
    return std::async(std::launch::async, swapNow, stem);
  } catch (const std::system_error&) {
    std::promise<SwapOutcome> done;
    done.set_value(swapNow(stem));
    return done.get_future();
  }
}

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

  LateCloses lateCloses;  // replaced files let go on a thread of their own
  // A board's new files are synced and swapped in on a thread of their own
  // while the next board is written; at most one swap is under way.
  std::future<SwapOutcome> swapping;
  auto finishSwap = [&]() -> bool {
    if (!swapping.valid()) return true;
    SwapOutcome done = swapping.get();
    if (done.result == SwapResult::Done) return true;
    reportWriteFailure(done.failedPath, done.reason);
    return false;
  };

  RebuildResult result = RebuildResult::Done;
  for (int32_t position = 0; position < store.boardCount && result == RebuildResult::Done; ++position) {
    std::optional<BoardRecord> listed = store.boardAt(position);
    if (!listed) continue;
    const BoardRecord& board = *listed;
    if (!stemNamesPlainFile(board.stem)) continue;
    settleBoardSwap(board.stem);
    const std::string files = settings().logDir + board.stem;
    if (!fileExists(files + "i.kel") || !fileExists(files + "n.kel") || !fileExists(files + "r.kel")) continue;
    // An import cut short left this board out of order: put it in order first.
    if (fileExists(files + "u.kel")) {
      store.openBoardAt(position);
      store.closeBoard();
    }
    BoardOutcome outcome = BoardRebuild(board, date).run();
    if (outcome == BoardOutcome::Written) {
      if (!finishSwap()) {
        removeBoardScratch(board.stem);
        result = RebuildResult::WriteFailed;
        break;
      }
      swapping = startSwap(board.stem);
    }
    if (outcome == BoardOutcome::WriteFailed) result = RebuildResult::WriteFailed;
    if (outcome == BoardOutcome::Stopped || (result == RebuildResult::Done && interrupted())) {
      consoleWrite(texts::rebuildStopped);
      result = RebuildResult::Stopped;
    }
  }
  if (!finishSwap() && result == RebuildResult::Done) result = RebuildResult::WriteFailed;
  // The boards swapped in so far, made durable whatever ended the pass.
  if (!syncBoardNames() && result == RebuildResult::Done) {
    consolePrintf(texts::cantWriteBecause.c_str(), settings().logDir.c_str(), lastSystemError().c_str());
    result = RebuildResult::WriteFailed;
  }
  return result;
}

}  // namespace kels
