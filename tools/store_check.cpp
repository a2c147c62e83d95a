/*
 * Reads a message store's files into memory and reports what breaks their layout, their order or
 * the ties between records. takeStoreSnapshot cuts the catalogue and the record files into
 * fixed-length records; checkStore then parses them and runs a Checker over the boards. Raw bytes
 * and parsed values are checked side by side, so position i in a parsed list must stay the record
 * at position i of the snapshot. With an earlier snapshot, boards are matched by catalogue
 * position and their threads are looked up by number.
 */
#include "tools/store_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "base/text.h"
#include "platform/file.h"
#include "store/records.h"

namespace kels {

namespace {

// Further problems are dropped without a trace, so a list of exactly 50 lines may stand for more.
constexpr size_t kMaxProblems = 50;

// A file that can't be opened, an empty one and a failed read come back alike as an empty string.
// A short read keeps just the bytes that arrived, which may then show up as a partial record or a
// text range past the end.
std::string readWhole(const std::string& path) {
  File f;
  std::string bytes;
  if (!f.open(path, OpenMode::Read)) return bytes;
  int64_t n = f.length();
  if (n <= 0) return bytes;
  bytes.resize(static_cast<size_t>(n));
  int64_t got = f.readAt(0, bytes.data(), n);
  bytes.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return bytes;
}

// Cuts bytes at multiples of length, which must not be 0. The remainder is kept as a last, shorter
// record so that lineShape can report it: 200 bytes at length 82 give two whole records and one of
// 36 bytes.
std::vector<std::string> records(const std::string& bytes, size_t length) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos + length <= bytes.size(); pos += length) out.push_back(bytes.substr(pos, length));
  if (bytes.size() % length != 0) out.push_back(bytes.substr(bytes.size() - bytes.size() % length));  // partial
  return out;
}


// A board's records, each parsed once.
struct Parsed {
  std::vector<IndexRecord> index;
  std::vector<HeaderRecord> headers;
};

// Keeps the order and count of the records, since board and sameBoardStill use one index for the
// raw and the parsed form. It runs before the layout checks, so the parse functions also get
// partial and damaged records.
Parsed parse(const StoreSnapshot::Board& b) {
  Parsed p;
  for (const std::string& rec : b.index) p.index.push_back(parseIndexRecord(rec, b.wide));
  for (const std::string& rec : b.headers) p.headers.push_back(parseHeaderRecord(rec, b.wide));
  return p;
}

// An earlier board's threads (header positions by note number) and the
// current board's headers by (note, response).
struct Threads {
  const StoreSnapshot::Board& wasBoard;
  const Parsed& wasParsed;
  const StoreSnapshot::Board& nowBoard;
  const Parsed& nowParsed;
  std::map<int32_t, std::vector<size_t>> was;
  std::map<std::pair<int32_t, int32_t>, size_t> nowHeaders;
};

class Checker {
 public:
  explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

  void problem(const std::string& where, const std::string& what) {
    if (problems_.size() < kMaxProblems) problems_.push_back(where + ": " + what);
  }

  // ---- one record's layout ----

  // No control byte but TAB before the final CR LF, which must be there.
  bool lineShape(const std::string& where, std::string_view rec, size_t length) {
    // The length comes first because the substr and the indexing below, and the field accesses of
    // the callers, rely on a whole record. The callers stop when this returns false.
    if (rec.size() != length) {
      problem(where, "partial record of " + std::to_string(rec.size()) + " bytes");
      return false;
    }
    if (rec.substr(length - 2) != "\r\n") {
      problem(where, "does not end with CR LF");
      return false;
    }
    for (size_t i = 0; i + 2 < length; ++i) {
      unsigned char c = static_cast<unsigned char>(rec[i]);
      if (c < 0x20 && c != '\t') {
        problem(where, "control byte at " + std::to_string(i));
        return false;
      }
    }
    return true;
  }

  // Every byte outside the fields, before the CR LF, is a blank.
  void blanksBetween(const std::string& where, std::string_view rec, std::initializer_list<RecordField> fields) {
    for (size_t at = 0; at + 2 < rec.size(); ++at) {
      bool inside = false;
      for (RecordField f : fields) inside = inside || (at >= f.offset && at < f.end());
      if (!inside && rec[at] != ' ') {
        problem(where, "no blank at " + std::to_string(at));
        return;
      }
    }
  }

  // Blanks fail too, so a number must be padded with zeros to its full width. The key comparisons
  // in board depend on this, as text order equals number order for digits of one width.
  void digits(const std::string& where, std::string_view rec, RecordField f) {
    for (size_t i = f.offset; i < f.end(); ++i) {
      if (rec[i] < '0' || rec[i] > '9') {
        problem(where, "number field at " + std::to_string(f.offset) + " is not all digits");
        return;
      }
    }
  }

  // A text field the system fills trimmed: its bytes are the trimmed text
  // (no trailing control byte, no lead byte left alone at the end) padded
  // with blanks, on the left or the right.
  void trimmedField(const std::string& where, std::string_view rec, RecordField f, bool right, const char* name) {
    const size_t width = f.width;
    std::string raw(rec.substr(f.offset, width));
    std::string value = raw;
    trimField(value);
    // Right-justified text loses its leading blanks before trimming. In a field 8 wide holding two
    // blanks and "95/1/2", lead is 2, the value has 6 characters, and two blanks put in front give
    // the raw bytes again. A field of blanks alone gives an empty value and passes, so emptiness
    // has to be tested elsewhere.
    if (right) {
      size_t lead = raw.find_first_not_of(' ');
      value = lead == std::string::npos ? std::string() : raw.substr(lead);
      trimField(value);
      std::string expect = std::string(width - value.size(), ' ') + value;
      if (expect != raw) problem(where, std::string(name) + " field is not a trimmed, right-justified text");
      return;
    }
    std::string expect = value + std::string(width - value.size(), ' ');
    if (expect != raw) problem(where, std::string(name) + " field is not a trimmed text");
  }

  void boardRecord(const std::string& where, std::string_view rec) {
    const BoardLayout& l = kBoardLayout;
    if (!lineShape(where, rec, static_cast<size_t>(l.length))) return;
    blanksBetween(where, rec, {l.name, l.title, l.stem, l.mark});
    trimmedField(where, rec, l.name, false, "name");
    trimmedField(where, rec, l.title, false, "title");
    trimmedField(where, rec, l.stem, false, "stem");
    if (rec[l.mark.offset] != ' ' && rec[l.mark.offset] != '*') problem(where, "mark is neither blank nor '*'");
    BoardRecord b = parseBoardRecord(rec);
    if (b.name.empty()) problem(where, "empty board name");
    if (b.stem.empty()) problem(where, "empty stem");
    // The stem becomes part of file names in takeStoreSnapshot, so separators, dots and blanks are
    // refused. A byte above 0x7F fails whether char is signed (negative, so below ' ') or unsigned
    // (above '~').
    for (char c : b.stem) {
      if (c <= ' ' || c > '~' || c == '/' || c == '\\' || c == '.') {
        problem(where, "stem '" + b.stem + "' is not a plain file name");
        break;
      }
    }
    if (formatBoardRecord(b) != rec) problem(where, "does not read back to the same bytes");
  }

  void indexRecord(const std::string& where, std::string_view rec, const IndexRecord& r, bool wide) {
    const IndexLayout& l = indexLayout(wide);
    if (!lineShape(where, rec, static_cast<size_t>(l.length))) return;
    blanksBetween(where, rec, {l.noteNo, l.flag, l.date, l.author, l.resCount, l.title});
    digits(where, rec, l.noteNo);
    char flag = rec[l.flag.offset];
    if (flag != ' ' && flag != '%' && flag != '@') problem(where, "flag is none of blank, '%', '@'");
    trimmedField(where, rec, l.date, true, "date");
    trimmedField(where, rec, l.author, false, "author");
    digits(where, rec, l.resCount);
    trimmedField(where, rec, l.title, false, "title");
    if (rec.substr(l.title.offset, l.title.width).find('\t') != std::string_view::npos) {
      problem(where, "title holds a TAB");  // every control byte of a title becomes "_"
    }
    if (formatIndexRecord(r, wide) != rec) problem(where, "does not read back to the same bytes");
  }

  void headerRecord(const std::string& where, std::string_view rec, const HeaderRecord& h, bool wide,
                    int64_t textLength) {
    const HeaderLayout& l = headerLayout(wide);
    if (!lineShape(where, rec, static_cast<size_t>(l.length))) return;
    // The handle is copied from the screen untrimmed; only its width is fixed.
    blanksBetween(where, rec, {l.noteNo, l.resNo, l.date, l.time, l.author, l.handle, l.textSize, l.textOffset});
    digits(where, rec, l.noteNo);
    digits(where, rec, l.resNo);
    trimmedField(where, rec, l.date, true, "date");
    trimmedField(where, rec, l.time, true, "time");
    trimmedField(where, rec, l.author, false, "author");
    digits(where, rec, l.textSize);
    digits(where, rec, l.textOffset);
    // The order of the tests matters: once textOffset is known to lie between 0 and textLength,
    // the subtraction can't go negative, and no sum is formed that could overflow. Offset 30 and
    // size 10 in a text of 35 bytes fail as 10 > 5; in 40 bytes they pass. A size of 0 at the very
    // end is allowed.
    if (h.textOffset < 0 || h.textSize < 0 || h.textOffset > textLength || h.textSize > textLength - h.textOffset) {
      problem(where, "text range " + std::to_string(h.textOffset) + "+" + std::to_string(h.textSize) +
                         " outside the text file of " + std::to_string(textLength) + " bytes");
    }
  }

  // ---- one board ----

  void board(const StoreSnapshot::Board& b, const Parsed& p, const std::string& name,
             const StoreCheckOptions& options) {
    const std::string where = "board " + name + " (" + b.stem + ")";
    // A board marked unfinished is put in order when it is next opened.
    const bool requireOrder = options.requireOrder && !b.unfinished;
    std::set<int32_t> notes;
    for (size_t i = 0; i < b.index.size(); ++i) {
      std::string at = where + " index record " + std::to_string(i);
      indexRecord(at, b.index[i], p.index[i], b.wide);
      bool fresh = notes.insert(p.index[i].noteNo).second;
      if (requireOrder) {
        const RecordField key = indexLayout(b.wide).noteNo;
        // Compares the digits as text with the record before. A result of 0 is a repeat, above 0 a
        // step back, and both are reported in one message.
        if (i > 0 && b.index[i - 1].compare(key.offset, key.width, b.index[i], key.offset, key.width) >= 0) {
          problem(at, "out of order or a repeated note number");
        }
      } else if (!fresh) {
        problem(at, "repeated note number");
      }
    }
    std::set<int32_t> basenoteHeaders;
    std::set<std::pair<int32_t, int32_t>> seen;
    for (size_t i = 0; i < b.headers.size(); ++i) {
      std::string at = where + " header record " + std::to_string(i);
      const HeaderRecord& h = p.headers[i];
      headerRecord(at, b.headers[i], h, b.wide, static_cast<int64_t>(b.text.size()));
      bool fresh = seen.insert({h.noteNo, h.resNo}).second;
      if (requireOrder) {
        const size_t key = headerLayout(b.wide).resNo.end();  // noteNo, blank, resNo
        // One comparison covers both numbers, as the note number comes first and the response
        // number follows: note 5 response 2 sorts before note 7 response 0.
        if (i > 0 && b.headers[i - 1].compare(0, key, b.headers[i], 0, key) >= 0) {
          problem(at, "out of order or a repeated message number");
        }
      } else if (!fresh) {
        problem(at, "repeated message number");
      }
      if (h.resNo == 0) {
        basenoteHeaders.insert(h.noteNo);
        // This and the loop below tie index and headers together in both directions. A response
        // whose note has neither a basenote header nor an index record is not reported.
        if (!notes.count(h.noteNo)) problem(at, "basenote " + std::to_string(h.noteNo) + " has no index record");
      }
    }
    for (int32_t n : notes) {
      if (!basenoteHeaders.count(n)) problem(where, "index note " + std::to_string(n) + " has no basenote header");
    }
    std::map<int32_t, int32_t> highest;  // note -> highest response header
    int64_t textEnd = 0;                 // past the last byte a header points at
    for (const HeaderRecord& h : p.headers) {
      int32_t& top = highest[h.noteNo];
      top = std::max(top, h.resNo);
      // The maximum is taken over all headers because the last header need not point at the last
      // text: a replaced response keeps its place in the order while its new body sits at the end
      // of the file.
      if (h.textSize > 0) textEnd = std::max(textEnd, h.textOffset + h.textSize);
    }
    for (const IndexRecord& r : p.index) {
      auto it = highest.find(r.noteNo);
      // A count above the highest response header is accepted; one below it is not. Count 1 with a
      // header for response 2 is reported.
      if (it != highest.end() && r.resCount < it->second) {
        problem(where, "note " + std::to_string(r.noteNo) + " counts " + std::to_string(r.resCount) +
                           " responses below its response header " + std::to_string(it->second));
      }
    }
    if (b.unfinished && static_cast<int64_t>(b.text.size()) > textEnd) {
      problem(where, "marked unfinished, with " + std::to_string(static_cast<int64_t>(b.text.size()) - textEnd) +
                         " bytes of text that no header points at");
    }
    if (b.unfinished && !b.renumbering.empty()) {
      problem(where, "marked unfinished, with the archiving '" + b.renumbering + "' not yet done");
    }
    for (const std::string& file : b.leftovers) problem(where, "scratch or spare file " + file + " left behind");
  }

  // ---- against an earlier snapshot ----

  void sameBoardStill(const StoreSnapshot::Board& was, const Parsed& wasP, const StoreSnapshot::Board& now,
                      const Parsed& nowP, const std::string& name) {
    const std::string where = "board " + name + " (" + was.stem + ")";
    // The earlier text must be a prefix of the present one. That is what lets threadStill compare
    // header records alone: an unchanged offset and size then still select the same bytes.
    if (now.text.compare(0, was.text.size(), was.text) != 0 || now.text.size() < was.text.size()) {
      problem(where, "text file did not only grow");
    }
    std::map<int32_t, size_t> nowIndex;
    for (size_t i = 0; i < nowP.index.size(); ++i) nowIndex.emplace(nowP.index[i].noteNo, i);
    Threads threads{was, wasP, now, nowP, {}, {}};
    for (size_t i = 0; i < nowP.headers.size(); ++i) {
      threads.nowHeaders.emplace(std::make_pair(nowP.headers[i].noteNo, nowP.headers[i].resNo), i);
    }
    std::set<int32_t> wasNotes;
    for (const IndexRecord& r : wasP.index) wasNotes.insert(r.noteNo);
    for (size_t i = 0; i < wasP.headers.size(); ++i) threads.was[wasP.headers[i].noteNo].push_back(i);

    // Where each earlier basenote went: its own number, or an archive number.
    for (size_t k = 0; k < wasP.index.size(); ++k) {
      const IndexRecord& old = wasP.index[k];
      auto it = nowIndex.find(old.noteNo);
      if (it != nowIndex.end()) {
        const IndexRecord& cur = nowP.index[it->second];
        // The same basenote, kept: its own header unchanged (a basenote
        // stored anew under its number was archived and came back).
        if ((cur.author == old.author || cur.date == old.date) && threadStill(threads, old.noteNo, old.noteNo)) {
          // Reached when the thread is still under its own number, so a lower count is the one
          // thing left to report and no archive number is tried.
          if (cur.resCount < old.resCount) {
            problem(where, "note " + std::to_string(old.noteNo) + " response count went down");
          }
          continue;
        }
      }
      bool found = false;
      // The map is sorted by number, so lower_bound goes straight to the archive numbers. A
      // candidate must be new since the earlier snapshot, have the same author and date and count
      // no fewer responses, and then hold the whole thread. Old note 5 with 2 responses may thus
      // be found as 10001 with 2, after a new basenote has taken number 5.
      for (auto a = nowIndex.lower_bound(10001); a != nowIndex.end() && !found; ++a) {
        const IndexRecord& r = nowP.index[a->second];
        if (wasNotes.count(a->first) || r.author != old.author || r.date != old.date || r.resCount < old.resCount) {
          continue;
        }
        found = threadStill(threads, old.noteNo, a->first);
      }
      if (!found) {
        const std::string& rec = was.index[k];
        std::string current = it == nowIndex.end() ? "nothing" : "[" + now.index[it->second].substr(0, rec.size() - 2) + "]";
        problem(where, "note " + std::to_string(old.noteNo) + " neither kept nor archived with its thread: was [" +
                           rec.substr(0, rec.size() - 2) + "], now " + current + mismatch_);
      }
    }
    // Threads without a basenote of their own stay under their numbers.
    for (auto& [number, recs] : threads.was) {
      if (wasNotes.count(number)) continue;
      if (!threadStill(threads, number, number)) {
        problem(where, "responses of note " + std::to_string(number) + " lost or changed" + mismatch_);
      }
    }
  }

  // True when every earlier header of thread `from` is in the store under
  // `to`: the same bytes but for the number, or (a response) replaced by a
  // different response.
  bool threadStill(const Threads& t, int32_t from, int32_t to) {
    auto thread = t.was.find(from);
    if (thread == t.was.end()) return true;
    for (size_t i : thread->second) {
      const std::string& rec = t.wasBoard.headers[i];
      const HeaderRecord& old = t.wasParsed.headers[i];
      auto it = t.nowHeaders.find({to, old.resNo});
      // Written before the tests so that a failing exit just adds what it found; sameBoardStill
      // appends the text to its problem line.
      mismatch_ = "; header was [" + rec.substr(0, rec.size() - 2) + "], now ";
      if (it == t.nowHeaders.end()) {
        mismatch_ += "missing";
        return false;
      }
      const std::string& now = t.nowBoard.headers[it->second];
      const HeaderRecord& cur = t.nowParsed.headers[it->second];
      const size_t afterNoteNo = headerLayout(t.wasBoard.wide).noteNo.end();
      // Comparing from the end of the note number lets a moved thread match: header 5/1 and its
      // copy under 10001/1 differ in the number alone. Text size and offset are part of the
      // comparison, so a basenote stored again at another offset does not pass.
      if (now.compare(afterNoteNo, std::string::npos, rec, afterNoteNo) == 0) continue;  // unchanged but its number
      bool different = cur.author != old.author || cur.date != old.date || cur.time != old.time;
      // Replaced by another response and then by this one again, stored
      // from whichever screen showed it last: a capture may show one
      // response with other bodies (cut, or run on into what follows).
      if (old.resNo != 0 && !different) continue;
      // A basenote must match byte for byte after its number. A response with another author, date
      // or time falls through to the next header and counts as replaced, so for responses it is
      // absence that fails the thread.
      if (old.resNo == 0) {
        mismatch_ += "[" + now.substr(0, now.size() - 2) + "]";
        return false;
      }
    }
    mismatch_.clear();
    return true;
  }

 private:
  std::vector<std::string>& problems_;
  std::string mismatch_;  // what threadStill found wrong last
};

}  // namespace

StoreSnapshot takeStoreSnapshot(const std::string& logDir) {
  StoreSnapshot s;
  // logDir is joined to the names as it stands, so it must end with its separator. A missing
  // catalogue reads as no boards.
  for (const std::string& rec : records(readWhole(logDir + "notefile.kel"), kBoardRecordLength)) {
    StoreSnapshot::Board b;
    b.catalogueRecord = rec;
    BoardRecord r = parseBoardRecord(rec);
    b.stem = r.stem;
    b.wide = isMailboxName(r.name);
    // A partial catalogue record or an empty stem gives a board without records or text; otherwise
    // an empty stem would read files named just i.kel or n.kel.
    if (!b.stem.empty() && rec.size() == static_cast<size_t>(kBoardRecordLength)) {
      b.index = records(readWhole(logDir + b.stem + "i.kel"), static_cast<size_t>(indexRecordLength(b.wide)));
      b.headers = records(readWhole(logDir + b.stem + "n.kel"), static_cast<size_t>(headerRecordLength(b.wide)));
      b.text = readWhole(logDir + b.stem + "r.kel");
      b.unfinished = fileExists(logDir + b.stem + "u.kel");
      if (b.unfinished) {
        // A second whole line in the mark names a change not yet done.
        const std::string mark = readWhole(logDir + b.stem + "u.kel");
        const size_t first = mark.find('\n');
        const size_t second = first == std::string::npos ? first : mark.find('\n', first + 1);
        // Takes what lies between the first and the second newline. A mark of "a", newline, "b",
        // newline gives "b"; without the second newline the line is not whole and renumbering
        // stays empty.
        if (second != std::string::npos) b.renumbering = mark.substr(first + 1, second - first - 1);
      }
      for (const std::string& name : {b.stem + "i.tmp", b.stem + "n.tmp", b.stem + "r.tmp", b.stem + "c.tmp",
                                      "kelspare" + b.stem + "i.tmp", "kelspare" + b.stem + "n.tmp",
                                      "kelstmps" + b.stem + ".tmp", "kelstmpo" + b.stem + ".tmp"}) {
        if (fileExists(logDir + name)) b.leftovers.push_back(name);
      }
    }
    s.boards.push_back(std::move(b));
  }
  return s;
}

std::vector<std::string> checkStore(const StoreSnapshot& now, const StoreSnapshot* before,
                                    const StoreCheckOptions& options) {
  std::vector<std::string> problems;
  Checker c(problems);
  std::set<std::string> stems;
  std::set<std::pair<std::string, std::string>> boards;
  std::vector<Parsed> parsed;
  for (size_t i = 0; i < now.boards.size(); ++i) {
    const StoreSnapshot::Board& b = now.boards[i];
    std::string where = "catalogue record " + std::to_string(i);
    c.boardRecord(where, b.catalogueRecord);
    BoardRecord r = parseBoardRecord(b.catalogueRecord);
    if (!b.stem.empty() && !stems.insert(b.stem).second) c.problem(where, "stem " + b.stem + " used twice");
    // Name and title together identify a board, so two boards may share a name if their titles
    // differ.
    if (!boards.insert({r.name, r.title}).second) c.problem(where, "board " + r.name + " listed twice");
    parsed.push_back(parse(b));
    c.board(b, parsed.back(), r.name, options);
  }
  if (before) {
    if (before->boards.size() > now.boards.size()) c.problem("catalogue", "boards were removed");
    // Boards are paired by position, so an import may add boards at the end but not insert or
    // reorder them.
    for (size_t i = 0; i < before->boards.size() && i < now.boards.size(); ++i) {
      const StoreSnapshot::Board& was = before->boards[i];
      if (was.catalogueRecord != now.boards[i].catalogueRecord) {
        c.problem("catalogue record " + std::to_string(i), "changed");
        continue;
      }
      // The parsed earlier board is a temporary that lasts until the call returns, long enough for
      // the references held in Threads.
      c.sameBoardStill(was, parse(was), now.boards[i], parsed[i], parseBoardRecord(was.catalogueRecord).name);
    }
  }
  return problems;
}

std::vector<std::string> checkStore(const std::string& logDir, const StoreSnapshot* before,
                                    const StoreCheckOptions& options) {
  return checkStore(takeStoreSnapshot(logDir), before, options);
}

}  // namespace kels
