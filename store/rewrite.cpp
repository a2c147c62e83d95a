#include "store/rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file.h"

namespace kels {

namespace {

constexpr int64_t kIoBuffer = int64_t{1} << 20;
// The scratch files: "kelstmps.tmp" (the runs of a merge) and
// "kelstmpo.tmp" (the sorted file), with the options' tag before ".tmp".
std::string runsName(const RewriteOptions& o) { return o.scratchDir + "kelstmps" + o.scratchTag + ".tmp"; }
std::string outputName(const RewriteOptions& o) { return o.scratchDir + "kelstmpo" + o.scratchTag + ".tmp"; }

uint64_t loadBigEndian(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// A record of an in-memory chunk with its first 16 bytes as two keys, so
// that most comparisons never touch the record itself.
struct SortEntry {
  uint64_t k0;
  uint64_t k1;
  const char* rec;
};

struct EntryLess {
  int len;
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    if (a.k0 != b.k0) return a.k0 < b.k0;
    if (a.k1 != b.k1) return a.k1 < b.k1;
    return std::memcmp(a.rec + 16, b.rec + 16, static_cast<size_t>(len - 16)) < 0;
  }
};

// The count records of data, sorted (records are at least 16 bytes long:
// every store record is).  Appended records mostly arrive in order: those
// not below the last one kept form a run as they are, and when the others
// are few only they are sorted, apart, then merged in from the back.
// Records that compare equal are the same bytes, so which of them comes
// first does not show.
std::vector<SortEntry> sortedEntries(const char* data, int64_t count, int len) {
  const EntryLess less{len};
  std::vector<SortEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const char* r = data + i * len;
    entries.push_back({loadBigEndian(r), loadBigEndian(r + 8), r});
  }
  size_t stragglers = 0;
  for (size_t i = 1, last = 0; i < entries.size(); ++i) {
    if (less(entries[i], entries[last])) {
      ++stragglers;
    } else {
      last = i;
    }
  }
  if (stragglers == 0) return entries;
  if (stragglers > entries.size() / 8) {  // far from in order: memory for a second list is not worth it
    std::sort(entries.begin(), entries.end(), less);
    return entries;
  }
  std::vector<SortEntry> rest;
  rest.reserve(stragglers);
  size_t kept = 0;
  for (const SortEntry& e : entries) {
    if (kept == 0 || !less(e, entries[kept - 1])) {
      entries[kept++] = e;
    } else {
      rest.push_back(e);
    }
  }
  std::sort(rest.begin(), rest.end(), less);
  for (size_t k = entries.size(), j = rest.size(); j > 0;) {
    if (kept > 0 && less(rest[j - 1], entries[kept - 1])) {
      entries[--k] = entries[--kept];
    } else {
      entries[--k] = rest[--j];
    }
  }
  return entries;
}

bool readRecords(const File& file, int64_t first, int64_t count, int len, char* out) {
  int64_t bytes = count * len;
  return file.readAt(first * len, out, bytes) == bytes;
}

// Sequential record output through a buffer.
class RecordWriter {
 public:
  RecordWriter(File& file, int64_t firstRecord, int len, int64_t bufferBytes)
      : file_(file), offset_(firstRecord * len), len_(len) {
    int64_t records = std::max<int64_t>(1, bufferBytes / len);
    size_ = static_cast<size_t>(records * len);
    buf_ = std::make_unique_for_overwrite<char[]>(size_);  // only what put copies in is written
  }
  void put(const char* rec) {
    if (used_ + static_cast<size_t>(len_) > size_) flush();
    std::memcpy(buf_.get() + used_, rec, static_cast<size_t>(len_));
    used_ += static_cast<size_t>(len_);
  }
  bool flush() {
    if (used_ > 0) {
      int64_t bytes = static_cast<int64_t>(used_);
      if (file_.writeAt(offset_, buf_.get(), bytes) != bytes) ok_ = false;
      offset_ += bytes;
      used_ = 0;
    }
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  File& file_;
  int64_t offset_;
  int len_;
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
  size_t used_ = 0;
  bool ok_ = true;
};

// One sorted run of records in a file, read through a buffer.
class RunReader {
 public:
  RunReader(const File& file, int64_t first, int64_t count, int len, int64_t bufferBytes)
      : file_(&file), next_(first), end_(first + count), len_(len) {
    capacity_ = std::max<int64_t>(1, std::min(count, bufferBytes / len));
    buf_.resize(static_cast<size_t>(capacity_ * len));
    load();
  }
  const char* head() const { return head_; }  // nullptr when exhausted
  void advance() {
    if (++index_ < loaded_) {
      head_ += len_;
    } else {
      load();
    }
  }
  bool ok() const { return ok_; }

 private:
  void load() {
    head_ = nullptr;
    index_ = 0;
    loaded_ = std::min(capacity_, end_ - next_);
    if (loaded_ <= 0) return;
    if (!readRecords(*file_, next_, loaded_, len_, buf_.data())) {
      ok_ = false;
      loaded_ = 0;
      return;
    }
    next_ += loaded_;
    head_ = buf_.data();
  }
  const File* file_;
  int64_t next_, end_;
  int len_;
  int64_t capacity_ = 0, loaded_ = 0, index_ = 0;
  std::vector<char> buf_;
  const char* head_ = nullptr;
  bool ok_ = true;
};

// The scratch file that becomes the record file: made, filled, renamed;
// or the record file's spare, filled where it differs and traded for it.
class Replacement {
 public:
  Replacement(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {}
  // The sorted file of the record file at target, as the options say.
  Replacement(const RewriteOptions& options, std::string target)
      : path_(options.spare ? options.spare->path : outputName(options)),
        target_(std::move(target)),
        spare_(options.spare) {}
  ~Replacement() {
    if (spare_ != nullptr) {
      if (!committed_) spare_->same = 0;  // possibly written in part
    } else if (file_.isOpen() || made_) {
      // Removed while still open: its blocks are freed by the late close.
      removeFile(path_);
      file_.closeLater();
    }
  }
  bool create() {
    if (spare_ != nullptr) {
      made_ = file_.open(path_, OpenMode::ReadWriteCreate);
      if (!made_) spare_->same = 0;
      return made_;
    }
    // Read and write: the runs file is read back for the merge.  An old
    // file of that name is emptied first.
    // (A new file is not truncated: on some file systems a file cut to
    // nothing is written out when it closes.)
    made_ = file_.open(path_, OpenMode::ReadWriteCreate) && (file_.length() == 0 || file_.truncate(0));
    return made_;
  }
  File& file() { return file_; }
  // Leading records the file holds already (the sorted file need not write
  // those it shares with the record file).
  int64_t kept() const { return spare_ != nullptr ? spare_->same : 0; }
  // Copies what follows the records in the target (a partial last record
  // stays as it was) and puts the file in the target's place, open in
  // target; shared: the leading records the old and the new file share.
  bool commit(File& target, int64_t recordBytes, int64_t shared) {
    int64_t length = target.length();
    if (length > recordBytes) {
      std::vector<char> rest(static_cast<size_t>(length - recordBytes));
      int64_t size = static_cast<int64_t>(rest.size());
      if (target.readAt(recordBytes, rest.data(), size) != size ||
          file_.writeAt(recordBytes, rest.data(), size) != size) {
        return false;
      }
    }
    if (spare_ == nullptr) {
      file_.close();
      if (!renameFile(path_, target_)) return false;
      made_ = false;
      target.closeLater();  // the replaced file's blocks are freed there
      return target.open(target_, OpenMode::ReadWrite);
    }
    // A spare longer than the file (an older, larger one) is cut to it.
    if (file_.length() != length && !file_.truncate(length)) return false;
    bool traded = exchangeFiles(path_, target_);
    if (!traded && !renameFile(path_, target_)) return false;
    File old = std::move(target);
    target = std::move(file_);
    target.seek(0);
    if (traded) {
      old.close();  // the spare now, kept on disk
      spare_->same = std::max<int64_t>(shared, 0);
    } else {
      old.closeLater();
      spare_->same = 0;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string path_, target_;
  File file_;
  RewriteSpare* spare_ = nullptr;
  bool made_ = false;
  bool committed_ = false;
};

// True when the records appended after the prefix are in order and none
// is below the last prefix record: the file is in order as it stands.  The
// usual import (new notes with higher numbers) ends here without a write.
bool alreadyInOrder(const File& file, int64_t n, int len, int64_t sorted) {
  int64_t first = std::max<int64_t>(sorted - 1, 0);
  RunReader reader(file, first, n - first, len, kIoBuffer);
  std::vector<char> previous(static_cast<size_t>(len));
  bool any = false;
  for (; reader.head(); reader.advance()) {
    if (any && std::memcmp(previous.data(), reader.head(), static_cast<size_t>(len)) > 0) return false;
    std::memcpy(previous.data(), reader.head(), static_cast<size_t>(len));
    any = true;
  }
  return reader.ok();
}

// How many of the sorted prefix records come before rec in the merged order
// (those not above it: they stay where they are), by bisection, one record
// read at each step.  -1 when a read fails.
int64_t prefixNotAbove(const File& file, int64_t sorted, int len, const char* rec) {
  std::vector<char> probe(static_cast<size_t>(len));
  int64_t lo = 0, hi = sorted;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (!readRecords(file, mid, 1, len, probe.data())) return -1;
    if (std::memcmp(probe.data(), rec, static_cast<size_t>(len)) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The whole file fits the working memory and is out of order (the caller
// has looked at its tail): what is written is read once.
RewriteWay inMemory(File& file, const std::string& path, int64_t n, int len, int64_t sorted,
                    const RewriteOptions& options, int64_t& unchanged) {
  // The tail first: the prefix records before its smallest stay where they
  // are and are read only when the spare lacks them.
  const int64_t tailCount = n - sorted;
  std::unique_ptr<char[]> tail = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(tailCount * len));
  if (!readRecords(file, sorted, tailCount, len, tail.get())) return RewriteWay::Failed;
  std::vector<SortEntry> tailOrder = sortedEntries(tail.get(), tailCount, len);
  const int64_t first = prefixNotAbove(file, sorted, len, tailOrder.front().rec);
  if (first < 0) return RewriteWay::Failed;
  Replacement out(options, path);
  const bool scratch = options.allowScratch && out.create();
  // With a scratch file the sorted file is written from the first record
  // that moves or that the spare lacks (without a spare, from the start);
  // without one, in place from the first record that moves.
  const int64_t from = scratch ? std::min(first, out.kept()) : first;
  // Not cleared first: every byte is read into it.
  std::unique_ptr<char[]> prefix = std::make_unique_for_overwrite<char[]>(static_cast<size_t>((sorted - from) * len));
  if (!readRecords(file, from, sorted - from, len, prefix.get())) return RewriteWay::Failed;
  // Merge the prefix (already in order) with the sorted tail; on equal
  // records the prefix copy comes first.
  File& target = scratch ? out.file() : file;
  RecordWriter w(target, from, len, kIoBuffer);
  int64_t p = from;
  size_t t = 0;
  while (p < sorted || t < tailOrder.size()) {
    const char* fromPrefix = p < sorted ? prefix.get() + (p - from) * len : nullptr;
    const char* fromTail = t < tailOrder.size() ? tailOrder[t].rec : nullptr;
    if (fromPrefix && (!fromTail || std::memcmp(fromPrefix, fromTail, static_cast<size_t>(len)) <= 0)) {
      w.put(fromPrefix);
      ++p;
    } else {
      w.put(fromTail);
      ++t;
    }
  }
  if (!w.flush()) return RewriteWay::Failed;
  if (!scratch) {
    unchanged = first;
    return RewriteWay::InPlace;
  }
  if (!out.commit(file, n * len, first)) return RewriteWay::Failed;
  unchanged = first;
  return RewriteWay::InMemory;
}

RewriteWay tailMerge(File& file, const std::string& path, int64_t n, int len, int64_t sorted,
                     const RewriteOptions& options, int64_t& unchanged) {
  int64_t tailCount = n - sorted;
  std::vector<char> tail(static_cast<size_t>(tailCount * len));
  if (!readRecords(file, sorted, tailCount, len, tail.data())) return RewriteWay::Failed;
  Replacement out(options, path);
  if (!options.allowScratch || !out.create()) {
    tail = {};
    shellSortInPlace(file, n, len);
    return RewriteWay::InPlace;
  }
  std::vector<SortEntry> tailOrder = sortedEntries(tail.data(), tailCount, len);
  // Until the first tail record the prefix stays where it is: what the
  // spare holds of it is neither read nor written.
  const int64_t first = prefixNotAbove(file, sorted, len, tailOrder.front().rec);
  if (first < 0) return RewriteWay::Failed;
  const int64_t from = std::min(first, out.kept());
  RunReader prefix(file, from, sorted - from, len, kIoBuffer);
  RecordWriter w(out.file(), from, len, kIoBuffer);
  size_t t = 0;
  while (prefix.head() || t < tailOrder.size()) {
    const char* fromTail = t < tailOrder.size() ? tailOrder[t].rec : nullptr;
    if (prefix.head() && (!fromTail || std::memcmp(prefix.head(), fromTail, static_cast<size_t>(len)) <= 0)) {
      w.put(prefix.head());
      prefix.advance();
    } else {
      w.put(fromTail);
      ++t;
    }
  }
  if (!prefix.ok() || !w.flush() || !out.commit(file, n * len, first)) return RewriteWay::Failed;
  unchanged = first;
  return RewriteWay::TailMerge;
}

RewriteWay externalMerge(File& file, const std::string& path, int64_t n, int len, int64_t sorted,
                         int64_t chunk, const RewriteOptions& options, int64_t& unchanged) {
  Replacement runsFile(runsName(options), runsName(options));
  Replacement out(options, path);
  if (!options.allowScratch || !runsFile.create() || !out.create()) {
    shellSortInPlace(file, n, len);
    return RewriteWay::InPlace;
  }
  // Runs: the sorted prefix where it lies (from the first record that
  // moves, or that the spare lacks), then each chunk of the tail sorted in
  // memory and written to the runs file.
  struct Run {
    const File* file;
    int64_t first, count;
  };
  std::vector<Run> runs(1);
  std::vector<char> smallest;  // of the tail
  {
    std::vector<char> data(static_cast<size_t>(chunk * len));
    RecordWriter w(runsFile.file(), 0, len, kIoBuffer);
    int64_t written = 0;
    for (int64_t at = sorted; at < n; at += chunk) {
      int64_t count = std::min(chunk, n - at);
      if (!readRecords(file, at, count, len, data.data())) return RewriteWay::Failed;
      std::vector<SortEntry> order = sortedEntries(data.data(), count, len);
      if (smallest.empty() || std::memcmp(order.front().rec, smallest.data(), static_cast<size_t>(len)) < 0) {
        smallest.assign(order.front().rec, order.front().rec + len);
      }
      for (const SortEntry& e : order) w.put(e.rec);
      runs.push_back({&runsFile.file(), written, count});
      written += count;
    }
    if (!w.flush()) return RewriteWay::Failed;
  }
  const int64_t first = prefixNotAbove(file, sorted, len, smallest.data());
  if (first < 0) return RewriteWay::Failed;
  const int64_t from = std::min(first, out.kept());
  runs.front() = {&file, from, sorted - from};
  int64_t perRun = std::max<int64_t>(len, std::min(kIoBuffer, options.budget / static_cast<int64_t>(runs.size() + 1)));
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (const Run& r : runs) readers.emplace_back(*r.file, r.first, r.count, len, perRun);
  // A heap of run numbers, smallest head on top; equal heads: lower run.
  auto greater = [&](size_t a, size_t b) {
    int c = std::memcmp(readers[a].head(), readers[b].head(), static_cast<size_t>(len));
    return c != 0 ? c > 0 : a > b;
  };
  std::vector<size_t> heap;
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].head()) heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), greater);
  RecordWriter w(out.file(), from, len, perRun);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    size_t r = heap.back();
    w.put(readers[r].head());
    readers[r].advance();
    if (readers[r].head()) {
      std::push_heap(heap.begin(), heap.end(), greater);
    } else {
      heap.pop_back();
    }
  }
  for (const RunReader& r : readers) {
    if (!r.ok()) return RewriteWay::Failed;
  }
  if (!w.flush() || !out.commit(file, n * len, first)) return RewriteWay::Failed;
  unchanged = first;
  return RewriteWay::ExternalMerge;
}

}  // namespace

RewriteWay rewriteInOrder(File& file, const std::string& path, int64_t n, int len, int64_t sorted,
                          const RewriteOptions& options) {
  if (options.unchanged != nullptr) *options.unchanged = n;
  if (!file.isOpen() || n <= 1 || len < 16) return RewriteWay::Untouched;
  sorted = std::clamp<int64_t>(sorted, 0, n);
  if (sorted >= n) return RewriteWay::Untouched;
  // Records a chunk of the working memory holds, with their sort entries
  // and their place in the merged order.
  int64_t perRecord = len + static_cast<int64_t>(sizeof(SortEntry) + sizeof(const char*));
  int64_t chunk = std::max<int64_t>(1, options.budget / perRecord);
  int64_t unchanged = 0;
  RewriteWay way;
  try {
    // A file in order as it stands is told from its tail alone.
    if (n - sorted <= chunk && alreadyInOrder(file, n, len, sorted)) {
      unchanged = n;
      way = RewriteWay::AlreadyInOrder;
    } else if (n <= chunk) {
      way = inMemory(file, path, n, len, sorted, options, unchanged);
    } else if (n - sorted <= chunk) {
      way = tailMerge(file, path, n, len, sorted, options, unchanged);
    } else {
      way = externalMerge(file, path, n, len, sorted, chunk, options, unchanged);
    }
  } catch (const std::bad_alloc&) {
    shellSortInPlace(file, n, len);
    way = RewriteWay::InPlace;
  }
  if (options.unchanged != nullptr) *options.unchanged = way == RewriteWay::Failed ? 0 : unchanged;
  return way;
}

int64_t sortedPrefixLength(File& file, int64_t n, int len) {
  if (n <= 1) return std::max<int64_t>(n, 0);
  RunReader reader(file, 0, n, len, kIoBuffer);
  std::vector<char> previous(static_cast<size_t>(len));
  int64_t count = 0;
  while (reader.head()) {
    if (count > 0 && std::memcmp(previous.data(), reader.head(), static_cast<size_t>(len)) > 0) break;
    std::memcpy(previous.data(), reader.head(), static_cast<size_t>(len));
    ++count;
    reader.advance();
  }
  return count;
}

void shellSortInPlace(File& file, int64_t n, int len) {
  if (n <= 1) return;
  std::vector<char> a(static_cast<size_t>(len)), b(static_cast<size_t>(len));
  int64_t gap = 1;
  while (gap < n / 3) gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (int64_t j = gap; j < n; ++j) {
      for (int64_t i = j - gap; i >= 0; i -= gap) {
        if (!readRecords(file, i, 1, len, a.data()) || !readRecords(file, i + gap, 1, len, b.data())) return;
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(len)) <= 0) break;
        file.writeAt(i * len, b.data(), len);
        file.writeAt((i + gap) * len, a.data(), len);
      }
    }
  }
}

}  // namespace kels
