// The capture's screen shapes, recognised line by line: note screen
// headers, announcement-board entries, mailbox names, mail envelopes, mail
// list lines, recipient lines and office items.  Pure functions on trimmed
// lines; nothing here touches the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/texts.h"

namespace kels {

// Whether a line is the pager's prompt, which bodies and mail texts drop.
// Asked of every body line: the first byte turns nearly all of them away.
inline bool isPagingPrompt(std::string_view line) {
  constexpr std::string_view prompt = texts::pagingPrompt.sjis;
  return !line.empty() && line[0] == prompt[0] && line.starts_with(prompt);
}

// Where a body copied line by line from the log ends: once it passed the
// body limit (#bdy; 0 for none), or reached its size (-1 for none).  Each
// line counts its length, less one when its line end counts as one byte
// (the " Note " form and office items) -- paging prompts are not counted.
class BodyCut {
 public:
  BodyCut(bool lineEndsAsOne, int64_t size, int64_t limit)
      : lineEnd_(lineEndsAsOne ? 1 : 0), size_(size), limit_(limit) {}
  // Counts a line taken into the body; true when the body ends with it.
  bool endsWith(std::string_view line) {
    total_ += static_cast<int64_t>(line.size()) - lineEnd_;
    return (limit_ != 0 && total_ > limit_) || (size_ != -1 && total_ >= size_);
  }

 private:
  const int64_t lineEnd_, size_, limit_;
  int64_t total_ = 0;
};

// trimField, with a fast path for lines of printable ASCII.
void trimLine(std::string& line);
// The line as trimLine leaves it: a view into raw when trimming only drops
// bytes at its end (the usual case), else into spare, which then holds it.
std::string_view trimmedView(std::string_view raw, std::string& spare);
// trimmedView for a line of a capture: a NUL in it is outside text like
// any other control byte, masked with "_" (dropped at the end), so that a
// screen's fields read on past it and the message is stored.
std::string_view captureLineView(std::string_view raw, std::string& spare);
// Whether fieldOf(text, width) -- cut to width, then trimmed -- and
// masking every control byte leave the text as it is.
bool isCleanField(std::string_view text, size_t width);

// Highest note number a capture may carry: 10000 and above belong to
// archived basenotes.
inline constexpr int32_t kHighestCapturedNote = 9999;
// Highest response number that fits its six-digit field.
inline constexpr int32_t kHighestResponse = 999999;

// Line 1 of a note screen: " Note " or "Note ", number, title, "(name)".
struct NoteMarker {
  int32_t noteNo = 0;
  bool leadingBlank = false;  // the " Note " form
  std::string title;          // at most 35 bytes
  std::string name;           // at most 35 bytes
};
std::optional<NoteMarker> parseNoteMarker(std::string_view line);
// The same into m, reusing its strings; false when the line is no marker
// (m then holds parts of it).
bool parseNoteMarker(std::string_view line, NoteMarker& m);

// Line 2: "[ BASENOTE ..." or "[ RESPONSE: n ...", and the flag words.
struct NoteStatus {
  int32_t resNo = 0;
  char flag = ' ';
};
std::optional<NoteStatus> parseNoteStatus(std::string_view line);

// Line 3: the title from byte 6, at most 73 bytes, trimmed.
std::string parseNoteTitle(std::string_view line);
void parseNoteTitle(std::string_view line, std::string& title);

// Line 4: "Bytes: n Date : hh:mmxm mm/dd/yy  Author: id (handle)".
struct NoteSizeLine {
  int64_t textSize = 0;   // as written; the " Note " form adjustment is the caller's
  std::string time;       // hh:mm, 24-hour
  std::string date;       // yy/mm/dd
  std::string author;     // at most 40 bytes, trimmed
  std::string handle;     // at most 18 bytes, untrimmed
};
std::optional<NoteSizeLine> parseNoteSizeLine(std::string_view line);
bool parseNoteSizeLine(std::string_view line, NoteSizeLine& r);

// An announceLines entry "title (name)": the board it names.
struct AnnounceBoard {
  std::string title;
  std::string name;
};
std::optional<AnnounceBoard> parseAnnounceEntry(std::string_view entry);

// True when the line ends with ")" and its tail equals entry.
bool matchesAnnounceEntry(std::string_view line, std::string_view entry);

// The stem proposed for a new note or announcement board: "%03d" of
// highestStemNumber + 1, two bytes of the name and two after its last ".".
std::string proposeStem(int64_t highestStemNumber, std::string_view boardName);
// Mailbox of a user ID (or "general"): name, title and stem.
std::string mailboxName(std::string_view id);
std::string mailboxStem(std::string_view id);

// Month number of a three-letter English month name; 0 when the first
// letter names no month.
int monthFromName(std::string_view name);

// The fields a mail envelope gives.  ok is false when a date field read
// from the envelope does not fit its two digits; an envelope shorter than
// its date layout gets the date 00/00/00 and the time 00:00.
struct Envelope {
  bool ok = true;
  std::string author;  // at most 40 bytes
  std::string date;    // yy/mm/dd
  std::string time;    // hh:mm
  std::string handle;  // at most 18 bytes
};
Envelope parseEnvelope(std::string_view envelope, std::string_view fromLine);

// One line of a mail list; nothing when the line is no entry.
struct MailListLine {
  int16_t number = 0;
  std::string sender;  // at most 40 bytes
  int32_t size = 0;
};
std::optional<MailListLine> parseMailListLine(std::string_view line);

// The number after the 10 bytes of the numbered-mail marker, as 16 bits.
int16_t numberedMailNumber(std::string_view line);

// The candidate addresses of a recipient line, scanned from byte start:
// addresses run to a comma, a blank or the end; one shorter than 8 bytes
// ends the scan.  Each is at most 40 bytes, trimmed.
std::vector<std::string> scanAddresses(std::string_view line, size_t start);

// The item number after an office-item marker of markerLength bytes.
int32_t officeItemNumber(std::string_view line, size_t markerLength);

// Title and size-and-date lines of an office item.
struct OfficeItem {
  std::string fullTitle;  // everything after "Title: "
  std::string title;      // at most 73 bytes
  int64_t bodySize = 0;
  std::string date;       // yy/mm/dd
  std::string time;       // hh:mm
};
enum class OfficeParse { Ok, BadLines, NoDate };
OfficeParse parseOfficeItem(std::string_view titleLine, std::string_view sizeLine, OfficeItem& item);

}  // namespace kels
