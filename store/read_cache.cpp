#include "store/read_cache.h"

#include <algorithm>
#include <cstring>

namespace kels {

int64_t ReadCache::read(const File& file, int64_t offset, void* buf, int64_t count) {
  if (!file.isOpen() || offset < 0 || count <= 0 || count > block_) return file.readAt(offset, buf, count);
  const bool inside = held_ >= 0 && offset >= start_ && offset + count <= start_ + block_;
  if (!inside) {
    // A block is read only for a read near the one before: reads all over
    // the file (a reader's lookups) cost no more than they did.
    const bool near = lastOffset_ >= 0 && offset < lastOffset_ + block_ && lastOffset_ < offset + block_;
    lastOffset_ = offset;
    int64_t start = offset - offset % block_;
    if (!near || offset + count > start + block_) return file.readAt(offset, buf, count);
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(block_));
    int64_t got = file.readAt(start, bytes_.get(), block_);
    if (got < 0) {
      held_ = -1;
      return file.readAt(offset, buf, count);
    }
    start_ = start;
    held_ = got;
  }
  // A block held short ends where the file ended when it was read; the
  // file has not changed since.
  int64_t available = std::clamp<int64_t>(start_ + held_ - offset, 0, count);
  std::memcpy(buf, bytes_.get() + (offset - start_), static_cast<size_t>(available));
  return available;
}

}  // namespace kels
