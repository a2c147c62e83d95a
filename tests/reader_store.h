// Hand-made stores for the reader's end-to-end tests: a catalogue and, per
// board, its index, header and text files written byte for byte in the
// store's record formats, so that a test states exactly what is stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kels::storefixture {

struct StoredMessage {
  int32_t note = 0;
  int32_t res = 0;
  std::string text;
  std::string author = "pcs00001";
  std::string handle = "Taro";
  std::string date = "95/01/05";
  std::string time = "15:07";
};

struct StoredThread {
  int32_t note = 0;
  int32_t resCount = 0;
  std::string title;
  char flag = ' ';
  std::string author = "pcs00001";
  std::string date = "95/01/05";
};

struct StoredBoard {
  StoredBoard(std::string n, std::string t, std::string s) : name(std::move(n)), title(std::move(t)), stem(std::move(s)) {}
  std::string name;
  std::string title;
  std::string stem;
  std::vector<StoredThread> threads;    // the index file, in this order
  std::vector<StoredMessage> messages;  // the header file, in this order; texts appended in turn
  char mark = ' ';
  bool mailbox() const { return name.rfind("mailbox.", 0) == 0; }
};

inline std::string fixedLeft(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

inline std::string fixedRight(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : std::string(width - s.size(), ' ') + s;
}

inline std::string zeroPadded(int64_t v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", width, static_cast<long long>(v));
  return b;
}

inline std::string catalogueRecord(const StoredBoard& b) {
  return fixedLeft(b.name, 35) + " " + fixedLeft(b.title, 35) + " " + fixedLeft(b.stem, 7) + b.mark + "\r\n";
}

inline std::string indexRecord(const StoredThread& t, bool wide) {
  return zeroPadded(t.note, 6) + t.flag + fixedRight(t.date, 8) + " " + fixedLeft(t.author, wide ? 40 : 8) + " " +
         zeroPadded(t.resCount, 6) + " " + fixedLeft(t.title, 73) + "\r\n";
}

inline std::string headerRecord(const StoredMessage& m, bool wide, int64_t offset) {
  return zeroPadded(m.note, 6) + " " + zeroPadded(m.res, 6) + " " + fixedRight(m.date, 8) + " " + fixedRight(m.time, 5) +
         " " + fixedLeft(m.author, wide ? 40 : 8) + " " + fixedLeft(m.handle, 18) + " " +
         zeroPadded(static_cast<int64_t>(m.text.size()), 10) + " " + zeroPadded(offset, 12) + "\r\n";
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the catalogue and every board's three files into logDir.
inline void writeStore(const std::filesystem::path& logDir, const std::vector<StoredBoard>& boards) {
  std::string catalogue;
  for (const StoredBoard& b : boards) {
    catalogue += catalogueRecord(b);
    std::string index, headers, text;
    for (const StoredThread& t : b.threads) index += indexRecord(t, b.mailbox());
    for (const StoredMessage& m : b.messages) {
      headers += headerRecord(m, b.mailbox(), static_cast<int64_t>(text.size()));
      text += m.text;
    }
    writeBytes(logDir / (b.stem + "i.kel"), index);
    writeBytes(logDir / (b.stem + "n.kel"), headers);
    writeBytes(logDir / (b.stem + "r.kel"), text);
  }
  writeBytes(logDir / "notefile.kel", catalogue);
}

// A read-sequence record, as the reader writes them.
inline std::string seqRecord(const std::string& board, int32_t note, int32_t mark) {
  return fixedLeft(board, 36) + " " + zeroPadded(note, 6) + " " + zeroPadded(mark, 6) + "\r\n";
}

}  // namespace kels::storefixture
