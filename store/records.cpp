/*
 * Turns board, index and header records into fixed-length lines of text and reads them back. A
 * layout gives each field its offset and width; index and header records have a narrow and a wide
 * form, chosen by a flag that must be the same for writing and reading. Writing blanks the whole
 * record first and then sets the fields over it. Texts too long for their field are cut, but a
 * number too wide makes the formatting fail. Reading bears a record cut short: numbers past its
 * end come back as 0.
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
  // The cut may fall inside a two-byte character. Dropping its first half leaves width - 1 bytes,
  // and the callers fill the gap with a blank.
  if (endsInLoneLead(text)) text.remove_suffix(1);
  return text;
}

// Fixed fields written into their places in a record.
void putLeft(char* record, RecordField f, std::string_view text) {
  // fieldText returns at most f.width bytes, so the subtraction for the padding below cannot wrap
  // around.
  std::string_view t = fieldText(text, f.width);
  std::memcpy(record + f.offset, t.data(), t.size());
  std::memset(record + f.offset + t.size(), ' ', f.width - t.size());
}

// Sets the text against the right edge of the field: "9:05" in a field of 8 gets four blanks
// before it.
void putRight(char* record, RecordField f, std::string_view text) {
  std::string_view t = fieldText(text, f.width);
  std::memset(record + f.offset, ' ', f.width - t.size());
  std::memcpy(record + f.offset + (f.width - t.size()), t.data(), t.size());
}

void putByte(char* record, RecordField f, char c) { record[f.offset] = c; }

// The blanks between the fields and the CR LF at the end.
void putFrame(char* record, int length) {
  // This overwrites every byte of the record, so it has to run before any field is put in. The
  // length must be at least 2.
  std::memset(record, ' ', static_cast<size_t>(length) - 2);
  record[length - 2] = '\r';
  record[length - 1] = '\n';
}

// "%0*ld": sign first, then zeros up to the width (the record fields are
// at most twelve wide; buf holds 46).  The digits go into buf from its
// end; the view is the number's text.
std::string_view zeroPadded(int64_t value, size_t width, char (&buf)[48]) {
  bool negative = value < 0;
  // The negation is done unsigned because the lowest int64_t has no positive counterpart and
  // negating it signed would overflow.
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t at = sizeof buf;
  // The test comes after the first digit so that 0 gives "0" and not an empty text.
  do {
    buf[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign counts towards the width: -5 at width 4 starts with two places used, gets two zeros
  // and becomes "-005".
  size_t used = sizeof buf - at + (negative ? 1 : 0);
  // Stopping at index 1 keeps the first byte of buf free for the sign.
  for (; used < width && at > 1; ++used) buf[--at] = '0';
  if (negative) buf[--at] = '-';
  return std::string_view(buf + at, sizeof buf - at);
}

// Entry n is the smallest value with more than n digits, so a value fits n digits when it is below
// entry n. The last entry is for width 12; a wider field needs the table extended.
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

// The two digits of n stand at 2 * n: 42 is found at bytes 84 and 85.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the number in exactly width bytes at p; false when it is wider
// than its field.  A value that fits without a sign (every one an import
// writes) is written straight into its place, the rest as zeroPadded has it.
// The width is a constant of each field, so the digit loop unrolls.
template <size_t width>
bool putNumber(char* p, int64_t value) {
  static_assert(width < std::size(kPowersOfTen));
  if (value >= 0 && static_cast<uint64_t>(value) < kPowersOfTen[width]) {
    uint64_t v = static_cast<uint64_t>(value);
    // For 1234 at width 5, "34" goes to places 3 and 4, "12" to places 1 and 2, and v is left at 0
    // for place 0.
    for (size_t i = width; i >= 2; i -= 2) {  // two digits at a time, from the right
      std::memcpy(p + i - 2, kDigitPairs + 2 * (v % 100), 2);
      v /= 100;
    }
    // An odd width leaves the first place over. The value is below the power of ten for the width,
    // so v is a single digit here.
    if constexpr (width % 2 == 1) p[0] = static_cast<char>('0' + v);
    return true;
  }
  // Only negative values and those too wide get here. At width 5, -7 is written as "-0007", while
  // 100000 takes six characters and is refused with p untouched.
  char buf[48];
  std::string_view n = zeroPadded(value, width, buf);
  if (n.size() > width) return false;
  std::memcpy(p, n.data(), n.size());  // a wider field than its text is zero-padded: the sizes agree
  return true;
}

// The number fields are as wide in both forms of a record.
static_assert(kIndexLayout.noteNo.width == kWideIndexLayout.noteNo.width &&
              kIndexLayout.resCount.width == kWideIndexLayout.resCount.width);
static_assert(kHeaderLayout.noteNo.width == kWideHeaderLayout.noteNo.width &&
              kHeaderLayout.resNo.width == kWideHeaderLayout.resNo.width &&
              kHeaderLayout.textSize.width == kWideHeaderLayout.textSize.width &&
              kHeaderLayout.textOffset.width == kWideHeaderLayout.textOffset.width);

char byteOr(std::string_view bytes, RecordField f, char none) {
  return f.offset < bytes.size() ? bytes[f.offset] : none;
}

}  // namespace

// Measures the same text putNumber falls back on, so the two agree on what fits: at width 5, 99999
// and -9999 do, 100000 and -10000 do not.
bool numberFits(int64_t value, size_t width) {
  char buf[48];
  return zeroPadded(value, width, buf).size() <= width;
}

int32_t detail::fieldNumber32Slow(std::string_view record, RecordField f) {
  // Limits the value before narrowing it: 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number.
  return static_cast<int32_t>(std::clamp<int64_t>(fieldNumber64(record, f), std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

int64_t fieldNumber64(std::string_view record, RecordField f) {
  // The view passed on runs to the end of the record, not of the field, so the width does not
  // bound the number. numberEndsInField tells whether a digit follows directly.
  return f.offset < record.size() ? leadingNumber(record.substr(f.offset)) : 0;
}

bool numberEndsInField(std::string_view record, RecordField f) {
  // A record that stops right at the field's end also gives false, as there is no byte after the
  // number to look at.
  return f.end() < record.size() && (record[f.end()] < '0' || record[f.end()] > '9');
}

// Only the numbers are tested, since texts are cut to fit. The narrow widths serve for the wide
// form too, as the assertions above require.
bool indexRecordFits(const IndexRecord& r) {
  return numberFits(r.noteNo, kIndexLayout.noteNo.width) && numberFits(r.resCount, kIndexLayout.resCount.width);
}

bool headerRecordFits(const HeaderRecord& r) {
  const HeaderLayout& l = kHeaderLayout;
  return numberFits(r.noteNo, l.noteNo.width) && numberFits(r.resNo, l.resNo.width) &&
         numberFits(r.textSize, l.textSize.width) && numberFits(r.textOffset, l.textOffset.width);
}

std::string formatBoardRecord(const BoardRecord& r) {
  const BoardLayout& l = kBoardLayout;
  std::string out(static_cast<size_t>(l.length), '\0');
  char* p = out.data();
  putFrame(p, l.length);
  putLeft(p, l.name, r.name);
  putLeft(p, l.title, r.title);
  putLeft(p, l.stem, r.stem);
  putByte(p, l.mark, r.mark);
  return out;
}

// The caller provides room for the full record length of the chosen form; no NUL is added. On
// false, out holds a partly filled record that must not be used.
bool formatIndexRecordInto(char* out, const IndexRecord& r, bool wide) {
  const IndexLayout& l = indexLayout(wide);
  putFrame(out, l.length);
  // The width is a template argument and must be a constant, so it is taken from the narrow
  // layout, while the offset comes from the layout chosen at run time.
  if (!putNumber<kIndexLayout.noteNo.width>(out + l.noteNo.offset, r.noteNo)) return false;
  putByte(out, l.flag, r.flag);
  putRight(out, l.date, r.date);
  putLeft(out, l.author, r.author);
  if (!putNumber<kIndexLayout.resCount.width>(out + l.resCount.offset, r.resCount)) return false;
  putLeft(out, l.title, r.title);
  return true;
}

bool formatHeaderRecordInto(char* out, const HeaderRecord& r, bool wide) {
  const HeaderLayout& l = headerLayout(wide);
  putFrame(out, l.length);
  if (!putNumber<kHeaderLayout.noteNo.width>(out + l.noteNo.offset, r.noteNo)) return false;
  if (!putNumber<kHeaderLayout.resNo.width>(out + l.resNo.offset, r.resNo)) return false;
  putRight(out, l.date, r.date);
  putRight(out, l.time, r.time);
  putLeft(out, l.author, r.author);
  putLeft(out, l.handle, r.handle);
  if (!putNumber<kHeaderLayout.textSize.width>(out + l.textSize.offset, r.textSize)) return false;
  if (!putNumber<kHeaderLayout.textOffset.width>(out + l.textOffset.offset, r.textOffset)) return false;
  return true;
}

std::string formatIndexRecord(const IndexRecord& r, bool wide) {
  std::string out(static_cast<size_t>(indexRecordLength(wide)), '\0');
  // An empty string stands for failure, so the half-written record never reaches the caller.
  if (!formatIndexRecordInto(out.data(), r, wide)) return {};
  return out;
}

std::string formatHeaderRecord(const HeaderRecord& r, bool wide) {
  std::string out(static_cast<size_t>(headerRecordLength(wide)), '\0');
  if (!formatHeaderRecordInto(out.data(), r, wide)) return {};
  return out;
}

BoardRecord parseBoardRecord(std::string_view b) {
  const BoardLayout& l = kBoardLayout;
  BoardRecord r;
  r.name = readField(b, l.name);
  r.title = readField(b, l.title);
  r.stem = readField(b, l.stem);
  r.mark = byteOr(b, l.mark, '\0');
  return r;
}

IndexRecord parseIndexRecord(std::string_view b, bool wide) {
  IndexRecord r;
  parseIndexRecordInto(b, wide, r);
  return r;
}

// Fills a record the caller supplies, so one object can serve for many records in a row. Nothing
// here checks that the bytes really are of the form wide names.
void parseIndexRecordInto(std::string_view b, bool wide, IndexRecord& r) {
  const IndexLayout& l = indexLayout(wide);
  r.noteNo = fieldNumber32(b, l.noteNo);
  r.flag = byteOr(b, l.flag, '\0');
  readFieldInto(r.date, b, l.date);
  readFieldInto(r.author, b, l.author);
  r.resCount = fieldNumber32(b, l.resCount);
  readFieldInto(r.title, b, l.title);
}

HeaderRecord parseHeaderRecord(std::string_view b, bool wide) {
  HeaderRecord r;
  parseHeaderRecordInto(b, wide, r);
  return r;
}

void parseHeaderRecordInto(std::string_view b, bool wide, HeaderRecord& r) {
  const HeaderLayout& l = headerLayout(wide);
  r.noteNo = fieldNumber32(b, l.noteNo);
  r.resNo = fieldNumber32(b, l.resNo);
  readFieldInto(r.date, b, l.date);
  readFieldInto(r.time, b, l.time);
  readFieldInto(r.author, b, l.author);
  readFieldInto(r.handle, b, l.handle);
  parseHeaderTextPlace(b, wide, r.textSize, r.textOffset);
}

// Gives just the place of the text, without reading the other fields. Both numbers stay 64 bits
// wide, with no limiting to 32.
void parseHeaderTextPlace(std::string_view b, bool wide, int64_t& textSize, int64_t& textOffset) {
  const HeaderLayout& l = headerLayout(wide);
  textSize = fieldNumber64(b, l.textSize);
  textOffset = fieldNumber64(b, l.textOffset);
}

std::string catalogueText(std::string_view text, size_t width) {
  std::string t(text);
  maskControls(t);
  t = cutField(t, width);
  // Trimming follows the cut because the cut can leave a blank at the new end: "AB CD" cut to 3 is
  // "AB ".
  trimField(t);
  return t;
}

}  // namespace kels
