// The capture log read in large chunks on a thread of its own and cut into
// the lines the import reads: each line up to and including its LF, at
// most 255 bytes (a longer line comes in pieces).  Chunks are shared: a
// body handed over refers to the chunk's bytes instead of copying them,
// and the chunk stays alive while anything refers to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "import/line_source.h"
#include "platform/file.h"

namespace kels {

struct LogChunk {
  // The lines of the chunk, back to back: size bytes of a buffer that is
  // kept from chunk to chunk and never cleared (every byte used is read).
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0, size = 0;
  std::vector<uint32_t> ends;  // where each line ends in bytes
  int64_t fileOffset = 0;      // of bytes[0]
};

using ChunkRef = std::shared_ptr<const LogChunk>;

// Chunks whose last reference went, kept for the next ones (their memory
// is touched once, not at every chunk).
class ChunkPool {
 public:
  std::shared_ptr<LogChunk> take() EXCLUDES(mutex_);

 private:
  void give(LogChunk* chunk) EXCLUDES(mutex_);
  Mutex mutex_;  // chunks come back on any thread that held them last
  std::vector<std::unique_ptr<LogChunk>> free_ GUARDED_BY(mutex_);
  // Chunks handed out hold the pool alive until they come back.
  std::shared_ptr<ChunkPool*> self_ = std::make_shared<ChunkPool*>(this);
  friend struct ChunkReturn;
};

// Thrown by a source when it is to read a chunk beginning past its limit.
struct ChunkLimitReached {};

// The log's lines from start (its beginning, or any offset: the lines are
// then cut from there), cut ahead on a thread of its own once the reading
// has taken its first chunks.  A chunk that begins at or past limit is not
// read: the reading that wanted it is given up with ChunkLimitReached.  At
// most ahead chunks are cut ahead.
class ChunkSource final : public LineSource {
 public:
  ChunkSource(const File& file, ChunkPool& pool, int64_t start = 0, int64_t limit = INT64_MAX, size_t ahead = 4);
  ~ChunkSource() override;
  ChunkSource(const ChunkSource&) = delete;
  ChunkSource& operator=(const ChunkSource&) = delete;

  bool next(std::string_view& line) override {
    if (at_ == count_ && !advance()) return false;
    const uint32_t start = at_ == 0 ? 0 : ends_[at_ - 1];
    line = std::string_view(base_ + start, ends_[at_] - start);
    ++at_;
    return true;
  }
  bool ended() const { return ended_; }
  // The file offset just after the last line read.
  int64_t offset() const { return chunk_ ? chunk_->fileOffset + (at_ == 0 ? 0 : ends_[at_ - 1]) : 0; }
  // The chunk the last line lies in.
  const ChunkRef& chunk() const { return chunk_; }

 private:
  bool advance();
  void install(ChunkRef chunk);
  // Reads and cuts the next chunk (on the cutting thread, or here without
  // one); true when the file ended with it.
  bool cutNext(std::shared_ptr<LogChunk>& chunk);
  void cut();  // the cutting thread

  const File& file_;
  ChunkPool& pool_;
  const int64_t limit_;
  const size_t ahead_;
  ChunkRef chunk_;
  const char* base_ = nullptr;
  const uint32_t* ends_ = nullptr;
  size_t at_ = 0, count_ = 0;
  bool ended_ = false;
  // The cutter's own: where the next read begins, a line begun at the end
  // of the last chunk, and the next chunk's size.
  int64_t offset_;
  std::string carry_;
  size_t chunkBytes_;
  bool threaded_ = false, threadTried_ = false;

  // Between the cutting thread and the reading one.
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChunkRef> ready_ GUARDED_BY(mutex_);
  size_t taken_ GUARDED_BY(mutex_) = 0;  // chunks the reading took
  bool done_ GUARDED_BY(mutex_) = false;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace kels
