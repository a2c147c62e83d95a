// Text and fixed-field utilities shared by every layer: Shift-JIS byte
// classes, trimming and masking fields, padding, shape tests, and the
// helpers for fixed-record and text files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shift_jis.h"

namespace kels {

class File;

enum class SjisByte { Single, Lead, Trail, Invalid };


// Class of the byte at pos, walking from the start of text; Invalid for a
// negative pos or one at or past a NUL / the end.
SjisByte shiftJisByteType(std::string_view text, int64_t pos);
// True when the last byte of text is a lead byte without its trail, as the
// classes walked from the first byte give it; only the lead-range bytes at
// the end are looked at.
bool endsInLoneLead(std::string_view text);

// These three treat text as a field in memory: it ends at its first NUL,
// and whatever follows is dropped.
//
// Removes trailing bytes <= 0x20, then a lone lead byte left at the end,
// then replaces every control byte except TAB with "_".  Returns the length.
size_t trimField(std::string& text);
// Replaces every byte below 0x20 (TAB too) with "_".  Returns the length.
size_t maskControls(std::string& text);
// Pads with fill up to width bytes, or cuts a longer text to width bytes.
void padRight(std::string& text, char fill, size_t width);

// The bytes of a field cut to width: a Shift-JIS lead byte left alone at the
// cut goes too.  Used wherever outside text fills a fixed field.
std::string cutField(std::string_view text, size_t width);
// The same cut as a view into text, for callers that copy it on themselves.
std::string_view cutFieldView(std::string_view text, size_t width);
// A fixed field read from a record: width bytes from offset (fewer at the
// end of the record), trimmed with trimField.
std::string readField(std::string_view record, size_t offset, size_t width);
// readField into field, whose storage is reused.
void readFieldInto(std::string& field, std::string_view record, size_t offset, size_t width);

// Where a field lies in a fixed-length record.  Each record kind has one
// table of these, beside its format and parse.
struct RecordField {
  size_t offset = 0;
  size_t width = 0;
  constexpr size_t end() const { return offset + width; }
};
// True when b starts gap bytes after a ends (gap: the separators between).
constexpr bool fieldFollows(RecordField a, RecordField b, size_t gap) { return b.offset == a.end() + gap; }
inline std::string readField(std::string_view record, RecordField f) { return readField(record, f.offset, f.width); }
inline void readFieldInto(std::string& field, std::string_view record, RecordField f) {
  readFieldInto(field, record, f.offset, f.width);
}
namespace detail {
int64_t leadingNumberAnyForm(std::string_view text);
}
// The decimal value of the leading digits of text (leading blanks and a sign
// accepted, as atol does); 0 when there are none.  The common case (blanks,
// then up to nine digits) is worked out in line: the import reads several
// numbers from every screen and every record.
inline int64_t leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t first = i;
  int64_t value = 0;
  while (i < text.size() && i - first < 9 && static_cast<unsigned char>(text[i] - '0') < 10) {
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i > first && (i == text.size() || static_cast<unsigned char>(text[i] - '0') >= 10)) return value;
  return detail::leadingNumberAnyForm(text);
}

// Comparisons that ignore the case of ASCII letters only.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsIgnoringCase(std::string_view text, std::string_view prefix);

bool isDateText(std::string_view text);   // yy/mm/dd, shape only
bool isNetworkId(std::string_view text);  // prefix + five digits

// Moves the last of n sorted records of length len into its place; returns
// the result of the last write.  Records compare as strings (up to a NUL),
// byte by byte unsigned; a record equal to others stays after them.
int64_t insertLastRecordSorted(File& file, int64_t n, int64_t len);
// Length without a final Ctrl-Z; leaves the position where text is appended
// (a file opened in ReadAppend mode appends at its end whatever the position).
int64_t textFileLength(File& file);

}  // namespace kels
