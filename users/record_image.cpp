/*
 * Loads a file into one string and does a single insertion step on it, then writes the touched
 * span from that string. The records before the last must already be in order, because the scan
 * down from the end stops at the first one that is not greater.
 */
#include "users/record_image.h"

#include <cstring>

namespace kels {

namespace {

// strcmp over two records of len bytes: the bytes up to the first NUL.
int compareRecords(const char* a, const char* b, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace

std::string readWholeImage(File& file) {
  int64_t length = file.length();
  if (length <= 0) return {};
  std::string image(static_cast<size_t>(length), '\0');
  if (file.readAt(0, image.data(), length) != length) return {};
  return image;
}

int64_t sortInLastRecord(std::string& image, File& file, int64_t n, int64_t len) {
  // An image too short for n records, such as the empty one of a failed read, leaves image and
  // file alone.
  if (n <= 0 || len <= 0 || static_cast<int64_t>(image.size()) < n * len) return n - 1;
  const size_t ulen = static_cast<size_t>(len);
  char* base = image.data();
  std::string last(base + (n - 1) * len, ulen);
  int64_t k = n - 2;
  while (k >= 0 && compareRecords(last.data(), base + k * len, ulen) < 0) --k;
  int64_t to = k + 1;  // the record's place
  if (to == n - 1) {
    file.writeAt(to * len, last.data(), len);  // written back where it stands
    return to;
  }
  // With n = 4 and to = 1, records 1 and 2 move to 2 and 3, and records 1 to 3 are written.
  std::memmove(base + (to + 1) * len, base + to * len, static_cast<size_t>((n - 1 - to) * len));
  std::memcpy(base + to * len, last.data(), ulen);
  file.writeAt(to * len, base + to * len, (n - to) * len);
  return to;
}

}  // namespace kels
