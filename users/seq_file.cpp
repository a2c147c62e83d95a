#include "users/seq_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/settings.h"
#include "base/text.h"
#include "base/texts.h"
#include "base/thread_safety.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "users/record_image.h"
#include "users/user_file.h"

namespace kels {

namespace {

std::string paddedName(std::string_view name) {
  std::string key(name.substr(0, kSeqLayout.boardName.width));
  key.resize(kSeqLayout.boardName.width, ' ');
  return key;
}

int32_t numberAt(std::string_view record, RecordField f) {
  if (f.end() < record.size() && static_cast<unsigned char>(record[f.end()] - '0') > 9) {
    // Zero-padded as written: the six digits alone.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(record.data()) + f.offset;
    int32_t value = 0;
    size_t i = 0;
    for (; i < f.width && static_cast<unsigned>(p[i] - '0') <= 9; ++i) value = value * 10 + (p[i] - '0');
    if (i == f.width) return value;
  }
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

int32_t seqRecordNumber(std::string_view record, RecordField field) { return numberAt(record.substr(0, kSeqLayout.length), field); }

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

bool moveReadMarks(std::string_view boardName, int32_t oldNo, int32_t newNo, std::string& failedFile) {
  // One renumbering at a time: boards stored side by side share the files.
  static Mutex moving;
  MutexLock lock(moving);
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
    const std::string seqPath = user.fileStem + ".seq";
    const std::string scratch = seqMovePath(seqPath);
    // A move that a kill cut short before its rename: the file is as it was.
    if (fileExists(scratch)) removeFile(scratch);
    if (!seq.open(seqPath, OpenMode::ReadWriteCreate, 0600)) continue;
    if (!mendAppendedMarks(seq, seqPath)) {
      if (ok) failedFile = seqPath;
      ok = false;
      continue;
    }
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
    // The moved file is written whole beside the old one and renamed over
    // it: a kill leaves one or the other, never a record twice or none.
    seq.close();
    File out;
    if (!out.open(scratch, OpenMode::WriteTruncate, 0600) || out.write(image) != static_cast<int64_t>(image.size())) {
      if (ok) failedFile = seqPath;
      ok = false;
      out.close();
      removeFile(scratch);
      continue;
    }
    out.close();
    if (!renameFile(scratch, seqPath)) {
      if (ok) failedFile = seqPath;
      ok = false;
      removeFile(scratch);
    }
  }
  return ok;
}

std::string seqMovePath(const std::string& seqPath) { return seqPath + ".tmp"; }

bool mendAppendedMarks(File& file, const std::string& path) {
  const std::string mark = path + "~";
  if (!fileExists(mark)) return true;
  const size_t length = static_cast<size_t>(kSeqLayout.length);
  File m;
  std::string text(32, '\0');
  int64_t inOrder = -1;
  if (m.open(mark, OpenMode::Read)) {
    text.resize(static_cast<size_t>(std::max<int64_t>(m.readAt(0, text.data(), 31), 0)));
    if (!text.empty()) inOrder = leadingNumber(text);
  }
  m.close();
  std::string image = readWholeImage(file);
  const int64_t count = static_cast<int64_t>(image.size() / length);
  if (inOrder < 0 || inOrder > count) inOrder = count;  // a mark not understood: nothing to sort in
  // Each appended record, in the order it came, goes after every record not
  // greater than it among those before it, as the insertion would have put it.
  int64_t sorted = inOrder, first = count;
  for (int64_t k = inOrder; k < count; ++k) {
    const std::string record = image.substr(static_cast<size_t>(k) * length, length);
    int64_t lo = 0, hi = sorted;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (std::memcmp(image.data() + mid * static_cast<int64_t>(length), record.data(), length) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    std::memmove(image.data() + (lo + 1) * static_cast<int64_t>(length), image.data() + lo * static_cast<int64_t>(length),
                 static_cast<size_t>(k - lo) * length);
    std::memcpy(image.data() + lo * static_cast<int64_t>(length), record.data(), length);
    first = std::min(first, lo);
    ++sorted;
  }
  if (first < count) {
    const int64_t at = first * static_cast<int64_t>(length);
    const int64_t bytes = count * static_cast<int64_t>(length) - at;
    if (file.writeAt(at, image.data() + at, bytes) != bytes) return false;
  }
  return removeFile(mark);
}

SeqFile::SeqFile() { newEpoch(); }

void SeqFile::newEpoch() {
  static std::atomic<uint64_t> lastEpoch{0};
  epoch_ = ++lastEpoch;
  changes_ = 0;
}

void SeqFile::markChanged(int32_t n) { changed_[changes_++ % kChangesKept] = n; }

bool SeqFile::changedSince(uint64_t count, std::vector<int32_t>& notes) const {
  if (count > changes_ || changes_ - count > kChangesKept) return false;
  for (uint64_t i = count; i < changes_; ++i) notes.push_back(changed_[i % kChangesKept]);
  return true;
}

SeqFile::~SeqFile() { close(); }

void SeqFile::reset() {
  close();
  path.clear();
  isOpen = false;
  newEpoch();
}

bool SeqFile::open() { return openHeld(true) == Opening::Opened; }

SeqFile::Opening SeqFile::openHeld(bool waitIfHeld) {
  close();
  newEpoch();
  if (!fd.open(path, OpenMode::ReadWriteCreate, 0600)) {
    consolePrintf("Can't open '%s' file.\n", path.c_str());
    exitCode = 1;
    return Opening::Failed;
  }
  LockResult held = waitIfHeld ? fd.lock(LockKind::Exclusive,
                                         [] {
                                           consoleWrite(texts::waitingForReadMarks);
                                           consoleFlush();
                                         })
                               : fd.tryLock(LockKind::Exclusive);
  if (held == LockResult::Busy) {
    fd.close();
    return Opening::HeldElsewhere;
  }
  mendAppendedMarks(fd, path);  // a mark file left by a kill: its records sorted in
  isOpen = true;
  appended_.clear();
  recordCount = static_cast<int32_t>(std::max<int64_t>(fd.length(), 0) / seqRecordLength);
  rangeStart = rangeEnd = -1;
  range_.clear();
  return Opening::Opened;
}

void SeqFile::close() {
  if (!isOpen) return;
  newEpoch();
  settleAppended();
  fd.close();
  isOpen = false;
  range_.clear();
  recordCount = 0;
  rangeStart = rangeEnd = -1;
}

// The file is never loaded: records are read where a bisection looks, and
// the selected board's range is held in memory (range_).

bool SeqFile::readRecord(int32_t p, char* out) const {
  return p >= 0 && p < recordCount &&
         fd.readAt(static_cast<int64_t>(p) * seqRecordLength, out, seqRecordLength) == seqRecordLength;
}

// Record p's board name against the selected board's: < 0, 0, > 0.  A record
// that cannot be read sorts after every board.
int SeqFile::compareBoardAt(int32_t p) const {
  char record[seqRecordLength];
  if (!readRecord(p, record)) return 1;
  return std::memcmp(record, key_.data(), seqBoardNameWidth);
}

bool SeqFile::belongs(int32_t p) const { return p >= 0 && p < recordCount && compareBoardAt(p) == 0; }

std::string_view SeqFile::rangeRecord(int32_t p) const {
  return std::string_view(range_).substr(static_cast<size_t>(p - rangeStart) * seqRecordLength, seqRecordLength);
}

int32_t SeqFile::noteAt(int32_t p) const { return numberAt(rangeRecord(p), kSeqLayout.noteNo); }

int32_t SeqFile::markAt(int32_t p) const { return numberAt(rangeRecord(p), kSeqLayout.readMark); }

// The file is in whole-record byte order, so a board's records lie together
// and both ends of its range are found by bisection; then the range is read.
void SeqFile::findRangeEnd() {
  range_.clear();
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
  range_.resize(static_cast<size_t>(rangeEnd - rangeStart) * seqRecordLength);
  const int64_t got = fd.readAt(static_cast<int64_t>(rangeStart) * seqRecordLength, range_.data(),
                                static_cast<int64_t>(range_.size()));
  if (got != static_cast<int64_t>(range_.size())) {
    range_.clear();
    rangeEnd = rangeStart;
  }
}

int32_t SeqFile::diskPosition(int32_t p) const {
  int32_t before = 0;
  for (const Appended& a : appended_) {
    if (a.position == p) return a.slot;
    if (a.position < p) ++before;
  }
  return p - before;
}

void SeqFile::writeRecordAt(int32_t p, const std::string& bytes) {
  fd.writeAt(static_cast<int64_t>(diskPosition(p)) * seqRecordLength, bytes.data(), seqRecordLength);
  if (p >= rangeStart && p < rangeEnd) range_.replace(static_cast<size_t>(p - rangeStart) * seqRecordLength, seqRecordLength, bytes);
}

// Moves the records from position to on one place up (from the end, a
// block at a time) and writes bytes at to.  False when a read or write
// failed part way.
bool SeqFile::insertRecordAt(int32_t to, const std::string& bytes) {
  constexpr int64_t kShiftBlock = int64_t{1} << 20;
  const int64_t from = static_cast<int64_t>(to) * seqRecordLength;
  int64_t end = static_cast<int64_t>(recordCount) * seqRecordLength;
  std::string block;
  while (end > from) {
    const int64_t n = std::min(end - from, kShiftBlock);
    block.resize(static_cast<size_t>(n));
    if (fd.readAt(end - n, block.data(), n) != n || fd.writeAt(end - n + seqRecordLength, block.data(), n) != n)
      return false;
    end -= n;
  }
  if (fd.writeAt(from, bytes.data(), seqRecordLength) != seqRecordLength) return false;
  ++recordCount;
  return true;
}

bool SeqFile::addRecord(int32_t at, const std::string& bytes) {
  constexpr size_t kMostAppended = 4096;  // then the range is settled, and appending starts again
  if (appended_.empty()) {
    File mark;
    const std::string count = std::to_string(recordCount) + "\r\n";
    if (!mark.open(markPath(), OpenMode::WriteTruncate, 0600) ||
        mark.write(count) != static_cast<int64_t>(count.size())) {
      mark.close();
      removeFile(markPath());
      // Without the mark a kill could not be mended: moved up at once instead.
      if (!insertRecordAt(at, bytes)) return false;
      range_.insert(static_cast<size_t>(at - rangeStart) * seqRecordLength, bytes);
      ++rangeEnd;
      return true;
    }
  }
  if (fd.writeAt(static_cast<int64_t>(recordCount) * seqRecordLength, bytes.data(), seqRecordLength) != seqRecordLength) {
    if (appended_.empty()) removeFile(markPath());
    return false;
  }
  for (Appended& a : appended_) {
    if (a.position >= at) ++a.position;
  }
  auto place = std::lower_bound(appended_.begin(), appended_.end(), at,
                                [](const Appended& a, int32_t p) { return a.position < p; });
  appended_.insert(place, Appended{at, recordCount});
  range_.insert(static_cast<size_t>(at - rangeStart) * seqRecordLength, bytes);
  ++rangeEnd;
  ++recordCount;
  if (appended_.size() >= kMostAppended) return settleAppended();
  return true;
}

bool SeqFile::settleAppended() {
  if (appended_.empty()) return true;
  const int64_t len = seqRecordLength;
  const int64_t moved = static_cast<int64_t>(appended_.size());
  // In the file the records after the range start where the range's own end
  // (without its new records) is; they move up by the new records' count,
  // over the appended ones, from the end, a block at a time.
  const int64_t from = (static_cast<int64_t>(rangeEnd) - moved) * len;
  const int64_t end = (static_cast<int64_t>(recordCount) - moved) * len;
  constexpr int64_t kShiftBlock = int64_t{1} << 20;
  std::string block;
  bool ok = true;
  for (int64_t top = end; ok && top > from;) {
    const int64_t n = std::min(top - from, kShiftBlock);
    block.resize(static_cast<size_t>(n));
    ok = fd.readAt(top - n, block.data(), n) == n && fd.writeAt(top - n + moved * len, block.data(), n) == n;
    top -= n;
  }
  const int64_t first = appended_.front().position;
  const std::string_view rest = std::string_view(range_).substr(static_cast<size_t>(first - rangeStart) * seqRecordLength);
  ok = ok && fd.writeAt(first * len, rest.data(), static_cast<int64_t>(rest.size())) == static_cast<int64_t>(rest.size());
  appended_.clear();
  if (ok) removeFile(markPath());  // else the mark stays: the next open sorts them in
  return ok;
}

void SeqFile::useBoard(std::string_view name) {
  if (!isOpen) return;
  settleAppended();
  newEpoch();
  boardName = std::string(name.substr(0, seqBoardNameWidth));
  key_ = paddedName(boardName);
  range_.clear();
  int32_t lo = 0, hi = recordCount;  // the first record not sorting before the board's
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compareBoardAt(mid) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  rangeStart = rangeEnd = -1;
  if (!belongs(lo)) {
    // The placeholder keeps the board's range non-empty until a mark is set;
    // it goes where the board's records sort.
    rangeStart = rangeEnd = lo;
    if (!addRecord(lo, *formatSeqRecord(SeqRecord{boardName, 0, 0}))) {
      recordCount = static_cast<int32_t>(std::max<int64_t>(fd.length(), 0) / seqRecordLength);
      rangeStart = rangeEnd = -1;
      range_.clear();
    }
    return;
  }
  rangeStart = lo;
  findRangeEnd();
}

// A result of 0 can mean a stored mark of 0 or no record for n.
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
  int32_t p = -1;
  int32_t was = n;  // the note of the record taken over
  int32_t lo = rangeStart, hi = rangeEnd - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t note = noteAt(mid);
    if (note == n || note == 0) {  // the placeholder is taken over
      old = markAt(mid);
      p = mid;
      was = note;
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
  if (p >= 0) {
    writeRecordAt(p, *bytes);
    if (was != n) markChanged(was);
    markChanged(n);
    return old;
  }
  // A new record goes where it sorts among the board's records (whole-record
  // byte order), the records after it moving up by one.
  int32_t at = rangeStart, past = rangeEnd;
  while (at < past) {
    const int32_t mid = at + (past - at) / 2;
    if (std::memcmp(rangeRecord(mid).data(), bytes->data(), seqRecordLength) <= 0) {
      at = mid + 1;
    } else {
      past = mid;
    }
  }
  addRecord(at, *bytes);
  markChanged(n);
  return old;
}

std::string_view SeqFile::rangeBytes() const {
  if (!isOpen || rangeStart < 0 || rangeEnd <= rangeStart) return {};
  return range_;
}

bool SeqFile::firstMark(int32_t& n, int32_t& m) {
  cursor = rangeStart;
  if (!isOpen || cursor < 0 || cursor >= rangeEnd) return false;
  n = noteAt(cursor);
  m = markAt(cursor);
  return true;
}

bool SeqFile::nextMark(int32_t& n, int32_t& m) {
  ++cursor;
  if (!isOpen || cursor < 0 || cursor >= rangeEnd) return false;
  n = noteAt(cursor);
  m = markAt(cursor);
  return true;
}

}  // namespace kels
