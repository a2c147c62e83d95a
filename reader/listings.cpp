#include "reader/listings.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "outgoing/compose.h"
#include "outgoing/upload_list.h"
#include "platform/file.h"
#include "platform/resources.h"
#include "platform/shift_jis.h"
#include "reader/aligned_read.h"
#include "screen/console.h"
#include "screen/menus.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kels {

namespace {

constexpr size_t kLine = static_cast<size_t>(kViewLineBytes);
constexpr size_t kEntry = kLine + 2;  // with its CR LF
constexpr size_t kLineRoom = kLine + 16;  // a line being built: sixteen bytes are copied at a time
constexpr int32_t kIndexBlock = 512;    // index records read at a time
constexpr int32_t kHeaderBlock = 1024;  // header records read at a time
constexpr size_t kWriteChunk = size_t{1} << 20;  // view bytes gathered before a write
constexpr int64_t kPreviewRead = 96;    // text bytes read at a time for a preview
constexpr size_t kDateShown = 5;        // "mm/dd", the date's last five bytes
constexpr int kIndexNoteDigits = 4;
constexpr int kCountDigits = 3;
constexpr size_t kTimeShown = 5;
constexpr size_t kAuthorShown = 8;
constexpr size_t kTitleShown = 57;

// A text field of a record as parsing it gives it (trimmed, controls
// shown as "_"): straight from the record's bytes when they are plain
// ASCII, otherwise by the field rules into scratch.
std::string_view recordText(std::string_view record, RecordField f, std::string& scratch) {
  if (f.offset >= record.size()) return {};
  std::string_view bytes = record.substr(f.offset, f.width);
  bool plain = true;
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    readFieldInto(scratch, record, f);
    return scratch;
  }
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  return bytes;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t load8(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// True when the eight bytes at p are all printable ASCII.
bool plain8(const unsigned char* p) {
  const uint64_t x = load8(p);
  // Each byte below 0x80, at least 0x20 and at most 0x7E; no byte carries
  // into the next in either sum once the first test holds.
  return (x & kHighs) == 0 && ((x + 0x60 * kOnes) & kHighs) == kHighs && ((x + kOnes) & kHighs) == 0;
}

// The value of eight ASCII digits at p; false when a byte is no digit.
bool eightDigits(uint64_t x, uint64_t& value) {
  // A byte below "0" borrows, one above "9" carries, into its own high
  // bit (and perhaps a later byte's): no high bit set, no byte but digits.
  const uint64_t digits = x - 0x30 * kOnes;  // the first digit in the lowest byte
  if (((digits | (x + 0x46 * kOnes)) & kHighs) != 0) return false;
  x = digits;
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
  value = (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
  return true;
}

// A number field of W (at most 16) bytes at p that holds digits only, read
// eight at a time; false for any other form (or on a big-endian machine).
// Eight bytes from p must be readable.
template <size_t W>
bool digitsOnly(const char* p, int64_t& value) {
  static_assert(W > 0 && W <= 16);
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    // The first (W - 8), or all W of up to eight, digits with "0"s put
    // before them to make eight.
    constexpr size_t head = W > 8 ? W - 8 : W;
    constexpr unsigned fill = static_cast<unsigned>(8 - head) * 8;
    uint64_t high;
    if constexpr (fill == 0) {
      if (!eightDigits(load8(p), high)) return false;
    } else {
      if (!eightDigits((load8(p) << fill) | ((0x30 * kOnes) >> (64 - fill)), high)) return false;
    }
    if constexpr (W <= 8) {
      value = static_cast<int64_t>(high);
    } else {
      uint64_t low;
      if (!eightDigits(load8(p + W - 8), low)) return false;
      value = static_cast<int64_t>(high * 100000000ull + low);
    }
    return true;
  }
}

// A number field of a record of width W.
template <size_t W>
bool digitsOnly(std::string_view record, RecordField f, int64_t& value) {
  return f.width == W && f.offset + std::max<size_t>(W, 8) <= record.size() && digitsOnly<W>(record.data() + f.offset, value);
}

// A number field of a record: zero-padded digits read at once, any other
// form as the record parser reads it.
int64_t recordNumber(std::string_view record, RecordField f) {
  if (f.end() <= record.size()) {
    int64_t v = 0;
    size_t i = f.offset;
    for (; i < f.end(); ++i) {
      const unsigned d = static_cast<unsigned char>(record[i]) - static_cast<unsigned>('0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == f.end()) return v;
  }
  return fieldNumber64(record, f);
}

// The read-sequence record's number fields.
constexpr size_t kSeqNoteAt = 37;
constexpr size_t kSeqMarkAt = 44;
constexpr size_t kSeqNumberWidth = 6;

void appendRight(std::string& out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void appendNumberRight(std::string& out, int64_t value, int width) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  const bool negative = value < 0;
  uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  const int n = static_cast<int>(end - p);
  if (n < width) out.append(static_cast<size_t>(width - n), ' ');
  out.append(p, static_cast<size_t>(n));
}

// A fixed field: cut (never inside a double-byte character) or padded.
void appendLeft(std::string& out, std::string_view text, size_t width) {
  const std::string_view cut = cutFieldView(text, width);
  out += cut;
  out.append(width - cut.size(), ' ');
}

// The date's month and day: its last five bytes, less a trail byte whose
// lead would fall before them.
std::string_view monthDay(std::string_view date) {
  if (date.size() <= kDateShown) return date;
  size_t from = date.size() - kDateShown;
  if (shiftJisByteType(date, static_cast<int64_t>(from)) == SjisByte::Trail) ++from;
  return date.substr(from);
}

// A line cut or padded to the view's 79 bytes, never ending in half a
// double-byte character.
void finishLine(std::string& line) {
  if (line.size() > kLine) line.resize(cutFieldView(line, kLine).size());
  line.append(kLine - line.size(), ' ');
}

// The user's read marks of the selected board, asked for in ascending note
// order: one walk over the board's records, which are in note order too.
class MarkWalk {
 public:
  explicit MarkWalk(SeqFile& seq) : seq_(seq), range_(seq.rangeBytes()) {}
  int32_t markOf(int32_t noteNo) {
    if (noteNo < last_) return seq_.getMark(noteNo);
    last_ = noteNo;
    const size_t count = range_.size() / seqRecordLength;
    while (next_ < count && field(next_, kSeqNoteAt) < noteNo) ++next_;
    return next_ < count && field(next_, kSeqNoteAt) == noteNo ? field(next_, kSeqMarkAt) : 0;
  }

 private:
  int32_t field(size_t k, size_t at) const {
    return static_cast<int32_t>(leadingNumber(range_.substr(k * seqRecordLength + at, kSeqNumberWidth)));
  }
  SeqFile& seq_;
  std::string_view range_;
  size_t next_ = 0;
  int32_t last_ = INT32_MIN;
};

// The view file written a large piece at a time; every write checked.
// Entry lines are built in place in the writer's buffer.
class ViewWriter {
 public:
  explicit ViewWriter(ViewState& view) : view_(view) {}
  // Written over in place and cut to its new length at the end: a file
  // emptied first would have the file system push it to the disk when it
  // is closed, which costs a listing far more than writing it.
  bool open() {
    at_ = buffer_.at(0, kRoom);
    return file_.open(settings().tempDir + view_.name, OpenMode::ReadWriteCreate) && file_.seek(0);
  }
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kWriteChunk - used_);
      std::memcpy(at_ + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
      if (used_ >= kWriteChunk) spill();
    }
  }
  // Room for one entry line and its CR LF, filled by the caller and then
  // taken with addEntry().
  char* entry() { return at_ + used_; }
  void addEntry() {
    used_ += kEntry;
    ++view_.lineCount;
    if (used_ >= kWriteChunk) spill();
  }
  // Entry lines built elsewhere, count of them: written from where they
  // are.
  void addEntries(std::string_view lines, int32_t count) {
    spill();
    if (ok_ && !lines.empty() && file_.write(lines) != static_cast<int64_t>(lines.size())) ok_ = false;
    written_ += static_cast<int64_t>(lines.size());
    at_ = buffer_.at(written_, kRoom);
    view_.lineCount += count;
  }
  // The bytes given so far.
  int64_t written() const { return written_ + static_cast<int64_t>(used_); }
  void addEntry(std::string_view line) {
    std::memcpy(entry(), line.data(), kLine);
    std::memcpy(entry() + kLine, "\r\n", 2);
    addEntry();
  }
  bool close() {
    spill();
    const bool ok = ok_ && file_.flush() && file_.truncate(written_);
    file_.close();
    view_.size = static_cast<int32_t>(std::min<int64_t>(written_, INT32_MAX));
    return ok;
  }

 private:
  void spill() {
    if (used_ == 0) return;
    if (ok_ && file_.write(std::string_view(at_, used_)) != static_cast<int64_t>(used_)) ok_ = false;
    written_ += static_cast<int64_t>(used_);
    used_ = 0;
    at_ = buffer_.at(written_, kRoom);
  }
  static constexpr size_t kRoom = kWriteChunk + kLineRoom;
  ViewState& view_;
  File file_;
  AlignedBlock buffer_;
  char* at_ = nullptr;
  size_t used_ = 0;
  int64_t written_ = 0;
  bool ok_ = true;
};

std::string headLine(const FixedText& format, std::string_view a, std::string_view b) {
  const std::string x(a), y(b);
  char line[256];
  std::snprintf(line, sizeof line, format.c_str(), x.c_str(), y.c_str());
  return line;
}

// How many of the eight bytes at p, from the first, go into a preview as
// they are: printable ASCII with no blank after a blank (afterBlank: the
// line ends in one).  Only on little-endian machines; elsewhere 0, and
// every byte takes the long way.
size_t plainRun(const unsigned char* p, bool afterBlank) {
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  } else {
    const uint64_t x = load8(p);
    // The high bit of each byte that is not printable ASCII.  A sum may
    // carry out of such a byte, but only into a later one: the first
    // marked byte is right.
    const uint64_t odd = (x | ~(x + 0x60 * kOnes) | (x + kOnes)) & kHighs;
    const uint64_t t = x ^ (0x20 * kOnes);                              // blanks become 0
    const uint64_t blanks = ~(((t & ~kHighs) + ~kHighs) | t) & kHighs;  // exact for bytes below 0x80
    const uint64_t dropped = blanks & ((blanks << 8) | (afterBlank ? 0x80 : 0));
    const uint64_t stop = odd | dropped;
    return stop == 0 ? 8 : static_cast<size_t>(std::countr_zero(stop)) / 8;
  }
}

// One step of a preview over sixteen bytes where the processor has SSE2:
// first the blanks and control bytes that are dropped (after a blank) at
// their start; or else how many bytes from the start go in as ASCII, a
// blank or control byte among them as one blank (none after another).
struct Step {
  size_t dropped = 0;
  size_t taken = 0;
};
#if defined(__SSE2__)
Step previewStep(const unsigned char* p, bool afterBlank, char* to) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lowV = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);  // blank or below
  const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(lowV));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));  // 0x80 and up: the long way
  const unsigned drop = low & ((low << 1) | (afterBlank ? 1u : 0u));
  if (drop & 1u) return {static_cast<size_t>(std::countr_zero(~drop)), 0};
  const unsigned stop = drop | high;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_or_si128(_mm_andnot_si128(lowV, v), _mm_and_si128(lowV, _mm_set1_epi8(' '))));
  return {0, stop == 0 ? 16 : static_cast<size_t>(std::countr_zero(stop))};
}
#endif

// The preview of a response line: bytes of the message's text appended
// until the line holds 79 bytes.
class Preview {
 public:
  // line holds n bytes, the prefix, and has room for kLineRoom.
  Preview(char* line, size_t n) : line_(line), n_(n) {}
  bool full() const { return n_ >= kLine; }
  void feed(std::string_view text) {
    // Worked on in locals: the line's bytes could alias the members.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    char* const line = line_;
    size_t n = n_;
    bool open = open_;
    bool blank = n > 0 && line[n - 1] == ' ';  // the line ends in a blank
    while (p < end && n < kLine) {
      // Sixteen (or eight) bytes at a time where they are ASCII, as most of
      // a text is (the line has room for sixteen more).
#if defined(__SSE2__)
      if (!open && end - p >= 16) {
        const Step step = previewStep(p, blank, line + n);
        if (step.dropped > 0) {
          p += step.dropped;
          continue;
        }
        if (step.taken > 0) {
          const size_t k = std::min(step.taken, kLine - n);
          blank = line[n + k - 1] == ' ';
          n += k;
          p += k;
          continue;
        }
      } else
#endif
      if (!open && end - p >= 8) {
        const size_t k = std::min(plainRun(p, blank), kLine - n);
        if (k > 0) {
          std::memcpy(line + n, p, 8);
          blank = p[k - 1] == ' ';
          n += k;
          p += k;
          continue;
        }
      }
      // One byte (and the trail of a double-byte character it opens) on
      // its own.
      do {
        const unsigned char c = *p++;
        if (!open) {
          if (static_cast<unsigned>(c - 0x21) < 0x5Eu) {
            line[n++] = static_cast<char>(c);
            blank = false;
          } else if (c <= 0x20) {
            if (!blank) line[n++] = ' ';
            blank = true;
          } else {
            line[n++] = static_cast<char>(c);
            blank = false;
            open = isSjisLeadByte(c);
          }
          continue;
        }
        open = false;
        if (isSjisTrailByte(c)) {
          if (static_cast<unsigned char>(line[n - 1]) == 0x81 && c == 0x40) {
            line[n - 1] = ' ';  // the ideographic space
            blank = true;
          } else {
            line[n++] = static_cast<char>(c);
          }
          continue;
        }
        --n;  // a lead byte without its trail is no character
        blank = n > 0 && line[n - 1] == ' ';
        --p;  // and the byte is taken as one of its own
      } while (open && p < end && n < kLine);
    }
    n_ = n;
    open_ = open;
  }
  // No half character at the end; padded to 79 bytes.  The line's length.
  size_t finish() {
    if (open_) --n_;
    open_ = false;
    if (n_ > kLine) n_ = cutFieldView(std::string_view(line_, n_), kLine).size();
    std::memset(line_ + n_, ' ', kLine - n_);
    n_ = kLine;
    return n_;
  }

 private:
  char* line_;
  size_t n_;
  bool open_ = false;
};

// A response number right-aligned in 3 (more digits take more), into out;
// its length.
size_t writeCount(char* out, int32_t value) {
  if (value < 0) {
    std::string number;
    appendNumberRight(number, value, kCountDigits);
    number.copy(out, number.size());
    return number.size();
  }
  char digits[12];
  size_t k = sizeof digits;
  uint32_t v = static_cast<uint32_t>(value);
  do {
    digits[--k] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const size_t count = sizeof digits - k;
  size_t n = 0;
  for (; n + count < static_cast<size_t>(kCountDigits); ++n) out[n] = ' ';
  std::memcpy(out + n, digits + k, count);
  return n + count;
}

// The 25 bytes before a response line's preview (more when the response
// number has more than three digits) into out, which has room for 79; their
// number.
size_t writeResponsePrefix(char* out, int32_t resNo, std::string_view date, std::string_view time,
                           std::string_view author, char mark) {
  size_t n = 0;
  auto right = [&](std::string_view t, size_t width) {
    for (size_t k = t.size(); k < width; ++k) out[n++] = ' ';
    t.copy(out + n, t.size());
    n += t.size();
  };
  n = writeCount(out, resNo);
  out[n++] = mark;
  right(monthDay(date).substr(0, kDateShown), kDateShown);
  out[n++] = ' ';
  right(time.substr(0, kTimeShown), kTimeShown);
  out[n++] = ' ';
  const std::string_view cut = cutFieldView(author, kAuthorShown);
  cut.copy(out + n, cut.size());
  n += cut.size();
  for (size_t k = cut.size(); k < kAuthorShown; ++k) out[n++] = ' ';
  out[n++] = ' ';
  return n;
}

// True when the bytes [from, to) of a record are all printable ASCII.
bool plainBytes(std::string_view record, size_t from, size_t to) {
  if (to > record.size()) return false;
  if constexpr (std::endian::native == std::endian::little) {
    const unsigned char* const p = reinterpret_cast<const unsigned char*>(record.data());
    if (to - from >= 8) {
      for (; from + 8 <= to; from += 8) {
        if (!plain8(p + from)) return false;
      }
      return plain8(p + to - 8);  // the last ones, some again
    }
  }
  for (size_t i = from; i < to; ++i) {
    const unsigned char u = static_cast<unsigned char>(record[i]);
    if (u < 0x20 || u >= 0x7F) return false;
  }
  return true;
}

// The length without trailing blanks of a W-byte field (W at most 8) of
// printable ASCII at p; eight bytes from p must be readable.
template <size_t W>
size_t plainTrimmed(const char* p) {
  static_assert(W > 0 && W <= 8);
  if constexpr (std::endian::native != std::endian::little) {
    size_t width = W;
    while (width > 0 && p[width - 1] == ' ') --width;
    return width;
  } else {
    uint64_t t = load8(p) ^ (0x20 * kOnes);  // blanks become 0
    if constexpr (W < 8) t &= (uint64_t{1} << (8 * W)) - 1;
    const uint64_t kept = (t + ~kHighs) & kHighs;  // the high bit of each byte that is no blank
    return kept == 0 ? 0 : 8 - static_cast<size_t>(std::countl_zero(kept)) / 8;
  }
}

// The month and day of a date field of printable ASCII at d, as the
// listings show it, into out[0, 5): the last five bytes of the trimmed
// date, right-aligned.
void writeMonthDay(char* out, const char* d) {
  const size_t dl = plainTrimmed<kDateWidth>(d);
  if (dl >= kDateShown) {
    std::memcpy(out, d + dl - kDateShown, kDateShown);
  } else {
    std::memset(out, ' ', kDateShown - dl);
    std::memcpy(out + kDateShown - dl, d, dl);
  }
}

// A board index entry taken from an index record's bytes into out (room
// for kLineRoom), when its date, author, count and title are printable
// ASCII and its numbers plain digits (the fields then read as their bytes,
// trimmed); false, nothing written, otherwise.
bool writeIndexLineFromRecord(char* out, std::string_view r, const IndexLayout& layout, char mark) {
  int64_t noteNo = 0, resCount = 0;
  if (!digitsOnly<kNoteNoWidth>(r, layout.noteNo, noteNo) || !digitsOnly<kNoteNoWidth>(r, layout.resCount, resCount) ||
      !plainBytes(r, layout.date.offset, layout.title.end()))
    return false;
  writeMonthDay(out, r.data() + layout.date.offset);
  const int64_t shown = noteNo % kShownNoteModulus;
  out[5] = shown >= 1000 ? static_cast<char>('0' + shown / 1000) : ' ';
  out[6] = shown >= 100 ? static_cast<char>('0' + shown / 100 % 10) : ' ';
  out[7] = shown >= 10 ? static_cast<char>('0' + shown / 10 % 10) : ' ';
  out[8] = static_cast<char>('0' + shown % 10);
  out[9] = mark;
  std::memcpy(out + 10, r.data() + layout.author.offset, kAuthorShown);  // blanks after its end included
  const size_t count = writeCount(out + 18, static_cast<int32_t>(resCount));
  out[18 + count] = ' ';
  // The title's first 57 bytes; a count of more digits pushes it, and the
  // line is cut at 79 (plain ASCII: anywhere).
  const size_t titleAt = 19 + count;
  std::memcpy(out + titleAt, r.data() + layout.title.offset, std::min(kTitleShown, kLine - titleAt));
  return true;
}

// The response line's prefix taken from a header record's bytes: straight
// from them when its date, time and author are plain ASCII (the fields then
// read as their bytes, trimmed), otherwise through the field rules.
size_t writeRecordPrefix(char* out, std::string_view r, const HeaderLayout& layout, int32_t resNo, char mark,
                         std::string& date, std::string& time, std::string& author) {
  if (resNo < 0 || !plainBytes(r, layout.date.offset, layout.author.end()))
    return writeResponsePrefix(out, resNo, recordText(r, layout.date, date), recordText(r, layout.time, time),
                               recordText(r, layout.author, author), mark);
  size_t count;
  if (int64_t v; digitsOnly<kNoteNoWidth>(r, layout.resNo, v)) {
    // The number's digits are the field's, less its leading zeros.
    const char* digits = r.data() + layout.resNo.offset;
    const size_t shown = 1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000);
    const size_t pad = shown < static_cast<size_t>(kCountDigits) ? kCountDigits - shown : 0;
    std::memcpy(out, "   ", 3);
    std::memcpy(out + pad, digits + kNoteNoWidth - shown, kNoteNoWidth);  // the bytes after them are written over
    count = pad + shown;
  } else {
    count = writeCount(out, resNo);
  }
  const size_t shift = count - kCountDigits;  // digits beyond three push the rest right
  out += shift;
  out[3] = mark;
  writeMonthDay(out + 4, r.data() + layout.date.offset);
  out[9] = ' ';
  const char* const t = r.data() + layout.time.offset;
  const size_t tl = std::min(plainTrimmed<kTimeWidth>(t), kTimeShown);
  if (tl == kTimeShown) {
    std::memcpy(out + 10, t, kTimeShown);
  } else {
    std::memset(out + 10, ' ', kTimeShown - tl);
    std::memcpy(out + 10 + kTimeShown - tl, t, tl);
  }
  out[15] = ' ';
  // The author cut or padded to 8: its first 8 bytes, blanks after its end
  // included.
  std::memcpy(out + 16, r.data() + layout.author.offset, kAuthorShown);
  out[24] = ' ';
  return 25 + shift;
}

// The current message is written into the view file again (a listing or a
// failed move left something else there), the notice kept.
void showMessageAgain(ReadingSession& s) {
  const std::string notice = s.view.notice;
  showAgain(s.store, s.pos, s.view);
  s.view.notice = notice;
}

// A move that could not be made leaves the listing in the view file: the
// message is shown again beneath its notice.
void keepMessageShown(ReadingSession& s) {
  if (!s.view.notice.empty()) showMessageAgain(s);
}

// "W"/"w" in the board index: a new basenote for this board, then the
// index again.
bool composeFromIndex(ReadingSession& s, int key) {
  OutgoingContext c{s.store, s.users.user, s.pos.message, s.pos.note, s.view};
  composeNewBasenote(key, c);
  return true;
}

// The response typed after the last "/" of a choice ("12/3" at "BaseNote:"
// leaves the entry's 20 bytes, then "12/3"); 0 when there is none.
int32_t typedResponse(std::string_view notice) {
  const size_t slash = notice.rfind('/');
  if (slash == std::string_view::npos || slash < kSelectionBytes) return 0;
  return static_cast<int32_t>(leadingNumber(notice.substr(slash + 1)));
}

// One board index entry appended to line (cleared first).
void appendBoardIndexLine(std::string& line, int32_t noteNo, std::string_view date, std::string_view author,
                          int32_t resCount, std::string_view title, char mark) {
  line.clear();
  appendRight(line, monthDay(date), kDateShown);
  appendNumberRight(line, noteNo % kShownNoteModulus, kIndexNoteDigits);
  line += mark;
  appendLeft(line, author, kAuthorShown);
  appendNumberRight(line, resCount, kCountDigits);
  line += ' ';
  appendLeft(line, title, kTitleShown);
  finishLine(line);
}

// The previews' text, read a window at a time: the texts of a thread
// mostly follow each other in the text file, so one read serves many.
class TextWindow {
 public:
  explicit TextWindow(const File& text) : text_(text) {}
  // Room for the largest window, taken at once (a window read on another
  // thread then allocates nothing).
  void reserve() { bytes_.at(0, static_cast<size_t>(kLargest) + AlignedBlock::kPage); }
  // The bytes [offset, offset + count), fewer where the file ends.
  std::string_view get(int64_t offset, int64_t count) {
    if (start_ < 0 || offset < start_ || offset + count > start_ + held_) {
      // Reading on from the window's end grows the next window; a jump
      // elsewhere starts small again.
      const bool onward = start_ >= 0 && offset >= start_ && offset < start_ + held_ + kNear;
      window_ = onward ? std::min(window_ * 2, kLargest) : kSmallest;
      const int64_t want = std::max(window_, count);
      data_ = offset >= 0 ? bytes_.at(offset, static_cast<size_t>(want)) : nullptr;
      held_ = data_ ? std::max<int64_t>(0, text_.readAt(offset, data_, want)) : 0;
      start_ = offset;
    }
    const int64_t from = offset - start_;
    const int64_t have = std::max<int64_t>(0, std::min<int64_t>(count, held_ - from));
    return have > 0 ? std::string_view(data_ + from, static_cast<size_t>(have)) : std::string_view();
  }

 private:
  static constexpr int64_t kSmallest = 4096;
  static constexpr int64_t kLargest = int64_t{1} << 20;
  static constexpr int64_t kNear = int64_t{1} << 16;
  const File& text_;
  AlignedBlock bytes_;
  char* data_ = nullptr;
  int64_t start_ = -1;
  int64_t held_ = 0;
  int64_t window_ = kSmallest;
};

constexpr size_t kCacheLines = 128;

// What a thread's entry lines are made from.
struct ThreadListing {
  const HeaderLayout& layout;
  int length;  // of a header record
  int32_t noteNo;
  char flag;
  int32_t readMark;
  bool mailbox;
};

// Entry lines gathered in memory: one part of a long thread built on a
// thread of its own.  Each part's state on cache lines of its own, which
// the other threads never write.
class alignas(kCacheLines) LineBuffer {
 public:
  // Room for lines entries, placed for the file offset where they are
  // expected to be written.
  void reserve(size_t lines, int64_t offset) { start_ = block_.at(offset, lines * kEntry + kLineRoom); }
  char* entry() { return start_ + used_; }
  void addEntry() {
    used_ += kEntry;
    ++count_;
  }
  std::string_view bytes() const { return {start_, used_}; }
  int32_t count() const { return count_; }

 private:
  AlignedBlock block_;
  char* start_ = nullptr;
  size_t used_ = 0;
  int32_t count_ = 0;
};

// One part of a thread's headers, [from, to], with what it needs to list
// them on any thread.
struct alignas(kCacheLines) ThreadPart {
  ThreadPart(const File& text) : texts(text) {}
  int32_t from = 0, to = -1;
  AlignedBlock block;
  TextWindow texts;
  std::vector<int32_t> responses;
  bool whole = true;  // false: the header file ended inside it
};

// The entry lines of the part's headers into out, the response numbers into
// the part.  Header reads take storeLock when one is given.
template <typename Out>
void listPart(NoteStore& store, std::mutex* storeLock, const ThreadListing& t, ThreadPart& part, Out& out,
              bool keepResponses) {
  const HeaderLayout& layout = t.layout;
  const int length = t.length;
  std::string date, time, author;
  // The note number's bytes as the thread's records hold them: a record
  // with the same bytes is of the thread without reading them.
  char noteBytes[kNoteNoWidth];
  bool noteBytesKnown = false;
  for (int32_t first = part.from; first <= part.to && length > 0; first += kHeaderBlock) {
    const int32_t n = std::min(kHeaderBlock, part.to - first + 1);
    const int64_t offset = int64_t{first} * length;
    char* const bytes = part.block.at(offset, static_cast<size_t>(n) * static_cast<size_t>(length));
    int64_t got;
    if (storeLock) {
      std::lock_guard<std::mutex> hold(*storeLock);
      got = store.readHeaderBytesAt(offset, bytes, int64_t{n} * length);
    } else {
      got = store.readHeaderBytesAt(offset, bytes, int64_t{n} * length);
    }
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
    for (int32_t i = 0; i < whole; ++i) {
      const std::string_view r(bytes + static_cast<size_t>(i) * static_cast<size_t>(length), static_cast<size_t>(length));
      if (!noteBytesKnown || std::memcmp(r.data() + layout.noteNo.offset, noteBytes, kNoteNoWidth) != 0) {
        if (recordNumber(r, layout.noteNo) != t.noteNo) continue;
        std::memcpy(noteBytes, r.data() + layout.noteNo.offset, kNoteNoWidth);
        noteBytesKnown = true;
      }
      int64_t number = 0;
      const int32_t resNo = static_cast<int32_t>(
          digitsOnly<kNoteNoWidth>(r, layout.resNo, number) ? number : recordNumber(r, layout.resNo));
      const int64_t textSize =
          digitsOnly<kTextSizeWidth>(r, layout.textSize, number) ? number : recordNumber(r, layout.textSize);
      const int64_t textOffset =
          digitsOnly<kTextOffsetWidth>(r, layout.textOffset, number) ? number : recordNumber(r, layout.textOffset);
      char* const line = out.entry();
      Preview preview(line, writeRecordPrefix(line, r, layout, resNo,
                                              listingMark(t.mailbox, t.noteNo, t.flag, resNo, t.readMark), date, time,
                                              author));
      // Most previews need a line's worth of text; blank runs may ask for more.
      for (int64_t from = 0; !preview.full() && from < textSize; from += kPreviewRead) {
        const std::string_view more = part.texts.get(textOffset + from, std::min<int64_t>(textSize - from, kPreviewRead));
        if (more.empty()) break;
        preview.feed(more);
      }
      preview.finish();
      std::memcpy(line + kLine, "\r\n", 2);
      out.addEntry();
      if (keepResponses) part.responses.push_back(resNo);
    }
    if (whole < n) {
      part.whole = false;
      return;
    }
  }
}

// A thread this long is listed in parts on threads of their own, each part
// at least half of this.
constexpr int32_t kPartedFrom = 16384;
constexpr size_t kMostParts = 4;

}  // namespace

char listingMark(bool mailbox, int32_t noteNo, char flag, int32_t count, int32_t readMark) {
  char mark = mailbox ? ' ' : isArchivedNoteNo(noteNo) ? '*' : flag;
  if (readMark == setAsideMark) {
    mark = '-';
  } else if (count > readMark) {
    mark = '+';
  }
  return mark;
}

std::string boardIndexLine(const IndexRecord& note, char mark) {
  std::string line;
  appendBoardIndexLine(line, note.noteNo, note.date, note.author, note.resCount, note.title, mark);
  return line;
}

std::string responseIndexLine(const HeaderRecord& message, char mark, std::string_view text) {
  char line[kLineRoom];
  Preview preview(line, writeResponsePrefix(line, message.resNo, message.date, message.time, message.author, mark));
  preview.feed(text);
  return std::string(line, preview.finish());
}

int buildBoardIndex(NoteStore& store, ViewState& view, SeqFile& seq, std::vector<int32_t>* notes) {
  view.notice.clear();
  if (notes) notes->clear();
  if (!store.boardReady()) return 0;
  ViewWriter out(view);
  if (!out.open()) return 0;
  const bool mailbox = store.isMailbox();
  out.add(headLine(texts::boardIndexHead, store.wanted.title, store.wanted.name));
  out.add(mailbox ? texts::mailboxIndexColumns.sjis : texts::boardIndexColumns.sjis);
  view.lineCount = 2;
  const int32_t count = store.indexSortedCount();
  const int length = store.indexRecordLength();
  if (notes && count > 0) notes->reserve(static_cast<size_t>(count));
  MarkWalk marks(seq);
  const IndexLayout& layout = indexLayout(mailbox);
  AlignedBlock block;
  std::string line, date, author, title;
  for (int32_t first = 0; first < count && length > 0; first += kIndexBlock) {
    const int32_t n = std::min(kIndexBlock, count - first);
    const int64_t offset = int64_t{first} * length;
    char* const bytes = block.at(offset, static_cast<size_t>(n) * static_cast<size_t>(length));
    const int64_t got = store.readIndexBytesAt(offset, bytes, int64_t{n} * length);
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
    for (int32_t i = 0; i < whole; ++i) {
      const std::string_view r(bytes + static_cast<size_t>(i) * static_cast<size_t>(length), static_cast<size_t>(length));
      const int32_t noteNo = static_cast<int32_t>(recordNumber(r, layout.noteNo));
      const int32_t resCount = static_cast<int32_t>(recordNumber(r, layout.resCount));
      const char flag = layout.flag.offset < r.size() ? r[layout.flag.offset] : '\0';
      const char mark = listingMark(mailbox, noteNo, flag, resCount, marks.markOf(noteNo));
      char* const entry = out.entry();
      if (writeIndexLineFromRecord(entry, r, layout, mark)) {
        std::memcpy(entry + kLine, "\r\n", 2);
        out.addEntry();
      } else {
        appendBoardIndexLine(line, noteNo, recordText(r, layout.date, date), recordText(r, layout.author, author),
                             resCount, recordText(r, layout.title, title), mark);
        out.addEntry(line);
      }
      if (notes) notes->push_back(noteNo);
    }
    if (whole < n) break;
  }
  return out.close() ? 1 : 0;
}

int buildResponseIndex(NoteStore& store, const ReadingPosition& at, ViewState& view, SeqFile& seq,
                       std::vector<int32_t>* responses) {
  view.notice.clear();
  if (responses) responses->clear();
  if (!store.boardReady()) return 0;
  ViewWriter out(view);
  if (!out.open()) return 0;
  const bool mailbox = store.isMailbox();
  const int32_t noteNo = at.message.noteNo;
  const bool hasRecord = at.notePos >= 0 && at.note.noteNo == noteNo;
  const char flag = hasRecord ? at.note.flag : ' ';
  {
    char line[256];
    std::snprintf(line, sizeof line, texts::responseIndexHead.c_str(), store.wanted.title.c_str(),
                  store.wanted.name.c_str(), static_cast<long>(noteNo));
    out.add(line);
  }
  if (mailbox) {
    out.add(texts::mailboxResponseColumns.sjis);
  } else {
    out.add(headLine(texts::responseIndexColumns, hasRecord ? at.note.title : std::string(), ""));
  }
  view.lineCount = 2;
  const int32_t readMark = seq.getMark(noteNo);
  const std::optional<int32_t> firstPos = store.firstHeaderPosition(noteNo);
  const std::optional<int32_t> lastPos = store.lastHeaderPosition(noteNo);
  if (firstPos && lastPos && *lastPos >= *firstPos) {
    const ThreadListing t{headerLayout(mailbox), store.headerRecordLength(), noteNo, flag, readMark, mailbox};
    const File& text = store.textFile();  // what was appended is written out first
    const int64_t count = int64_t{*lastPos} - *firstPos + 1;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t parts =
        std::min({kMostParts, cores, static_cast<size_t>(std::max<int64_t>(1, count / kPartedFrom))});
    if (parts <= 1) {
      ThreadPart part(text);
      part.from = *firstPos;
      part.to = *lastPos;
      listPart(store, nullptr, t, part, out, responses != nullptr);
      if (responses) *responses = std::move(part.responses);
    } else {
      // Parts of about equal length, each built into memory (the first on
      // this thread), then written in order.  Everything a part needs is
      // allocated here; the header file is read under a lock, the text file
      // by position only.
      std::vector<ThreadPart> work;
      std::vector<LineBuffer> lines(parts);
      work.reserve(parts);
      for (size_t k = 0; k < parts; ++k) {
        work.emplace_back(text);
        ThreadPart& part = work.back();
        part.from = static_cast<int32_t>(*firstPos + count * static_cast<int64_t>(k) / static_cast<int64_t>(parts));
        part.to = static_cast<int32_t>(*firstPos + count * static_cast<int64_t>(k + 1) / static_cast<int64_t>(parts) - 1);
        const size_t n = static_cast<size_t>(part.to - part.from + 1);
        part.block.at(0, static_cast<size_t>(kHeaderBlock) * static_cast<size_t>(t.length) + AlignedBlock::kPage);
        part.texts.reserve();
        if (responses) part.responses.reserve(n);
        lines[k].reserve(n, out.written() + static_cast<int64_t>(part.from - *firstPos) * static_cast<int64_t>(kEntry));
      }
      std::mutex storeLock;
      auto run = [&](size_t k) { listPart(store, &storeLock, t, work[k], lines[k], responses != nullptr); };
      std::vector<std::thread> helpers(parts - 1);
      std::vector<char> started(parts - 1, 0);
      for (size_t k = 1; k < parts; ++k) started[k - 1] = tryStartThread(helpers[k - 1], "kels-listing", [&run, k] { run(k); });
      run(0);
      // Each part written as soon as it is done and those before it are.
      bool writing = true;
      for (size_t k = 0; k < parts; ++k) {
        if (k > 0) {
          if (started[k - 1]) {
            helpers[k - 1].join();
          } else {
            run(k);  // no thread for it: here
          }
        }
        if (!writing) continue;
        out.addEntries(lines[k].bytes(), lines[k].count());
        if (responses) responses->insert(responses->end(), work[k].responses.begin(), work[k].responses.end());
        writing = work[k].whole;  // false: the header file ended there
      }
    }
  }
  return out.close() ? 1 : 0;
}

int showBoardIndex(ReadingSession& s) {
  const int32_t current = s.pos.message.noteNo;
  std::vector<int32_t> notes;
  if (!buildBoardIndex(s.store, s.view, s.seq, &notes)) {
    showMessageAgain(s);
    return 0;
  }
  // The bar on the first entry whose full number is at least the current
  // note's: an archived note's line is found although it shows its number
  // modulo 10000.
  const int32_t here = static_cast<int32_t>(
      std::find_if(notes.begin(), notes.end(), [&](int32_t n) { return n >= current; }) - notes.begin());
  const int32_t startAt = static_cast<size_t>(here) < notes.size() ? here : 0;
  for (;;) {
    const ListChoice choice = runListMenu(s.view, texts::boardIndexPrompt, current, [&] { runUploadList(s.users.user); }, startAt);
    switch (choice.key) {
      case kKeyEnter:
      case 'l': {
        const bool listed = choice.position >= 0 && static_cast<size_t>(choice.position) < notes.size();
        const int32_t note = listed ? notes[static_cast<size_t>(choice.position)] : 0;
        const int32_t response = typedResponse(s.view.notice);
        toBasenote(s.store, s.pos, s.view, note);
        if (s.view.notice.empty() && response > 0) toResponse(s.store, s.pos, s.view, response);
        keepMessageShown(s);
        return choice.key;
      }
      case 'W':
      case 'w':
        if (composeFromIndex(s, choice.key) && buildBoardIndex(s.store, s.view, s.seq, &notes)) continue;
        return choice.key;
      case kKeyRight:
      case 'z':
        s.reading = false;
        s.boardLoop = false;
        return choice.key;
      default:
        s.reading = false;
        return choice.key;
    }
  }
}

int showResponseIndex(ReadingSession& s) {
  const int32_t note = s.pos.message.noteNo;
  const int32_t current = s.pos.message.resNo;
  std::vector<int32_t> responses;
  if (!buildResponseIndex(s.store, s.pos, s.view, s.seq, &responses)) {
    showMessageAgain(s);
    return 0;
  }
  const ListChoice choice = runListMenu(s.view, texts::responseIndexPrompt, current);
  int32_t chosen = current;
  if ((choice.key == kKeyEnter || choice.key == 'l') && choice.position >= 0 &&
      static_cast<size_t>(choice.position) < responses.size())
    chosen = responses[static_cast<size_t>(choice.position)];
  // From the basenote, as a jump to the note and then to the response;
  // a thread whose basenote was never captured is moved in directly.
  if (s.store.messagePosition(note, 0)) toBasenote(s.store, s.pos, s.view, note);
  const int result = toResponse(s.store, s.pos, s.view, chosen);
  keepMessageShown(s);
  return result;
}

}  // namespace kels
