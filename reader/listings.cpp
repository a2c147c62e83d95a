#include "reader/listings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/file.h"
#include "screen/console.h"
#include "screen/menus.h"

namespace kels {

namespace {

constexpr size_t kLine = static_cast<size_t>(kViewLineBytes);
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
  const int n = std::snprintf(digits, sizeof digits, "%*lld", width, static_cast<long long>(value));
  out.append(digits, static_cast<size_t>(std::max(n, 0)));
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
class ViewWriter {
 public:
  explicit ViewWriter(ViewState& view) : view_(view) {}
  bool open() { return file_.open(settings().tempDir + view_.name, OpenMode::WriteTruncate); }
  void add(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() >= kWriteChunk) spill();
  }
  void addEntry(const std::string& line) {
    pending_ += line;
    pending_ += "\r\n";
    ++view_.lineCount;
    if (pending_.size() >= kWriteChunk) spill();
  }
  bool close() {
    spill();
    const bool ok = ok_ && file_.flush();
    file_.close();
    view_.size = static_cast<int32_t>(std::min<int64_t>(written_, INT32_MAX));
    return ok;
  }

 private:
  void spill() {
    if (pending_.empty()) return;
    if (ok_ && file_.write(pending_) != static_cast<int64_t>(pending_.size())) ok_ = false;
    written_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
  }
  ViewState& view_;
  File file_;
  std::string pending_;
  int64_t written_ = 0;
  bool ok_ = true;
};

std::string headLine(const FixedText& format, std::string_view a, std::string_view b) {
  const std::string x(a), y(b);
  char line[256];
  std::snprintf(line, sizeof line, format.c_str(), x.c_str(), y.c_str());
  return line;
}

// The preview of a response line: bytes of the message's text appended
// until the line holds 79 bytes.
class Preview {
 public:
  explicit Preview(std::string& line) : line_(line) {}
  bool full() const { return line_.size() >= kLine; }
  void feed(std::string_view text) {
    for (const char ch : text) {
      if (full()) break;
      const unsigned char c = static_cast<unsigned char>(ch);
      if (open_) {
        open_ = false;
        if (isSjisTrailByte(c)) {
          if (static_cast<unsigned char>(line_.back()) == 0x81 && c == 0x40) {
            line_.back() = ' ';  // the ideographic space
          } else {
            line_ += ch;
          }
          continue;
        }
        line_.pop_back();  // a lead byte without its trail is no character
      }
      if (isSjisLeadByte(c)) {
        line_ += ch;
        open_ = true;
      } else if (c <= 0x20) {
        if (line_.empty() || line_.back() != ' ') line_ += ' ';
      } else {
        line_ += ch;
      }
    }
  }
  // No half character at the end; padded to 79 bytes.
  void finish() {
    if (open_) line_.pop_back();
    open_ = false;
    finishLine(line_);
  }

 private:
  std::string& line_;
  bool open_ = false;
};

// The 25 bytes before a response line's preview (more when the response
// number has more than three digits).
std::string responsePrefix(const HeaderRecord& message, char mark) {
  std::string line;
  line.reserve(96);
  appendNumberRight(line, message.resNo, kCountDigits);
  line += mark;
  appendRight(line, monthDay(message.date), kDateShown);
  line += ' ';
  appendRight(line, message.time, kTimeShown);
  line += ' ';
  appendLeft(line, message.author, kAuthorShown);
  line += ' ';
  return line;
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

// "W"/"w" in the board index: a new basenote for this board.  True when
// the index is to be shown again.  Composing is not built yet.
bool composeFromIndex(ReadingSession& s, int /*key*/) {
  s.view.notice.clear();
  showMessageAgain(s);
  s.view.notice = texts::noticeNotAvailable.sjis;
  return false;
}

// The response typed after the last "/" of a choice ("12/3" at "BaseNote:"
// leaves the entry's 20 bytes, then "12/3"); 0 when there is none.
int32_t typedResponse(std::string_view notice) {
  const size_t slash = notice.rfind('/');
  if (slash == std::string_view::npos || slash < kSelectionBytes) return 0;
  return static_cast<int32_t>(leadingNumber(notice.substr(slash + 1)));
}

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
  line.reserve(96);
  appendRight(line, monthDay(note.date), kDateShown);
  appendNumberRight(line, note.noteNo % kShownNoteModulus, kIndexNoteDigits);
  line += mark;
  appendLeft(line, note.author, kAuthorShown);
  appendNumberRight(line, note.resCount, kCountDigits);
  line += ' ';
  appendLeft(line, note.title, kTitleShown);
  finishLine(line);
  return line;
}

std::string responseIndexLine(const HeaderRecord& message, char mark, std::string_view text) {
  std::string line = responsePrefix(message, mark);
  Preview preview(line);
  preview.feed(text);
  preview.finish();
  return line;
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
  std::string block;
  IndexRecord note;
  for (int32_t first = 0; first < count && length > 0; first += kIndexBlock) {
    const int32_t n = std::min(kIndexBlock, count - first);
    block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
    const int64_t got = store.readIndexBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
    for (int32_t i = 0; i < whole; ++i) {
      parseIndexRecordInto(std::string_view(block).substr(static_cast<size_t>(i) * static_cast<size_t>(length),
                                                          static_cast<size_t>(length)),
                           mailbox, note);
      const char mark = listingMark(mailbox, note.noteNo, note.flag, note.resCount, marks.markOf(note.noteNo));
      out.addEntry(boardIndexLine(note, mark));
      if (notes) notes->push_back(note.noteNo);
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
  if (firstPos && lastPos) {
    const int length = store.headerRecordLength();
    std::string block, line;
    HeaderRecord message;
    for (int32_t first = *firstPos; first <= *lastPos && length > 0; first += kHeaderBlock) {
      const int32_t n = std::min(kHeaderBlock, *lastPos - first + 1);
      block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
      const int64_t got =
          store.readHeaderBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
      const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
      for (int32_t i = 0; i < whole; ++i) {
        parseHeaderRecordInto(std::string_view(block).substr(static_cast<size_t>(i) * static_cast<size_t>(length),
                                                             static_cast<size_t>(length)),
                              mailbox, message);
        if (message.noteNo != noteNo) continue;
        const char mark = listingMark(mailbox, noteNo, flag, message.resNo, readMark);
        line = responsePrefix(message, mark);
        Preview preview(line);
        for (int64_t from = 0; !preview.full() && from < message.textSize; from += kPreviewRead) {
          const std::string text = store.messageText(message, from, kPreviewRead);
          if (text.empty()) break;
          preview.feed(text);
        }
        preview.finish();
        out.addEntry(line);
        if (responses) responses->push_back(message.resNo);
      }
      if (whole < n) break;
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
  for (;;) {
    const ListChoice choice = runListMenu(s.view, texts::boardIndexPrompt, current);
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
