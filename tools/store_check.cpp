#include "tools/store_check.h"

#include <map>
#include <set>
#include <string_view>

#include "base/text.h"
#include "platform/file.h"
#include "store/records.h"

namespace kels {

namespace {

constexpr size_t kMaxProblems = 50;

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

std::vector<std::string> records(const std::string& bytes, size_t length) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos + length <= bytes.size(); pos += length) out.push_back(bytes.substr(pos, length));
  if (bytes.size() % length != 0) out.push_back(bytes.substr(bytes.size() - bytes.size() % length));  // partial
  return out;
}

bool isMailboxName(std::string_view name) { return name.substr(0, 8) == "mailbox."; }

class Checker {
 public:
  explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

  void problem(const std::string& where, const std::string& what) {
    if (problems_.size() < kMaxProblems) problems_.push_back(where + ": " + what);
  }

  // ---- one record's layout ----

  // No control byte but TAB before the final CR LF, which must be there.
  bool lineShape(const std::string& where, std::string_view rec, size_t length) {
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

  void blank(const std::string& where, std::string_view rec, size_t at) {
    if (rec[at] != ' ') problem(where, "no blank at " + std::to_string(at));
  }

  void digits(const std::string& where, std::string_view rec, size_t at, size_t width) {
    for (size_t i = at; i < at + width; ++i) {
      if (rec[i] < '0' || rec[i] > '9') {
        problem(where, "number field at " + std::to_string(at) + " is not all digits");
        return;
      }
    }
  }

  // A text field the system fills trimmed: its bytes are the trimmed text
  // (no trailing control byte, no lead byte left alone at the end) padded
  // with blanks, on the left or the right.
  void trimmedField(const std::string& where, std::string_view rec, size_t at, size_t width, bool right,
                    const char* name) {
    std::string raw(rec.substr(at, width));
    std::string value = raw;
    trimField(value);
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
    if (!lineShape(where, rec, kBoardRecordLength)) return;
    blank(where, rec, 35);
    blank(where, rec, 71);
    trimmedField(where, rec, 0, kBoardNameWidth, false, "name");
    trimmedField(where, rec, 36, kBoardTitleWidth, false, "title");
    trimmedField(where, rec, 72, kStemWidth, false, "stem");
    if (rec[79] != ' ' && rec[79] != '*') problem(where, "mark is neither blank nor '*'");
    BoardRecord b = parseBoardRecord(rec);
    if (b.name.empty()) problem(where, "empty board name");
    if (b.stem.empty()) problem(where, "empty stem");
    for (char c : b.stem) {
      if (c <= ' ' || c > '~' || c == '/' || c == '\\' || c == '.') {
        problem(where, "stem '" + b.stem + "' is not a plain file name");
        break;
      }
    }
    if (formatBoardRecord(b) != rec) problem(where, "does not read back to the same bytes");
  }

  void indexRecord(const std::string& where, std::string_view rec, bool wide) {
    size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
    if (!lineShape(where, rec, static_cast<size_t>(indexRecordLength(wide)))) return;
    digits(where, rec, 0, kNoteNoWidth);
    if (rec[6] != ' ' && rec[6] != '%' && rec[6] != '@') problem(where, "flag is none of blank, '%', '@'");
    trimmedField(where, rec, 7, kDateWidth, true, "date");
    blank(where, rec, 15);
    trimmedField(where, rec, 16, aw, false, "author");
    blank(where, rec, 16 + aw);
    digits(where, rec, 17 + aw, kNoteNoWidth);
    blank(where, rec, 23 + aw);
    trimmedField(where, rec, 24 + aw, kNoteTitleWidth, false, "title");
    for (size_t i = 24 + aw; i < 24 + aw + kNoteTitleWidth; ++i) {
      if (rec[i] == '\t') {
        problem(where, "title holds a TAB");  // every control byte of a title becomes "_"
        break;
      }
    }
    IndexRecord r = parseIndexRecord(rec, wide);
    if (formatIndexRecord(r, wide) != rec) problem(where, "does not read back to the same bytes");
  }

  void headerRecord(const std::string& where, std::string_view rec, bool wide, int64_t textLength) {
    size_t aw = wide ? kWideAuthorWidth : kAuthorWidth;
    if (!lineShape(where, rec, static_cast<size_t>(headerRecordLength(wide)))) return;
    digits(where, rec, 0, kNoteNoWidth);
    blank(where, rec, 6);
    digits(where, rec, 7, kNoteNoWidth);
    blank(where, rec, 13);
    trimmedField(where, rec, 14, kDateWidth, true, "date");
    blank(where, rec, 22);
    trimmedField(where, rec, 23, kTimeWidth, true, "time");
    blank(where, rec, 28);
    trimmedField(where, rec, 29, aw, false, "author");
    blank(where, rec, 29 + aw);
    // The handle is copied from the screen untrimmed; only its width is fixed.
    blank(where, rec, 48 + aw);
    digits(where, rec, 49 + aw, kTextSizeWidth);
    blank(where, rec, 59 + aw);
    digits(where, rec, 60 + aw, kTextOffsetWidth);
    HeaderRecord h = parseHeaderRecord(rec, wide);
    if (h.textOffset < 0 || h.textSize < 0 || h.textOffset > textLength || h.textSize > textLength - h.textOffset) {
      problem(where, "text range " + std::to_string(h.textOffset) + "+" + std::to_string(h.textSize) +
                         " outside the text file of " + std::to_string(textLength) + " bytes");
    }
  }

  // ---- one board ----

  void board(const StoreSnapshot::Board& b, const std::string& name, const StoreCheckOptions& options) {
    const std::string where = "board " + name + " (" + b.stem + ")";
    std::set<int32_t> notes;
    for (size_t i = 0; i < b.index.size(); ++i) {
      std::string at = where + " index record " + std::to_string(i);
      indexRecord(at, b.index[i], b.wide);
      bool fresh = notes.insert(parseIndexRecord(b.index[i], b.wide).noteNo).second;
      if (options.requireOrder) {
        if (i > 0 && b.index[i - 1].substr(0, kNoteNoWidth) >= b.index[i].substr(0, kNoteNoWidth)) {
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
      headerRecord(at, b.headers[i], b.wide, static_cast<int64_t>(b.text.size()));
      HeaderRecord h = parseHeaderRecord(b.headers[i], b.wide);
      bool fresh = seen.insert({h.noteNo, h.resNo}).second;
      if (options.requireOrder) {
        if (i > 0 && b.headers[i - 1].substr(0, 13) >= b.headers[i].substr(0, 13)) {
          problem(at, "out of order or a repeated message number");
        }
      } else if (!fresh) {
        problem(at, "repeated message number");
      }
      if (h.resNo == 0) {
        basenoteHeaders.insert(h.noteNo);
        if (!notes.count(h.noteNo)) problem(at, "basenote " + std::to_string(h.noteNo) + " has no index record");
      }
    }
    for (int32_t n : notes) {
      if (!basenoteHeaders.count(n)) problem(where, "index note " + std::to_string(n) + " has no basenote header");
    }
  }

  // ---- against an earlier snapshot ----

  void sameBoardStill(const StoreSnapshot::Board& was, const StoreSnapshot::Board& now, const std::string& name) {
    const std::string where = "board " + name + " (" + was.stem + ")";
    if (now.text.compare(0, was.text.size(), was.text) != 0 || now.text.size() < was.text.size()) {
      problem(where, "text file did not only grow");
    }
    std::map<int32_t, IndexRecord> nowIndex;
    for (const std::string& rec : now.index) {
      IndexRecord r = parseIndexRecord(rec, now.wide);
      nowIndex.emplace(r.noteNo, r);
    }
    std::map<std::pair<int32_t, int32_t>, std::string> nowHeaders;
    for (const std::string& rec : now.headers) {
      HeaderRecord h = parseHeaderRecord(rec, now.wide);
      nowHeaders.emplace(std::make_pair(h.noteNo, h.resNo), rec);
    }
    std::set<int32_t> wasNotes;
    std::map<int32_t, std::vector<const std::string*>> wasThreads;
    for (const std::string& rec : was.index) wasNotes.insert(parseIndexRecord(rec, was.wide).noteNo);
    for (const std::string& rec : was.headers) wasThreads[parseHeaderRecord(rec, was.wide).noteNo].push_back(&rec);

    // Where each earlier basenote went: its own number, or an archive number.
    std::map<int32_t, int32_t> movedTo;
    for (const std::string& rec : was.index) {
      IndexRecord old = parseIndexRecord(rec, was.wide);
      auto it = nowIndex.find(old.noteNo);
      if (it != nowIndex.end() && (it->second.author == old.author || it->second.date == old.date)) {
        if (it->second.resCount < old.resCount) {
          problem(where, "note " + std::to_string(old.noteNo) + " response count went down");
        }
        if (threadStill(was, now, old.noteNo, old.noteNo, wasThreads, nowHeaders)) continue;
      }
      bool found = false;
      for (auto& [number, r] : nowIndex) {
        if (number < 10001 || wasNotes.count(number) || r.author != old.author || r.date != old.date) continue;
        if (threadStill(was, now, old.noteNo, number, wasThreads, nowHeaders)) {
          movedTo[old.noteNo] = number;
          found = true;
          break;
        }
      }
      if (!found) {
        std::string current = it == nowIndex.end() ? "nothing" : "[" + formatIndexRecord(it->second, now.wide) + "]";
        problem(where, "note " + std::to_string(old.noteNo) + " neither kept nor archived with its thread: was [" +
                           rec.substr(0, rec.size() - 2) + "], now " + current + mismatch_);
      }
    }
    // Threads without a basenote of their own stay under their numbers.
    for (auto& [number, recs] : wasThreads) {
      if (wasNotes.count(number)) continue;
      if (!threadStill(was, now, number, number, wasThreads, nowHeaders)) {
        problem(where, "responses of note " + std::to_string(number) + " lost or changed" + mismatch_);
      }
    }
  }

  // True when every earlier header of thread `from` is in the store under
  // `to`: the same bytes but for the number, or (a response) replaced by a
  // different response.
  static std::string_view textOf(const StoreSnapshot::Board& b, const HeaderRecord& h) {
    std::string_view text = b.text;
    if (h.textOffset < 0 || h.textSize < 0 || static_cast<uint64_t>(h.textOffset) > text.size()) return {};
    return text.substr(static_cast<size_t>(h.textOffset), static_cast<size_t>(h.textSize));
  }
  static bool sameOrCut(std::string_view a, std::string_view b) {
    return a.substr(0, b.size()) == b.substr(0, a.size());
  }

  bool threadStill(const StoreSnapshot::Board& was, const StoreSnapshot::Board& now, int32_t from, int32_t to,
                   const std::map<int32_t, std::vector<const std::string*>>& wasThreads,
                   const std::map<std::pair<int32_t, int32_t>, std::string>& nowHeaders) {
    auto thread = wasThreads.find(from);
    if (thread == wasThreads.end()) return true;
    for (const std::string* rec : thread->second) {
      HeaderRecord old = parseHeaderRecord(*rec, was.wide);
      auto it = nowHeaders.find({to, old.resNo});
      mismatch_ = "; header was [" + rec->substr(0, rec->size() - 2) + "], now ";
      if (it == nowHeaders.end()) {
        mismatch_ += "missing";
        return false;
      }
      HeaderRecord cur = parseHeaderRecord(it->second, was.wide);
      if (it->second.substr(kNoteNoWidth) == rec->substr(kNoteNoWidth)) continue;  // unchanged
      bool different = cur.author != old.author || cur.date != old.date || cur.time != old.time;
      // Replaced by another response and then by this one again: the same
      // text, or a cut of it under another body limit.
      if (old.resNo != 0 && !different && sameOrCut(textOf(was, old), textOf(now, cur))) continue;
      if (old.resNo == 0 || !different) {
        mismatch_ += "[" + it->second.substr(0, it->second.size() - 2) + "]";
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
  for (const std::string& rec : records(readWhole(logDir + "notefile.kel"), kBoardRecordLength)) {
    StoreSnapshot::Board b;
    b.catalogueRecord = rec;
    BoardRecord r = parseBoardRecord(rec);
    b.stem = r.stem;
    b.wide = isMailboxName(r.name);
    if (!b.stem.empty() && rec.size() == static_cast<size_t>(kBoardRecordLength)) {
      b.index = records(readWhole(logDir + b.stem + "i.kel"), static_cast<size_t>(indexRecordLength(b.wide)));
      b.headers = records(readWhole(logDir + b.stem + "n.kel"), static_cast<size_t>(headerRecordLength(b.wide)));
      b.text = readWhole(logDir + b.stem + "r.kel");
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
  for (size_t i = 0; i < now.boards.size(); ++i) {
    const StoreSnapshot::Board& b = now.boards[i];
    std::string where = "catalogue record " + std::to_string(i);
    c.boardRecord(where, b.catalogueRecord);
    BoardRecord r = parseBoardRecord(b.catalogueRecord);
    if (!b.stem.empty() && !stems.insert(b.stem).second) c.problem(where, "stem " + b.stem + " used twice");
    if (!boards.insert({r.name, r.title}).second) c.problem(where, "board " + r.name + " listed twice");
    c.board(b, r.name, options);
  }
  if (before) {
    if (before->boards.size() > now.boards.size()) c.problem("catalogue", "boards were removed");
    for (size_t i = 0; i < before->boards.size() && i < now.boards.size(); ++i) {
      const StoreSnapshot::Board& was = before->boards[i];
      if (was.catalogueRecord != now.boards[i].catalogueRecord) {
        c.problem("catalogue record " + std::to_string(i), "changed");
        continue;
      }
      c.sameBoardStill(was, now.boards[i], parseBoardRecord(was.catalogueRecord).name);
    }
  }
  return problems;
}

std::vector<std::string> checkStore(const std::string& logDir, const StoreSnapshot* before,
                                    const StoreCheckOptions& options) {
  return checkStore(takeStoreSnapshot(logDir), before, options);
}

}  // namespace kels
