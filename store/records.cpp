/*
 * Turns board, index and header records into fixed-width lines ending in CR LF, and reads them
 * back. The formatters move one pointer through a caller's buffer, each put helper filling its
 * field and stepping past it, so the order of the calls is the layout. The parsers do not walk:
 * they use fixed byte offsets that must match that order, shifted by the author width, which
 * depends on the wide flag. Text too long for its field is cut, while a number too wide for its
 * field makes the whole format call fail.
 */
#include "store/records.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/text.h"

namespace kels {

namespace {

// A text field of the record: the bytes up to a NUL, cut to width as
// cutField cuts.
std::string_view fieldText(std::string_view text, size_t width) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() <= width) return text;
  text = text.substr(0, width);
  // The cut can fall inside a two-byte character; its stray first byte is dropped, so the result
  // may be one byte shorter than width and the caller pads the gap.
  if (endsInLoneLead(text)) text.remove_suffix(1);
  return text;
}

// Fixed fields written at p, which moves past them.
void putLeft(char*& p, std::string_view text, size_t width) {
  std::string_view f = fieldText(text, width);
  std::memcpy(p, f.data(), f.size());
  // fieldText never returns more than width bytes, so this unsigned subtraction cannot wrap.
  std::memset(p + f.size(), ' ', width - f.size());
  p += width;
}

void putRight(char*& p, std::string_view text, size_t width) {
  std::string_view f = fieldText(text, width);
  std::memset(p, ' ', width - f.size());
  std::memcpy(p + (width - f.size()), f.data(), f.size());
  p += width;
}

void putByte(char*& p, char c) { *p++ = c; }

// "%0*ld": sign first, then zeros up to the width (the record fields are
// at most twelve wide; buf holds 46).  The digits go into buf from its
// end; the view is the number's text.
std::string_view zeroPadded(int64_t value, size_t width, char (&buf)[48]) {
  bool negative = value < 0;
  // Negating as unsigned keeps the smallest int64_t correct, whose magnitude does not fit in
  // int64_t.
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t at = sizeof buf;
  do {
    buf[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t used = sizeof buf - at + (negative ? 1 : 0);
  // The sign is already counted in used, and at stops at 1 to leave a byte for it. For -5 in width
  // 6, used starts at 2, four zeros are added, and the result is "-00005".
  for (; used < width && at > 1; ++used) buf[--at] = '0';
  if (negative) buf[--at] = '-';
  return std::string_view(buf + at, sizeof buf - at);
}

// Entry n is the smallest number with more than n digits, so a non-negative value fits n digits
// exactly when it is below entry n. The last index, 12, limits the widths putNumber accepts.
constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000};

// The two digits of v start at 2 * v: 37 is found at 74 and 75.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the number in exactly width bytes at p; false when it is wider
// than its field.  A value that fits without a sign (every one an import
// writes) is written straight into its place, the rest as zeroPadded has it.
// The width is a constant of each field, so the digit loop unrolls.
template <size_t width>
bool putNumber(char*& p, int64_t value) {
  static_assert(width < std::size(kPowersOfTen));
  if (value >= 0 && static_cast<uint64_t>(value) < kPowersOfTen[width]) {
    uint64_t v = static_cast<uint64_t>(value);
    // With width 6, 1234 puts "34" at p + 4, "12" at p + 2 and "00" at p, giving "001234". An odd
    // width leaves one leading digit, which is written after the loop.
    for (size_t i = width; i >= 2; i -= 2) {  // two digits at a time, from the right
      std::memcpy(p + i - 2, kDigitPairs + 2 * (v % 100), 2);
      v /= 100;
    }
    if constexpr (width % 2 == 1) p[0] = static_cast<char>('0' + v);
    p += width;
    return true;
  }
  char buf[48];
  std::string_view n = zeroPadded(value, width, buf);
  // p has not moved and nothing is written when this fails. In width 6, -99999 still fits but
  // -100000 needs seven bytes.
  if (n.size() > width) return false;
  std::memcpy(p, n.data(), n.size());  // a wider field than its text is zero-padded: the sizes agree
  p += n.size();
  return true;
}

int32_t number32(std::string_view bytes, size_t offset) {
  // A record cut short reads as 0 here; substr would throw for an offset past the end.
  if (offset >= bytes.size()) return 0;
  int64_t v = leadingNumber(bytes.substr(offset));
  // Clamped before narrowing, so a damaged field with too many digits gives the int32_t limit and
  // not a wrapped value.
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

int64_t number64(std::string_view bytes, size_t offset) {
  return offset < bytes.size() ? leadingNumber(bytes.substr(offset)) : 0;
}

char byteOr(std::string_view bytes, size_t offset, char none) {
  return offset < bytes.size() ? bytes[offset] : none;
}

}  // namespace

// The sign takes one place of the width: six places hold 999999 but only -99999. This agrees with
// what putNumber accepts.
bool numberFits(int64_t value, size_t width) {
  char buf[48];
  return zeroPadded(value, width, buf).size() <= width;
}

bool indexRecordFits(const IndexRecord& r) {
  return numberFits(r.noteNo, kNoteNoWidth) && numberFits(r.resCount, kNoteNoWidth);
}

bool headerRecordFits(const HeaderRecord& r) {
  return numberFits(r.noteNo, kNoteNoWidth) && numberFits(r.resNo, kNoteNoWidth) &&
         numberFits(r.textSize, kTextSizeWidth) && numberFits(r.textOffset, kTextOffsetWidth);
}

std::string formatBoardRecord(const BoardRecord& r) {
  // The put helpers check no bounds, so this length must equal the sum of the fields, separators
  // and line end below. No number is written, so this format cannot fail.
  std::string out(kBoardRecordLength, '\0');
  char* p = out.data();
  putLeft(p, r.name, kBoardNameWidth);
  putByte(p, ' ');
  putLeft(p, r.title, kBoardTitleWidth);
  putByte(p, ' ');
  putLeft(p, r.stem, kStemWidth);
  putByte(p, r.mark);
  putByte(p, '\r');
  putByte(p, '\n');
  return out;
}

// out needs room for indexRecordLength(wide) bytes, and no NUL is added. On false the buffer may
// already hold the fields before the number that did not fit, so its content must not be used.
bool formatIndexRecordInto(char* out, const IndexRecord& r, bool wide) {
  char* p = out;
  if (!putNumber<kNoteNoWidth>(p, r.noteNo)) return false;
  putByte(p, r.flag);
  putRight(p, r.date, kDateWidth);
  putByte(p, ' ');
  putLeft(p, r.author, wide ? kWideAuthorWidth : kAuthorWidth);
  putByte(p, ' ');
  if (!putNumber<kNoteNoWidth>(p, r.resCount)) return false;
  putByte(p, ' ');
  putLeft(p, r.title, kNoteTitleWidth);
  putByte(p, '\r');
  putByte(p, '\n');
  return true;
}

bool formatHeaderRecordInto(char* out, const HeaderRecord& r, bool wide) {
  char* p = out;
  if (!putNumber<kNoteNoWidth>(p, r.noteNo)) return false;
  putByte(p, ' ');
  if (!putNumber<kNoteNoWidth>(p, r.resNo)) return false;
  putByte(p, ' ');
  putRight(p, r.date, kDateWidth);
  putByte(p, ' ');
  putRight(p, r.time, kTimeWidth);
  putByte(p, ' ');
  putLeft(p, r.author, wide ? kWideAuthorWidth : kAuthorWidth);
  putByte(p, ' ');
  putLeft(p, r.handle, kHandleWidth);
  putByte(p, ' ');
  if (!putNumber<kTextSizeWidth>(p, r.textSize)) return false;
  putByte(p, ' ');
  if (!putNumber<kTextOffsetWidth>(p, r.textOffset)) return false;
  putByte(p, '\r');
  putByte(p, '\n');
  return true;
}

std::string formatIndexRecord(const IndexRecord& r, bool wide) {
  std::string out(static_cast<size_t>(indexRecordLength(wide)), '\0');
  // The partly filled string is dropped; an empty result means that a number did not fit.
  if (!formatIndexRecordInto(out.data(), r, wide)) return {};
  return out;
}

std::string formatHeaderRecord(const HeaderRecord& r, bool wide) {
  std::string out(static_cast<size_t>(headerRecordLength(wide)), '\0');
  if (!formatHeaderRecordInto(out.data(), r, wide)) return {};
  return out;
}

BoardRecord parseBoardRecord(std::string_view b) {
  BoardRecord r;
  r.name = readField(b, 0, kBoardNameWidth);
  r.title = readField(b, 36, kBoardTitleWidth);
  r.stem = readField(b, 72, kStemWidth);
  // The mark follows the stem with no space between them, unlike the fields before it.
  r.mark = byteOr(b, 79, '\0');
  return r;
}

IndexRecord parseIndexRecord(std::string_view b, bool wide) {
  IndexRecord r;
  parseIndexRecordInto(b, wide, r);
  return r;
}

// Fills a record the caller already has, so one can serve for many lines in a loop.
void parseIndexRecordInto(std::string_view b, bool wide, IndexRecord& r) {
  size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
  r.noteNo = number32(b, 0);
  r.flag = byteOr(b, 6, '\0');
  readFieldInto(r.date, b, 7, kDateWidth);
  readFieldInto(r.author, b, 16, aw);
  // Fields after the author move with its width; 17 is the author's start at 16 plus the space
  // behind it.
  r.resCount = number32(b, 17 + aw);
  readFieldInto(r.title, b, 24 + aw, kNoteTitleWidth);
}

HeaderRecord parseHeaderRecord(std::string_view b, bool wide) {
  HeaderRecord r;
  parseHeaderRecordInto(b, wide, r);
  return r;
}

void parseHeaderRecordInto(std::string_view b, bool wide, HeaderRecord& r) {
  size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
  r.noteNo = number32(b, 0);
  r.resNo = number32(b, 7);
  readFieldInto(r.date, b, 14, kDateWidth);
  readFieldInto(r.time, b, 23, kTimeWidth);
  readFieldInto(r.author, b, 29, aw);
  readFieldInto(r.handle, b, 30 + aw, kHandleWidth);
  parseHeaderTextPlace(b, wide, r.textSize, r.textOffset);
}

// Reads only the two numbers that locate the text, without the cost of the text fields.
// parseHeaderRecordInto calls it too, so these offsets stand in one place.
void parseHeaderTextPlace(std::string_view b, bool wide, int64_t& textSize, int64_t& textOffset) {
  size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
  textSize = number64(b, 49 + aw);
  textOffset = number64(b, 60 + aw);
}

std::string catalogueText(std::string_view text, size_t width) {
  std::string t(text);
  maskControls(t);
  t = cutField(t, width);
  // Trimmed after the cut, because cutting can leave a new end to trim, such as a space between
  // two words.
  trimField(t);
  return t;
}

}  // namespace kels
