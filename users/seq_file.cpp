#include "users/seq_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "platform/console_io.h"
#include "users/record_image.h"
#include "users/user_file.h"
#include "base/settings.h"

namespace kels {

namespace {

std::string paddedName(std::string_view name) {
  std::string key(name.substr(0, kSeqLayout.boardName.width));
  key.resize(kSeqLayout.boardName.width, ' ');
  return key;
}

int32_t numberAt(std::string_view record, RecordField f) {
  if (f.offset >= record.size()) return 0;
  // Decimal conversion of the rest of the record, as atol reads it: it
  // stops at the blank after the field.
  int64_t value = leadingNumber(record.substr(f.offset, kSeqLayout.length - f.offset));
  return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

// A six-digit field (the value checked to fit) at its place.
void putNumber(std::string& record, RecordField f, int32_t value) {
  for (size_t i = f.end(); i > f.offset; --i) {
    record[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::optional<std::string> formatSeqRecord(const SeqRecord& r) {
  if (r.noteNo < 0 || r.noteNo > seqFieldMax || r.readMark < 0 || r.readMark > seqFieldMax) return std::nullopt;
  const SeqLayout& l = kSeqLayout;
  std::string out(static_cast<size_t>(l.length), ' ');
  out.replace(l.boardName.offset, l.boardName.width, paddedName(r.boardName));
  putNumber(out, l.noteNo, r.noteNo);
  putNumber(out, l.readMark, r.readMark);
  out.replace(out.size() - 2, 2, "\r\n");
  return out;
}

SeqRecord parseSeqRecord(std::string_view bytes) {
  const SeqLayout& l = kSeqLayout;
  std::string record(bytes.substr(0, static_cast<size_t>(l.length)));
  record.resize(static_cast<size_t>(l.length), '\0');
  SeqRecord r;
  r.boardName = readField(record, l.boardName);
  r.noteNo = numberAt(record, l.noteNo);
  r.readMark = numberAt(record, l.readMark);
  return r;
}

bool moveReadMarks(std::string_view boardName, int32_t oldNo, int32_t newNo) {
  const SeqLayout& l = kSeqLayout;
  const size_t length = static_cast<size_t>(l.length);
  std::optional<std::string> oldRecord = formatSeqRecord(SeqRecord{std::string(boardName), oldNo, 0});
  std::optional<std::string> newRecord = formatSeqRecord(SeqRecord{std::string(boardName), newNo, 0});
  if (!oldRecord || !newRecord) return true;  // a number no record can hold: none to move
  // The board and the note number: what orders the records and names one.
  const std::string_view oldKey = std::string_view(*oldRecord).substr(0, l.noteNo.end());
  const std::string_view newKey = std::string_view(*newRecord).substr(0, l.noteNo.end());
  File userFile;
  if (!userFile.open(settings().userDir + "userfile.kel", OpenMode::ReadWriteCreate, 0600)) return true;
  std::string users = readWholeImage(userFile);
  bool ok = true;
  for (size_t at = 0; at + static_cast<size_t>(userRecordLength) <= users.size(); at += userRecordLength) {
    UserRecord user = parseUserRecord(std::string_view(users).substr(at, userRecordLength));
    File seq;
    if (!seq.open(user.fileStem + ".seq", OpenMode::ReadWriteCreate, 0600)) continue;
    std::string image = readWholeImage(seq);
    const size_t count = image.size() / length;
    auto record = [&](size_t k) { return std::string_view(image).substr(k * length, length); };
    size_t found = 0;
    while (found < count && record(found).substr(0, oldKey.size()) != oldKey) ++found;
    if (found == count) continue;
    std::optional<std::string> moved =
        formatSeqRecord(SeqRecord{std::string(boardName), newNo, numberAt(record(found), l.readMark)});
    if (!moved) continue;
    // Records after the found one move back one place until the new record's
    // place is reached; the file keeps its order and its length.
    size_t k = found + 1;
    for (; k < count; ++k) {
      if (record(k).substr(0, newKey.size()) > newKey) break;
      image.replace((k - 1) * length, length, record(k));
    }
    image.replace((k - 1) * length, length, *moved);
    const int64_t from = static_cast<int64_t>(found * length);
    const int64_t bytes = static_cast<int64_t>(k * length) - from;
    ok = seq.writeAt(from, image.data() + from, bytes) == bytes && ok;
  }
  return ok;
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
                  kSeqLayout.noteNo);
}

int32_t SeqFile::markAt(int32_t p) const {
  return numberAt(std::string_view(image_).substr(static_cast<size_t>(p) * seqRecordLength, seqRecordLength),
                  kSeqLayout.readMark);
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
