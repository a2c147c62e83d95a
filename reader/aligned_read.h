// A buffer for reading large runs of a file (and writing them) where the
// bytes of file offset o lie at an address congruent to o modulo a page.
// The system copies between its page cache and such a buffer about twice
// as fast as into one at another alignment, which is most of what a scan
// over a large file costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kels {

class AlignedBlock {
 public:
  static constexpr size_t kPage = 4096;

  // Room for count bytes of the file from offset: the address where the
  // byte at offset goes.  What was in the buffer is kept only while the
  // room asked for fits in what is already allocated.
  char* at(int64_t offset, size_t count) {
    const size_t shift = static_cast<size_t>(offset % static_cast<int64_t>(kPage));
    if (shift + count > capacity_) {
      capacity_ = shift + count;
      raw_ = std::make_unique_for_overwrite<char[]>(capacity_ + kPage);
      const uintptr_t address = reinterpret_cast<uintptr_t>(raw_.get());
      base_ = raw_.get() + (kPage - address % kPage) % kPage;
    }
    return base_ + shift;
  }

 private:
  std::unique_ptr<char[]> raw_;
  char* base_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace kels
