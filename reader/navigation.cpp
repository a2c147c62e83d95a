#include "reader/navigation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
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

struct UnreadFind {
  int32_t notePos = -1;   // the thread's index position
  int32_t firstPos = -1;  // its first header
  int32_t foundPos = -1;  // the header found
};

// From index position from on, the first thread whose resCount is above
// its read mark and that has a response above the mark (fromStart: whose
// first header is its basenote or above the mark, or that has such a
// response).  Index records are read a block at a time, only their note
// number and resCount; headers only in threads that count as unread.
std::optional<UnreadFind> findUnreadThread(NoteStore& store, SeqFile& seq, int32_t from, bool fromStart) {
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
      std::optional<int32_t> firstPos = store.firstHeaderPosition(noteNo);
      std::optional<int32_t> lastPos = store.lastHeaderPosition(noteNo);
      if (!firstPos || !lastPos) continue;  // a thread without headers has nothing to show
      UnreadFind find{first + i, *firstPos, -1};
      if (fromStart) {
        const int32_t firstRes = resNoAt(store, *firstPos);
        if (firstRes == 0 || firstRes > mark) {
          find.foundPos = *firstPos;
          return find;
        }
      }
      find.foundPos = firstAbove(store, mark, *firstPos, *lastPos);
      if (find.foundPos >= 0) return find;
    }
    if (whole < n) break;
  }
  return std::nullopt;
}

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
    other = findUnreadThread(store, seq, from, how == UnreadSearch::FromCurrentThread);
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
