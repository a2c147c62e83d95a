#include "import/log_chunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/resources.h"

namespace kels {

namespace {

// Bytes read into a chunk, and chunks kept for reuse.  A source's first
// chunks are smaller, growing to the full size: a reading that stops soon
// after it began (the log read on between the parts read side by side)
// reads little past where it stops.
constexpr size_t kChunkBytes = size_t{256} << 10;
constexpr size_t kFirstChunkBytes = size_t{16} << 10;
// Chunks the reading cuts itself before a thread takes over the cutting.
constexpr size_t kChunksCutHere = 2;
constexpr size_t kChunksKept = 16;

}  // namespace

struct ChunkReturn {
  std::weak_ptr<ChunkPool*> pool;
  void operator()(LogChunk* chunk) const {
    if (auto p = pool.lock()) {
      (*p)->give(chunk);
    } else {
      // The pool is gone, and with it the pointer the weak reference watched.
      delete chunk;
    }
  }
};

std::shared_ptr<LogChunk> ChunkPool::take() {
  std::unique_ptr<LogChunk> chunk;
  {
    MutexLock lock(mutex_);
    if (!free_.empty()) {
      chunk = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!chunk) chunk = std::make_unique<LogChunk>();
  chunk->size = 0;
  chunk->ends.clear();
  return std::shared_ptr<LogChunk>(chunk.release(), ChunkReturn{self_});
}

void ChunkPool::give(LogChunk* chunk) {
  std::unique_ptr<LogChunk> owned(chunk);
  MutexLock lock(mutex_);
  if (free_.size() >= kChunksKept) return;
  try {
    free_.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    // No room to keep it: the chunk is let go (this runs where a last
    // reference goes, which cannot fail).
  }
}

ChunkSource::ChunkSource(const File& file, ChunkPool& pool, int64_t start, int64_t limit, size_t ahead)
    : file_(file),
      pool_(pool),
      limit_(limit),
      ahead_(std::max<size_t>(ahead, 1)),
      offset_(start),
      chunkBytes_(kFirstChunkBytes) {}

ChunkSource::~ChunkSource() {
  if (!threaded_) return;
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ChunkSource::install(ChunkRef chunk) {
  chunk_ = std::move(chunk);
  base_ = chunk_->bytes.get();
  ends_ = chunk_->ends.data();
  count_ = chunk_->ends.size();
  at_ = 0;
}

bool ChunkSource::advance() {
  // The first chunks are cut here as they are asked for (a reading that
  // stops soon starts no thread), and so are all of them when the cutting
  // thread cannot be had.
  // (No other thread touches done_ and taken_ yet; the lock, one
  // uncontended pass a chunk, keeps them under the one rule.)
  while (!threaded_) {
    size_t taken;
    {
      MutexLock lock(mutex_);
      if (done_) {
        ended_ = true;
        return false;
      }
      taken = taken_;
    }
    if (taken >= kChunksCutHere && !threadTried_) {
      threadTried_ = true;
      threaded_ = tryStartThread(thread_, "kels-cutter", [this] { cut(); });
      if (threaded_) break;
    }
    std::shared_ptr<LogChunk> chunk;
    const bool atEnd = cutNext(chunk);
    {
      MutexLock lock(mutex_);
      done_ = atEnd;
      ++taken_;
    }
    if (chunk->ends.empty()) continue;
    if (chunk->fileOffset >= limit_) throw ChunkLimitReached{};
    install(std::move(chunk));
    return true;
  }
  for (;;) {
    ChunkRef next;
    {
      MutexLock lock(mutex_);
      while (ready_.empty() && !done_) lock.wait(changed_);
      if (ready_.empty()) {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        ended_ = true;
        return false;
      }
      if (ready_.front()->fileOffset >= limit_) throw ChunkLimitReached{};
      next = std::move(ready_.front());
      ready_.pop_front();
      ++taken_;
    }
    changed_.notify_all();
    install(std::move(next));
    if (count_ > 0) return true;
  }
}

bool ChunkSource::cutNext(std::shared_ptr<LogChunk>& chunk) {
  std::string& carry = carry_;
  chunk = pool_.take();
  chunk->fileOffset = offset_ - static_cast<int64_t>(carry.size());
  // A line carried over is shorter than a line piece.
  // (The capacity is set once the buffer is had: a chunk whose growth
  // failed goes back to the pool as it was.)
  if (chunk->capacity < carry.size() + chunkBytes_) {
    const size_t capacity = std::max(carry.size(), kLinePiece) + kChunkBytes;
    if (faultInjected(FaultPoint::ChunkMemory)) throw std::bad_alloc();
    chunk->bytes = std::make_unique_for_overwrite<char[]>(capacity);
    chunk->capacity = capacity;
  }
  char* bytes = chunk->bytes.get();
  std::memcpy(bytes, carry.data(), carry.size());
  int64_t n = file_.readAt(offset_, bytes + carry.size(), static_cast<int64_t>(chunkBytes_));
  chunkBytes_ = std::min(kChunkBytes, 2 * chunkBytes_);
  const bool atEnd = n <= 0;
  if (n > 0) offset_ += n;
  const size_t size = carry.size() + static_cast<size_t>(std::max<int64_t>(n, 0));
  // Lines up to their LF, at most 255 bytes; at the end of the chunk a
  // line without its LF waits for the next read, unless the file ended.
  size_t pos = 0;
  while (pos < size) {
    size_t want = std::min(kLinePiece, size - pos);
    const void* lf = std::memchr(bytes + pos, '\n', want);
    size_t end;
    if (lf != nullptr) {
      end = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
    } else if (want == kLinePiece || atEnd) {
      end = pos + want;
    } else {
      break;
    }
    chunk->ends.push_back(static_cast<uint32_t>(end));
    pos = end;
  }
  carry.assign(bytes + pos, size - pos);
  chunk->size = pos;
  return atEnd;
}

void ChunkSource::cut() {
  try {
    for (;;) {
      std::shared_ptr<LogChunk> chunk;
      const bool atEnd = cutNext(chunk);
      {
        MutexLock lock(mutex_);
        // Cut ahead only as far as the reading has come: one chunk more
        // than it took, up to ahead.
        while (!stop_ && ready_.size() >= std::min(ahead_, taken_ + 1)) lock.wait(changed_);
        if (stop_) return;
        if (!chunk->ends.empty()) ready_.push_back(std::move(chunk));
        if (atEnd) {
          done_ = true;
          changed_.notify_all();
          return;
        }
      }
      changed_.notify_all();
    }
  } catch (...) {
    MutexLock lock(mutex_);
    failure_ = std::current_exception();
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace kels
