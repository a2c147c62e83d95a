// What the import remembers of a board while it stores into it: every index
// and header record's key and compared fields, by position, so that finding
// a captured message, telling a repeat, archiving and threading mail need no
// scans of the files.  Positions hold while the board stays open: records
// appended or renumbered since it was opened form a tail, found through
// hash maps, the rest by bisection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/records.h"

namespace kels {

uint64_t textHash(std::string_view text);
// Dates and times are stored right-justified: compared without leading blanks.
uint64_t fieldHash(std::string_view text);
// Author, date and time together: what tells a response from a repeat.
uint64_t messageHash(std::string_view author, std::string_view date, std::string_view time);
inline int64_t messageKey(int32_t noteNo, int32_t resNo) {
  return (static_cast<int64_t>(noteNo) << 32) | static_cast<uint32_t>(resNo);
}

struct IndexEntry {
  int32_t key = 0;     // the noteNo the entry is sorted by
  int32_t noteNo = 0;  // its noteNo now (differs once renumbered)
  int32_t resCount = 0;
  char flag = ' ';
  bool moved = false;  // renumbered inside the sorted part
  uint64_t author = 0, date = 0, title = 0;
};

struct HeaderEntry {
  int64_t key = 0;       // (noteNo, resNo); in the sorted part, the pair it is sorted by
  uint64_t message = 0;  // messageHash
};

// Record positions by key, in open addressing: the first position stored
// for a key stays.  keyOf gives the key of a position.
class PositionTable {
 public:
  template <typename KeyOf>
  int32_t find(int64_t key, const KeyOf& keyOf) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t i = slot(key) & mask;; i = (i + 1) & mask) {
      int32_t p = slots_[i];
      if (p < 0) return -1;
      if (keyOf(p) == key) return p;
    }
  }
  template <typename KeyOf>
  void insertFirst(int64_t key, int32_t position, const KeyOf& keyOf) {
    if ((used_ + 1) * 2 > slots_.size()) grow(keyOf);
    size_t mask = slots_.size() - 1;
    for (size_t i = slot(key) & mask;; i = (i + 1) & mask) {
      int32_t p = slots_[i];
      if (p < 0) {
        slots_[i] = position;
        ++used_;
        return;
      }
      if (keyOf(p) == key) return;
    }
  }
  void clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  static uint64_t slot(int64_t key) {
    uint64_t z = static_cast<uint64_t>(key) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  template <typename KeyOf>
  void grow(const KeyOf& keyOf) {
    std::vector<int32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), -1);
    used_ = 0;
    for (int32_t p : old) {
      if (p >= 0) insertFirst(keyOf(p), p, keyOf);
    }
  }
  std::vector<int32_t> slots_;
  size_t used_ = 0;
};

class BoardMemo {
 public:
  BoardMemo(std::string stem, bool wide) : stem_(std::move(stem)), wide_(wide) {}

  // Reads the board's index and header files (system paths) in large
  // pieces; false when one cannot be read.
  bool load(const std::string& indexPath, const std::string& headerPath);

  const std::string& stem() const { return stem_; }
  bool wide() const { return wide_; }
  size_t indexCount() const { return index_.size(); }
  size_t headerCount() const { return header_.size(); }
  size_t size() const { return index_.size() + header_.size(); }

  // Position of the first record with the number (pair), or -1.
  int32_t findNote(int32_t noteNo) const;
  int32_t findMessage(int32_t noteNo, int32_t resNo) const;
  const IndexEntry& indexAt(int32_t p) const { return index_[static_cast<size_t>(p)]; }
  uint64_t messageAt(int32_t p) const { return header_[static_cast<size_t>(p)].message; }
  int32_t highestNote() const { return highestNote_; }

  // A stored basenote's count, flag (0: unchanged) or title (nullptr:
  // unchanged) changed.
  void changeIndex(int32_t p, int32_t resCount, char flag, const std::string* title);
  // Records written at position p (p == count appends).
  void putIndex(int32_t p, const IndexRecord& r);
  void putHeader(int32_t p, const HeaderRecord& r);
  // Every header position whose noteNo is n.
  std::vector<int32_t> headersOfNote(int32_t n) const;

  // Mailboxes: the thread of an author (noteNo of the first index record
  // by that author, or -1) and the largest noteNo below 10000.
  int32_t threadOf(std::string_view author);
  int32_t highestThread();
  // Responses of thread n with this messageHash.
  std::vector<int32_t> mailsLike(int32_t n, uint64_t message);
  // Office boards: basenotes by the office with this title and date.
  std::vector<int32_t> officeItemsLike(uint64_t title, uint64_t date);

 private:
  void addIndexSignatures(const IndexEntry& e);
  void addHeaderSignatures(const HeaderEntry& e);
  void rebuildSignatures();
  int64_t headerNow(size_t p) const;
  int64_t indexNow(size_t p) const { return index_[p].noteNo; }
  void rebuildTails() const;

  std::string stem_;
  bool wide_;
  std::vector<IndexEntry> index_;
  size_t indexSorted_ = 0;
  std::vector<HeaderEntry> header_;
  size_t headerSorted_ = 0;
  std::unordered_map<int32_t, int64_t> headerMoved_;  // sorted-part position -> its pair now
  // Positions outside the sorted part (and renumbered ones inside it) by
  // their number (pair); rebuilt after a record changes its number.
  mutable PositionTable indexTail_, headerTail_;
  mutable bool tailsStale_ = false;
  int32_t highestNote_ = 0;

  bool signaturesStale_ = true;
  std::unordered_map<uint64_t, int32_t> threads_;  // author -> noteNo
  int32_t highestThread_ = 0;
  std::unordered_map<uint64_t, std::vector<int32_t>> mails_;    // (noteNo, message) -> resNos
  std::unordered_map<uint64_t, std::vector<int32_t>> offices_;  // (title, date) -> noteNos
};

}  // namespace kels
