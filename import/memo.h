// What the import remembers of a board while it stores into it: every index
// and header record's key and compared fields, by position, so that finding
// a captured message, telling a repeat, archiving and threading mail need no
// scans of the files.  Positions hold while the board stays open: records
// appended or renumbered since it was opened form a tail, found through
// hash maps, the rest by bisection.
#pragma once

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
  int64_t key = 0;  // (noteNo, resNo) sorted by
  int64_t now = 0;  // (noteNo, resNo) now
  bool moved = false;
  uint64_t message = 0;  // messageHash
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
  const HeaderEntry& headerAt(int32_t p) const { return header_[static_cast<size_t>(p)]; }
  int32_t highestNote() const { return highestNote_; }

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

  std::string stem_;
  bool wide_;
  std::vector<IndexEntry> index_;
  size_t indexSorted_ = 0;
  std::unordered_map<int32_t, int32_t> indexTail_;  // noteNo -> first position outside the sorted part
  std::vector<HeaderEntry> header_;
  size_t headerSorted_ = 0;
  std::unordered_map<int64_t, int32_t> headerTail_;
  int32_t highestNote_ = 0;

  bool signaturesStale_ = true;
  std::unordered_map<uint64_t, int32_t> threads_;  // author -> noteNo
  int32_t highestThread_ = 0;
  std::unordered_map<uint64_t, std::vector<int32_t>> mails_;    // (noteNo, message) -> resNos
  std::unordered_map<uint64_t, std::vector<int32_t>> offices_;  // (title, date) -> noteNos
};

}  // namespace kels
