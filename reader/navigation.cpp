#include "reader/navigation.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "render/message.h"

namespace kels {

namespace {

// Index records examined per read by the unread searches.
constexpr int32_t kIndexBlock = 512;

void setNotice(ViewState& view, const FixedText& text) { view.notice = std::string(text.sjis); }

void setNotice(ViewState& view, const FixedText& text, int32_t number) {
  char line[64];
  std::snprintf(line, sizeof line, text.c_str(), static_cast<long>(number));
  view.notice = line;
}

// The note's index record into at, or a blank record with notePos -1 when
// the note has none.
void takeNote(NoteStore& store, ReadingPosition& at, int32_t noteNo) {
  if (std::optional<int32_t> p = store.notePosition(noteNo)) {
    if (std::optional<IndexRecord> record = store.indexAt(*p)) {
      at.notePos = *p;
      at.note = std::move(*record);
      return;
    }
  }
  at.notePos = -1;
  at.note = IndexRecord{};
  at.note.noteNo = noteNo;
}

// Renders the message at stands on into the view file.  A response shown
// before its index record knew of it raises that record's resCount, and
// only the record of its own note.
int show(NoteStore& store, ReadingPosition& at, ViewState& view) {
  const bool ownRecord = at.notePos >= 0 && at.note.noteNo == at.message.noteNo;
  if (ownRecord && learnResponseCount(at.note, at.message)) {
    // Not written (a full disk): the page still shows the count it learned.
    store.putIndexRecord(at.notePos, at.note);
  }
  const std::string text = store.messageText(at.message);
  const MessageSource source{at.message, ownRecord ? &at.note : nullptr, store.wanted.name, store.wanted.title,
                             store.isMailbox(), text};
  return renderMessage(view, source);
}

// Moves to header position p holding message.  Within the thread the first
// header and the index record stay; into another thread, firstPos is that
// thread's first header and its index record is looked up.
void moveTo(NoteStore& store, ReadingPosition& at, int32_t p, HeaderRecord message, int32_t firstPos) {
  const bool sameThread = message.noteNo == at.message.noteNo && firstPos == at.basePos;
  at.msgPos = p;
  at.basePos = firstPos;
  at.message = std::move(message);
  if (!sameThread || at.note.noteNo != at.message.noteNo) takeNote(store, at, at.message.noteNo);
}

int32_t resNoAt(NoteStore& store, int32_t p) {
  std::optional<HeaderRecord> h = store.headerAt(p);
  return h ? h->resNo : std::numeric_limits<int32_t>::max();
}

// The first header in [first, last] (one thread, responses ascending) whose
// response number is above mark; -1 when there is none.
int32_t firstAbove(NoteStore& store, int64_t mark, int32_t first, int32_t last) {
  int32_t lo = first, hi = last + 1;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (resNoAt(store, mid) > mark) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo <= last ? lo : -1;
}

// The first index position whose note number is above noteNo.
int32_t firstIndexAfter(NoteStore& store, int32_t noteNo) {
  int32_t lo = 0, hi = store.indexSortedCount();
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    std::optional<IndexRecord> r = store.indexAt(mid);
    if (!r || r->noteNo > noteNo) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The board's read marks for notes asked in ascending order: the first by
// bisection of the board's records, the rest by walking on from there, so
// that a pass beside the index costs one step per record; a note asked out
// of order is looked up by bisection.
class MarkWalk {
 public:
  explicit MarkWalk(SeqFile& seq) : seq_(seq) {}
  int32_t markOf(int32_t noteNo) {
    if (noteNo < lastAsked_) return seq_.getMark(noteNo);
    lastAsked_ = noteNo;
    if (!started_) start(noteNo);
    while (have_ && note_ < noteNo) have_ = seq_.nextMark(note_, mark_) != 0;
    return have_ && note_ == noteNo ? mark_ : 0;
  }

 private:
  // Reads the board's record at position p (the walk's cursor is the
  // file's: nextMark reads the record after it).
  bool readAt(int32_t p) {
    seq_.cursor = p - 1;
    return seq_.nextMark(note_, mark_) != 0;
  }
  void start(int32_t noteNo) {
    started_ = true;
    if (!seq_.isOpen || seq_.rangeStart < 0) return;
    int32_t lo = seq_.rangeStart, hi = seq_.rangeEnd;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (readAt(mid) && note_ < noteNo) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    have_ = readAt(lo);
  }

  SeqFile& seq_;
  bool started_ = false;
  bool have_ = false;
  int32_t note_ = 0;
  int32_t mark_ = 0;
  int32_t lastAsked_ = std::numeric_limits<int32_t>::min();
};

// In the thread at index position p, which counts as unread: the header
// the search arrives at, if any.
std::optional<UnreadFind> unreadInThread(NoteStore& store, int32_t p, int32_t noteNo, int32_t mark, bool fromStart) {
  std::optional<int32_t> firstPos = store.firstHeaderPosition(noteNo);
  std::optional<int32_t> lastPos = store.lastHeaderPosition(noteNo);
  if (!firstPos || !lastPos) return std::nullopt;  // a thread without headers has nothing to show
  UnreadFind find{p, *firstPos, -1};
  if (fromStart) {
    const int32_t firstRes = resNoAt(store, *firstPos);
    if (firstRes == 0 || firstRes > mark) {
      find.foundPos = *firstPos;
      return find;
    }
  }
  find.foundPos = firstAbove(store, mark, *firstPos, *lastPos);
  if (find.foundPos >= 0) return find;
  return std::nullopt;
}

}  // namespace

// The reference search: from index position from on, each record's note
// number and resCount beside its read mark, a block of records at a time;
// headers only in threads that count as unread.
std::optional<UnreadFind> findUnreadThreadByWalk(NoteStore& store, SeqFile& seq, int32_t from, bool fromStart) {
  MarkWalk marks(seq);
  const int32_t count = store.indexSortedCount();
  const IndexLayout& layout = indexLayout(store.isMailbox());
  const int length = store.indexRecordLength();
  std::string block;
  for (int32_t first = std::max(from, 0); first < count; first += kIndexBlock) {
    const int32_t n = std::min(kIndexBlock, count - first);
    block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
    const int64_t got = store.readIndexBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
    for (int32_t i = 0; i < whole; ++i) {
      // Only the two numbers of each record are read.
      const std::string_view record = std::string_view(block).substr(
          static_cast<size_t>(i) * static_cast<size_t>(length), static_cast<size_t>(length));
      const int32_t noteNo = fieldNumber32(record, layout.noteNo);
      const int32_t mark = marks.markOf(noteNo);
      if (fieldNumber32(record, layout.resCount) <= mark) continue;
      if (std::optional<UnreadFind> find = unreadInThread(store, first + i, noteNo, mark, fromStart)) return find;
    }
    if (whole < n) break;
  }
  return std::nullopt;
}

// The summary of the open board that the unread searches keep between
// them.  Per index position (of the sorted records) two bits: whether the
// thread may be found by a search that looks at responses only, and by one
// from the start.  Both begin as "resCount above the read mark"; the header
// check of a thread, made when a search first comes to it, clears what it
// rules out, so that a thread whose count promises responses that were
// never captured costs its check once.  A search walks the set bits.
//
// The positions are learnt a chunk (one block of records) at a time, when a
// search first passes through it, so that a search that stops early reads
// no more than it did before.  The note number of each position learnt is
// kept, to find a note's position when its mark changes; a chunk whose note
// numbers do not ascend is never kept (it is read again by each search).
//
// Kept true by what changes it:
// - a read mark set, raised or reset, through any path of the SeqFile: the
//   file counts its changes and names the notes of its last ones; their
//   positions get their bits anew before the next search (when the changes
//   are too many to name, the summary starts again);
// - anything that changes the index or header file (a count raised by
//   showing a response, by this reader or another; a delete; a new record):
//   the files' stamps (which file, length, time of last change) and the
//   store's record counts are compared before each search, and any
//   difference makes the summary start again.  A stamp taken within a tick
//   of the file system's clock of its change proves nothing about a change
//   in the same tick, so such a summary starts again too.
class UnreadSummary {
 public:
  std::optional<UnreadFind> find(NoteStore& store, SeqFile& seq, int32_t from, bool fromStart);
  int64_t recordsRead() const { return recordsRead_; }

 private:
  struct Key {
    const NoteStore* store = nullptr;
    std::string stem;
    bool mailbox = false;
    int length = 0;
    int32_t indexSorted = 0, indexCount = 0, headerSorted = 0, headerCount = 0;
    const SeqFile* seq = nullptr;
    uint64_t epoch = 0;
    FileStamp index, header;
    bool sameAs(const Key& o) const {
      return store == o.store && stem == o.stem && mailbox == o.mailbox && length == o.length &&
             indexSorted == o.indexSorted && indexCount == o.indexCount && headerSorted == o.headerSorted &&
             headerCount == o.headerCount && seq == o.seq && epoch == o.epoch && index.sameFileState(o.index) &&
             header.sameFileState(o.header);
    }
  };
  class Bits {
   public:
    void reset(int32_t n) { words_.assign((static_cast<size_t>(n) + 63) / 64, 0); }
    bool get(int32_t p) const { return (words_[static_cast<size_t>(p) >> 6] >> (p & 63)) & 1; }
    void set(int32_t p, bool on) {
      uint64_t& w = words_[static_cast<size_t>(p) >> 6];
      const uint64_t b = uint64_t{1} << (p & 63);
      w = on ? w | b : w & ~b;
    }
    // Whether any bit of the 64-bit words [from, to) is set.
    bool anyWord(size_t from, size_t to) const {
      for (size_t w = from; w < to && w < words_.size(); ++w) {
        if (words_[w] != 0) return true;
      }
      return false;
    }
    // The first set bit in [p, end); end when none.
    int32_t nextSet(int32_t p, int32_t end) const {
      while (p < end) {
        const uint64_t word = words_[static_cast<size_t>(p) >> 6] >> (p & 63);
        if (word != 0) return std::min(end, p + std::countr_zero(word));
        p = (p | 63) + 1;
      }
      return end;
    }

   private:
    std::vector<uint64_t> words_;
  };
  static constexpr int32_t kChunk = kIndexBlock;
  static_assert(kChunk % 64 == 0);

  void bringUpToDate(NoteStore& store, SeqFile& seq);
  void startAgain(Key key, const SeqFile& seq);
  // The notes whose marks changed since the last look get their bits anew.
  void takeMarkChanges(NoteStore& store, SeqFile& seq);
  void markChanged(NoteStore& store, SeqFile& seq, int32_t noteNo);
  // Reads chunk c's records into the bits; the records read (fewer than the
  // chunk's at the file's end).
  int32_t learnChunk(NoteStore& store, SeqFile& seq, int32_t c);
  void forgetChunk(int32_t c);
  // After a change of chunk c's bits: whether each search must look in it.
  void chunkChanged(int32_t c);
  int32_t chunks() const { return static_cast<int32_t>(chunkFirst_.size()); }

  Key key_;
  uint64_t changesSeen_ = 0;
  int32_t count_ = 0;
  std::vector<int32_t> notes_;             // per position learnt, its note number
  Bits next_, start_;                      // per position: may be found (responses only; from the start)
  Bits known_;                             // per chunk: its records learnt and kept
  Bits lookNext_, lookStart_;              // per chunk: not known, or with a bit set
  std::vector<int32_t> chunkFirst_, chunkLast_;  // note numbers at a known chunk's ends
  int64_t recordsRead_ = 0;
};

void UnreadSummary::startAgain(Key key, const SeqFile& seq) {
  key_ = std::move(key);
  changesSeen_ = seq.markChanges();
  count_ = std::max(key_.indexSorted, 0);
  const int32_t n = (count_ + kChunk - 1) / kChunk;
  chunkFirst_.assign(static_cast<size_t>(n), 0);
  chunkLast_.assign(static_cast<size_t>(n), 0);
  notes_.assign(static_cast<size_t>(count_), 0);
  next_.reset(count_);
  start_.reset(count_);
  known_.reset(n);
  lookNext_.reset(n);
  lookStart_.reset(n);
  for (int32_t c = 0; c < n; ++c) chunkChanged(c);
}

void UnreadSummary::bringUpToDate(NoteStore& store, SeqFile& seq) {
  Key now;
  now.store = &store;
  now.stem = store.openStem;
  now.mailbox = store.isMailbox();
  now.length = store.indexRecordLength();
  now.indexSorted = store.indexSortedCount();
  now.indexCount = store.indexRecordCount();
  now.headerSorted = store.headerSortedCount();
  now.headerCount = store.headerRecordCount();
  now.seq = &seq;
  now.epoch = seq.markEpoch();
  now.index = fileStamp(store.boardFilePath("i.kel"));
  now.header = fileStamp(store.boardFilePath("n.kel"));
  if (!now.sameAs(key_) || key_.index.recent || key_.header.recent) {
    startAgain(std::move(now), seq);
    return;
  }
  takeMarkChanges(store, seq);
  if (!key_.sameAs(now)) startAgain(std::move(now), seq);
}

void UnreadSummary::takeMarkChanges(NoteStore& store, SeqFile& seq) {
  if (seq.markEpoch() != key_.epoch || seq.markChanges() == changesSeen_) return;
  std::vector<int32_t> notes;
  if (!seq.changedSince(changesSeen_, notes)) {
    key_ = Key{};  // too many to name: the next search starts again
    return;
  }
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  for (int32_t n : notes) markChanged(store, seq, n);
  changesSeen_ = seq.markChanges();
}

// A note whose mark changed: its positions in the known chunks get their
// bits from the record and the mark anew (chunks not yet known take the
// mark when they are read).
void UnreadSummary::markChanged(NoteStore& store, SeqFile& seq, int32_t noteNo) {
  const IndexLayout& layout = indexLayout(key_.mailbox);
  const int length = key_.length;
  std::string record(static_cast<size_t>(length), '\0');
  for (int32_t c = 0; c < chunks(); ++c) {
    if (!known_.get(c) || noteNo < chunkFirst_[static_cast<size_t>(c)] || noteNo > chunkLast_[static_cast<size_t>(c)])
      continue;
    const auto begin = notes_.begin() + static_cast<std::ptrdiff_t>(c) * kChunk;
    const auto end = notes_.begin() + std::min(count_, (c + 1) * kChunk);
    const auto [lo, hi] = std::equal_range(begin, end, noteNo);
    for (auto it = lo; it != hi; ++it) {
      const int32_t p = static_cast<int32_t>(it - notes_.begin());
      ++recordsRead_;
      if (store.readIndexBytesAt(int64_t{p} * length, record.data(), length) != length) {
        forgetChunk(c);
        break;
      }
      const bool unread = fieldNumber32(record, layout.resCount) > seq.getMark(noteNo);
      next_.set(p, unread);
      start_.set(p, unread);
    }
    chunkChanged(c);
  }
}

void UnreadSummary::forgetChunk(int32_t c) {
  known_.set(c, false);
  chunkChanged(c);
}

void UnreadSummary::chunkChanged(int32_t c) {
  const size_t from = static_cast<size_t>(c) * (kChunk / 64), to = from + kChunk / 64;
  const bool unknown = !known_.get(c);
  lookNext_.set(c, unknown || next_.anyWord(from, to));
  lookStart_.set(c, unknown || start_.anyWord(from, to));
}

int32_t UnreadSummary::learnChunk(NoteStore& store, SeqFile& seq, int32_t c) {
  const int32_t first = c * kChunk;
  const int32_t n = std::min(kChunk, count_ - first);
  const IndexLayout& layout = indexLayout(key_.mailbox);
  const int length = key_.length;
  std::string block(static_cast<size_t>(n) * static_cast<size_t>(length), '\0');
  const int64_t got = store.readIndexBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
  const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
  recordsRead_ += whole;
  MarkWalk marks(seq);
  bool ascending = true;
  for (int32_t i = 0; i < whole; ++i) {
    const std::string_view record = std::string_view(block).substr(static_cast<size_t>(i) * static_cast<size_t>(length),
                                                                   static_cast<size_t>(length));
    const int32_t noteNo = fieldNumber32(record, layout.noteNo);
    if (i > 0 && noteNo < notes_[static_cast<size_t>(first + i - 1)]) ascending = false;
    notes_[static_cast<size_t>(first + i)] = noteNo;
    const bool unread = fieldNumber32(record, layout.resCount) > marks.markOf(noteNo);
    next_.set(first + i, unread);
    start_.set(first + i, unread);
  }
  // Kept only whole, and in note order (a note's positions are found by
  // bisection); otherwise the next search reads it again.
  if (whole == n && ascending) {
    known_.set(c, true);
    chunkFirst_[static_cast<size_t>(c)] = notes_[static_cast<size_t>(first)];
    chunkLast_[static_cast<size_t>(c)] = notes_[static_cast<size_t>(first + n - 1)];
  }
  chunkChanged(c);
  return whole;
}

std::optional<UnreadFind> UnreadSummary::find(NoteStore& store, SeqFile& seq, int32_t from, bool fromStart) {
  from = std::max(from, 0);
  if (from < store.indexSortedCount()) {
    // The thread at from first, straight from its record: the commonest
    // search, for the next response of the thread being read, needs no
    // more.  The marks' changes are taken in meanwhile, so that they never
    // pile up beyond what the file can name.
    takeMarkChanges(store, seq);
    const int length = store.indexRecordLength();
    std::string record(static_cast<size_t>(length), '\0');
    if (store.readIndexBytesAt(int64_t{from} * length, record.data(), length) != length) return std::nullopt;
    const IndexLayout& layout = indexLayout(store.isMailbox());
    const int32_t noteNo = fieldNumber32(record, layout.noteNo);
    const int32_t mark = seq.getMark(noteNo);
    if (fieldNumber32(record, layout.resCount) > mark) {
      if (std::optional<UnreadFind> found = unreadInThread(store, from, noteNo, mark, fromStart)) return found;
    }
    ++from;
  }
  bringUpToDate(store, seq);
  Bits& bits = fromStart ? start_ : next_;
  const Bits& look = fromStart ? lookStart_ : lookNext_;
  for (int32_t j = from; j < count_;) {
    // Past the chunks known to hold nothing for this search.
    const int32_t c = look.nextSet(j / kChunk, chunks());
    if (c >= chunks()) break;
    j = std::max(j, c * kChunk);
    int32_t end = std::min(count_, (c + 1) * kChunk);
    bool last = false;
    if (!known_.get(c)) {
      const int32_t whole = learnChunk(store, seq, c);
      if (c * kChunk + whole < end) {
        // The file ended early: nothing after it is looked at.
        end = c * kChunk + whole;
        last = true;
      }
    }
    for (int32_t p = bits.nextSet(j, end); p < end; p = bits.nextSet(p + 1, end)) {
      // The thread's header check: what it rules out is not looked at again.
      const int32_t noteNo = notes_[static_cast<size_t>(p)];
      const int32_t mark = seq.getMark(noteNo);
      std::optional<int32_t> firstPos = store.firstHeaderPosition(noteNo);
      std::optional<int32_t> lastPos = store.lastHeaderPosition(noteNo);
      int32_t firstRes = 0, above = -1;
      if (firstPos && lastPos) {
        firstRes = resNoAt(store, *firstPos);
        above = firstAbove(store, mark, *firstPos, *lastPos);
      }
      const bool atFirst = firstPos && lastPos && (firstRes == 0 || firstRes > mark);
      next_.set(p, above >= 0);
      start_.set(p, atFirst || above >= 0);
      if (fromStart && atFirst) return UnreadFind{p, *firstPos, *firstPos};
      if (above >= 0) return UnreadFind{p, *firstPos, above};
    }
    chunkChanged(c);
    if (last) break;
    j = end;
  }
  return std::nullopt;
}

std::optional<UnreadFind> findUnreadThread(NoteStore& store, ReadingPosition& at, SeqFile& seq, int32_t from,
                                           bool fromStart) {
  if (!at.unread) at.unread = std::make_shared<UnreadSummary>();
  return at.unread->find(store, seq, from, fromStart);
}

int64_t unreadSummaryRecordsRead(const ReadingPosition& at) { return at.unread ? at.unread->recordsRead() : 0; }

namespace {

enum class UnreadSearch { FromNextThread, FromCurrentThread, InCurrentThreadFirst };

int searchUnread(NoteStore& store, ReadingPosition& at, ViewState& view, SeqFile& seq, UnreadSearch how) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  const int32_t current = at.message.noteNo;
  std::optional<int32_t> target;  // header position, in the current thread
  std::optional<UnreadFind> other;
  int32_t from = 0;
  if (at.notePos >= 0) {
    from = how == UnreadSearch::FromNextThread ? at.notePos + 1 : at.notePos;
  } else {
    // A note without index record: its own responses first (nextUnread),
    // then the threads after it.
    from = firstIndexAfter(store, current);
    if (how == UnreadSearch::InCurrentThreadFirst) {
      if (std::optional<int32_t> last = store.lastHeaderPosition(current)) {
        int32_t p = firstAbove(store, seq.getMark(current), at.basePos, *last);
        if (p >= 0) target = p;
      }
    }
  }
  if (!target) {
    other = findUnreadThread(store, at, seq, from, how == UnreadSearch::FromCurrentThread);
    if (other) {
      std::optional<HeaderRecord> found = store.headerAt(other->foundPos);
      if (found && found->noteNo == current) {
        target = other->foundPos;
        other.reset();
      }
    }
  }
  if (target) {
    if (std::optional<HeaderRecord> h = store.headerAt(*target)) moveTo(store, at, *target, std::move(*h), at.basePos);
    return show(store, at, view);
  }
  if (other) {
    std::optional<HeaderRecord> h = store.headerAt(other->firstPos);
    std::optional<IndexRecord> note = store.indexAt(other->notePos);
    if (!h || !note) return 1;
    at.msgPos = at.basePos = other->firstPos;
    at.message = std::move(*h);
    at.notePos = other->notePos;
    at.note = std::move(*note);
    return show(store, at, view);
  }
  show(store, at, view);
  setNotice(view, texts::noUnreadArticle);
  return 0;
}

}  // namespace

int showFirstMessage(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady() || store.headerSortedCount() <= 0) return 0;
  std::optional<HeaderRecord> h = store.headerAt(0);
  if (!h) return 0;
  at.msgPos = at.basePos = 0;
  at.message = std::move(*h);
  takeNote(store, at, at.message.noteNo);
  return show(store, at, view);
}

int nextMessage(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  const int32_t p = at.msgPos + 1;
  std::optional<HeaderRecord> h;
  if (at.msgPos >= 0 && p < store.headerSortedCount()) h = store.headerAt(p);
  if (!h) {
    setNotice(view, texts::lastArticle);
    return 1;
  }
  // The next header is either the thread's next response or the next
  // thread's first header.
  const int32_t first = h->noteNo == at.message.noteNo ? at.basePos : p;
  moveTo(store, at, p, std::move(*h), first);
  return show(store, at, view);
}

int previousMessage(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  const int32_t p = at.msgPos - 1;
  std::optional<HeaderRecord> h;
  if (p >= 0 && p < store.headerSortedCount()) h = store.headerAt(p);
  if (!h) {
    setNotice(view, texts::firstMessage);
    return 1;
  }
  const int32_t noteNo = h->noteNo;
  if (noteNo == at.message.noteNo) {
    moveTo(store, at, p, std::move(*h), at.basePos);
  } else {
    const int32_t first = store.firstHeaderPosition(noteNo).value_or(p);
    if (at.message.resNo == 0 && first != p) {
      // From a basenote: the previous thread's first message.
      std::optional<HeaderRecord> top = store.headerAt(first);
      if (!top) return 1;
      moveTo(store, at, first, std::move(*top), first);
    } else {
      moveTo(store, at, p, std::move(*h), first);
    }
  }
  return show(store, at, view);
}

int toThreadBasenote(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  std::optional<HeaderRecord> h;
  if (at.msgPos != at.basePos) h = store.headerAt(at.basePos);
  if (!h) {
    setNotice(view, texts::alreadyAtBasenote);
    return 1;
  }
  moveTo(store, at, at.basePos, std::move(*h), at.basePos);
  return show(store, at, view);
}

int toBasenote(NoteStore& store, ReadingPosition& at, ViewState& view, int32_t noteNo) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  std::optional<int32_t> p = store.messagePosition(noteNo, 0);
  std::optional<HeaderRecord> h;
  if (p) h = store.headerAt(*p);
  if (!h) {
    setNotice(view, texts::basenoteNotFound, noteNo);
    return 1;
  }
  at.msgPos = at.basePos = *p;
  at.message = std::move(*h);
  takeNote(store, at, noteNo);
  return show(store, at, view);
}

int toThreadLast(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  std::optional<int32_t> last = store.lastHeaderPosition(at.message.noteNo);
  std::optional<HeaderRecord> h;
  if (last) h = store.headerAt(*last);
  if (!h || h->resNo == at.message.resNo) {
    setNotice(view, texts::alreadyAtLast);
    return 1;
  }
  moveTo(store, at, *last, std::move(*h), at.basePos);
  return show(store, at, view);
}

int nextBasenote(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  const int32_t count = store.headerSortedCount();
  // From thread to thread: the current one's last header, then each
  // following thread's first, until one is a basenote.
  int32_t p = store.lastHeaderPosition(at.message.noteNo).value_or(at.msgPos) + 1;
  p = std::max(p, at.msgPos + 1);
  while (p < count) {
    std::optional<HeaderRecord> h = store.headerAt(p);
    if (!h) break;
    if (h->resNo == 0) {
      at.msgPos = at.basePos = p;
      at.message = std::move(*h);
      takeNote(store, at, at.message.noteNo);
      return show(store, at, view);
    }
    p = std::max(store.lastHeaderPosition(h->noteNo).value_or(p), p) + 1;
  }
  setNotice(view, texts::noNextBasenote);
  return 1;
}

int toResponse(NoteStore& store, ReadingPosition& at, ViewState& view, int32_t resNo) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  std::optional<int32_t> p = store.messagePosition(at.message.noteNo, resNo);
  std::optional<HeaderRecord> h;
  if (p) h = store.headerAt(*p);
  if (!h) {
    setNotice(view, texts::responseNotFound, resNo);
    return 1;
  }
  moveTo(store, at, *p, std::move(*h), at.basePos);
  return show(store, at, view);
}

int nextUnreadThread(NoteStore& store, ReadingPosition& at, ViewState& view, SeqFile& seq, bool fromStart) {
  return searchUnread(store, at, view, seq, fromStart ? UnreadSearch::FromCurrentThread : UnreadSearch::FromNextThread);
}

int nextUnread(NoteStore& store, ReadingPosition& at, ViewState& view, SeqFile& seq) {
  return searchUnread(store, at, view, seq, UnreadSearch::InCurrentThreadFirst);
}

int reshowAfterDelete(NoteStore& store, ReadingPosition& at, ViewState& view) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  const int32_t p = std::min(at.msgPos, store.headerSortedCount() - 1);
  if (p < 0) return 0;
  std::optional<HeaderRecord> h = store.headerAt(p);
  if (!h) return 1;
  at.msgPos = p;
  at.basePos = store.firstHeaderPosition(h->noteNo).value_or(p);
  at.message = std::move(*h);
  takeNote(store, at, at.message.noteNo);
  return show(store, at, view);
}

int showAgain(NoteStore& store, ReadingPosition& at, ViewState& view) {
  if (!store.boardReady()) return 1;
  std::optional<HeaderRecord> h = store.headerAt(at.msgPos);
  if (!h) return 1;
  at.message = std::move(*h);
  takeNote(store, at, at.message.noteNo);
  return show(store, at, view);
}

bool mayRespond(const ReadingPosition& at, std::string_view userId) {
  if (isArchivedNoteNo(at.note.noteNo)) return false;
  if (at.note.flag == '%') return false;
  if (at.note.flag == '@' && at.note.author != userId) return false;
  return true;
}

void printMessagePlain(NoteStore& store, const ReadingPosition& at) {
  const bool ownRecord = at.notePos >= 0 && at.note.noteNo == at.message.noteNo;
  const std::string text = store.messageText(at.message);
  const MessageSource source{at.message, ownRecord ? &at.note : nullptr, store.wanted.name, store.wanted.title,
                             store.isMailbox(), text};
  consoleWrite(printFormText(source));
}

int32_t typedNumber(std::string_view typed) {
  return static_cast<int32_t>(std::clamp<int64_t>(leadingNumber(typed), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int toTypedResponse(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view typed) {
  const int32_t resNo = typedNumber(typed);
  return resNo == 0 ? 1 : toResponse(store, at, view, resNo);
}

int toTypedBasenote(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view typed) {
  const int32_t noteNo = typedNumber(typed);
  if (noteNo == 0) return 1;
  int result = toBasenote(store, at, view, noteNo);
  const size_t slash = typed.find('/');
  if (view.notice.empty() && slash != std::string_view::npos) {
    result = toResponse(store, at, view, typedNumber(typed.substr(slash + 1)));
  }
  return result;
}

bool noUnreadLeft(const ViewState& view) { return view.notice == texts::noUnreadArticle.sjis; }

void markReadUpTo(SeqFile& seq, const ReadingPosition& at) { seq.setMark(at.message.noteNo, at.message.resNo); }

void markThreadRead(NoteStore& store, SeqFile& seq, const ReadingPosition& at) {
  int32_t mark = at.note.resCount;
  if (at.notePos < 0) {
    mark = at.message.resNo;
    if (std::optional<int32_t> last = store.lastHeaderPosition(at.message.noteNo)) {
      mark = std::max(mark, resNoAt(store, *last));
    }
  }
  seq.setMark(at.message.noteNo, mark);
}

void setThreadAside(SeqFile& seq, const ReadingPosition& at) { seq.setMark(at.message.noteNo, setAsideMark); }

void resetThread(SeqFile& seq, const ReadingPosition& at) { seq.setMark(at.message.noteNo, -1); }

}  // namespace kels
