// Locks the compiler can check.  State that several threads share is
// declared GUARDED_BY the Mutex that guards it, and functions that must be
// called with a lock held say so; a clang build with -Wthread-safety (the
// fuzz build that `make check` makes) then rejects any access made without
// the lock.  On GCC the annotations expand to nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KELS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) KELS_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY KELS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) KELS_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) KELS_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRE(...) KELS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KELS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) KELS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KELS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace kels {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.  Waiting on a condition variable lets the
// lock go while it waits and holds it again after: write the wait as a
// loop on the condition (`while (!ready) lock.wait(changed);`), so that the
// condition is read where the lock is known to be held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void wait(std::condition_variable& changed) { changed.wait(lock_); }
  // The same, giving up after at most timeout (for a waiter that must look
  // at something else every so often).
  template <typename Rep, typename Period>
  void waitFor(std::condition_variable& changed, std::chrono::duration<Rep, Period> timeout) {
    changed.wait_for(lock_, timeout);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kels
