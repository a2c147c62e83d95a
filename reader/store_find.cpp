#include "reader/store_find.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/settings.h"
#include "base/text.h"
#include "base/thread_safety.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/shift_jis.h"
#include "reader/aligned_read.h"
#include "reader/board_list.h"
#include "render/message.h"
#include "render/mime.h"
#include "screen/pager.h"

namespace kels {

namespace {

constexpr unsigned char kWideLead = 0x82;  // lead byte of the full-width letters and digits
constexpr unsigned char kEscape = 0x1B;

bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The ASCII letter or digit a full-width form (lead 0x82) stands for; 0 for
// any other trail byte.
unsigned char asciiOfWide(unsigned char trail) {
  if (trail >= 0x4F && trail <= 0x58) return static_cast<unsigned char>('0' + (trail - 0x4F));
  if (trail >= 0x60 && trail <= 0x79) return static_cast<unsigned char>('A' + (trail - 0x60));
  if (trail >= 0x81 && trail <= 0x9A) return static_cast<unsigned char>('a' + (trail - 0x81));
  return 0;
}

FindPattern::Unit foldingUnit(unsigned char ascii) {
  FindPattern::Unit u;
  u.folds = true;
  if (isAsciiDigit(ascii)) {
    u.half[0] = u.half[1] = ascii;
    u.wide[0] = u.wide[1] = static_cast<unsigned char>(0x4F + (ascii - '0'));
    return u;
  }
  const unsigned char upper = isAsciiLower(ascii) ? static_cast<unsigned char>(ascii - 0x20) : ascii;
  u.half[0] = static_cast<unsigned char>(upper + 0x20);
  u.half[1] = upper;
  u.wide[0] = static_cast<unsigned char>(0x81 + (upper - 'A'));
  u.wide[1] = static_cast<unsigned char>(0x60 + (upper - 'A'));
  return u;
}

// How often a byte turns up in the stored texts, roughly (per mille of a
// mixed Japanese and English text): the scan looks for the rarest.
double byteWeight(unsigned char c) {
  static constexpr double letters[26] = {35, 7, 14, 17, 50, 10, 9, 22, 30, 1, 4, 18, 11,
                                         30, 35, 10, 1, 28, 28, 40, 13, 5, 9, 1, 8, 1};
  double w = 1;
  if (c == ' ') w = 120;
  else if (c == '\r' || c == '\n') w = 20;
  else if (isAsciiLower(c)) w = letters[c - 'a'];
  else if (isAsciiUpper(c)) w = 3;
  else if (isAsciiDigit(c)) w = 5;
  else if (c == 0x82) w = 100;
  else if (c == 0x81 || c == 0x83) w = 40;
  else if ((c >= 0x88 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA)) w = 5;
  else if (c >= 0x21 && c <= 0x7E) w = 3;
  // Every trail byte is also the second byte of some character.
  if (c >= 0x40 && c <= 0x7E) w += 3;
  if (c >= 0x80 && c <= 0xFC) w += 4;
  if (c >= 0x9F && c <= 0xF1) w += 6;  // hiragana
  return w;
}

// True when pos starts a character of text, walked from its first byte: the
// byte after any byte that cannot lead a double-byte character ends a
// character, and from there the lead-range bytes pair up.
bool onBoundary(const unsigned char* t, size_t pos, FindPattern::BoundaryMemo& memo) {
  size_t leads = 0;
  if (memo.known && memo.pos <= pos) {
    // Carried on from the last answer: a scan asks in rising order, so a
    // long run of lead-range bytes is walked once, not once per match.
    leads = memo.leads;
    for (size_t i = memo.pos; i < pos; ++i) leads = isSjisLeadByte(t[i]) ? leads + 1 : 0;
  } else {
    for (size_t i = pos; i > 0 && isSjisLeadByte(t[i - 1]); --i) ++leads;
  }
  memo = {true, pos, leads};
  return leads % 2 == 0;
}

// The length of u's form at t[at..n), 0 when there is none.
size_t formAt(const FindPattern::Unit& u, const unsigned char* t, size_t at, size_t n) {
  if (at >= n) return 0;
  if (!u.folds) {
    if (u.length == 1) return t[at] == u.bytes[0] ? 1 : 0;
    return at + 1 < n && t[at] == u.bytes[0] && t[at + 1] == u.bytes[1] ? 2 : 0;
  }
  if (t[at] == u.half[0] || t[at] == u.half[1]) return 1;
  if (t[at] == kWideLead && at + 1 < n && (t[at + 1] == u.wide[0] || t[at + 1] == u.wide[1])) return 2;
  return 0;
}

// The length of u's form ending just before end, 0 when there is none.
size_t formBefore(const FindPattern::Unit& u, const unsigned char* t, size_t end) {
  if (end == 0) return 0;
  const unsigned char last = t[end - 1];
  if (!u.folds) {
    if (u.length == 1) return last == u.bytes[0] ? 1 : 0;
    return end >= 2 && t[end - 2] == u.bytes[0] && last == u.bytes[1] ? 2 : 0;
  }
  if (last == u.half[0] || last == u.half[1]) return 1;
  if (end >= 2 && t[end - 2] == kWideLead && (last == u.wide[0] || last == u.wide[1])) return 2;
  return 0;
}

// Whether an encoded word or a JIS run may start in t[from, to): an ESC, or
// "=?".  Either sends the text to be searched in its shown form.
bool markerIn(const unsigned char* t, size_t from, size_t to, size_t n) {
  for (size_t i = from; i < to && i < n; ++i) {
    if (t[i] == kEscape) return true;
    if (t[i] == '=' && i + 1 < n && t[i + 1] == '?') return true;
  }
  return false;
}

}  // namespace

FindPattern::FindPattern(std::string_view word) {
  const auto* w = reinterpret_cast<const unsigned char*>(word.data());
  for (size_t i = 0; i < word.size();) {
    const unsigned char c = w[i];
    if (isSjisLeadByte(c) && i + 1 < word.size()) {
      const unsigned char d = w[i + 1];
      const unsigned char ascii = c == kWideLead ? asciiOfWide(d) : 0;
      if (ascii) {
        units_.push_back(foldingUnit(ascii));
      } else {
        Unit u;
        u.bytes[0] = c;
        u.bytes[1] = d;
        u.length = 2;
        units_.push_back(u);
      }
      i += 2;
      continue;
    }
    if (c < 0x80 && (isAsciiDigit(c) || isAsciiUpper(c) || isAsciiLower(c))) {
      units_.push_back(foldingUnit(c));
    } else {
      Unit u;
      u.bytes[0] = c;
      u.length = 1;
      units_.push_back(u);
    }
    ++i;
  }
  if (units_.empty()) return;

  // The cheapest single unit, by the bytes that make the scan stop.
  double best = 1e300;
  for (size_t k = 0; k < units_.size(); ++k) {
    const Unit& u = units_[k];
    unsigned char set[4];
    int count = 0;
    auto add = [&](unsigned char b) {
      for (int j = 0; j < count; ++j)
        if (set[j] == b) return;
      set[count++] = b;
    };
    if (u.folds) {
      add(u.half[0]);
      add(u.half[1]);
      add(u.wide[0]);
      add(u.wide[1]);
    } else {
      // A double-byte character is looked for by its rarer byte.
      add(u.length == 2 && byteWeight(u.bytes[1]) < byteWeight(u.bytes[0]) ? u.bytes[1] : u.bytes[0]);
    }
    double cost = 0;
    for (int j = 0; j < count; ++j) cost += byteWeight(set[j]);
    if (cost < best) {
      best = cost;
      anchorUnit_ = k;
      anchorCount_ = count;
      std::copy(set, set + count, anchorSet_);
    }
  }
  // A run of exact units two bytes long or more is looked for by a pair of
  // its bytes, which seldom stops the scan in vain.
  for (size_t first = 0; first < units_.size();) {
    if (units_[first].folds) {
      ++first;
      continue;
    }
    size_t last = first;
    std::vector<unsigned char> bytes;
    while (last < units_.size() && !units_[last].folds) {
      for (int j = 0; j < units_[last].length; ++j) bytes.push_back(units_[last].bytes[j]);
      ++last;
    }
    if (bytes.size() >= 2) {
      size_t a = 0;
      for (size_t i = 1; i < bytes.size(); ++i)
        if (byteWeight(bytes[i]) < byteWeight(bytes[a])) a = i;
      size_t b = a == 0 ? 1 : 0;
      for (size_t i = 0; i < bytes.size(); ++i)
        if (i != a && byteWeight(bytes[i]) < byteWeight(bytes[b])) b = i;
      const double cost = byteWeight(bytes[a]) * byteWeight(bytes[b]) / 100.0;
      if (cost < best) {
        best = cost;
        byPair_ = true;
        runFirst_ = first;
        runLast_ = last - 1;
        runBytes_ = bytes.size();
        pairByte_[0] = bytes[std::min(a, b)];
        pairByte_[1] = bytes[std::max(a, b)];
        pairAt_[0] = std::min(a, b);
        pairAt_[1] = std::max(a, b);
      }
    }
    first = last;
  }
  cost_ = best;
}

size_t FindPattern::matchAround(std::string_view text, size_t kFirst, size_t at, size_t len, BoundaryMemo& memo) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // kFirst's span (and, in a run, the units up to runLast_) is [at, at + len).
  const size_t kLast = byPair_ ? runLast_ : kFirst;
  size_t end = at + len;
  for (size_t k = kLast + 1; k < units_.size(); ++k) {
    const size_t l = formAt(units_[k], t, end, n);
    if (!l) return 0;
    end += l;
  }
  size_t start = at;
  for (size_t k = kFirst; k-- > 0;) {
    const size_t l = formBefore(units_[k], t, start);
    if (!l) return 0;
    start -= l;
  }
  return onBoundary(t, start, memo) ? end : 0;
}

template <bool Markers>
FindPattern::Scan FindPattern::scan(std::string_view text) const {
  if (units_.empty()) return Scan::Absent;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Each candidate position i is tried in turn; a marker at or before it
  // (with Markers) ends the scan first.
  BoundaryMemo memo;
  // The end of the match tried at candidate position i; 0 for none.
  auto candidate = [&](size_t i) -> size_t {
    if (byPair_) {
      if (i + runBytes_ > n) return 0;
      size_t off = 0;
      for (size_t k = runFirst_; k <= runLast_; ++k) {
        const Unit& u = units_[k];
        for (int j = 0; j < u.length; ++j)
          if (t[i + off + static_cast<size_t>(j)] != u.bytes[j]) return 0;
        off += static_cast<size_t>(u.length);
      }
      return matchAround(text, runFirst_, i, runBytes_, memo);
    }
    const Unit& u = units_[anchorUnit_];
    if (u.folds) {
      const unsigned char v = t[i];
      if (v == u.half[0] || v == u.half[1]) return matchAround(text, anchorUnit_, i, 1, memo);
      return i > 0 && t[i - 1] == kWideLead ? matchAround(text, anchorUnit_, i - 1, 2, memo) : 0;
    }
    if (u.length == 1) return t[i] == u.bytes[0] ? matchAround(text, anchorUnit_, i, 1, memo) : 0;
    // The anchor byte is one of the character's two.
    size_t at = i;
    if (!(t[i] == u.bytes[0] && i + 1 < n && t[i + 1] == u.bytes[1])) {
      if (i == 0 || t[i - 1] != u.bytes[0] || t[i] != u.bytes[1]) return 0;
      at = i - 1;
    }
    return matchAround(text, anchorUnit_, at, 2, memo);
  };
  // After a match: no marker may lie inside it (the shown text would differ there).
  auto foundAt = [&](size_t from, size_t end) -> Scan {
    if (!Markers) return Scan::Found;
    return markerIn(t, from, end + 1, n) ? Scan::Encoded : Scan::Found;
  };
  const size_t reachAhead = byPair_ ? pairAt_[1] : 0;
  size_t i = 0;
#if defined(__SSE2__)
  const size_t need = std::max<size_t>(reachAhead, Markers ? 1 : 0) + 16;
  if (n >= need) {
    const __m128i p0 = _mm_set1_epi8(static_cast<char>(pairByte_[0]));
    const __m128i p1 = _mm_set1_epi8(static_cast<char>(pairByte_[1]));
    __m128i s[4];
    for (int j = 0; j < 4; ++j) s[j] = _mm_set1_epi8(static_cast<char>(anchorSet_[j < anchorCount_ ? j : 0]));
    const __m128i esc = _mm_set1_epi8(static_cast<char>(kEscape));
    const __m128i eq = _mm_set1_epi8('=');
    const __m128i qm = _mm_set1_epi8('?');
    for (; i + need <= n; i += 16) {
      unsigned hits;
      if (byPair_) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + pairAt_[0]));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + pairAt_[1]));
        hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, p0), _mm_cmpeq_epi8(b, p1))));
      } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i m = _mm_cmpeq_epi8(v, s[0]);
        for (int j = 1; j < anchorCount_; ++j) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, s[j]));
        hits = static_cast<unsigned>(_mm_movemask_epi8(m));
      }
      unsigned marks = 0;
      if (Markers) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1));
        const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_and_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(v1, qm)));
        marks = static_cast<unsigned>(_mm_movemask_epi8(m));
      }
      unsigned all = hits | marks;
      while (all) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(all));
        all &= all - 1;
        if (marks & (1u << bit)) return Scan::Encoded;
        if (const size_t end = candidate(i + bit)) return foundAt(i + bit, end);
      }
    }
  }
#endif
  for (; i < n; ++i) {
    if (Markers && (t[i] == kEscape || (t[i] == '=' && i + 1 < n && t[i + 1] == '?'))) return Scan::Encoded;
    bool maybe;
    if (byPair_) {
      maybe = i + pairAt_[1] < n && t[i + pairAt_[0]] == pairByte_[0] && t[i + pairAt_[1]] == pairByte_[1];
    } else {
      maybe = false;
      for (int j = 0; j < anchorCount_; ++j) maybe = maybe || t[i] == anchorSet_[j];
    }
    if (maybe) {
      if (const size_t end = candidate(i)) return foundAt(i, end);
    }
  }
  return Scan::Absent;
}

bool FindPattern::foundIn(std::string_view text) const { return scan<false>(text) == Scan::Found; }

FindPattern::Scan FindPattern::scanStored(std::string_view text) const { return scan<true>(text); }

size_t envelopeEnd(std::string_view shown) {
  // The page line ends at a CR, at the end of the text line (a CR is
  // added there), or once 79 bytes are placed, a tab reaching the next stop
  // of 8; a lead byte that would end it begins the next.  Other control
  // bytes are dropped.
  size_t placed = 0;
  bool lead = false;
  for (size_t i = 0; i < shown.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c == '\n') return i;
    if (c == '\r') return i + 1;
    if (c == '\t') {
      placed = std::min<size_t>((placed / 8 + 1) * 8, kViewLineBytes);
      lead = false;
    } else if (c >= 0x20) {
      lead = !lead && isSjisLeadByte(c);
      ++placed;
      if (placed == kViewLineBytes && lead) return i;
    } else {
      continue;
    }
    if (placed == kViewLineBytes) return i + 1;
  }
  return shown.size();
}

std::string shownText(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  while (!stored.empty()) {
    const size_t lf = stored.find('\n');
    const std::string_view line = stored.substr(0, lf);
    out += jisToShiftJis(decodeMimeWords(line));
    if (lf == std::string_view::npos) break;
    out += '\n';
    stored.remove_prefix(lf + 1);
  }
  return out;
}

std::vector<ReadableBoard> readableBoards(const NoteStore& store, std::string_view userId) {
  std::vector<ReadableBoard> boards;
  for (const CatalogueEntry& e : store.listCatalogue())
    if (boardListed(e.board.name, userId)) boards.push_back({e.position, e.board});
  return boards;
}

namespace {

constexpr int32_t kRunHeaders = 2048;              // headers searched as one piece of work
constexpr int64_t kTextGap = int64_t{64} << 10;    // texts this close are read in one block
// At most this much text read at once (unless one text is longer): a block
// the processor's cache holds is searched where the read left it.
constexpr int64_t kTextBlock = int64_t{512} << 10;
constexpr auto kStopPoll = std::chrono::milliseconds(4);
constexpr size_t kMaskedWords = 32;  // words whose title and field matches are kept as bits

// A thread of a board: its number, where its index record lies, and which
// words its title holds (bit k: word k).
struct ThreadTitle {
  int32_t noteNo = 0;
  int32_t indexPos = 0;
  uint32_t words = 0;
};

struct BoardWork {
  ReadableBoard readable;
  bool mailbox = false;
  std::string indexPath, headerPath, textPath;
  int32_t headerCount = 0;
  int64_t textLength = 0;
  std::once_flag titlesOnce;
  std::vector<ThreadTitle> titles;  // by note number
  uint32_t titleWords = 0;          // the words any title holds
};

// A text place's number: the field's digits alone in the common case, else
// as every decoder of record bytes reads it.
int64_t placeNumber(std::string_view record, RecordField field) {
  if (field.end() < record.size() && static_cast<unsigned>(record[field.end()]) - '0' > 9) {
    int64_t value = 0;
    for (size_t i = field.offset; i < field.end(); ++i) {
      const unsigned d = static_cast<unsigned>(record[i]) - '0';
      if (d > 9) return fieldNumber64(record, field);
      value = value * 10 + d;
    }
    return value;
  }
  return fieldNumber64(record, field);
}

struct Run {
  BoardWork* board = nullptr;
  int32_t from = 0, to = 0;
  std::vector<FoundMessage> found;  // in header order once done
  int64_t unread = 0;               // messages whose text could not be read
  std::atomic<bool> done{false};
};

class Search {
 public:
  explicit Search(std::vector<FindPattern> patterns) : patterns_(std::move(patterns)) {}

  std::vector<std::unique_ptr<BoardWork>> boards;
  std::vector<std::unique_ptr<Run>> runs;
  std::atomic<bool> stopping{false};

  // Takes runs until none is left or the search stops; poll, when given,
  // is asked before each.  A run taken is searched to its end, so that the
  // runs searched are always the first ones: what a stopped search found
  // is the beginning of what the whole search would have found.
  void work(const StopCheck* poll = nullptr) {
    Scratch scratch;
    for (;;) {
      if (poll && *poll && (*poll)()) stopping = true;
      if (stopping.load()) return;
      const size_t k = next_.fetch_add(1);
      if (k >= runs.size()) return;
      try {
        searchRun(*runs[k], scratch);
      } catch (const std::bad_alloc&) {
        // No memory for the run's work: none of it counts as searched.
        runs[k]->found.clear();
        runs[k]->unread = runs[k]->to - runs[k]->from;
        scratch = Scratch();
      }
      {
        MutexLock lock(mutex_);
        runs[k]->done.store(true, std::memory_order_release);
      }
      changed_.notify_one();
    }
  }
  // Waits until run k is done, or a while at most.
  void waitForRun(size_t k) {
    MutexLock lock(mutex_);
    if (k >= runs.size() || runs[k]->done.load(std::memory_order_acquire)) return;
    lock.waitFor(changed_, kStopPoll);
  }

 private:
  void readTitles(BoardWork& b) {
    File index;
    if (!index.open(b.indexPath, OpenMode::Read)) return;
    const int length = indexRecordLength(b.mailbox);
    const int64_t size = index.length();
    if (size < length) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    const int64_t got = index.readAt(0, bytes.data(), size);
    if (got <= 0) return;
    const IndexLayout& layout = indexLayout(b.mailbox);
    std::string title;
    for (int64_t at = 0; at + length <= got; at += length) {
      const std::string_view record(bytes.data() + at, static_cast<size_t>(length));
      ThreadTitle t;
      t.noteNo = fieldNumber32(record, layout.noteNo);
      t.indexPos = static_cast<int32_t>(at / length);
      readFieldInto(title, record, layout.title);
      for (size_t k = 0; k < patterns_.size(); ++k)
        if (k < kMaskedWords && patterns_[k].foundIn(title)) t.words |= 1u << k;
      b.titleWords |= t.words;
      b.titles.push_back(t);
    }
    std::stable_sort(b.titles.begin(), b.titles.end(),
                     [](const ThreadTitle& x, const ThreadTitle& y) { return x.noteNo < y.noteNo; });
  }

  // Whether the message's thread title holds the word, read from the index.
  static bool titleHolds(const BoardWork& b, std::string_view rec, const HeaderLayout& layout, const FindPattern& p) {
    const ThreadTitle* thread = titleOf(b, fieldNumber32(rec, layout.noteNo));
    if (!thread) return false;
    File index;
    const int length = indexRecordLength(b.mailbox);
    std::string bytes(static_cast<size_t>(length), '\0');
    if (!index.open(b.indexPath, OpenMode::Read) ||
        index.readAt(static_cast<int64_t>(thread->indexPos) * length, bytes.data(), length) != length)
      return false;
    return p.foundIn(parseIndexRecord(bytes, b.mailbox).title);
  }

  static const ThreadTitle* titleOf(const BoardWork& b, int32_t noteNo) {
    auto it = std::lower_bound(b.titles.begin(), b.titles.end(), noteNo,
                               [](const ThreadTitle& x, int32_t n) { return x.noteNo < n; });
    return it != b.titles.end() && it->noteNo == noteNo ? &*it : nullptr;
  }

  // The buffers of one searching thread, kept from run to run.
  struct Scratch {
    std::string records, shown, field;
    AlignedBlock block;
    std::vector<int32_t> hits;
  };

  void searchRun(Run& run, Scratch& scratch) {
    BoardWork& b = *run.board;
    std::call_once(b.titlesOnce, [&] { readTitles(b); });
    File headers, text;
    if (!headers.open(b.headerPath, OpenMode::Read) || !text.open(b.textPath, OpenMode::Read)) return;
    const int length = headerRecordLength(b.mailbox);
    const HeaderLayout& layout = headerLayout(b.mailbox);
    const int32_t count = run.to - run.from;
    std::string& records = scratch.records;
    records.resize(static_cast<size_t>(count) * static_cast<size_t>(length));
    const int64_t got = headers.readAt(static_cast<int64_t>(run.from) * length, records.data(),
                                       static_cast<int64_t>(records.size()));
    if (got <= 0) return;
    const int32_t have = static_cast<int32_t>(got / length);
    struct Place {
      int32_t k;
      int64_t offset, size;
    };
    std::vector<Place> places;
    places.reserve(static_cast<size_t>(have));
    auto record = [&](int32_t k) {
      return std::string_view(records.data() + static_cast<size_t>(k) * static_cast<size_t>(length),
                              static_cast<size_t>(length));
    };
    for (int32_t k = 0; k < have; ++k) {
      Place p{k, 0, 0};
      p.size = placeNumber(record(k), layout.textSize);
      p.offset = placeNumber(record(k), layout.textOffset);
      // The text as the store reads it: within the file, never past its end.
      if (p.offset < 0 || p.offset >= b.textLength || p.size <= 0) {
        p.offset = 0;
        p.size = 0;
      } else {
        p.size = std::min(p.size, b.textLength - p.offset);
      }
      places.push_back(p);
    }
    // In text order (as a store fresh from a rebuild already is).
    const auto textOrder = [](const Place& x, const Place& y) {
      return x.offset != y.offset ? x.offset < y.offset : x.k < y.k;
    };
    if (!std::is_sorted(places.begin(), places.end(), textOrder)) std::sort(places.begin(), places.end(), textOrder);
    // The words some author or handle of the run may hold: when the run's
    // records as a whole do not hold a word, no field of theirs does.
    uint32_t fieldWords = 0;
    const std::string_view allRecords(records.data(), static_cast<size_t>(have) * static_cast<size_t>(length));
    for (size_t w = 0; w < patterns_.size(); ++w)
      if (w < kMaskedWords && patterns_[w].foundIn(allRecords)) fieldWords |= 1u << w;
    std::string& shown = scratch.shown;
    std::string& field = scratch.field;
    std::vector<int32_t>& hits = scratch.hits;
    hits.clear();
    for (size_t first = 0; first < places.size();) {
      // One block of texts near each other.
      const int64_t start = places[first].offset;
      int64_t end = start + places[first].size;
      size_t last = first + 1;
      while (last < places.size() && places[last].offset <= end + kTextGap &&
             std::max(end, places[last].offset + places[last].size) - start <= kTextBlock) {
        end = std::max(end, places[last].offset + places[last].size);
        ++last;
      }
      // Placed like the file's pages, which the system copies fastest.
      char* bytes = nullptr;
      try {
        if (faultInjected(FaultPoint::FindMemory)) throw std::bad_alloc();
        bytes = scratch.block.at(start, static_cast<size_t>(end - start));
      } catch (const std::bad_alloc&) {
        scratch.block = AlignedBlock();  // the texts of this block go unread
      }
      const int64_t read = bytes && end > start ? text.readAt(start, bytes, end - start) : 0;
      const int64_t held = std::max<int64_t>(read, 0);
      for (size_t j = first; j < last; ++j) {
        const Place& p = places[j];
        if (p.offset - start + p.size > held) {
          ++run.unread;  // the file ended early or failed: the text was not searched
          continue;
        }
        const std::string_view rec = record(p.k);
        uint32_t inTitle = 0;
        if (b.titleWords) {
          const ThreadTitle* thread = titleOf(b, fieldNumber32(rec, layout.noteNo));
          inTitle = thread ? thread->words : 0;
        }
        const int64_t from = p.offset - start;
        const int64_t size = std::max<int64_t>(0, std::min(p.size, held - from));
        std::string_view body(bytes + from, static_cast<size_t>(size));
        bool decoded = false;
        if (b.mailbox && fieldNumber32(rec, layout.resNo) != 0) {
          // A mail's page leaves out its first page line, the envelope.
          const std::string_view first = body.substr(0, body.find('\n'));
          if (markerIn(reinterpret_cast<const unsigned char*>(first.data()), 0, first.size(), first.size())) {
            shown = shownText(body);
            body = shown;
            decoded = true;
          }
          body.remove_prefix(envelopeEnd(body));
        }
        bool holds = true;
        for (size_t w = 0; w < patterns_.size() && holds; ++w) {
          // (A word past the first 32 is looked for in the title here.)
          if (w < kMaskedWords ? (inTitle & (1u << w)) != 0 : titleHolds(b, rec, layout, patterns_[w])) continue;
          if (w >= kMaskedWords || (fieldWords & (1u << w))) {
            readFieldInto(field, rec, layout.author);
            if (patterns_[w].foundIn(field)) continue;
            readFieldInto(field, rec, layout.handle);
            if (patterns_[w].foundIn(field)) continue;
          }
          if (!decoded) {
            const FindPattern::Scan s = patterns_[w].scanStored(body);
            if (s == FindPattern::Scan::Found) continue;
            if (s == FindPattern::Scan::Absent) {
              holds = false;
              continue;
            }
            shown = shownText(body);
            body = shown;
            decoded = true;
          }
          holds = patterns_[w].foundIn(body);
        }
        if (holds) hits.push_back(p.k);
      }
      first = last;
    }
    std::sort(hits.begin(), hits.end());
    File index;
    const bool indexOpen = index.open(b.indexPath, OpenMode::Read);
    const int indexLength = indexRecordLength(b.mailbox);
    std::string indexBytes(static_cast<size_t>(indexLength), '\0');
    for (int32_t k : hits) {
      FoundMessage m;
      m.boardPos = b.readable.position;
      m.boardName = b.readable.board.name;
      m.boardTitle = b.readable.board.title;
      m.mailbox = b.mailbox;
      m.headerPos = run.from + k;
      m.header = parseHeaderRecord(record(k), b.mailbox);
      m.noteNo = m.header.noteNo;
      m.resNo = m.header.resNo;
      const ThreadTitle* thread = titleOf(b, m.noteNo);
      if (thread && indexOpen &&
          index.readAt(static_cast<int64_t>(thread->indexPos) * indexLength, indexBytes.data(), indexLength) ==
              indexLength) {
        m.title = parseIndexRecord(indexBytes, b.mailbox).title;
      }
      if (b.mailbox) {
        const int64_t from = m.header.textOffset;
        const int64_t size = from >= 0 && from < b.textLength ? std::min(m.header.textSize, b.textLength - from) : 0;
        std::string mail(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
        const int64_t read = size > 0 ? text.readAt(from, mail.data(), size) : 0;
        mail.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
        m.subject = mailSubject(mail);
      }
      run.found.push_back(std::move(m));
    }
  }

  std::vector<FindPattern> patterns_;
  std::atomic<size_t> next_{0};
  Mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

FindResult findInStore(const NoteStore& store, std::string_view userId, const std::vector<std::string>& words,
                       const FoundCallback& found, const StopCheck& stop, int threads) {
  FindResult result;
  std::vector<FindPattern> patterns;
  for (const std::string& w : words) {
    FindPattern p(w);
    if (!p.empty()) patterns.push_back(std::move(p));
  }
  if (patterns.empty()) return result;
  // The most selective word first: most messages are let go after one scan.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const FindPattern& a, const FindPattern& b) { return a.cost() < b.cost(); });
  Search search(std::move(patterns));
  const std::string& logDir = settings().logDir;
  for (const ReadableBoard& rb : readableBoards(store, userId)) {
    auto b = std::make_unique<BoardWork>();
    b->readable = rb;
    b->mailbox = isMailboxName(rb.board.name);
    b->indexPath = logDir + rb.board.stem + "i.kel";
    b->headerPath = logDir + rb.board.stem + "n.kel";
    b->textPath = logDir + rb.board.stem + "r.kel";
    File headers, text;
    if (!headers.open(b->headerPath, OpenMode::Read) || !text.open(b->textPath, OpenMode::Read)) {
      ++result.boardsUnread;
      continue;
    }
    b->headerCount = static_cast<int32_t>(std::max<int64_t>(headers.length(), 0) / headerRecordLength(b->mailbox));
    b->textLength = std::max<int64_t>(text.length(), 0);
    for (int32_t from = 0; from < b->headerCount; from += kRunHeaders) {
      auto r = std::make_unique<Run>();
      r->board = b.get();
      r->from = from;
      r->to = std::min(b->headerCount, from + kRunHeaders);
      search.runs.push_back(std::move(r));
    }
    search.boards.push_back(std::move(b));
  }

  size_t delivered = 0;
  // A stop seen while handing over (a slow terminal printing the finds)
  // ends the handing over there: what was handed over stays a prefix.
  bool halted = false;
  auto deliverDone = [&] {
    while (!halted && delivered < search.runs.size() && search.runs[delivered]->done.load(std::memory_order_acquire)) {
      result.textsUnread += search.runs[delivered]->unread;
      for (const FoundMessage& m : search.runs[delivered]->found) {
        if (!result.stopped && stop && stop()) {
          search.stopping = true;
          result.stopped = halted = true;
          break;
        }
        if (found) found(m);
        ++result.count;
      }
      search.runs[delivered]->found.clear();
      ++delivered;
    }
  };

  const int wanted = threads > 0 ? threads : processorsAvailable();
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(wanted, 1)), search.runs.size());
  std::vector<std::thread> pool;
  for (size_t i = 0; i < workers; ++i) {
    std::thread t;
    if (!tryStartThread(t, "kels-find", [&search] { search.work(); })) break;
    pool.push_back(std::move(t));
  }
  if (pool.empty()) {
    // No thread to be had: the runs are searched here, one at a time.
    search.work(&stop);
    result.stopped = search.stopping.load();
  } else {
    while (!halted && delivered < search.runs.size()) {
      if (stop && stop()) {
        search.stopping = true;
        result.stopped = true;
        break;
      }
      search.waitForRun(delivered);
      deliverDone();
    }
  }
  for (std::thread& t : pool) t.join();
  // After a stop: the runs taken before it, all finished now.
  deliverDone();
  return result;
}

}  // namespace kels
