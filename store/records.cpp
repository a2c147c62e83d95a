#include "store/records.h"

#include <algorithm>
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
  if (endsInLoneLead(text)) text.remove_suffix(1);
  return text;
}

void putLeft(std::string& out, std::string_view text, size_t width) {
  std::string_view f = fieldText(text, width);
  out += f;
  out.append(width - f.size(), ' ');
}

void putRight(std::string& out, std::string_view text, size_t width) {
  std::string_view f = fieldText(text, width);
  out.append(width - f.size(), ' ');
  out += f;
}

// "%0*ld": sign first, then zeros up to the width (the record fields are
// at most twelve wide; buf holds 46).  The digits go into buf from its
// end; the view is the number's text.
std::string_view zeroPadded(int64_t value, size_t width, char (&buf)[48]) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t at = sizeof buf;
  do {
    buf[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t used = sizeof buf - at + (negative ? 1 : 0);
  for (; used < width && at > 1; ++used) buf[--at] = '0';
  if (negative) buf[--at] = '-';
  return std::string_view(buf + at, sizeof buf - at);
}

// Appends the number; false when it is wider than its field.
bool putNumber(std::string& out, int64_t value, size_t width) {
  char buf[48];
  std::string_view n = zeroPadded(value, width, buf);
  if (n.size() > width) return false;
  out += n;
  return true;
}

int32_t number32(std::string_view bytes, size_t offset) {
  if (offset >= bytes.size()) return 0;
  int64_t v = leadingNumber(bytes.substr(offset));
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
  std::string out;
  out.reserve(kBoardRecordLength);
  putLeft(out, r.name, kBoardNameWidth);
  out += ' ';
  putLeft(out, r.title, kBoardTitleWidth);
  out += ' ';
  putLeft(out, r.stem, kStemWidth);
  out += r.mark;
  out += "\r\n";
  return out;
}

std::string formatIndexRecord(const IndexRecord& r, bool wide) {
  std::string out;
  out.reserve(static_cast<size_t>(indexRecordLength(wide)));
  if (!putNumber(out, r.noteNo, kNoteNoWidth)) return {};
  out += r.flag;
  putRight(out, r.date, kDateWidth);
  out += ' ';
  putLeft(out, r.author, wide ? kWideAuthorWidth : kAuthorWidth);
  out += ' ';
  if (!putNumber(out, r.resCount, kNoteNoWidth)) return {};
  out += ' ';
  putLeft(out, r.title, kNoteTitleWidth);
  out += "\r\n";
  return out;
}

std::string formatHeaderRecord(const HeaderRecord& r, bool wide) {
  std::string out;
  out.reserve(static_cast<size_t>(headerRecordLength(wide)));
  if (!putNumber(out, r.noteNo, kNoteNoWidth)) return {};
  out += ' ';
  if (!putNumber(out, r.resNo, kNoteNoWidth)) return {};
  out += ' ';
  putRight(out, r.date, kDateWidth);
  out += ' ';
  putRight(out, r.time, kTimeWidth);
  out += ' ';
  putLeft(out, r.author, wide ? kWideAuthorWidth : kAuthorWidth);
  out += ' ';
  putLeft(out, r.handle, kHandleWidth);
  out += ' ';
  if (!putNumber(out, r.textSize, kTextSizeWidth)) return {};
  out += ' ';
  if (!putNumber(out, r.textOffset, kTextOffsetWidth)) return {};
  out += "\r\n";
  return out;
}

BoardRecord parseBoardRecord(std::string_view b) {
  BoardRecord r;
  r.name = readField(b, 0, kBoardNameWidth);
  r.title = readField(b, 36, kBoardTitleWidth);
  r.stem = readField(b, 72, kStemWidth);
  r.mark = byteOr(b, 79, '\0');
  return r;
}

IndexRecord parseIndexRecord(std::string_view b, bool wide) {
  size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
  IndexRecord r;
  r.noteNo = number32(b, 0);
  r.flag = byteOr(b, 6, '\0');
  r.date = readField(b, 7, kDateWidth);
  r.author = readField(b, 16, aw);
  r.resCount = number32(b, 17 + aw);
  r.title = readField(b, 24 + aw, kNoteTitleWidth);
  return r;
}

HeaderRecord parseHeaderRecord(std::string_view b, bool wide) {
  size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
  HeaderRecord r;
  r.noteNo = number32(b, 0);
  r.resNo = number32(b, 7);
  r.date = readField(b, 14, kDateWidth);
  r.time = readField(b, 23, kTimeWidth);
  r.author = readField(b, 29, aw);
  r.handle = readField(b, 30 + aw, kHandleWidth);
  r.textSize = number64(b, 49 + aw);
  r.textOffset = number64(b, 60 + aw);
  return r;
}

std::string catalogueText(std::string_view text, size_t width) {
  std::string t(text);
  maskControls(t);
  t = cutField(t, width);
  trimField(t);
  return t;
}

}  // namespace kels
