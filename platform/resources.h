// Threads the program can do without, a reserve of memory that lets a
// long job stop where its work is whole, and the failures a test build
// injects where the program asks for a thread or for memory.
#pragma once

#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace kels {

// Where a test build may make the program's request fail.
enum class FaultPoint {
  ThreadStart,    // starting the thread of the given name
  ReadingMemory,  // memory for a batch of the log's reader
  ChunkMemory,    // memory for a chunk of the log's bytes
  StoringMemory,  // memory for a task stored on the taking thread
  LaneMemory,     // memory for a note screen stored on a storing thread
  FindMemory,     // memory for a block of texts searched by the whole-store search
  RecordMemory,   // memory for a header record gathered in the middle of storing a message
};

// The injection hook: only a test program defines it (the program leaves
// this weak reference null).  True makes the request fail; for
// ThreadStart, name is the thread's name.
[[gnu::weak]] bool testInjectsFault(FaultPoint point, std::string_view name);

// Whether a test program has made this request fail (never in the program).
bool faultInjected(FaultPoint point, std::string_view name = {});

// Whether the MemoryReserve that lives was drawn on (by any thread).
bool memoryRunsShort();

// At a whole step of a long job: throws std::bad_alloc when memory runs
// short, or where a test build makes the memory request at point fail.
inline void checkMemory(FaultPoint point) {
  if (memoryRunsShort() || faultInjected(point)) throw std::bad_alloc();
}

// While one lives, a request for memory that cannot be had is served from
// a reserve set aside at its start: the request succeeds, and
// memoryRunsShort() turns true so that the work can stop at its next whole
// step (checkMemory).  Once the
// reserve is spent, such a request throws std::bad_alloc as ever.  One at
// a time.
class MemoryReserve {
 public:
  explicit MemoryReserve(size_t bytes);
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;
};

// Under a limit on the address space (ulimit -v), the threads share two
// heaps of the allocator instead of one each (a heap takes 64 MB of
// address space), so that the limit leaves room for the work.  Without a
// limit nothing changes.
void fitHeapsToAddressLimit();

// Names the calling thread (seen in debuggers and the process table).
void nameThisThread(std::string_view name);

// Starts fn on thread under name (at most 15 bytes); false, with thread
// left as it was, when the system has no room for another thread.  The
// caller goes on without it.
template <typename Fn>
bool tryStartThread(std::thread& thread, std::string_view name, Fn&& fn) {
  if (faultInjected(FaultPoint::ThreadStart, name)) return false;
  try {
    thread = std::thread([name, fn = std::forward<Fn>(fn)]() mutable {
      nameThisThread(name);
      fn();
    });
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace kels
