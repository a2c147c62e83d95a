// For the maintenance tests: one board's three files made by hand, with the
// texts where a test wants them.
#pragma once

#include <cstdint>
#include <string>

#include "store/records.h"

namespace kels::maintenancetest {

struct Message {
  int32_t noteNo;
  int32_t resNo;
  std::string date;
  std::string author;
  std::string text;
};

// One board's three files, with the texts in the order given (or
// deliberately elsewhere) and the index records given.
struct BoardFiles {
  std::string index, header, text;
};

class BoardMaker {
 public:
  explicit BoardMaker(bool wide) : wide_(wide) {}
  // A header pointing at a new copy of the text at the end of the text file.
  BoardMaker& add(const Message& m) { return addAt(m, static_cast<int64_t>(files_.text.size()), true); }
  // A header pointing at offset, with or without appending the text there.
  BoardMaker& addAt(const Message& m, int64_t offset, bool appendText) {
    HeaderRecord h;
    h.noteNo = m.noteNo;
    h.resNo = m.resNo;
    h.date = m.date;
    h.time = "12:00";
    h.author = m.author;
    h.handle = "Handle";
    h.textSize = static_cast<int64_t>(m.text.size());
    h.textOffset = offset;
    files_.header += formatHeaderRecord(h, wide_);
    if (appendText) files_.text += m.text;
    return *this;
  }
  BoardMaker& note(int32_t noteNo, const std::string& date, const std::string& author, int32_t resCount) {
    IndexRecord r;
    r.noteNo = noteNo;
    r.date = date;
    r.author = author;
    r.resCount = resCount;
    r.title = "Title " + std::to_string(noteNo);
    files_.index += formatIndexRecord(r, wide_);
    return *this;
  }
  const BoardFiles& files() const { return files_; }

 private:
  bool wide_;
  BoardFiles files_;
};

inline std::string catalogueLine(const std::string& name, const std::string& stem) {
  BoardRecord b;
  b.name = name;
  b.title = "title";
  b.stem = stem;
  b.mark = name.starts_with("mailbox.") ? '*' : ' ';
  return formatBoardRecord(b);
}

}  // namespace kels::maintenancetest
