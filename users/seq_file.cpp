#include "users/seq_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "users/record_image.h"

namespace kels {

namespace {

constexpr size_t noteOffset = 37;
constexpr size_t markOffset = 44;

std::string paddedName(std::string_view name) {
  std::string key(name.substr(0, seqBoardNameWidth));
  key.resize(seqBoardNameWidth, ' ');
  return key;
}

int32_t numberAt(std::string_view record, size_t offset) {
  if (offset >= record.size()) return 0;
  // Decimal conversion of the rest of the record, as atol reads it: it
  // stops at the blank after the field.
  int64_t value = leadingNumber(record.substr(offset, seqRecordLength - offset));
  return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

}  // namespace

std::optional<std::string> formatSeqRecord(const SeqRecord& r) {
  if (r.noteNo < 0 || r.noteNo > seqFieldMax || r.readMark < 0 || r.readMark > seqFieldMax) return std::nullopt;
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, " %06ld %06ld\r\n", static_cast<long>(r.noteNo),
                static_cast<long>(r.readMark));
  return paddedName(r.boardName) + numbers;
}

SeqRecord parseSeqRecord(std::string_view bytes) {
  std::string record(bytes.substr(0, seqRecordLength));
  record.resize(seqRecordLength, '\0');
  SeqRecord r;
  r.boardName = readField(record, 0, seqBoardNameWidth);
  r.noteNo = numberAt(record, noteOffset);
  r.readMark = numberAt(record, markOffset);
  return r;
}

SeqFile::SeqFile() = default;

SeqFile::~SeqFile() { close(); }

void SeqFile::reset() {
  close();
  path.clear();
  isOpen = 0;
}

int SeqFile::open() {
  close();
  if (!fd.open(path, OpenMode::ReadWriteCreate, 0600)) {
    consolePrintf(texts::cantOpenFile.c_str(), path.c_str());
    exitCode = 1;
    return 0;
  }
  image_ = readWholeImage(fd);
  isOpen = 1;
  recordCount = static_cast<int32_t>(image_.size() / seqRecordLength);
  rangeStart = rangeEnd = -1;
  return 1;
}

void SeqFile::close() {
  if (!isOpen) return;
  fd.close();
  isOpen = 0;
  image_.clear();
  recordCount = 0;
  rangeStart = rangeEnd = -1;
}

bool SeqFile::belongs(int32_t p) const {
  size_t at = static_cast<size_t>(p) * seqRecordLength;
  return p >= 0 && p < recordCount && std::memcmp(image_.data() + at, key_.data(), seqBoardNameWidth) == 0;
}

int32_t SeqFile::noteAt(int32_t p) const {
  return numberAt(std::string_view(image_).substr(static_cast<size_t>(p) * seqRecordLength, seqRecordLength),
                  noteOffset);
}

int32_t SeqFile::markAt(int32_t p) const {
  return numberAt(std::string_view(image_).substr(static_cast<size_t>(p) * seqRecordLength, seqRecordLength),
                  markOffset);
}

// The file is in whole-record byte order, so a board's records lie together
// and both ends of its range are found by bisection.
void SeqFile::findRangeEnd() {
  if (!belongs(rangeStart)) {
    rangeEnd = rangeStart;
    return;
  }
  int32_t lo = rangeStart + 1, hi = recordCount;  // the end lies in [lo, hi]
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (belongs(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  rangeEnd = lo;
}

void SeqFile::writeRecordAt(int32_t p, const std::string& bytes) {
  size_t at = static_cast<size_t>(p) * seqRecordLength;
  fd.writeAt(static_cast<int64_t>(at), bytes.data(), seqRecordLength);
  if (image_.size() < at + seqRecordLength) image_.resize(at + seqRecordLength, '\0');
  image_.replace(at, seqRecordLength, bytes);
}

void SeqFile::useBoard(std::string_view name) {
  if (!isOpen) return;
  boardName = std::string(name.substr(0, seqBoardNameWidth));
  key_ = paddedName(boardName);
  auto findStart = [this] {
    rangeStart = rangeEnd = -1;
    int32_t lo = 0, hi = recordCount;  // the first record not sorting before the board's
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (std::memcmp(image_.data() + static_cast<size_t>(mid) * seqRecordLength, key_.data(), seqBoardNameWidth) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (belongs(lo)) rangeStart = rangeEnd = lo;
  };
  findStart();
  if (rangeStart < 0) {
    // The placeholder keeps the board's range non-empty until a mark is set.
    int32_t p = recordCount;
    writeRecordAt(p, *formatSeqRecord(SeqRecord{boardName, 0, 0}));
    recordCount = static_cast<int32_t>(image_.size() / seqRecordLength);
    sortInLastRecord(image_, fd, recordCount, seqRecordLength);
    findStart();
  }
  if (rangeStart >= 0) findRangeEnd();
}

int32_t SeqFile::getMark(int32_t n) {
  if (!isOpen) return 0;
  int32_t lo = rangeStart, hi = rangeEnd - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t note = noteAt(mid);
    if (note == n) return markAt(mid);
    if (note >= n) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

int32_t SeqFile::setMark(int32_t n, int32_t m) {
  if (!isOpen || rangeStart < 0) return -1;
  int32_t old = -1;
  int32_t p = recordCount;
  int32_t lo = rangeStart, hi = rangeEnd - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t note = noteAt(mid);
    if (note == n || note == 0) {  // the placeholder is taken over
      old = markAt(mid);
      p = mid;
      break;
    }
    if (note >= n) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (m != -1 && old >= m) return old;  // a mark never goes down
  if (m == -1) m = 0;
  std::optional<std::string> bytes = formatSeqRecord(SeqRecord{boardName, n, m});
  if (!bytes) return old;  // does not fit the six-digit fields
  writeRecordAt(p, *bytes);
  if (p >= recordCount) {
    recordCount = p + 1;
    sortInLastRecord(image_, fd, recordCount, seqRecordLength);
    findRangeEnd();
  }
  return old;
}

std::string_view SeqFile::rangeBytes() const {
  if (!isOpen || rangeStart < 0 || rangeEnd <= rangeStart) return {};
  return std::string_view(image_).substr(static_cast<size_t>(rangeStart) * seqRecordLength,
                                         static_cast<size_t>(rangeEnd - rangeStart) * seqRecordLength);
}

int SeqFile::firstMark(int32_t& n, int32_t& m) {
  cursor = rangeStart;
  if (!isOpen || cursor < 0 || cursor >= rangeEnd) return 0;
  n = noteAt(cursor);
  m = markAt(cursor);
  return 1;
}

int SeqFile::nextMark(int32_t& n, int32_t& m) {
  ++cursor;
  if (!isOpen || cursor < 0 || cursor >= rangeEnd) return 0;
  n = noteAt(cursor);
  m = markAt(cursor);
  return 1;
}

}  // namespace kels
