// The store's three record kinds (board catalogue, basenote index, message
// headers) and their fixed-length line formats, narrow and wide (mailbox).
// Each record kind has one layout table, one format and one parse function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace kels {

// Record lengths, CR LF included.
inline constexpr int kBoardRecordLength = 82;
inline constexpr int kIndexRecordLength = 107;
inline constexpr int kWideIndexRecordLength = 139;
inline constexpr int kHeaderRecordLength = 82;
inline constexpr int kWideHeaderRecordLength = 114;

// Field widths.
inline constexpr size_t kBoardNameWidth = 35;
inline constexpr size_t kBoardTitleWidth = 35;
inline constexpr size_t kStemWidth = 7;
inline constexpr size_t kDateWidth = 8;
inline constexpr size_t kTimeWidth = 5;
inline constexpr size_t kAuthorWidth = 8;
inline constexpr size_t kWideAuthorWidth = 40;
inline constexpr size_t kHandleWidth = 18;
inline constexpr size_t kNoteTitleWidth = 73;
inline constexpr size_t kNoteNoWidth = 6;      // noteNo, resNo, resCount
inline constexpr size_t kTextSizeWidth = 10;
inline constexpr size_t kTextOffsetWidth = 12;

// The layout of each record kind: every field's (offset, width).  The bytes
// between fields are single blanks, and every record ends with CR LF.
// Format, parse and every other reader of record bytes go by these tables.
struct BoardLayout {
  RecordField name, title, stem, mark;
  int length;
};
inline constexpr BoardLayout kBoardLayout{{0, kBoardNameWidth}, {36, kBoardTitleWidth}, {72, kStemWidth}, {79, 1},
                                          kBoardRecordLength};

struct IndexLayout {
  RecordField noteNo, flag, date, author, resCount, title;
  int length;
};
inline constexpr IndexLayout kIndexLayout{{0, kNoteNoWidth}, {6, 1},  {7, kDateWidth}, {16, kAuthorWidth},
                                          {25, kNoteNoWidth}, {32, kNoteTitleWidth}, kIndexRecordLength};
inline constexpr IndexLayout kWideIndexLayout{{0, kNoteNoWidth}, {6, 1},  {7, kDateWidth}, {16, kWideAuthorWidth},
                                              {57, kNoteNoWidth}, {64, kNoteTitleWidth}, kWideIndexRecordLength};
constexpr const IndexLayout& indexLayout(bool wide) { return wide ? kWideIndexLayout : kIndexLayout; }

struct HeaderLayout {
  RecordField noteNo, resNo, date, time, author, handle, textSize, textOffset;
  int length;
};
inline constexpr HeaderLayout kHeaderLayout{{0, kNoteNoWidth},    {7, kNoteNoWidth},      {14, kDateWidth},
                                            {23, kTimeWidth},     {29, kAuthorWidth},     {38, kHandleWidth},
                                            {57, kTextSizeWidth}, {68, kTextOffsetWidth}, kHeaderRecordLength};
inline constexpr HeaderLayout kWideHeaderLayout{{0, kNoteNoWidth},    {7, kNoteNoWidth},      {14, kDateWidth},
                                                {23, kTimeWidth},     {29, kWideAuthorWidth}, {70, kHandleWidth},
                                                {89, kTextSizeWidth}, {100, kTextOffsetWidth}, kWideHeaderRecordLength};
constexpr const HeaderLayout& headerLayout(bool wide) { return wide ? kWideHeaderLayout : kHeaderLayout; }

namespace detail {
constexpr bool laidOut(const BoardLayout& l) {
  return l.name.offset == 0 && fieldFollows(l.name, l.title, 1) && fieldFollows(l.title, l.stem, 1) &&
         fieldFollows(l.stem, l.mark, 0) && static_cast<size_t>(l.length) == l.mark.end() + 2;
}
constexpr bool laidOut(const IndexLayout& l) {
  return l.noteNo.offset == 0 && fieldFollows(l.noteNo, l.flag, 0) && fieldFollows(l.flag, l.date, 0) &&
         fieldFollows(l.date, l.author, 1) && fieldFollows(l.author, l.resCount, 1) &&
         fieldFollows(l.resCount, l.title, 1) && static_cast<size_t>(l.length) == l.title.end() + 2;
}
constexpr bool laidOut(const HeaderLayout& l) {
  return l.noteNo.offset == 0 && fieldFollows(l.noteNo, l.resNo, 1) && fieldFollows(l.resNo, l.date, 1) &&
         fieldFollows(l.date, l.time, 1) && fieldFollows(l.time, l.author, 1) && fieldFollows(l.author, l.handle, 1) &&
         fieldFollows(l.handle, l.textSize, 1) && fieldFollows(l.textSize, l.textOffset, 1) &&
         static_cast<size_t>(l.length) == l.textOffset.end() + 2;
}
}  // namespace detail
static_assert(detail::laidOut(kBoardLayout));
static_assert(detail::laidOut(kIndexLayout) && detail::laidOut(kWideIndexLayout));
static_assert(detail::laidOut(kHeaderLayout) && detail::laidOut(kWideHeaderLayout));

// A board name or title as the catalogue compares it: controls masked, cut
// to the width, trimmed.  Two texts name the same board when these agree.
std::string catalogueText(std::string_view text, size_t width);

// One catalogue line: name, title, stem and mark.
struct BoardRecord {
  std::string stem;   // at most 7 bytes
  std::string name;   // at most 35
  std::string title;  // at most 35
  char mark = ' ';    // ' ' note board, '*' mailbox or announcement board
};

// One basenote of a board's index.
struct IndexRecord {
  int32_t noteNo = 0;
  std::string date;    // yy/mm/dd
  std::string author;  // 8 bytes, 40 in a mailbox
  int32_t resCount = 0;
  std::string title;   // 73 bytes
  char flag = ' ';     // ' ' open, '%' closed, '@' author write only
};

// One message (basenote or response) of a board's header file.
struct HeaderRecord {
  int32_t noteNo = 0;
  int32_t resNo = 0;
  std::string date;    // yy/mm/dd
  std::string time;    // hh:mm
  std::string author;  // 8 bytes, 40 in a mailbox
  std::string handle;  // 18 bytes
  int64_t textSize = 0;
  int64_t textOffset = 0;
};

// A board whose name begins "mailbox." is a mailbox: its index and header
// records are the wide form.
inline bool isMailboxName(std::string_view name) { return name.starts_with("mailbox."); }

// A stored basenote displaced by another under its number is archived under
// a number from kFirstArchivedNoteNo on; such numbers are shown modulo
// kShownNoteModulus.
inline constexpr int32_t kFirstArchivedNoteNo = 10001;
inline constexpr int32_t kShownNoteModulus = 10000;
inline bool isArchivedNoteNo(int32_t noteNo) { return noteNo >= kShownNoteModulus; }
inline int32_t shownNoteNo(int32_t noteNo) { return isArchivedNoteNo(noteNo) ? noteNo % kShownNoteModulus : noteNo; }

inline int indexRecordLength(bool wide) { return indexLayout(wide).length; }
inline int headerRecordLength(bool wide) { return headerLayout(wide).length; }

// True when value printed zero-padded ("%0*ld") takes at most width bytes.
// Callers refuse a record whose number does not fit: a record is never
// longer than its length.
bool numberFits(int64_t value, size_t width);
bool indexRecordFits(const IndexRecord& record);
// A number field as every decoder of record bytes reads it: the decimal
// value of the digits that start the field (leading blanks and a sign
// accepted, as atol reads them), which run on past its width when the byte
// after it is a digit too; clamped to 32 bits; 0 past the record's end.
int64_t fieldNumber64(std::string_view record, RecordField field);
namespace detail {
int32_t fieldNumber32Slow(std::string_view record, RecordField field);
}
// The common case in line: a field of nothing but digits (at most nine),
// followed by a byte that is no digit.
inline int32_t fieldNumber32(std::string_view record, RecordField field) {
  if (field.width <= 9 && field.end() < record.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(record.data()) + field.offset;
    uint32_t value = 0;
    bool digits = true;
    for (size_t i = 0; i < field.width; ++i) {
      const unsigned d = static_cast<unsigned>(p[i]) - '0';
      digits = digits && d <= 9;
      value = value * 10 + d;
    }
    if (digits && static_cast<unsigned>(p[field.width]) - '0' > 9) return static_cast<int32_t>(value);
  }
  return detail::fieldNumber32Slow(record, field);
}
// True when the record holds the byte after the field and it is no digit:
// the field's digits alone are its number.
bool numberEndsInField(std::string_view record, RecordField field);
bool headerRecordFits(const HeaderRecord& record);

// The exact record bytes, CR LF included.  Text fields longer than their
// width are cut (a Shift-JIS lead byte left alone at the cut goes too) and
// read only up to a NUL.  A number too wide for its field makes the result
// empty: check with the *Fits functions first.
std::string formatBoardRecord(const BoardRecord& record);
std::string formatIndexRecord(const IndexRecord& record, bool wide);
std::string formatHeaderRecord(const HeaderRecord& record, bool wide);
// The same bytes written to out, which holds indexRecordLength(wide)
// (headerRecordLength(wide)) bytes, without an allocation; false, with out
// partly written, when a number is too wide for its field.
bool formatIndexRecordInto(char* out, const IndexRecord& record, bool wide);
bool formatHeaderRecordInto(char* out, const HeaderRecord& record, bool wide);

// Parse record bytes (a short record reads as if blank-padded): text fields
// trimmed with trimField, numbers the value of their leading digits.
BoardRecord parseBoardRecord(std::string_view bytes);
IndexRecord parseIndexRecord(std::string_view bytes, bool wide);
HeaderRecord parseHeaderRecord(std::string_view bytes, bool wide);
// The same, into record, whose strings keep their storage.
void parseIndexRecordInto(std::string_view bytes, bool wide, IndexRecord& record);
void parseHeaderRecordInto(std::string_view bytes, bool wide, HeaderRecord& record);
// A header record's text size and offset alone, as parseHeaderRecord reads them.
void parseHeaderTextPlace(std::string_view bytes, bool wide, int64_t& textSize, int64_t& textOffset);

}  // namespace kels
