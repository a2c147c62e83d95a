/*
 * Turns a stored message into the bytes that are shown, saved, quoted or printed. For the page,
 * the heading and the body go into the view file: the body is decoded line by line and folded into
 * page lines of fixed width, and the view's line count is kept in step. Saving, quoting and
 * printing take the same message data but leave the text unfolded and undecoded. The overload that
 * takes a store also gathers that data, and may write a higher response count back to the thread's
 * index record on the way.
 */
#include "render/message.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/file.h"
#include "render/mime.h"
#include "render/template.h"
#include "store/note_store.h"

namespace kels {

namespace {

constexpr size_t kSubjectPieceBytes = 255;
constexpr std::string_view kSubjectKey = "Subject:";

// "%3ld": right-aligned in three columns, wider numbers whole.
std::string threeColumns(int64_t n) {
  std::string digits = std::to_string(n);
  // 7 becomes "  7", while 1234 stays as it is.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), ' ');
  return digits;
}

std::string twoDigits(int64_t n) {
  std::string digits = std::to_string(n);
  if (n >= 0 && digits.size() < 2) digits.insert(0, 1, '0');
  return digits;
}

// The numbers of text separated by sep, read as sscanf's "%d<sep>%d..."
// would: blanks before each number skipped, a sign accepted; reading stops
// at the first field that does not parse, and the ones not read stay 0.
template <size_t N>
void scanNumbers(std::string_view text, char sep, int64_t (&values)[N]) {
  size_t i = 0;
  // All values are cleared first because the loop below can return at any field.
  for (size_t k = 0; k < N; ++k) {
    values[k] = 0;
  }
  for (size_t k = 0; k < N; ++k) {
    if (k > 0) {
      // The separator has to follow the digits directly; a blank before it ends the reading.
      if (i >= text.size() || text[i] != sep) return;
      ++i;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return;
    int64_t v = 0;
    // The bound stops after at most nine digits and so keeps v from overflowing. The digits left
    // over are skipped by the next loop, so the separator is still met where it is expected.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 100000000) {
      v = v * 10 + (text[i++] - '0');
    }
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    values[k] = negative ? -v : v;
  }
}

// The save form's "h:mma  " on a 12-hour clock.
std::string twelveHourTime(std::string_view time) {
  // "15:07" gives "3:07pm  " and "00:05" gives "12:05am  ". A time that can't be read counts as
  // 0:00 and shows as "12:00am  ".
  int64_t t[2];
  scanNumbers(time, ':', t);
  int64_t hour = t[0];
  char half = 'a';
  if (hour >= 12) {
    hour -= 12;
    half = 'p';
  }
  if (hour == 0) hour = 12;
  return std::to_string(hour) + ":" + twoDigits(t[1]) + half + "m  ";
}

// The save form's "m/dd/yy  " from yy/mm/dd.
std::string monthFirstDate(std::string_view date) {
  // "95/01/05" gives "1/05/95  ": the month loses its zero, the day keeps two digits, and a
  // one-digit year is filled with a blank.
  int64_t d[3];
  scanNumbers(date, '/', d);
  std::string year = std::to_string(d[0]);
  if (year.size() < 2) year.insert(0, 2 - year.size(), ' ');
  return std::to_string(d[1]) + "/" + twoDigits(d[2]) + "/" + year + "  ";
}

// The index may lag behind the messages, so a response's own number counts too; otherwise a
// heading could read "3 of 2". Without an index record the count starts at 0.
int32_t shownResponseCount(const MessageSource& m) {
  int32_t count = m.thread ? m.thread->resCount : 0;
  if (m.header.resNo != 0) count = std::max(count, m.header.resNo);
  return count;
}

// Folds text lines into page lines of exactly 79 bytes + CR LF.
class BodyFolder {
 public:
  BodyFolder(std::string& out, bool hideFirst) : out_(out), hideFirst_(hideFirst) {}

  // One text line, its LF taken off; it ends its last page line.
  void addLine(std::string_view line) {
    for (unsigned char b : line) {
      if (b >= 0x20) {
        place(static_cast<char>(b));
      } else if (b == '\t') {
        // The next multiple of 8, but never past the page width: from column 3 to 8, from column
        // 72 only to 79. The last blank of a cut tab completes the line, so nothing spills into
        // the next one.
        const size_t stop = std::min<size_t>((line_.size() / 8 + 1) * 8, kViewLineBytes);
        for (size_t n = stop - line_.size(); n > 0; --n) place(' ');  // at 79 the line completes
      } else if (b == '\r') {
        // Completes even an empty line, so an empty text line shows as a row of blanks.
        complete();
      }
      // any other control byte is dropped
    }
  }

  // Writes the page line begun, if any.
  void finish() {
    if (!line_.empty()) complete();
  }

  int32_t lines() const { return lines_; }

 private:
  void place(char b) {
    const unsigned char c = static_cast<unsigned char>(b);
    // A byte after a lead byte is judged only as its second half. Many trail bytes have values
    // that are lead bytes too, and taking one for a new lead would shift every character after it.
    if (lastType_ == SjisByte::Lead) {
      lastType_ = isSjisTrailByte(c) ? SjisByte::Trail : SjisByte::Invalid;
    } else {
      lastType_ = isSjisLeadByte(c) ? SjisByte::Lead : SjisByte::Single;
    }
    line_ += b;
    // line_ therefore never holds a full page line between calls, which the tab arithmetic above
    // relies on.
    if (line_.size() == static_cast<size_t>(kViewLineBytes)) complete();
  }

  // Writes the page line; a lead byte at its end starts the next one.
  void complete() {
    char carried = 0;
    // With 78 letters and then 0x82, the 79th byte is half a character: the line is written with a
    // blank in its place, and 0x82 opens the next line.
    const bool carry = !line_.empty() && lastType_ == SjisByte::Lead;
    if (carry) {
      carried = line_.back();
      line_.pop_back();
    }
    // The hidden line is neither written nor counted, but a lead byte carried from it still opens
    // the first line shown.
    if (hideFirst_) {
      hideFirst_ = false;
    } else {
      out_ += line_;
      out_.append(static_cast<size_t>(kViewLineBytes) - line_.size(), ' ');
      out_ += "\r\n";
      ++lines_;
    }
    line_.clear();
    lastType_ = SjisByte::Single;
    if (carry) {
      line_ += carried;
      // Keeps the state with the carried byte, so the next byte is taken as its trail.
      lastType_ = SjisByte::Lead;
    }
  }

  std::string& out_;
  bool hideFirst_;
  std::string line_;
  SjisByte lastType_ = SjisByte::Single;
  int32_t lines_ = 0;
};

// A short write counts as a failure, not only an error.
bool writeAll(File& out, std::string_view bytes) {
  return out.write(bytes) == static_cast<int64_t>(bytes.size());
}

}  // namespace

// Always four lines, each ended by CR LF; renderMessage starts its line count from that number, so
// a line added here must be added there.
std::string messageHeading(const MessageSource& m, HeadingForm form) {
  const HeaderRecord& h = m.header;
  const bool reading = form == HeadingForm::Reading;
  std::string s;
  s.reserve(256);

  s += reading ? " Note " : "Note ";
  s += std::to_string(shownNoteNo(h.noteNo));
  s += ' ';
  s += m.boardTitle;
  s += " (";
  s += m.boardName;
  s += ")\r\n";

  const int32_t count = shownResponseCount(m);
  if (h.resNo == 0) {
    s += "[ BASENOTE";
    if (count == 0) {
      s += " ]";
    } else {
      // A basenote with two responses reads "[ BASENOTE with   2Res ]".
      s += " with " + threeColumns(count) + (m.mailbox ? "Mail ]" : "Res ]");
    }
  } else {
    s += m.mailbox ? "[ MAILBOX: " : "[ RESPONSE: ";
    s += threeColumns(h.resNo) + " of " + threeColumns(count) + " ]";
  }
  if (!m.mailbox) {
    const char flag = m.thread ? m.thread->flag : ' ';
    // The archive mark comes before the flags: an archived note that is also closed shows only the
    // first.
    if (isArchivedNoteNo(h.noteNo)) {
      s += " (Archive Note)";
    } else if (flag == '%') {
      s += " (Closed)";
    } else if (flag == '@') {
      s += " (Author Write Only)";
    }
  }

  const std::string_view title = m.thread ? std::string_view(m.thread->title) : std::string_view();
  if (!m.mailbox) {
    // On a board the index title is the title. In a mailbox the basenote shows it as a handle, and
    // a mail takes its subject from its own text.
    s += "\r\nTitle:";
    s += title;
  } else if (h.resNo == 0) {
    s += "\r\nHandle: ";
    s += title;
  } else {
    s += "\r\nSubject:";
    s += mailSubject(m.text);
  }
  s += "\r\n";

  if (reading) {
    s += "Bytes: " + std::to_string(h.textSize) + " Date : " + h.date + " " + h.time + " Author " + h.author + "(" +
         h.handle + ")\r\n";
  } else {
    s += "Bytes: " + std::to_string(h.textSize - 2) + " Date : " + twelveHourTime(h.time) + monthFirstDate(h.date) +
         "Author: " + h.author + " (" + h.handle + ")\r\n";
  }
  return s;
}

bool writeMessageHeading(File& out, const MessageSource& m, HeadingForm form) {
  return writeAll(out, messageHeading(m, form));
}

// The count only ever rises, and only for the message's own thread. True tells the caller that the
// record changed and needs writing.
bool learnResponseCount(IndexRecord& thread, const HeaderRecord& message) {
  if (thread.noteNo != message.noteNo || message.resNo <= thread.resCount) return false;
  thread.resCount = message.resNo;
  return true;
}

int32_t appendMessageBody(std::string& out, const MessageSource& m) {
  // The first page line of a mail is its envelope; a mailbox's basenote has none to hide.
  BodyFolder folder(out, m.mailbox && m.header.resNo != 0);
  std::string_view text = m.text;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    // Decoding comes before folding, so the page width is measured in the bytes shown. Each line
    // is decoded on its own.
    std::string shown = jisToShiftJis(decodeMimeWords(line));
    if (shown.empty() || shown.back() != '\r') {
      // A line without its CR (a bare LF, a filter that ended the line
      // early) still ends its page line; so does the text's last line when
      // it has no line end, unless its page lines are already complete.
      if (lf != std::string_view::npos) {
        shown += '\r';
      } else {
        folder.addLine(shown);
        folder.finish();
        break;
      }
    }
    folder.addLine(shown);
  }
  return folder.lines();
}

bool writeMessageBody(File& out, const MessageSource& m, ViewState& view) {
  std::string body;
  const int32_t lines = appendMessageBody(body, m);
  if (!writeAll(out, body)) return false;
  // Counted only once the write has succeeded.
  view.lineCount += lines;
  return true;
}

int renderMessage(ViewState& view, const MessageSource& m) {
  File out;
  if (!out.open(settings().tempDir + view.name, OpenMode::WriteTruncate)) return 0;
  // The size is the stored one from the header, not that of the folded page.
  view.size = static_cast<int32_t>(m.header.textSize);
  view.lineCount = 4;
  std::string bytes = messageHeading(m, HeadingForm::Reading);
  view.lineCount += appendMessageBody(bytes, m);
  return writeAll(out, bytes) ? 1 : 0;
}

int renderMessage(NoteStore& store, ViewState& view) {
  // A copy, so that the store calls below can't change the message being shown.
  const HeaderRecord h = store.currentHeader;
  // The thread's own index record, found by its number: never another
  // note's, whatever the current index holds.
  const std::optional<int32_t> position = store.notePosition(h.noteNo);
  std::optional<IndexRecord> thread;
  if (position) thread = store.indexAt(*position);
  if (thread && learnResponseCount(*thread, h)) {
    // A failed write leaves the count to be learnt at the next showing;
    // the page shows the right count either way.
    if (store.putIndexRecord(*position, *thread) && store.currentIndex.noteNo == h.noteNo) {
      // The store's current record may be another note's; it is brought up to date only when it is
      // the same one.
      store.currentIndex.resCount = thread->resCount;
    }
  }
  const std::string text = store.messageText(h);
  // m points to the local thread record and must not outlive this call. Without a record the title
  // is empty and the count comes from the header alone.
  const MessageSource m{h, thread ? &*thread : nullptr, store.wanted.name, store.wanted.title, store.isMailbox(), text};
  return renderMessage(view, m);
}

std::string prefixLines(std::string_view text, std::string_view prefix) {
  std::string out(prefix);
  out.reserve(text.size() + prefix.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // No prefix after the final LF: "a\nb\n" with "> " gives "> a\n> b\n". An empty text still
    // gives one prefix.
    if (text[i] == '\n' && i + 1 < text.size()) out += prefix;
  }
  return out;
}

std::string quotedMessage(const MessageSource& m, bool quote, const Settings& s) {
  std::string out;
  if (!quote) {
    out = messageHeading(m, HeadingForm::Save);
    out += m.text;
  } else {
    std::string attribution, prefix;
    // Mail and board messages have separate attribution templates; the line prefix is shared.
    expandTemplate(attribution, s.quoteTemplates[m.mailbox ? 4 : 2], m.header, m.boardName, false);
    expandTemplate(prefix, s.quoteTemplates[0], m.header, m.boardName, true);
    if (s.attributionOnTop) out += attribution;
    out += prefixLines(m.text, prefix);
    if (!s.attributionOnTop) out += attribution;
  }
  out += "\r\n";
  return out;
}

bool quoteMessage(File& out, const MessageSource& m, bool quote, const Settings& s) {
  return writeAll(out, quotedMessage(m, quote, s));
}

std::optional<std::string_view> findSubjectLine(std::string_view text) {
  while (!text.empty()) {
    // Lines are taken in pieces of at most 255 bytes, so a subject line longer than that is
    // returned cut. The key must open a piece, in exactly this case. The result is a view into the
    // caller's text.
    size_t take = std::min(text.size(), kSubjectPieceBytes);
    const size_t lf = text.substr(0, take).find('\n');
    if (lf != std::string_view::npos) take = lf + 1;
    std::string_view line = text.substr(0, take);
    if (line.starts_with(kSubjectKey)) return line;
    text.remove_prefix(take);
  }
  return std::nullopt;
}

// A text without a subject line gives an empty string, the same as an empty subject.
std::string mailSubject(std::string_view text) {
  std::optional<std::string_view> line = findSubjectLine(text);
  if (!line) return {};
  std::string subject = jisToShiftJis(decodeMimeWords(line->substr(kSubjectKey.size())));
  trimField(subject);
  return subject;
}

std::string maskTerminalControls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    // One byte is replaced by one, so the length stays. Bytes of double-byte characters are all
    // above this range and pass unchanged.
    if (b < 0x20 && b != '\t' && b != '\r' && b != '\n') c = '_';
  }
  return out;
}

std::string printFormText(const MessageSource& m) {
  std::string out = "\r\n\r\n";
  out += messageHeading(m, HeadingForm::Reading);
  out += maskTerminalControls(m.text);
  // Makes sure the closing blank line stands alone when the text has no line end of its own.
  if (!m.text.empty() && m.text.back() != '\n') out += "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace kels
