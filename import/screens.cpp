/*
 * Takes text lines of a log apart into the fields of note screens, announcement entries, mails and
 * office items, and builds names and stems for boards and mailboxes. Nothing is kept between
 * calls: each parser works on the lines it is given. Fields are found at fixed offsets or by
 * searching for a mark, numbers are mostly checked against a range, and text is cut to its field's
 * width and trimmed. A refused line is reported as false, nullopt, a cleared ok or an OfficeParse
 * value. Parsers that fill a caller's object write as they go, so after a refusal it may hold part
 * of the new line beside older values.
 */
#include "import/screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "base/texts.h"
#include "store/records.h"

namespace kels {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// substr throws when pos lies past the end; this gives an empty view instead, so the parsers can
// use fixed offsets on lines of any length.
std::string_view from(std::string_view s, size_t pos) { return pos < s.size() ? s.substr(pos) : std::string_view(); }

// A field filled with at most width bytes of text and then trimmed.
std::string fieldOf(std::string_view text, size_t width) {
  std::string f = cutField(text, width);
  trimField(f);
  return f;
}

// fieldOf into out, reusing its storage; a clean text is taken as it is.
void assignField(std::string& out, std::string_view text, size_t width) {
  // The common case costs one scan and one copy; only a text that cutting or trimming could change
  // takes the longer way. Both must give the same result, so isCleanField has to refuse whatever
  // trimField would alter.
  if (isCleanField(text, width)) {
    out.assign(text);
  } else {
    out.assign(cutFieldView(text, width));
    trimField(out);
  }
}

// Guards twoDigits3 and clock, which turn v / 10 into a single character: 100 would give '0' + 10,
// which is ':' and no digit.
bool fitsTwoDigits(int64_t v) { return v >= 0 && v <= 99; }

// "aa<sep>bb<sep>cc" of values known to lie in 0..99, into out.
void twoDigits3(std::string& out, int64_t a, int64_t b, int64_t c, char sep) {
  const char text[8] = {static_cast<char>('0' + a / 10), static_cast<char>('0' + a % 10), sep,
                        static_cast<char>('0' + b / 10), static_cast<char>('0' + b % 10), sep,
                        static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10)};
  out.assign(text, sizeof text);
}

void clock(std::string& out, int64_t hour, int64_t minute) {
  const char text[5] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                        static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
  out.assign(text, sizeof text);
}

// Whether text holds a byte below 0x20 (a TAB counting only with tabToo),
// tested eight bytes at a time.
bool hasControlByte(std::string_view text, bool tabToo) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  auto below20 = [&](size_t at) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Subtracting 0x20 from a smaller byte borrows and sets its high bit, as 0x1F becomes 0xFF;
    // ~word leaves out bytes of 0x80 and above, whose high bit was set already. A borrow can also
    // mark the byte next to a real hit, but never without one, so the test is exact for the word
    // though not for which byte it was.
    return ((word - kOnes * 0x20) & ~word & kHighs) != 0;  // some byte below 0x20 here
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // The hit may be just a TAB, which the word test cannot tell apart, so the byte loop below
    // goes on from this word and decides.
    if (below20(i)) break;
  }
  // The last bytes as one word, overlapping bytes already passed.
  if (i + 8 > text.size() && i < text.size() && i >= 8 && !below20(text.size() - 8)) return false;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && (tabToo || c != '\t')) return true;
  }
  return false;
}

// A NUL, or a byte trimming would mask.
bool hasMaskedByte(std::string_view text) { return hasControlByte(text, false); }

}  // namespace

void trimLine(std::string& line) {
  // The import trims every line it tests; trimField looks back only over
  // the lead bytes at the end, so this costs a pass over the line.
  trimField(line);
}

namespace {

// trimmedView, a NUL inside the line taken with nulMasked as one more
// control byte (masked, or dropped at the end) instead of where it ends.
std::string_view trimmedLine(std::string_view raw, std::string& spare, bool nulMasked) {
  // Dropping the blank and control bytes at the end first means that an ordinary line end, CR and
  // LF included, does not force the copy into spare.
  size_t n = raw.size();
  while (n > 0 && static_cast<unsigned char>(raw[n - 1]) <= 0x20) --n;
  std::string_view kept = raw.substr(0, n);
  // The view returned here points into raw, the one below into spare. The caller must keep both
  // alive while it uses the result, and a further call with the same spare may overwrite it.
  if (!hasMaskedByte(kept) && !endsInLoneLead(kept)) return kept;
  spare.assign(raw);
  // Must come before trimLine, which would otherwise take the first NUL as the end of the line and
  // lose what follows.
  if (nulMasked) std::replace(spare.begin(), spare.end(), '\0', '\x01');
  trimLine(spare);
  return spare;
}

}  // namespace

std::string_view trimmedView(std::string_view raw, std::string& spare) { return trimmedLine(raw, spare, false); }

std::string_view captureLineView(std::string_view raw, std::string& spare) { return trimmedLine(raw, spare, true); }

// True when text can be stored as it stands: it fits the width, has no blank or control byte at
// its end, no control byte inside and no lone lead byte last. A TAB counts as a control byte here,
// though trimmedLine lets one inside a line pass.
bool isCleanField(std::string_view text, size_t width) {
  if (text.size() > width) return false;
  if (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) return false;
  return !hasControlByte(text, true) && !endsInLoneLead(text);
}

std::optional<NoteMarker> parseNoteMarker(std::string_view line) {
  NoteMarker m;
  if (!parseNoteMarker(line, m)) return std::nullopt;
  return m;
}

bool parseNoteMarker(std::string_view line, NoteMarker& m) {
  // A leading blank moves the number from index 5 to 6, and is noted for the caller.
  m.leadingBlank = !line.empty() && line[0] == ' ';
  int64_t number = leadingNumber(from(line, m.leadingBlank ? 6 : 5));
  // Numbers of 10000 and above would collide with the archive numbers.
  if (number <= 0 || number > kHighestCapturedNote) return false;
  m.noteNo = static_cast<int32_t>(number);

  // Index 6 serves both layouts: it is at or just behind the number's first digit. In "Note 12
  // inside the body (board.in.body)" it is the '2', so the loops stop at index 8, where the title
  // begins.
  size_t p = 6;
  while (p < line.size() && line[p] != ' ') ++p;
  while (p < line.size() && line[p] == ' ') ++p;
  if (p >= line.size()) return false;
  size_t titleStart = p;

  if (line.back() != ')') return false;
  size_t close = line.size() - 1;
  // The last '(' opens the board name, so a title may hold brackets itself: "Talk (old)
  // (sig.test)" gives the name "sig.test" and leaves "(old)" in the title.
  size_t open = line.rfind('(', close);
  if (open == std::string_view::npos || open <= titleStart) return false;
  std::string_view name = line.substr(open + 1, close - open - 1);
  assignField(m.name, name, kBoardNameWidth);
  assignField(m.title, line.substr(titleStart, open - titleStart), kBoardTitleWidth);
  if (m.name.empty() || m.title.empty()) return false;
  return true;
}

std::optional<NoteStatus> parseNoteStatus(std::string_view line) {
  NoteStatus s;
  // A base note's line carries no response number, so resNo keeps its default; any other line must
  // have one in range at index 11.
  if (!line.starts_with(texts::basenoteLine.sjis)) {
    int64_t number = leadingNumber(from(line, 11));
    if (number < 0 || number > kHighestResponse) return std::nullopt;
    s.resNo = static_cast<int32_t>(number);
  }
  if (line.find(texts::closedWord.sjis) != std::string_view::npos) s.flag = '%';
  // Tested after the closed word, so '@' wins when a line holds both.
  if (line.find(texts::authorWriteOnlyWords.sjis) != std::string_view::npos) s.flag = '@';
  return s;
}

std::string parseNoteTitle(std::string_view line) { return fieldOf(from(line, 6), kNoteTitleWidth); }

void parseNoteTitle(std::string_view line, std::string& title) { assignField(title, from(line, 6), kNoteTitleWidth); }

std::optional<NoteSizeLine> parseNoteSizeLine(std::string_view line) {
  NoteSizeLine r;
  if (!parseNoteSizeLine(line, r)) return std::nullopt;
  return r;
}

// Reads size, time, date, author and handle in that order, each search starting from where an
// earlier field was found, so columns may shift but not change places. With "10:05pm 03/04/91" the
// time becomes "22:05" and the date "91/03/04".
bool parseNoteSizeLine(std::string_view line, NoteSizeLine& r) {
  r.textSize = leadingNumber(from(line, 7));
  // -1 would mean "to the end of the source": one bad line would swallow
  // the rest of the log.
  if (r.textSize < 0 || r.textSize > INT32_MAX - 2) return false;

  auto skipToDigit = [&](size_t p) {
    while (p < line.size() && !isDigit(line[p])) ++p;
    return p;
  };
  auto pastNext = [&](size_t p, char c) -> size_t {
    size_t q = line.find(c, p);
    return q == std::string_view::npos ? std::string_view::npos : q + 1;
  };

  size_t p = line.find('D');
  if (p == std::string_view::npos) return false;
  p = skipToDigit(p);
  if (p >= line.size()) return false;
  int64_t hour = leadingNumber(line.substr(p));
  if (!fitsTwoDigits(hour)) return false;
  // Twelve o'clock counts as hour 0 before the 'p' adds its 12: 12:05am becomes 00:05 and 12:05pm
  // becomes 12:05.
  hour %= 12;

  p = pastNext(p, ':');
  if (p == std::string_view::npos) return false;
  int64_t minute = leadingNumber(from(line, p));
  if (!fitsTwoDigits(minute)) return false;
  // The minute is taken to fill exactly two columns, so the 'a' or 'p' must stand right behind
  // them.
  size_t letter = p + 2;
  if (letter >= line.size()) return false;
  if (line[letter] == 'p') {
    hour += 12;
  } else if (line[letter] != 'a') {
    return false;
  }

  p = skipToDigit(letter);
  if (p >= line.size()) return false;
  int64_t month = leadingNumber(line.substr(p));
  p = pastNext(p, '/');
  if (p == std::string_view::npos) return false;
  int64_t day = leadingNumber(from(line, p));
  p = pastNext(p, '/');
  if (p == std::string_view::npos) return false;
  size_t yearPos = p;
  int64_t year = leadingNumber(from(line, p));
  if (!fitsTwoDigits(month) || !fitsTwoDigits(day) || year < 0) return false;
  year %= 100;  // a four-digit year keeps its last two digits
  clock(r.time, hour, minute);
  twoDigits3(r.date, year, month, day, '/');

  // The first "A" after the year must begin "Author:"; no later one is tried.
  p = line.find('A', yearPos);
  if (p == std::string_view::npos || !line.substr(p).starts_with(texts::authorWord.sjis)) return false;
  p += texts::authorWord.sjis.size();
  while (p < line.size() && line[p] == ' ') ++p;
  // The blank ends the author and is where the search for the handle starts; a line that stops
  // right after the author is refused.
  size_t blank = line.find(' ', p);
  if (blank == std::string_view::npos) return false;
  assignField(r.author, line.substr(p, blank - p), kWideAuthorWidth);

  size_t open = line.find('(', blank);
  // The last ')' closes the handle, so brackets inside it are kept.
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return false;
  std::string_view handle = line.substr(open + 1, close - open - 1);
  // Unlike the author, the handle is not trimmed: one that fits is stored byte for byte.
  if (handle.size() > kHandleWidth) {
    r.handle = cutField(handle, kHandleWidth);
  } else {
    r.handle.assign(handle);
  }
  return true;
}

std::optional<AnnounceBoard> parseAnnounceEntry(std::string_view entry) {
  size_t open = entry.find('(');
  // The byte before '(' is left out of the title as its separator, so at least two bytes must
  // precede the bracket. "Announcements (sig.info)" has it at index 14, which gives the 13 bytes
  // "Announcements" as title.
  if (open == std::string_view::npos || open < 2) return std::nullopt;
  AnnounceBoard b;
  std::string_view name = entry.substr(open + 1);
  // The last byte is dropped as the closing bracket without being looked at.
  if (!name.empty()) name.remove_suffix(1);
  b.name = fieldOf(name, kBoardNameWidth);
  std::string_view title = entry.substr(0, open - 1);
  // A long title ends at its last blank at or before index 40, so that it breaks between words;
  // with no blank there it stays as it was, and fieldOf cuts it.
  if (open >= 40) {
    size_t blank = entry.rfind(' ', 40);
    if (blank != std::string_view::npos) title = entry.substr(0, blank);
  }
  b.title = fieldOf(title, kBoardTitleWidth);
  return b;
}

bool matchesAnnounceEntry(std::string_view line, std::string_view entry) {
  // Only the line's end is compared, so "== Announcements (sig.info)" matches the entry
  // "Announcements (sig.info)".
  return !line.empty() && line.back() == ')' && line.ends_with(entry);
}

// With 41 as the highest number, "sig.test" gives "042site": the next number padded to three
// digits, two letters from the front and two from behind the last dot. A name without a dot adds
// only its first two.
std::string proposeStem(int64_t highestStemNumber, std::string_view boardName) {
  char number[24];
  std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(highestStemNumber + 1));
  std::string stem = number;
  stem += boardName.substr(0, 2);
  size_t dot = boardName.rfind('.');
  if (dot != std::string_view::npos) stem += boardName.substr(dot + 1, 2);
  return stem;
}

std::string mailboxName(std::string_view id) { return std::string(texts::mailboxPrefix.sjis) + std::string(id.substr(0, 26)); }

// Leaves out the third character: "pcs00001" becomes "pc00001". An id of three characters or fewer
// gives just its first two.
std::string mailboxStem(std::string_view id) {
  std::string stem(id.substr(0, 2));
  if (id.size() > 3) stem += id.substr(3, 5);
  return stem;
}

// Looks only at the letters that tell months apart, so other words with these initials get a month
// too. An unknown initial gives 0; results stay within 0..12, which is why parseEnvelope does not
// check the month before twoDigits3.
int monthFromName(std::string_view name) {
  auto at = [&](size_t i) { return i < name.size() ? name[i] : '\0'; };
  switch (at(0)) {
    case 'J': return at(1) == 'a' ? 1 : at(2) == 'n' ? 6 : 7;
    case 'F': return 2;
    case 'M': return at(2) == 'r' ? 3 : 5;
    case 'A': return at(1) == 'p' ? 4 : 8;
    case 'S': return 9;
    case 'O': return 10;
    case 'N': return 11;
    case 'D': return 12;
    default: return 0;
  }
}

Envelope parseEnvelope(std::string_view envelope, std::string_view fromLine) {
  Envelope e;
  size_t length = envelope.size();
  // The date is counted from the end, as the sender before it varies in length. For "Mar 14
  // 10:05:00 1991" the offsets 20, 16, 13, 10 and 2 meet "Mar", "14", "10", "05" and "91", giving
  // "91/03/14" and "10:05".
  if (length >= 20) {
    int64_t month = monthFromName(envelope.substr(length - 20, 3));
    int64_t day = leadingNumber(envelope.substr(length - 16));
    int64_t hour = leadingNumber(envelope.substr(length - 13));
    int64_t minute = leadingNumber(envelope.substr(length - 10));
    int64_t year = leadingNumber(envelope.substr(length - 2));
    if (!fitsTwoDigits(day) || !fitsTwoDigits(hour) || !fitsTwoDigits(minute) || !fitsTwoDigits(year)) {
      // Date and time keep their defaults, while author and handle are still filled in below.
      e.ok = false;
    } else {
      twoDigits3(e.date, year, month, day, '/');
      clock(e.time, hour, minute);
    }
  } else {
    // An envelope too short to hold a date gets zeros and does not clear ok.
    e.date = "00/00/00";
    e.time = "00:00";
  }

  std::string_view sender = from(envelope, 5);
  e.author = fieldOf(sender.substr(0, sender.find(' ')), kWideAuthorWidth);

  size_t at = envelope.find('@');
  if (at != std::string_view::npos) {
    // Without the test, an '@' before index 5 would make at - 5 wrap round to a huge length.
    e.handle = at > 5 ? cutField(envelope.substr(5, at - 5), kHandleWidth) : std::string();
  } else {
    // With no '@' in the envelope the handle comes from the brackets in fromLine, behind the first
    // blank found from index 6 on. Without a '(' it stays unset; without a ')' it runs to the end
    // of the line.
    std::string_view rest = from(fromLine, 6);
    size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) {
      rest = rest.substr(blank + 1);
      size_t open = rest.find('(');
      if (open != std::string_view::npos) {
        rest = rest.substr(open + 1);
        size_t close = rest.rfind(')');
        if (close != std::string_view::npos) rest = rest.substr(0, close);
        e.handle = cutField(rest, kHandleWidth);
      }
    }
  }
  return e;
}

std::optional<MailListLine> parseMailListLine(std::string_view line) {
  MailListLine m;
  m.number = static_cast<int16_t>(leadingNumber(from(line, 2)));
  if (m.number <= 0) return std::nullopt;
  std::string_view rest = from(line, 6);
  size_t blank = rest.find(' ');
  m.sender = fieldOf(rest.substr(0, blank), kWideAuthorWidth);
  // The size is looked for 22 bytes past the first text behind the sender, so its column moves
  // with the sender's length.
  size_t p = blank == std::string_view::npos ? rest.size() : blank;
  while (p < rest.size() && rest[p] == ' ') ++p;
  int64_t size = leadingNumber(from(rest, p + 22));
  // A negative size would read the mail to the end of the log.
  if (size < 0 || size > INT32_MAX) return std::nullopt;
  m.size = static_cast<int32_t>(size);
  return m;
}

int16_t numberedMailNumber(std::string_view line) { return static_cast<int16_t>(leadingNumber(from(line, 10))); }

std::vector<std::string> scanAddresses(std::string_view line, size_t start) {
  std::vector<std::string> out;
  size_t p = start;
  while (p < line.size()) {
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) break;
    size_t end = line.find_first_of(", ", p);
    if (end == std::string_view::npos) end = line.size();
    std::string_view address = line.substr(p, end - p);
    // The first piece shorter than 8 bytes ends the whole scan, not just that piece. Two commas in
    // a row do the same, as the piece between them is empty.
    if (address.size() < 8) break;
    out.push_back(fieldOf(address, 40));
    p = end + 1;
  }
  return out;
}

int32_t officeItemNumber(std::string_view line, size_t markerLength) {
  int64_t n = leadingNumber(from(line, markerLength));
  // Clamped rather than cast, so a number too large for 32 bits stays at the extreme instead of
  // wrapping to one of the other sign.
  return n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// BadLines means the lines do not have an item's form; NoDate means title and size were read but
// the date word is absent, with both already stored in item.
OfficeParse parseOfficeItem(std::string_view titleLine, std::string_view sizeLine, OfficeItem& item) {
  if (!titleLine.starts_with(texts::titleWord.sjis) || !sizeLine.starts_with(texts::bytesWord.sjis)) return OfficeParse::BadLines;
  item.fullTitle = std::string(titleLine.substr(7));
  item.title = fieldOf(item.fullTitle, kNoteTitleWidth);
  item.bodySize = leadingNumber(sizeLine.substr(7));
  if (item.bodySize < 0 || item.bodySize > INT32_MAX) return OfficeParse::BadLines;
  size_t d = sizeLine.find(texts::dateWord.sjis);
  if (d == std::string_view::npos) return OfficeParse::NoDate;
  // Skips the century: in "Date: 1991/03/04 10:05" the offset 8 from the 'D' meets "91/03/04" and
  // 17 meets "10:05".
  std::string_view date = from(sizeLine, d + 8).substr(0, 8);
  std::string_view time = from(sizeLine, d + 17).substr(0, 5);
  // Each field two digits (a blank may stand for a leading zero), as a
  // note screen's numbers must fit two digits: anything else is no date.
  auto twoDigitField = [](std::string_view text, size_t at) {
    // The length test also refuses a field that the end of the line cuts short.
    return at + 1 < text.size() && isDigit(text[at + 1]) && (isDigit(text[at]) || text[at] == ' ');
  };
  for (size_t at : {0, 3, 6}) {
    if (!twoDigitField(date, at)) return OfficeParse::BadLines;
  }
  for (size_t at : {0, 3}) {
    if (!twoDigitField(time, at)) return OfficeParse::BadLines;
  }
  item.date = fieldOf(date, kDateWidth);
  item.time = fieldOf(time, kTimeWidth);
  return OfficeParse::Ok;
}

}  // namespace kels
