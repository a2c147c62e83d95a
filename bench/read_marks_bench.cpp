// New read marks in a read-sequence file of 1,000,000 records (1,000 boards
// of 1,000 threads each), side by side with a baseline that moves the
// records after each new one up in the file at once (what keeping the file
// in order one insertion at a time costs).  Per new mark (median of 200, in
// a board near the start of the file, where the most records follow), then
// the selection of the next board, which moves the records after the first
// board up once for all its new marks.  Target: a new mark takes at most a
// few milliseconds (3 ms here), never a rewrite of the file's tail.  The
// two files must end byte for byte equal.
//
//   read_marks_bench [--boards B] [--notes N] [--marks M]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "users/seq_file.h"

using namespace kels;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string boardName(int b) {
  char name[40];
  std::snprintf(name, sizeof name, "sig.board%04d", b);
  return name;
}

// The baseline: the record goes to its place at once, the records after it
// moved up in the file from the end, a megabyte at a time.
struct Baseline {
  File file;
  int64_t count = 0;
  bool insert(int64_t at, const std::string& record) {
    const int64_t len = seqRecordLength;
    std::string block;
    for (int64_t top = count * len; top > at * len;) {
      const int64_t n = std::min<int64_t>(top - at * len, int64_t{1} << 20);
      block.resize(static_cast<size_t>(n));
      if (file.readAt(top - n, block.data(), n) != n || file.writeAt(top - n + len, block.data(), n) != n) return false;
      top -= n;
    }
    ++count;
    return file.writeAt(at * len, record.data(), len) == len;
  }
};

std::string wholeFile(const std::filesystem::path& p) {
  File f;
  if (!f.open(p.string(), OpenMode::Read)) return {};
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int boards = 1000, notes = 1000, marks = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (a == "--boards") boards = v;
    if (a == "--notes") notes = v;
    if (a == "--marks") marks = v;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "kels-read-marks-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(boards) * static_cast<size_t>(notes) * seqRecordLength);
    for (int b = 0; b < boards; ++b)
      for (int n = 1; n <= notes; ++n) bytes += *formatSeqRecord(SeqRecord{boardName(b), n * 10, n % 7});
    for (const char* name : {"kels.seq", "base.seq"}) {
      File f;
      if (!f.open((dir / name).string(), OpenMode::WriteTruncate) ||
          f.write(bytes) != static_cast<int64_t>(bytes.size()))
        return 1;
    }
  }
  const int64_t records = int64_t{boards} * notes;
  std::printf("read-sequence file of %lld records (%d boards of %d threads)\n", static_cast<long long>(records), boards,
              notes);

  // New marks for threads between the stored ones, in the second board.
  const int board = std::min(1, boards - 1);
  std::vector<int32_t> fresh;
  for (int i = 0; i < marks; ++i) fresh.push_back(static_cast<int32_t>((i * 7919) % (notes * 10)) / 10 * 10 + 5);
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  std::vector<int32_t> order = fresh;
  for (size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 31) % order.size()]);

  SeqFile seq;
  seq.path = (dir / "kels.seq").string();
  seq.open();
  seq.useBoard(boardName(board));
  std::vector<double> ours;
  for (int32_t n : order) {
    auto t = Clock::now();
    seq.setMark(n, 1);
    ours.push_back(millisSince(t));
  }
  auto t = Clock::now();
  seq.useBoard(boardName(board + 1 < boards ? board + 1 : 0));
  const double settle = millisSince(t);
  seq.close();

  Baseline base;
  base.file.open((dir / "base.seq").string(), OpenMode::ReadWrite);
  base.count = records;
  std::vector<std::string> range;  // the board's records, to find each new one's place
  for (int n = 1; n <= notes; ++n) range.push_back(*formatSeqRecord(SeqRecord{boardName(board), n * 10, n % 7}));
  std::vector<double> baseline;
  for (int32_t n : order) {
    std::string record = *formatSeqRecord(SeqRecord{boardName(board), n, 1});
    auto place = std::upper_bound(range.begin(), range.end(), record);
    const int64_t at = int64_t{board} * notes + (place - range.begin());
    range.insert(place, record);
    auto t0 = Clock::now();
    base.insert(at, record);
    baseline.push_back(millisSince(t0));
  }
  base.file.close();

  const double ourMark = median(ours), baseMark = median(baseline);
  std::printf("%-46s %10s %12s   %s\n", "operation", "kels", "baseline", "baseline / kels");
  std::printf("%-46s %7.3f ms %9.3f ms   x%.0f\n", "a new read mark (median)", ourMark, baseMark, baseMark / ourMark);
  std::printf("%-46s %7.3f ms %9.3f ms\n", "the slowest new read mark", *std::max_element(ours.begin(), ours.end()),
              *std::max_element(baseline.begin(), baseline.end()));
  std::printf("%-46s %7.3f ms %9s\n", "the next board selected (the range settled)", settle, "-");
  std::printf("target: a new read mark in at most 3 ms: %s\n", ourMark <= 3.0 ? "met" : "MISSED");
  const bool same = wholeFile(dir / "kels.seq") == wholeFile(dir / "base.seq");
  std::printf("kels and baseline files byte for byte equal: %s\n", same ? "yes" : "NO");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return same ? 0 : 1;
}
