#include "import/importer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <semaphore>
#include <thread>
#include <cstdio>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "import/import_shared.h"
#include "platform/console_io.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "render/template.h"
#include "store/note_store.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace kels {

namespace {

// Boards put in order at once when the import ends (each with its own sort
// budget).
constexpr size_t kClosingThreads = 4;

// Memory of the held records not taken, lent to the blocks read back: a
// held record takes at least this much (a header entry, its table slots).
constexpr size_t kBytesLent = 24;

// One of the slots for putting a board in order early, held for a scope.
class SettlingSlot {
 public:
  explicit SettlingSlot(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~SettlingSlot() { slots_.release(); }
  SettlingSlot(const SettlingSlot&) = delete;
  SettlingSlot& operator=(const SettlingSlot&) = delete;

 private:
  std::counting_semaphore<>& slots_;
};

std::string fieldOf(std::string_view text, size_t width) {
  std::string f = cutField(text, width);
  trimField(f);
  return f;
}

std::string formatted(const FixedText& format, std::string_view value) {
  std::string v(value);
  int n = std::snprintf(nullptr, 0, format.c_str(), v.c_str());
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, format.c_str(), v.c_str());
  return out;
}

}  // namespace

bool TextSource::next(std::string_view& line) {
  if (pos_ >= text_.size()) {
    line = {};
    return false;
  }
  size_t lf = text_.find('\n', pos_);
  size_t end = lf == std::string_view::npos ? text_.size() : lf + 1;
  end = std::min(end, pos_ + kLinePiece);
  line = text_.substr(pos_, end - pos_);
  pos_ = end;
  return true;
}

bool PreparedBody::next(std::string_view& piece) {
  for (;;) {
    if (left_ > 0) {
      piece = *runs_++;
      --left_;
      return true;
    }
    if (!continued_) return false;
    const ImportTask* more = stream_->next();
    if (more == nullptr || more->kind != TaskKind::BodyPart) {
      continued_ = false;  // the reader stopped inside the body
      return false;
    }
    take(stream_->batch(), *more);
  }
}

std::string summaryLine(const ImportCounts& c) {
  std::string out;
  auto item = [&](const FixedText& format, int32_t n, bool plural) {
    if (n <= 0) return;
    if (!out.empty()) out += texts::summaryJoin.sjis;
    char buf[64];
    if (plural) {
      std::snprintf(buf, sizeof buf, format.c_str(), static_cast<int>(n), n >= 2 ? "s" : "");
    } else {
      std::snprintf(buf, sizeof buf, format.c_str(), static_cast<int>(n));
    }
    out += buf;
  };
  item(texts::summaryBasenotes, c.basenotes, true);
  item(texts::summaryResponses, c.responses, true);
  item(texts::summaryMails, c.mails, true);
  item(texts::summaryAnnounces, c.announces, true);
  item(texts::summaryNews, c.news, false);
  if (out.empty()) return std::string(texts::summaryNothing.sjis);
  return out + std::string(texts::summaryEnd.sjis);
}

// ---- the importer -----------------------------------------------------------

Importer::Importer(NoteStore& store, ImportShared& shared, const ImportLimits& limits)
    : store_(store), shared_(shared), limits_(limits), share_(limits.cachedBytes, limits.heldRecords, kBytesLent) {
  share_.heldChanged();
  poolBoards_ = boardsOpenAtOnce(limits.openBoards, 1);
}

size_t boardsOpenAtOnce(size_t wanted, size_t importers) {
  // Three files a board, and some to spare for everything else.
  constexpr int64_t kSpareFiles = 64, kFilesPerBoard = 3;
  const int64_t boards = static_cast<int64_t>(std::min<size_t>(wanted, 1 << 20));
  const int64_t each = static_cast<int64_t>(std::max<size_t>(importers, 1));
  const int64_t files = raiseOpenFileLimit(kSpareFiles + kFilesPerBoard * boards * each) - kSpareFiles;
  return static_cast<size_t>(std::max<int64_t>(1, std::min(boards, files / kFilesPerBoard / each)));
}

bool Importer::ready() const {
  // The memo must describe the files exactly; a record the store refused
  // to write would leave them apart, and the board is then left alone.
  return board_ != nullptr && memo_ != nullptr && board_->boardReady() &&
         memo_->indexCount() == static_cast<size_t>(board_->indexRecordCount()) &&
         memo_->headerCount() == static_cast<size_t>(board_->headerRecordCount());
}

void Importer::account(OpenBoard& board) {
  size_t now = board.store->gatheredMemory();
  gathered_ = gathered_ - board.gathered + now;
  board.gathered = now;
}

void Importer::keepGatheredBounded() {
  // A board's gathered writes grow only while it is stored into: they are
  // looked at when the import moves to another board.  Past the bound the
  // boards holding most write theirs out until a quarter of the bound is
  // free again, so that one look over the pool serves many switches.
  if (gathered_ <= limits_.gatheredBytes) return;
  std::vector<OpenBoard*> holding;
  for (auto& [stem, open] : pool_) {
    if (open.gathered > 0) holding.push_back(&open);
  }
  std::sort(holding.begin(), holding.end(), [](const OpenBoard* a, const OpenBoard* b) { return a->gathered > b->gathered; });
  const size_t target = limits_.gatheredBytes - limits_.gatheredBytes / 4;
  for (OpenBoard* board : holding) {
    if (gathered_ <= target) break;
    board->store->releaseGathered();
    account(*board);
  }
}

void Importer::activate(OpenBoard& board) {
  if (active_ != nullptr && active_ != &board) account(*active_);
  keepGatheredBounded();
  board.lastUse = ++useClock_;
  active_ = &board;
  board_ = board.store.get();
  memo_ = board.memo;
}

void Importer::readIndex(int32_t position) {
  board_->readIndexRecord(position);
  applyChange(board_->currentIndex, active_->indexChanges, position);
}

void Importer::writeIndexNow(int32_t position) {
  if (active_->indexChanges.erase(position)) --pendingChanges_;
  board_->writeIndexRecord(position);
}

void Importer::applyChange(IndexRecord& record, const IndexChanges& changes, int32_t position) {
  const IndexChange* change = changes.find(position);
  if (change == nullptr) return;
  if (change->resCount >= 0) record.resCount = change->resCount;
  if (change->flag != 0) record.flag = change->flag;
  if (change->retitled) record.title = changes.title(position);
}

void Importer::changeIndexLater(int32_t position, int32_t resCount, char flag, const std::string* title) {
  // Counts, titles and flags of stored basenotes change again and again
  // while their responses arrive; each record is written once, when its
  // board is closed.
  bool added = false;
  IndexChange& c = active_->indexChanges.get(position, added);
  if (added) ++pendingChanges_;
  if (resCount >= 0) c.resCount = resCount;
  if (flag != 0) c.flag = flag;
  if (title != nullptr) {
    c.retitled = true;
    active_->indexChanges.setTitle(position, *title);
  }
  memo_->changeIndex(position, resCount, flag, title);
  if (pendingChanges_ >= limits_.pendingIndexChanges) {
    for (auto& [stem, open] : pool_) flushIndex(open);  // memory stays bounded
  }
  keepMemoryBounded();
}

void Importer::writeIndexChanges(OpenBoard& board) {
  if (board.indexChanges.size() == 0) return;
  board.store->changeIndexRecords(board.indexChanges.positions(), [&](int32_t p, IndexRecord& record) {
    applyChange(record, board.indexChanges, p);
  });
}

void Importer::flushIndex(OpenBoard& board) {
  writeIndexChanges(board);
  pendingChanges_ -= board.indexChanges.size();
  board.indexChanges.clear();
}

void Importer::closePooled(const std::string& stem) {
  auto it = pool_.find(stem);
  if (it == pool_.end()) return;
  OpenBoard& board = it->second;
  flushIndex(board);
  if (board_ == board.store.get()) {
    board_ = nullptr;
    memo_ = nullptr;
    active_ = nullptr;
  }
  board.store->closeBoard();
  board.store->removeSpares();  // also after a failed write: they hold nothing of the board
  throwOnWriteFailure(*board.store);
  gathered_ -= board.gathered;
  // Closing puts the files in order: a memo of records stored since its
  // build no longer names their positions.  An unchanged one stays true.
  if (board.memo != nullptr) {
    if (board.memo->held() > 0) board.memo->forget();
    board.memo->attach(nullptr);
  }
  pool_.erase(it);
}

void Importer::trimPool() {
  // Boards beyond the file limit are closed, least recently used first.
  while (pool_.size() > 1 && pool_.size() > poolBoards_) {
    auto oldest = pool_.end();
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
      if (it->second.store.get() == board_) continue;
      if (oldest == pool_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == pool_.end()) break;
    std::string stem = oldest->first;
    closePooled(stem);
  }
}

bool Importer::settle(OpenBoard& board) {
  // The board is put in order as a close would, and opened again at once:
  // its tail becomes sorted part, read back for the fences.
  SettlingSlot slot(shared_.settlingSlots);
  flushIndex(board);
  board.store->closeBoard();
  throwOnWriteFailure(*board.store);
  NoteStore& s = *board.store;
  bool ok = s.openBoardFiles() && board.memo->rebuild(*board.reader, s.indexRecordCount(), s.headerRecordCount(),
                                                          s.indexKeptAtClose(), s.headerKeptAtClose());
  account(board);
  if (ok) return true;
  board.memo->forget();  // not ready: nothing more is stored into it
  s.closeBoard();
  board.broken = true;
  return false;
}

void Importer::keepMemoryBounded() {
  share_.blocks.trim();  // the blocks give back what held records took since
  // Putting a board in order rewrites and reads back all of its records:
  // the board chosen frees the most held records for each record it
  // rewrites.  A small board gets a settle's fixed cost added, so that
  // small new boards are not put in order one after another.  (A large
  // mailbox that takes every mail is settled only once much of it is held.)
  constexpr double kFixedRecords = 4096;
  while (share_.held > limits_.heldRecords) {
    OpenBoard* best = nullptr;
    double bestScore = 0;
    for (auto& [stem, open] : pool_) {
      const BoardMemo& m = *open.memo;
      if (m.held() == 0) continue;
      double score = static_cast<double>(m.held()) /
                     (static_cast<double>(m.indexCount() + m.headerCount()) + kFixedRecords);
      if (best == nullptr || score > bestScore) {
        best = &open;
        bestScore = score;
      }
    }
    if (best == nullptr) break;
    size_t before = share_.held;
    settle(*best);
    if (share_.held >= before) break;  // its files could not be put in order: nothing to gain
  }
}

void Importer::selectionKey(std::string_view name, std::string_view title, std::string& key) {
  if (isCleanField(name, kBoardNameWidth) && isCleanField(title, kBoardTitleWidth)) {
    key.assign(name).append(1, '\0').append(title);  // what the catalogue would make of them
  } else {
    key = catalogueText(name, kBoardNameWidth) + '\0' + catalogueText(title, kBoardTitleWidth);
  }
}

Importer::OpenBoard* Importer::openFor(std::string_view name, std::string_view title, char mark) {
  selectionKey(name, title, selectKey_);
  auto known = stemOf_.find(selectKey_);
  if (known == stemOf_.end()) return nullptr;
  auto it = pool_.find(known->second);
  if (it == pool_.end() || it->second.store->wanted.mark != mark) return nullptr;
  return &it->second;
}

void Importer::makeCurrent(OpenBoard& board) {
  if (active_ != &board) activate(board);
  if (!board.unbuilt) return;
  board.unbuilt = false;
  if (buildMemo(board)) return;
  // A board that cannot be read back is not stored into.
  board.memo->forget();
  board.store->closeBoard();
  board.broken = true;
}

bool Importer::memoMatches(const OpenBoard& board) {
  return board.memo->indexCount() == static_cast<size_t>(board.store->indexRecordCount()) &&
         board.memo->headerCount() == static_cast<size_t>(board.store->headerRecordCount());
}

bool Importer::buildMemo(OpenBoard& board) {
  const NoteStore& s = *board.store;
  return board.memo->build(*board.reader, s.indexRecordCount(), s.headerRecordCount()) && memoMatches(board);
}

Importer::OpenBoard* Importer::readyBoard() {
  if (active_ == nullptr) return nullptr;
  if (active_->unbuilt) return board_->boardReady() ? active_ : nullptr;
  return ready() ? active_ : nullptr;
}

int Importer::select(const BoardRecord& wanted) {
  // Keyed as the catalogue compares boards, so that two spellings of one
  // board never open a second view of its files while the first holds writes.
  std::string& key = selectKey_;
  selectionKey(wanted.name, wanted.title, key);
  auto known = stemOf_.find(key);
  if (known != stemOf_.end()) {
    auto it = pool_.find(known->second);
    if (it != pool_.end() && it->second.store->wanted.mark == wanted.mark) {
      activate(it->second);
      return 1;
    }
  }
  if (active_ != nullptr) account(*active_);
  board_ = nullptr;
  memo_ = nullptr;
  active_ = nullptr;
  // The catalogue's work (finding the board, adding it, taking a new mark)
  // is the store's own selection; its files are then taken over here.
  if (known != stemOf_.end()) closePooled(known->second);
  store_.wanted = wanted;
  // A note board's stem is proposed only when the catalogue is consulted:
  // the scan of every stem is not repeated at each switch between boards.
  if (store_.wanted.stem.empty()) store_.wanted.stem = proposeStem(store_.nextStemNumber() - 1, wanted.name);
  bool selected = store_.selectBoard();
  BoardRecord board = store_.wanted;
  std::string stem = store_.openStem;
  store_.closeBoard();
  if (!selected) return 0;
  stemOf_[key] = stem;
  auto it = pool_.find(stem);
  if (it == pool_.end()) {
    auto store = std::make_unique<NoteStore>();
    store->wanted = board;
    store->openStem = stem;
    store->setImportMode(true);
    store->setSortBudget(limits_.sortBudget);
    store->tagScratchFiles(true);
    if (!store->openBoardFiles()) return 0;
    it = pool_.try_emplace(stem).first;
    OpenBoard& open = it->second;
    open.store = std::move(store);
    open.reader = std::make_unique<StoreReader>(*open.store);
    const NoteStore& s = *open.store;
    std::unique_ptr<BoardMemo>& memo = memos_[stem];
    if (!memo || memo->wide() != s.isMailbox()) memo = std::make_unique<BoardMemo>(stem, s.isMailbox(), share_);
    open.memo = memo.get();
    memo->attach(open.reader.get());
    // A memo kept from an earlier opening describes the files still.
    if (!memo->built() || !memoMatches(open)) {
      if (buildLater_) {
        open.unbuilt = true;
      } else if (!buildMemo(open)) {
        memo->forget();
        memo->attach(nullptr);
        open.store->closeBoard();
        pool_.erase(it);
        return 0;  // a board that cannot be read back is not stored into
      }
    }
  }
  it->second.store->wanted = board;
  activate(it->second);
  trimPool();
  keepMemoryBounded();
  return 1;
}

void Importer::letGo(bool closed) {
  if (active_ != nullptr) {
    if (closed) active_->closedAt = memo_->indexCount();
    account(*active_);
  }
  board_ = nullptr;
  memo_ = nullptr;
  active_ = nullptr;
}

void Importer::closeBoard() {
  if (board_ == nullptr) return;
  if (active_ != nullptr && ready()) {
    letGo(true);
    return;
  }
  for (auto& [stem, open] : pool_) {
    if (open.store.get() == board_) {
      std::string s = stem;
      closePooled(s);
      return;
    }
  }
}

void Importer::closeAll() {
  Importer* self = this;
  closeAll(std::span<Importer* const>(&self, 1));
}

void Importer::closeAll(std::span<Importer* const> importers) {
  // Nothing is looked up any more: the memos go first, so that putting the
  // boards in order has their memory.
  std::vector<OpenBoard*> boards;
  for (Importer* im : importers) {
    for (auto& [stem, open] : im->pool_) open.memo = nullptr;
    im->board_ = nullptr;
    im->memo_ = nullptr;
    im->active_ = nullptr;
    im->memos_.clear();
    for (auto& [stem, open] : im->pool_) boards.push_back(&open);
  }
  // Freed memory stays with the heaps unless given back: the boards' sort
  // buffers would come on top of it.
  giveBackFreedMemory();
  // Each board's files are its own (its scratch files carry its stem): the
  // boards are put in order side by side.
  std::atomic<size_t> next{0};
  Mutex failed;
  std::exception_ptr failure;  // guarded by failed
  // A board that fails (no memory left) does not keep the others from
  // being put in order; the first failure is thrown once all were tried.
  auto work = [&] {
    for (size_t k; (k = next++) < boards.size();) {
      try {
        writeIndexChanges(*boards[k]);  // the shared counts are set once all are done
        boards[k]->store->closeBoard();
        boards[k]->store->removeSpares();
        throwOnWriteFailure(*boards[k]->store);
      } catch (...) {
        MutexLock lock(failed);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  const size_t threads = std::min(kClosingThreads, boards.size());
  std::vector<std::thread> helpers(threads > 0 ? threads - 1 : 0);
  size_t started = 0;
  while (started < helpers.size() && tryStartThread(helpers[started], "kels-close", work)) ++started;
  work();
  for (size_t t = 0; t < started; ++t) helpers[t].join();
  if (failure) {
    // What failed is tried once more, with whatever memory the others gave
    // back; a board already closed is not touched again.
    giveBackFreedMemory();
    for (OpenBoard* board : boards) {
      try {
        board->store->closeBoard();
        board->store->removeSpares();
      } catch (...) {
      }
    }
  }
  for (Importer* im : importers) {
    im->pool_.clear();
    im->pendingChanges_ = 0;
    im->gathered_ = 0;
  }
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The body loop of copyBody for a text held in memory.
template <typename Take>
void copyLines(LineSource& source, bool lineEndsAsOne, int64_t size, const Take& take) {
  BodyCut cut(lineEndsAsOne, size, settings().bodyLimit);
  std::string_view line;
  while (source.next(line)) {
    if (isPagingPrompt(line)) continue;
    take(line);
    if (cut.endsWith(line)) break;
    if (interrupted()) break;  // an interrupted import stops at the next line
  }
}

}  // namespace

void Importer::copyBody(LineSource& source, bool lineEndsAsOne, int64_t size, bool write, std::string* keep) {
  auto take = [&](std::string_view line) {
    if (write) board_->appendText(line);
    if (keep != nullptr) *keep += line;
  };
  if (&source == static_cast<LineSource*>(&body_)) {
    // A body from the log was cut by the reader: all of it is taken.
    std::string_view piece;
    while (body_.next(piece)) take(piece);
  } else {
    copyLines(source, lineEndsAsOne, size, take);
  }
}

void Importer::storeBody(LineSource& source, bool lineEndsAsOne, int32_t& basenotes, int32_t& responses) {
  HeaderRecord& h = board_->currentHeader;
  h = board_->incomingHeader;
  h.textOffset = board_->textEnd();
  copyBody(source, lineEndsAsOne, h.textSize, true, nullptr);
  std::string& notice = notice_;
  expandTemplate(notice, settings().cutNotice, h, board_->wanted.name, true);
  board_->appendText(notice);
  h.textSize = board_->textEnd() - h.textOffset;
  board_->writeHeaderRecord(board_->msgPos);
  memo_->putHeader(board_->msgPos, h, incomingHashes_);
  keepMemoryBounded();  // memory stays bounded on long runs in the same boards
  if (h.resNo == 0) {
    ++basenotes;
  } else {
    ++responses;
  }
}

bool Importer::archiveBasenote(int32_t position, int32_t oldNo) {
  int32_t newNo = std::max(kFirstArchivedNoteNo, memo_->highestNote() + 1);
  if (newNo > kHighestResponse) return false;  // no six-digit number left
  // One change over the index record, the thread's headers and every
  // user's read marks: named in the board's mark first, so that a command
  // cut short in the middle has it done whole at the next opening.
  if (!board_->beginRenumbering(oldNo, newNo, position)) return false;
  // The record as the file holds it takes the new number and nothing else;
  // its waiting changes stay waiting (the memo has them).
  board_->readIndexRecord(position);
  board_->currentIndex.noteNo = newNo;
  board_->notePos = position;
  memo_->keepIndex(position);
  board_->writeIndexRecord(position);
  IndexRecord known = board_->currentIndex;
  applyChange(known, active_->indexChanges, position);
  memo_->putIndex(position, known);
  if (position < board_->indexSortedCount()) {
    board_->setIndexSortedCount(position);
  }
  std::vector<int32_t> headers = memo_->headersOfNote(oldNo);
  if (!headers.empty() && headers.front() < board_->headerSortedCount()) {
    board_->setHeaderSortedCount(headers.front());
  }
  for (int32_t p : headers) {
    board_->readHeaderRecord(p);
    board_->currentHeader.noteNo = newNo;
    memo_->keepHeader(p);
    board_->writeHeaderRecord(p);
    memo_->putHeader(p, board_->currentHeader);
  }
  std::string failedFile;
  bool moved = false;
  {
    // Read marks live in files that every board shares.
    MutexLock lock(shared_.readMarksLock);
    moved = moveReadMarks(board_->wanted.name, oldNo, newNo, failedFile);
  }
  // A read-mark file that could not be written is the command's failure:
  // the mark keeps naming the change, and the next opening completes it.
  if (!moved) return board_->failOutside(failedFile);
  return board_->endRenumbering();
}

int Importer::storeCapturedMessage(LineSource& source, int32_t& basenotes, int32_t& responses, bool lineEndsAsOne) {
  if (!ready()) {
    if (board_ != nullptr) copyBody(source, lineEndsAsOne, board_->incomingHeader.textSize, false, nullptr);
    return 1;
  }
  IndexRecord& in = board_->incomingIndex;
  HeaderRecord& ih = board_->incomingHeader;
  // The fields as the board's records hold them, so that comparisons with
  // stored records see the same bytes.
  const size_t authorWidth = board_->isMailbox() ? kWideAuthorWidth : kAuthorWidth;
  // Fields from a note screen are mostly clean; the checks spare copies.
  const FieldHashes* hashes = incomingHashes_;
  if (hashes == nullptr) {
    if (!isCleanField(in.title, kNoteTitleWidth)) {
      maskControls(in.title);
      in.title = fieldOf(in.title, kNoteTitleWidth);
    }
    if (!isCleanField(in.author, authorWidth)) in.author = fieldOf(in.author, authorWidth);
    if (!isCleanField(ih.author, authorWidth)) ih.author = fieldOf(ih.author, authorWidth);
  }
  if (ih.handle.size() > kHandleWidth) ih.handle = cutField(ih.handle, kHandleWidth);

  if (ih.resNo == 0) {
    int32_t pos = memo_->findNote(in.noteNo);
    if (pos >= 0) {
      const IndexEntry& e = memo_->indexAt(pos);
      if (e.author == (hashes ? hashes->author : textHash(in.author)) ||
          e.date == (hashes ? hashes->date : fieldHash(in.date))) {
        // The same basenote: its index learns the new title, count and flag.
        bool title = e.title != (hashes ? hashes->title : textHash(in.title));
        bool count = e.resCount < in.resCount;
        bool flag = e.flag != in.flag;
        if (title || count || flag) {
          changeIndexLater(pos, count ? in.resCount : -1, flag ? in.flag : '\0', title ? &in.title : nullptr);
        }
        copyBody(source, lineEndsAsOne, ih.textSize, false, nullptr);
        return 1;
      }
      if (!archiveBasenote(pos, in.noteNo)) {
        copyBody(source, lineEndsAsOne, ih.textSize, false, nullptr);
        return 1;
      }
    }
    board_->currentIndex = in;
    int32_t at = board_->indexRecordCount();
    board_->notePos = at;
    board_->writeIndexRecord(at);
    memo_->putIndex(at, in, hashes);
    board_->msgPos = board_->headerRecordCount();
    storeBody(source, lineEndsAsOne, basenotes, responses);
    return 1;
  }

  int32_t pos = memo_->findNote(in.noteNo);
  if (pos >= 0 && memo_->indexAt(pos).resCount < ih.resNo) changeIndexLater(pos, ih.resNo, '\0', nullptr);
  int32_t at = memo_->findMessage(ih.noteNo, ih.resNo);
  if (at < 0) {
    board_->msgPos = board_->headerRecordCount();
  } else if (memo_->messageAt(at) == (hashes ? hashes->message : messageHash(ih.author, ih.date, ih.time))) {
    copyBody(source, lineEndsAsOne, ih.textSize, false, nullptr);  // a repeat
    return 1;
  } else {
    board_->msgPos = at;  // a different response under a stored number replaces it
  }
  storeBody(source, lineEndsAsOne, basenotes, responses);
  return 1;
}

int Importer::fileMailInMailbox(std::string_view mailText, const IndexRecord& index, const HeaderRecord& header,
                                int32_t size, bool& notFiled, int32_t& mails) {
  board_->incomingIndex = index;
  board_->incomingHeader = header;
  IndexRecord& in = board_->incomingIndex;
  HeaderRecord& ih = board_->incomingHeader;
  in.author = ih.author = fieldOf(header.author, kWideAuthorWidth);

  int32_t thread = memo_->threadOf(in.author);
  int32_t threadCount = 0;
  int32_t throwAwayA = 0, throwAwayB = 0;
  if (thread < 0) {
    if (!shared_.scratch.usable(texts::basenoteScratch.sjis)) return 0;
    thread = memo_->highestThread() + 1;
    if (thread > kHighestCapturedNote) return 0;  // threads stay below the archive numbers
    std::string greeting = formatted(texts::mailGreeting, cutField(ih.handle, kHandleWidth));
    in.noteNo = ih.noteNo = thread;
    ih.resNo = in.resCount = 0;
    ih.textSize = static_cast<int64_t>(cutField(ih.handle, kHandleWidth).size()) + 22;
    TextSource source(greeting);
    storeCapturedMessage(source, throwAwayA, throwAwayB, true);
  } else {
    int32_t pos = memo_->findNote(thread);
    threadCount = pos >= 0 ? memo_->indexAt(pos).resCount : 0;
    // A mail already in its sender's thread (same author, date, time and
    // text) is a repeat: an overlapping capture adds nothing.
    std::vector<int32_t> alike = memo_->mailsLike(thread, messageHash(in.author, ih.date, ih.time));
    if (!alike.empty()) {
      std::string body;
      TextSource source(mailText);
      copyBody(source, true, size, false, &body);
      for (int32_t resNo : alike) {
        int32_t at = memo_->findMessage(thread, resNo);
        if (at < 0) continue;
        TextPlace stored;
        if (!memo_->textPlace(at, stored)) {
          board_->readHeaderRecord(at);
          stored = TextPlace{board_->currentHeader.textOffset, board_->currentHeader.textSize};
        }
        if (stored.size >= static_cast<int64_t>(body.size()) &&
            board_->readText(stored.offset, static_cast<int64_t>(body.size())) == body) {
          notFiled = false;
          return 1;
        }
      }
    }
  }
  if (threadCount + 1 > kHighestResponse) return 0;
  board_->incomingIndex = index;
  board_->incomingHeader = header;
  in.author = ih.author = fieldOf(header.author, kWideAuthorWidth);
  in.noteNo = ih.noteNo = thread;
  ih.resNo = in.resCount = threadCount + 1;
  ih.textSize = size;
  TextSource source(mailText);
  int result = storeCapturedMessage(source, throwAwayA, mails, true);
  if (result != 0) notFiled = false;
  return result;
}

// ---- the tasks ----------------------------------------------------------------

namespace {

// Stores one message: when storing fails in the middle of it (memory runs
// out), none of it may reach the board's files, or the next import would
// take what reached them (an index record without its header) for a stored
// note.  What the board has gathered is dropped and the board is left as a
// failed write leaves it.
template <typename Storing>
void storeWhole(NoteStore* board, const Storing& storing) {
  try {
    storing();
  } catch (...) {
    if (board != nullptr) board->abandonGathered();
    throw;
  }
}

}  // namespace

void Importer::run(TaskStream& stream, const ImportTask& task) {
  const TaskBatch& batch = stream.batch();
  switch (task.kind) {
    case TaskKind::SelectNote:
      selectNoteBoard(batch.text(task.text[0]), batch.text(task.text[1]));
      break;
    case TaskKind::SelectAnnounce:
      selectAnnounceBoard(batch.text(task.text[0]), batch.text(task.text[1]));
      break;
    case TaskKind::CloseBoard:
      closeBoard();
      break;
    case TaskKind::StoreNote:
    case TaskKind::Office:
      storeWhole(board_, [&] {
        body_.reset(stream, batch, task);
        if (task.kind == TaskKind::StoreNote) {
          storeNote(batch, task);
        } else {
          storeOfficeItem(batch, task);
        }
        body_.drain();
      });
      break;
    case TaskKind::Check:
      answer(batch, task);
      break;
    case TaskKind::Mail:
    case TaskKind::BodyPart:
    case TaskKind::End:
      break;
  }
  if (board_ != nullptr) throwOnWriteFailure(*board_);
}

bool Importer::answer(const TaskBatch& batch, const ImportTask& check) {
  switch (check.check) {
    case CheckKind::NoteReady:
    case CheckKind::OfficeReady:
      return ready();
    case CheckKind::OfficeNumberFits:
      return ready() && nextOfficeNumber() <= kHighestResponse;
    case CheckKind::OfficeRepeat:
      return ready() && isOfficeRepeat(batch.text(check.text[0]), batch.text(check.text[2]), batch.text(check.text[3]));
    case CheckKind::MailFiled:
      break;  // answered where the mail was filed
  }
  return false;
}

// ---- note screens and boards --------------------------------------------------

void Importer::selectNoteBoard(std::string_view name, std::string_view title) {
  // The board already selected needs no catalogue work.
  if (ready() && board_->wanted.name == name && board_->wanted.title == title && board_->wanted.mark == ' ') return;
  BoardRecord wanted;
  wanted.name = name;
  wanted.title = title;
  wanted.mark = ' ';
  select(wanted);
}

void Importer::storeNote(const TaskBatch& batch, const ImportTask& task) {
  if (!ready()) return;  // a board that could not be opened takes nothing
  // Every field of both records is set here.
  IndexRecord& in = board_->incomingIndex;
  HeaderRecord& ih = board_->incomingHeader;
  in.noteNo = ih.noteNo = task.noteNo;
  ih.resNo = in.resCount = task.resNo;
  in.flag = task.flag;
  in.title.assign(batch.text(task.text[0]));
  in.date.assign(batch.text(task.text[1]));
  ih.date = in.date;
  ih.time.assign(batch.text(task.text[2]));
  in.author.assign(batch.text(task.text[3]));
  ih.author = in.author;
  ih.handle.assign(batch.text(task.text[4]));
  ih.textSize = task.size;
  ih.textOffset = board_->textEnd();
  FieldHashes hashes;
  struct Forget {
    const FieldHashes*& hashes;
    ~Forget() { hashes = nullptr; }
  } forget{incomingHashes_};
  // A clean title and author (at either author width) need no cutting:
  // their hashes are worked out once here.
  if (isCleanField(in.title, kNoteTitleWidth) && isCleanField(in.author, kAuthorWidth)) {
    hashes = FieldHashes{textHash(in.author), fieldHash(in.date), textHash(in.title),
                         messageHash(in.author, in.date, ih.time)};
    incomingHashes_ = &hashes;
  }
  storeCapturedMessage(body_, counts.basenotes, counts.responses, task.lineEndsAsOne);
}

void Importer::storeNoteOn(OpenBoard& board, const TaskBatch& batch, const ImportTask& task) {
  makeCurrent(board);
  if (task.kind == TaskKind::CloseBoard) {
    // On a storing thread a board that can take nothing more is not closed
    // either: the taking thread may hold it as a selection.
    letGo(ready());
    return;
  }
  storeWhole(board.store.get(), [&] {
    body_.reset(batch, task);
    storeNote(batch, task);
    body_.drain();
  });
  throwOnWriteFailure(*board.store);
  if (!ready()) board.broken = true;
}

void Importer::selectAnnounceBoard(std::string_view name, std::string_view title) {
  BoardRecord wanted;
  wanted.name = name;
  wanted.title = title;
  wanted.mark = '*';
  select(wanted);
}

void Importer::selectMailbox(std::string_view id) {
  std::string name = mailboxName(id);
  if (ready() && board_->wanted.name == name && board_->wanted.title == texts::mailboxTitle.sjis &&
      board_->wanted.mark == '*') {
    return;
  }
  BoardRecord wanted;
  wanted.name = name;
  wanted.title = std::string(texts::mailboxTitle.sjis);
  wanted.mark = '*';
  wanted.stem = mailboxStem(id);
  select(wanted);
}

// ---- mail ---------------------------------------------------------------------

void Importer::fileMailTo(std::string_view id, const TaskBatch& batch, const ImportTask& task, bool& notFiled) {
  IndexRecord index;
  HeaderRecord header;
  index.author = header.author = batch.text(task.text[0]);
  index.date = header.date = batch.text(task.text[1]);
  header.time = batch.text(task.text[2]);
  header.handle = batch.text(task.text[3]);
  index.title = header.handle;
  index.flag = '@';
  const std::string_view text = batch.text(task.text[4]);
  const int32_t size = static_cast<int32_t>(task.size);
  selectMailbox(id);
  if (ready()) storeWhole(board_, [&] { fileMailInMailbox(text, index, header, size, notFiled, counts.mails); });
}

// ---- office items -------------------------------------------------------------

int32_t Importer::nextOfficeNumber() const {
  int32_t count = static_cast<int32_t>(memo_->indexCount());
  if (count == 0) return 1;
  // Closed since its last append: its files, put in order, end with the
  // highest number.
  if (active_ != nullptr && active_->closedAt == memo_->indexCount()) return memo_->highestNote() + 1;
  return memo_->indexAt(count - 1).noteNo + 1;
}

int32_t Importer::filedOfficeItem(std::string_view title, std::string_view date, std::string_view time,
                                  bool& whole) const {
  // An item already filed is a basenote by the office with the same title,
  // date and time; whole when its body (response 1) is there too.
  const std::string office(texts::officeAuthor.sjis);
  int32_t found = -1;
  whole = false;
  for (int32_t n : memo_->officeItemsLike(textHash(title), fieldHash(date))) {
    int32_t at = memo_->findMessage(n, 0);
    if (at < 0 || memo_->messageAt(at) != messageHash(office, date, time)) continue;
    if (memo_->findMessage(n, 1) >= 0) {
      whole = true;
      return n;
    }
    if (found < 0) found = n;
  }
  return found;
}

bool Importer::isOfficeRepeat(std::string_view title, std::string_view date, std::string_view time) const {
  bool whole = false;
  return filedOfficeItem(title, date, time, whole) >= 0 && whole;
}

void Importer::storeOfficeItem(const TaskBatch& batch, const ImportTask& task) {
  if (!ready()) return;
  const int32_t noteNo = nextOfficeNumber();
  if (noteNo > kHighestResponse) return;
  const std::string_view title = batch.text(task.text[0]);
  const std::string_view date = batch.text(task.text[2]);
  const std::string_view time = batch.text(task.text[3]);
  bool whole = false;
  const int32_t filed = filedOfficeItem(title, date, time, whole);
  if (whole) return;  // a repeat: its body is read past
  // An item whose basenote was filed without its body (an import cut short
  // between the two) is completed under its own number, not filed again.
  if (filed < 0 && !shared_.scratch.usable(texts::basenoteScratch.sjis)) return;

  IndexRecord& in = board_->incomingIndex;
  HeaderRecord& ih = board_->incomingHeader;
  in = IndexRecord{};
  ih = HeaderRecord{};
  in.title = title;
  in.author = ih.author = std::string(texts::officeAuthor.sjis);
  ih.handle = std::string(texts::officeHandle.sjis);
  in.flag = '@';
  in.date = ih.date = date;
  ih.time = time;
  in.noteNo = ih.noteNo = filed >= 0 ? filed : noteNo;
  int32_t throwAwayA = 0, throwAwayB = 0;
  if (filed < 0) {
    std::string basenote = formatted(texts::officeBasenote, batch.text(task.text[1]));
    ih.textSize = task.extra + 4;
    ih.textOffset = board_->textEnd();
    TextSource source(basenote);
    storeCapturedMessage(source, throwAwayA, throwAwayB, true);
  }

  in.resCount = 1;
  ih.resNo = 1;
  ih.textSize = task.size;
  ih.textOffset = board_->textEnd();
  storeCapturedMessage(body_, throwAwayA, task.news ? counts.news : counts.announces, true);
}

}  // namespace kels
