/*
 * Holds one contiguous run of bytes in memory that stands for file contents not yet written,
 * beginning at file offset start_. A write either lands in that run or goes to the file, a read
 * lays the run over what the file returns, and a flush sends the run out in a single write. The
 * size limit does not trigger a flush here; the caller checks full() and flushes.
 */
#include "store/write_behind.h"

#include <algorithm>
#include <cstring>

namespace kels {

int64_t WriteBehind::write(File& file, int64_t offset, const void* data, int64_t count, bool atEnd) {
  if (!file.isOpen() || offset < 0 || count < 0) return -1;
  const int64_t end = start_ + static_cast<int64_t>(bytes_.size());
  // An append that does not touch the run cannot join it, so the old run is flushed first and a
  // new one starts at offset.
  if (atEnd && (bytes_.empty() || offset < start_ || offset > end)) {
    if (!flush(file)) return -1;
    start_ = offset;  // the flush left the run empty
    reserveGrowing(bytes_, static_cast<size_t>(count), limit_ + static_cast<size_t>(count));
    bytes_.assign(static_cast<const char*>(data), static_cast<size_t>(count));
    return count;
  }
  // The write may straddle the run's end: with a run covering 8 to 16, 8 bytes at 12 overwrite 4
  // and append 4, moving the end to 20.
  if (!bytes_.empty() && offset >= start_ && offset <= end) {
    size_t at = static_cast<size_t>(offset - start_);
    size_t inside = std::min(bytes_.size() - at, static_cast<size_t>(count));
    std::memcpy(bytes_.data() + at, data, inside);
    reserveGrowing(bytes_, static_cast<size_t>(count) - inside, limit_ + static_cast<size_t>(count));
    bytes_.append(static_cast<const char*>(data) + inside, static_cast<size_t>(count) - inside);
    return count;
  }
  // Below the gathered run the file is written straight; anything that
  // would touch or pass it goes after it, so the file never has a gap.
  if (!bytes_.empty() && offset + count > start_ && !flush(file)) return -1;
  return file.writeAt(offset, data, count);
}

int64_t WriteBehind::read(const File& file, ReadCache* cache, int64_t offset, void* buf, int64_t count) const {
  int64_t got = cache != nullptr ? cache->read(file, offset, buf, count) : file.readAt(offset, buf, count);
  if (got < 0 || bytes_.empty()) return got;
  const int64_t end = start_ + static_cast<int64_t>(bytes_.size());
  int64_t from = std::max(offset, start_);
  int64_t to = std::min(offset + count, end);
  if (from >= to) return got;
  char* out = static_cast<char*>(buf);
  // The file may end before the run starts, so the bytes between are returned as zeros.
  if (got < from - offset) std::memset(out + got, 0, static_cast<size_t>(from - offset - got));
  std::memcpy(out + (from - offset), bytes_.data() + (from - start_), static_cast<size_t>(to - from));
  return std::max(got, to - offset);
}

bool WriteBehind::flush(File& file) {
  if (bytes_.empty()) return true;
  int64_t size = static_cast<int64_t>(bytes_.size());
  int64_t wrote = file.writeAt(start_, bytes_.data(), size);
  bytes_.clear();
  return wrote == size;
}

}  // namespace kels
