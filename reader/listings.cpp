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
#include "outgoing/compose.h"
#include "outgoing/upload_list.h"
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

// A text field of a record as parsing it gives it (trimmed, controls
// shown as "_"): straight from the record's bytes when they are plain
// ASCII, otherwise by the field rules into scratch.
std::string_view recordText(std::string_view record, RecordField f, std::string& scratch) {
  if (f.offset >= record.size()) return {};
  std::string_view bytes = record.substr(f.offset, f.width);
  bool plain = true;
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    readFieldInto(scratch, record, f);
    return scratch;
  }
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  return bytes;
}

// A number field of a record: zero-padded digits read at once, any other
// form as the record parser reads it.
int64_t recordNumber(std::string_view record, RecordField f) {
  if (f.end() <= record.size()) {
    int64_t v = 0;
    size_t i = f.offset;
    for (; i < f.end(); ++i) {
      const unsigned d = static_cast<unsigned char>(record[i]) - static_cast<unsigned>('0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == f.end()) return v;
  }
  return fieldNumber64(record, f);
}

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
  char* end = digits + sizeof digits;
  char* p = end;
  const bool negative = value < 0;
  uint64_t v = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  const int n = static_cast<int>(end - p);
  if (n < width) out.append(static_cast<size_t>(width - n), ' ');
  out.append(p, static_cast<size_t>(n));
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
  // Written over in place and cut to its new length at the end: a file
  // emptied first would have the file system push it to the disk when it
  // is closed, which costs a listing far more than writing it.
  bool open() { return file_.open(settings().tempDir + view_.name, OpenMode::ReadWriteCreate) && file_.seek(0); }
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
    const bool ok = ok_ && file_.flush() && file_.truncate(written_);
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
    for (size_t i = 0; i < text.size() && !full(); ++i) {
      const char ch = text[i];
      const unsigned char c = static_cast<unsigned char>(ch);
      if (!open_ && c > 0x20 && c < 0x7F) {
        // A run of visible ASCII and single blanks goes in as it is.
        const char* const p = text.data();
        const size_t limit = std::min(text.size(), i + (kLine - line_.size()));
        size_t end = i + 1;
        while (end < limit) {
          const unsigned char b = static_cast<unsigned char>(p[end]);
          if ((b > 0x20 && b < 0x7F) || (b == ' ' && p[end - 1] != ' ')) {
            ++end;
          } else {
            break;
          }
        }
        line_.append(p + i, end - i);
        i = end - 1;
        continue;
      }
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
// number has more than three digits), into line (cleared first).
void appendResponsePrefix(std::string& line, int32_t resNo, std::string_view date, std::string_view time,
                          std::string_view author, char mark) {
  // Built in one buffer and appended once: this runs for every message of
  // a thread.
  char buf[96];
  size_t n = 0;
  auto right = [&](std::string_view t, size_t width) {
    for (size_t k = t.size(); k < width; ++k) buf[n++] = ' ';
    t.copy(buf + n, t.size());
    n += t.size();
  };
  std::string number;
  appendNumberRight(number, resNo, kCountDigits);
  right(number, kCountDigits);
  buf[n++] = mark;
  right(monthDay(date).substr(0, kDateShown), kDateShown);
  buf[n++] = ' ';
  right(time.substr(0, kTimeShown), kTimeShown);
  buf[n++] = ' ';
  const std::string_view cut = cutFieldView(author, kAuthorShown);
  cut.copy(buf + n, cut.size());
  n += cut.size();
  for (size_t k = cut.size(); k < kAuthorShown; ++k) buf[n++] = ' ';
  buf[n++] = ' ';
  line.assign(buf, n);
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

// "W"/"w" in the board index: a new basenote for this board, then the
// index again.
bool composeFromIndex(ReadingSession& s, int key) {
  OutgoingContext c{s.store, s.users.user, s.pos.message, s.pos.note, s.view};
  composeNewBasenote(key, c);
  return true;
}

// The response typed after the last "/" of a choice ("12/3" at "BaseNote:"
// leaves the entry's 20 bytes, then "12/3"); 0 when there is none.
int32_t typedResponse(std::string_view notice) {
  const size_t slash = notice.rfind('/');
  if (slash == std::string_view::npos || slash < kSelectionBytes) return 0;
  return static_cast<int32_t>(leadingNumber(notice.substr(slash + 1)));
}

// One board index entry appended to line (cleared first).
void appendBoardIndexLine(std::string& line, int32_t noteNo, std::string_view date, std::string_view author,
                          int32_t resCount, std::string_view title, char mark) {
  line.clear();
  appendRight(line, monthDay(date), kDateShown);
  appendNumberRight(line, noteNo % kShownNoteModulus, kIndexNoteDigits);
  line += mark;
  appendLeft(line, author, kAuthorShown);
  appendNumberRight(line, resCount, kCountDigits);
  line += ' ';
  appendLeft(line, title, kTitleShown);
  finishLine(line);
}

// The previews' text, read a window at a time: the texts of a thread
// mostly follow each other in the text file, so one read serves many.
class TextWindow {
 public:
  explicit TextWindow(NoteStore& store) : store_(store) {}
  // The bytes [offset, offset + count), fewer where the file ends.
  std::string_view get(int64_t offset, int64_t count) {
    if (start_ < 0 || offset < start_ || offset + count > start_ + held_) {
      // Reading on from the window's end grows the next window; a jump
      // elsewhere starts small again.
      const bool onward = start_ >= 0 && offset >= start_ && offset < start_ + held_ + kNear;
      window_ = onward ? std::min(window_ * 2, kLargest) : kSmallest;
      const int64_t want = std::max(window_, count);
      if (static_cast<int64_t>(bytes_.size()) < want) bytes_.resize(static_cast<size_t>(want));
      held_ = std::max<int64_t>(0, store_.textFile().readAt(offset, bytes_.data(), want));
      start_ = offset;
    }
    const int64_t from = offset - start_;
    const int64_t have = std::max<int64_t>(0, std::min<int64_t>(count, held_ - from));
    return std::string_view(bytes_.data() + from, static_cast<size_t>(have));
  }

 private:
  static constexpr int64_t kSmallest = 4096;
  static constexpr int64_t kLargest = int64_t{1} << 20;
  static constexpr int64_t kNear = int64_t{1} << 16;
  NoteStore& store_;
  std::string bytes_;
  int64_t start_ = -1;
  int64_t held_ = 0;
  int64_t window_ = kSmallest;
};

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
  appendBoardIndexLine(line, note.noteNo, note.date, note.author, note.resCount, note.title, mark);
  return line;
}

std::string responseIndexLine(const HeaderRecord& message, char mark, std::string_view text) {
  std::string line;
  appendResponsePrefix(line, message.resNo, message.date, message.time, message.author, mark);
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
  const IndexLayout& layout = indexLayout(mailbox);
  std::string block, line, date, author, title;
  for (int32_t first = 0; first < count && length > 0; first += kIndexBlock) {
    const int32_t n = std::min(kIndexBlock, count - first);
    block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
    const int64_t got = store.readIndexBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
    const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
    for (int32_t i = 0; i < whole; ++i) {
      const std::string_view r =
          std::string_view(block).substr(static_cast<size_t>(i) * static_cast<size_t>(length), static_cast<size_t>(length));
      const int32_t noteNo = static_cast<int32_t>(recordNumber(r, layout.noteNo));
      const int32_t resCount = static_cast<int32_t>(recordNumber(r, layout.resCount));
      const char flag = layout.flag.offset < r.size() ? r[layout.flag.offset] : '\0';
      const char mark = listingMark(mailbox, noteNo, flag, resCount, marks.markOf(noteNo));
      appendBoardIndexLine(line, noteNo, recordText(r, layout.date, date), recordText(r, layout.author, author), resCount,
                           recordText(r, layout.title, title), mark);
      out.addEntry(line);
      if (notes) notes->push_back(noteNo);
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
    const HeaderLayout& layout = headerLayout(mailbox);
    TextWindow texts(store);
    std::string block, line, date, time, author;
    HeaderRecord message;
    for (int32_t first = *firstPos; first <= *lastPos && length > 0; first += kHeaderBlock) {
      const int32_t n = std::min(kHeaderBlock, *lastPos - first + 1);
      block.resize(static_cast<size_t>(n) * static_cast<size_t>(length));
      const int64_t got =
          store.readHeaderBytesAt(int64_t{first} * length, block.data(), static_cast<int64_t>(block.size()));
      const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / length);
      for (int32_t i = 0; i < whole; ++i) {
        const std::string_view r = std::string_view(block).substr(static_cast<size_t>(i) * static_cast<size_t>(length),
                                                                  static_cast<size_t>(length));
        if (recordNumber(r, layout.noteNo) != noteNo) continue;
        message.resNo = static_cast<int32_t>(recordNumber(r, layout.resNo));
        message.textSize = recordNumber(r, layout.textSize);
        message.textOffset = recordNumber(r, layout.textOffset);
        appendResponsePrefix(line, message.resNo, recordText(r, layout.date, date), recordText(r, layout.time, time),
                             recordText(r, layout.author, author), listingMark(mailbox, noteNo, flag, message.resNo, readMark));
        Preview preview(line);
        // Most previews need a line's worth of text; blank runs may ask for more.
        preview.feed(texts.get(message.textOffset, std::min<int64_t>(message.textSize, kPreviewRead)));
        for (int64_t from = kPreviewRead; !preview.full() && from < message.textSize; from += kPreviewRead) {
          const std::string more = store.messageText(message, from, kPreviewRead);
          if (more.empty()) break;
          preview.feed(more);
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
  // The bar on the first entry whose full number is at least the current
  // note's: an archived note's line is found although it shows its number
  // modulo 10000.
  const int32_t here = static_cast<int32_t>(
      std::find_if(notes.begin(), notes.end(), [&](int32_t n) { return n >= current; }) - notes.begin());
  const int32_t startAt = static_cast<size_t>(here) < notes.size() ? here : 0;
  for (;;) {
    const ListChoice choice = runListMenu(s.view, texts::boardIndexPrompt, current, [&] { runUploadList(s.users.user); }, startAt);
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
