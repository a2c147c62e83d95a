#include "reader/search.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "reader/aligned_read.h"
#include "screen/console.h"
#include "screen/key_watch.h"
#include "screen/line_input.h"

namespace kels {

namespace {

constexpr int32_t kHeaderBlock = 1024;  // header records read at a time
constexpr int32_t kIndexBlock = 512;    // index records read at a time by the title walk

const char* findBytes(const char* from, const char* end, std::string_view text) {
  if (from >= end) return nullptr;
  return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), text.data(), text.size()));
}

bool holds(std::string_view field, std::string_view text) { return field.find(text) != std::string_view::npos; }

// False when the bytes of a record's response number plainly hold a number
// above 0 (six digits, not all "0"): such a record is a response, and only
// a basenote's title is searched.  Any other form is left to the parser.
bool mayBeBasenote(std::string_view record, RecordField resNo) {
  static_assert(kNoteNoWidth == 6);
  const char* const p = record.data() + resNo.offset;
  if constexpr (std::endian::native == std::endian::little) {
    if (resNo.offset + 8 <= record.size()) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      // The six bytes, and two "0"s in place of the bytes after them.
      x = (x & 0x0000FFFFFFFFFFFFull) | 0x3030000000000000ull;
      const bool digits = (x & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
                          ((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull;
      return !digits || x == 0x3030303030303030ull;
    }
  }
  bool above = false;
  for (size_t k = 0; k < resNo.width; ++k) {
    const unsigned d = static_cast<unsigned char>(p[k]) - static_cast<unsigned>('0');
    if (d > 9) return true;
    above |= d != 0;
  }
  return !above;
}

// A trimmed field of a record shows "_" where the record has a control
// byte, so a string holding "_" may match a field whose bytes do not hold
// it: such strings are looked for in every record.
bool bytesPrefilter(std::string_view text) { return text.find('_') == std::string_view::npos; }

// The titles of basenotes, asked for in the order of the search: a walk
// over the index records (in note order, as the headers are) a block at a
// time.
class TitleWalk {
 public:
  TitleWalk(NoteStore& store, bool forward, std::string_view text)
      : store_(store), forward_(forward), text_(text), prefilter_(bytesPrefilter(text)) {}

  // The title of note noteNo when its index record holds the text there;
  // nothing otherwise (or when the note has no index record).
  const std::string* titleHolding(int32_t noteNo) {
    if (!placed_ || (forward_ ? noteNo < lastAsked_ : noteNo > lastAsked_)) place(noteNo);
    lastAsked_ = noteNo;
    const int32_t count = store_.indexSortedCount();
    if (forward_) {
      while (pos_ < count && noteAt(pos_) < noteNo) ++pos_;
    } else {
      while (pos_ >= 0 && noteAt(pos_) > noteNo) --pos_;
    }
    if (pos_ < 0 || pos_ >= count || noteAt(pos_) != noteNo) return nullptr;
    const std::string_view record = recordAt(pos_);
    const RecordField title = indexLayout(store_.isMailbox()).title;
    if (prefilter_ && record.substr(std::min(record.size(), title.offset)).find(text_) == std::string_view::npos)
      return nullptr;
    parseIndexRecordInto(record, store_.isMailbox(), note_);
    return holds(note_.title, text_) ? &note_.title : nullptr;
  }

 private:
  // The first position whose note is not below noteNo (forward), or the
  // last whose note is not above it (backward), by bisection.
  void place(int32_t noteNo) {
    placed_ = true;
    int32_t lo = 0, hi = store_.indexSortedCount();
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const bool before = forward_ ? noteAt(mid) < noteNo : noteAt(mid) <= noteNo;
      if (before) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    pos_ = forward_ ? lo : lo - 1;
  }
  std::string_view recordAt(int32_t p) {
    const int length = store_.indexRecordLength();
    if (p < blockFirst_ || p >= blockFirst_ + blockCount_) {
      // Forward the block starts at p, backward it ends there.
      blockFirst_ = forward_ ? p : std::max(0, p - kIndexBlock + 1);
      const int32_t n = std::min(kIndexBlock, store_.indexSortedCount() - blockFirst_);
      block_.resize(static_cast<size_t>(std::max(n, 0)) * static_cast<size_t>(length));
      const int64_t got = store_.readIndexBytesAt(int64_t{blockFirst_} * length, block_.data(),
                                                  static_cast<int64_t>(block_.size()));
      blockCount_ = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
      if (p >= blockFirst_ + blockCount_) return {};
    }
    return std::string_view(block_).substr(static_cast<size_t>(p - blockFirst_) * static_cast<size_t>(length),
                                           static_cast<size_t>(length));
  }
  int32_t noteAt(int32_t p) {
    const std::string_view record = recordAt(p);
    return record.empty() ? INT32_MAX : static_cast<int32_t>(leadingNumber(record.substr(0, kNoteNoWidth)));
  }

  NoteStore& store_;
  bool forward_;
  std::string_view text_;
  bool prefilter_;
  bool placed_ = false;
  int32_t lastAsked_ = 0;
  int32_t pos_ = 0;
  std::string block_;
  int32_t blockFirst_ = 0;
  int32_t blockCount_ = 0;
  IndexRecord note_;
};

struct Found {
  int32_t position = -1;
  SearchField field = SearchField::None;
};

enum class Outcome { Found, NotFound, Stopped };

const FixedText& noticeOf(SearchField field) {
  switch (field) {
    case SearchField::Author: return texts::findAuthor;
    case SearchField::Handle: return texts::findHandle;
    case SearchField::Date: return texts::findDate;
    case SearchField::Time: return texts::findTime;
    default: return texts::findTitle;
  }
}

// The headers after (before) from, a block at a time; the first that
// matches.
Outcome scan(NoteStore& store, int32_t from, bool forward, std::string_view text, Found& found) {
  const bool wide = store.isMailbox();
  const HeaderLayout& layout = headerLayout(wide);
  const size_t length = static_cast<size_t>(layout.length);
  const size_t fieldsFrom = layout.date.offset;
  const size_t fieldsEnd = layout.handle.offset + layout.handle.width;
  const int32_t count = store.headerSortedCount();
  const bool prefilter = bytesPrefilter(text);
  TitleWalk titles(store, forward, text);
  KeyWatch keys;
  AlignedBlock block;
  std::vector<char> candidate;
  HeaderRecord h;
  int32_t next = forward ? from + 1 : from - 1;
  while (forward ? next < count : next >= 0) {
    const int32_t first = forward ? next : std::max(0, next - kHeaderBlock + 1);
    const int32_t n = forward ? std::min(kHeaderBlock, count - next) : next - first + 1;
    const int64_t offset = int64_t{first} * layout.length;
    char* const bytes = block.at(offset, static_cast<size_t>(n) * length);
    const int64_t got = store.readHeaderBytesAt(offset, bytes, static_cast<int64_t>(n) * layout.length);
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / layout.length);
    if (whole <= 0) break;
    const std::string_view records(bytes, static_cast<size_t>(whole) * length);
    // The records whose field bytes hold the text somewhere.
    candidate.assign(static_cast<size_t>(whole), prefilter ? 0 : 1);
    if (prefilter) {
      const char* const start = records.data();
      const char* const end = start + records.size();
      const char* at = start;
      while (const char* hit = findBytes(at, end, text)) {
        const size_t k = static_cast<size_t>(hit - start) / length;
        const size_t inRecord = static_cast<size_t>(hit - start) % length;
        if (inRecord < fieldsFrom) {
          at = start + k * length + fieldsFrom;  // in the numbers before the fields
        } else {
          if (inRecord < fieldsEnd) candidate[k] = 1;
          at = start + (k + 1) * length;
        }
      }
    }
    for (int32_t i = forward ? 0 : whole - 1; forward ? i < whole : i >= 0; i += forward ? 1 : -1) {
      const std::string_view record = records.substr(static_cast<size_t>(i) * length, length);
      if (!candidate[static_cast<size_t>(i)] &&
          (!mayBeBasenote(record, layout.resNo) ||
           leadingNumber(record.substr(layout.resNo.offset, layout.resNo.width)) != 0))
        continue;
      parseHeaderRecordInto(record, wide, h);
      const std::string* title = h.resNo == 0 ? titles.titleHolding(h.noteNo) : nullptr;
      const SearchField field = candidate[static_cast<size_t>(i)] || title ? matchingField(h, title, text) : SearchField::None;
      if (field != SearchField::None) {
        found = {first + i, field};
        return Outcome::Found;
      }
    }
    if (whole < n) break;
    next = forward ? first + whole : first - 1;
    if (keys.stopped()) return Outcome::Stopped;
  }
  return Outcome::NotFound;
}

}  // namespace

SearchField matchingField(const HeaderRecord& message, const std::string* title, std::string_view text) {
  if (holds(message.author, text)) return SearchField::Author;
  if (holds(message.handle, text)) return SearchField::Handle;
  if (holds(message.date, text)) return SearchField::Date;
  if (holds(message.time, text)) return SearchField::Time;
  if (title && message.resNo == 0 && holds(*title, text)) return SearchField::Title;
  return SearchField::None;
}

int searchMessages(NoteStore& store, ReadingPosition& at, ViewState& view, std::string_view text, int key) {
  view.notice.clear();
  if (!store.boardReady()) return 1;
  Found found;
  const Outcome outcome = text.empty() ? Outcome::NotFound : scan(store, at.msgPos, key == ']', text, found);
  if (outcome == Outcome::Found) {
    std::optional<HeaderRecord> h = store.headerAt(found.position);
    if (h) {
      at.msgPos = found.position;
      at.basePos = store.firstHeaderPosition(h->noteNo).value_or(found.position);
      const int shown = showAgain(store, at, view);
      view.notice = noticeOf(found.field).sjis;
      return shown;
    }
  }
  showAgain(store, at, view);
  view.notice = outcome == Outcome::Stopped ? texts::searchInterrupted.sjis : texts::cantFind.sjis;
  return 0;
}

void runSearchCommand(ReadingSession& s, int key) {
  s.view.notice.clear();
  const std::string typed = promptLine(texts::searchPrompt, s.searchString);
  if (typed.empty()) return;
  s.searchString = typed;
  searchMessages(s.store, s.pos, s.view, typed, key);
}

}  // namespace kels
