// The store's three record kinds (board catalogue, basenote index, message
// headers) and their fixed-length line formats, narrow and wide (mailbox).
// Each record has one format and one parse function; nothing else knows the
// byte layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A board name or title as the catalogue compares it: controls masked, cut
// to the width, trimmed.  Two texts name the same board when these agree.
std::string catalogueText(std::string_view text, size_t width);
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

inline int indexRecordLength(bool wide) { return wide ? kWideIndexRecordLength : kIndexRecordLength; }
inline int headerRecordLength(bool wide) { return wide ? kWideHeaderRecordLength : kHeaderRecordLength; }

// True when value printed zero-padded ("%0*ld") takes at most width bytes.
// Callers refuse a record whose number does not fit: a record is never
// longer than its length.
bool numberFits(int64_t value, size_t width);
bool indexRecordFits(const IndexRecord& record);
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
