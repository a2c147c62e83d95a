// What the stored basenotes' index records of one board still have to
// learn, by record position: written once, when the board is put in order
// or memory runs short.  Held flat (an entry of 16 bytes per position and
// an open-addressing table of where it is), as a board may wait with
// hundreds of thousands of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kels {

struct IndexChange {
  int32_t resCount = -1;  // -1: unchanged
  char flag = 0;          // 0: unchanged
  bool retitled = false;  // the title is held beside (title())
};

class IndexChanges {
 public:
  // The change waiting for position, made unchanged when there is none
  // (added then set).  Valid until the next call that adds.
  IndexChange& get(int32_t position, bool& added);
  const IndexChange* find(int32_t position) const;
  // The new title of a retitled change.
  const std::string& title(int32_t position) const;
  void setTitle(int32_t position, const std::string& title);
  // Drops the change of position; false when there was none.
  bool erase(int32_t position);
  size_t size() const { return live_; }
  // The positions with a change waiting, in ascending order.
  std::vector<int32_t> positions() const;
  // Drops every change and the memory they held.
  void clear();

 private:
  struct Entry {
    int32_t position;
    IndexChange change;
    bool live;
  };
  int32_t placeOf(int32_t position) const;  // index into entries_, or -1
  static size_t slot(int32_t position) {
    uint64_t z = static_cast<uint32_t>(position) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(z >> 32);
  }
  void grow();

  std::vector<Entry> entries_;  // live and dropped ones; a dropped one comes back for its position
  std::vector<int32_t> table_;  // entry indices by position, -1 free
  std::unordered_map<int32_t, std::string> titles_;
  size_t live_ = 0;
  // The entry last asked for (a basenote's count changes at each of its
  // responses, which come in runs): entries stay until clear().
  mutable int32_t lastPosition_ = -1;
  mutable int32_t lastEntry_ = -1;
};

}  // namespace kels
