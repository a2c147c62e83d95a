// One block of a file kept in memory for reads near each other: the repeat
// checks of an import read records and texts that lie close together, and
// each costs a system call otherwise.  The owner forgets the block whenever
// the file is written, truncated, replaced or closed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace kels {

class ReadCache {
 public:
  explicit ReadCache(int64_t block) : block_(block) {}

  // As file.readAt(offset, buf, count): the bytes of the file, served from
  // the block when they lie inside it.  A block is read when a read misses
  // it near the read before; other reads (one all over the file, one that
  // would cross a block's end or is larger than a block) go to the file.
  int64_t read(const File& file, int64_t offset, void* buf, int64_t count);
  void forget() { held_ = -1; }
  // Memory held, and its release (the next read near another allocates again).
  size_t memory() const { return bytes_ ? static_cast<size_t>(block_) : 0; }
  void release() {
    held_ = -1;
    bytes_.reset();
  }

 private:
  int64_t block_;
  int64_t start_ = 0;  // file offset of the block
  int64_t held_ = -1;  // bytes of the file in it (fewer at the end of the file); -1 none
  int64_t lastOffset_ = -1;  // of the last read that missed the block
  std::unique_ptr<char[]> bytes_;
};

}  // namespace kels
