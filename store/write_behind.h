// Write-behind for a record file: records appended at the file's end
// gather in memory and reach the file in one write; reads through it see
// them, and writes to records already gathered change them in place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "store/read_cache.h"

namespace kels {

// Makes room in buffer for extra more bytes, doubling its capacity as a
// string would but never past cap (unless the bytes themselves need more).
// A buffer released and gathering again starts at a few KB, not at the
// size of its first record.
inline void reserveGrowing(std::string& buffer, size_t extra, size_t cap) {
  constexpr size_t kFirstCapacity = size_t{4} << 10;
  size_t need = buffer.size() + extra;
  if (need <= buffer.capacity()) return;
  buffer.reserve(std::max(need, std::min(std::max(2 * buffer.capacity(), kFirstCapacity), cap)));
}

class WriteBehind {
 public:
  // Writes of bytes at the end of a gathered run past this many bytes reach
  // the file at once.
  explicit WriteBehind(size_t limit) : limit_(limit) {}

  // Writes count bytes at offset.  With atEnd (nothing in the file lies at
  // or past offset but bytes gathered here) they are gathered; bytes inside
  // the gathered run, or just after it, change or extend it; anything else
  // is written to the file, after what is gathered when the two would meet.
  // The bytes taken, -1 when the file refused them.
  int64_t write(File& file, int64_t offset, const void* data, int64_t count, bool atEnd);
  // Whether write would gather rather than reach the file.
  bool gathers(int64_t offset, bool atEnd) const {
    return atEnd || (!bytes_.empty() && offset >= start_ && offset <= start_ + static_cast<int64_t>(bytes_.size()));
  }
  // Whether write would reach the file (a write straight to it, or what is
  // gathered written out first) rather than only gather.
  bool touchesFile(int64_t offset, bool atEnd) const {
    const bool inRun = !bytes_.empty() && offset >= start_ && offset <= start_ + static_cast<int64_t>(bytes_.size());
    return !inRun && !(atEnd && bytes_.empty());
  }
  // Reads as file.readAt does, with the gathered bytes over the file's;
  // the file's through cache when there is one.
  int64_t read(const File& file, int64_t offset, void* buf, int64_t count) const {
    return read(file, nullptr, offset, buf, count);
  }
  int64_t read(const File& file, ReadCache* cache, int64_t offset, void* buf, int64_t count) const;
  // Writes what is gathered; false when the file took less.
  bool flush(File& file);
  // Forgets what is gathered (the file is gone).
  void discard() { bytes_.clear(); }
  size_t size() const { return bytes_.size(); }
  // Memory held on the heap, and its release once nothing is gathered.
  size_t capacity() const { return bytes_.capacity() > std::string().capacity() ? bytes_.capacity() : 0; }
  void release() {
    if (bytes_.empty()) std::string().swap(bytes_);
  }
  bool full() const { return bytes_.size() >= limit_; }

 private:
  int64_t start_ = 0;  // file offset of bytes_[0]
  std::string bytes_;
  size_t limit_;
};

}  // namespace kels
