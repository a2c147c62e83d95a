#include "platform/resources.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace kels {

bool faultInjected(FaultPoint point, std::string_view name) {
  return testInjectsFault != nullptr && testInjectsFault(point, name);
}

namespace {

// The reserve of the MemoryReserve that lives, and whether it was drawn on.
std::atomic<void*> reserveBlock{nullptr};
std::atomic<bool> reserveDrawn{false};

// Called by operator new when memory cannot be had: the reserve goes back
// to the system and the request is tried again; without one it fails.
void drawOnReserve() {
  void* block = reserveBlock.exchange(nullptr);
  if (block == nullptr) throw std::bad_alloc();
  std::free(block);
  reserveDrawn = true;
}

}  // namespace

MemoryReserve::MemoryReserve(size_t bytes) {
  reserveDrawn = false;
  // Set aside, never touched: it holds address space, not pages.
  reserveBlock = std::malloc(bytes);
  std::set_new_handler(drawOnReserve);
}

MemoryReserve::~MemoryReserve() {
  std::set_new_handler(nullptr);
  std::free(reserveBlock.exchange(nullptr));
}

bool memoryRunsShort() { return reserveDrawn.load(std::memory_order_relaxed); }

void fitHeapsToAddressLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  mallopt(M_ARENA_MAX, 2);
}

void nameThisThread(std::string_view name) {
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace kels
