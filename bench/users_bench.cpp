// Read marks and user lookups at scale: a read-sequence file of 100,000
// records and a user file of 10,000 users.  Each operation is timed next to
// a baseline that does what the record-at-a-time design does (one read per
// record visited, the insertion pass on the file), and the ratio is printed.
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "platform/file.h"
#include "users/seq_file.h"
#include "users/user_file.h"

using namespace kels;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional microseconds, so short spans divided by many calls keep their digits.
double microsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The ratio is baseline over ours, so above 1 means kels is faster: 2 us against 50 us prints
// x25.0.
void report(const char* what, double ours, double baseline) {
  std::printf("%-44s %12.2f us %14.2f us   x%.1f\n", what, ours, baseline, baseline / ours);
}

// Zero padding makes the names sort in number order, board.0002 before board.0010, so records
// written by rising board number are already sorted.
std::string boardName(int b) {
  char name[40];
  std::snprintf(name, sizeof name, "board.%04d", b);
  return name;
}

// The design's access paths, one read or write per record.
struct BaselineSeq {
  File file;
  std::string key;
  // The caller sets count after opening the file. start and end bound the chosen board's records,
  // end excluded; both are -1 when no board is found.
  int32_t count = 0, start = -1, end = -1;

  // One file read per call, which is the cost being modelled. p must be below count.
  std::string at(int32_t p) {
    std::string r(seqRecordLength, '\0');
    file.readAt(int64_t{p} * seqRecordLength, r.data(), seqRecordLength);
    return r;
  }
  // Scans from the first record for the board, then on to the end of its run, so a board's records
  // must be adjacent. Board 500 of 100 records each takes 50,001 reads to find and 101 more to see
  // where it ends, giving start 50000 and end 50100.
  void useBoard(const std::string& name) {
    key = name;
    // Pads or cuts the name to the field's width, so it compares equal with the stored field.
    key.resize(seqBoardNameWidth, ' ');
    start = end = -1;
    for (int32_t p = 0; p < count; ++p) {
      if (at(p).compare(0, seqBoardNameWidth, key) == 0) {
        start = p;
        break;
      }
    }
    end = start;
    while (end >= 0 && end < count && at(end).compare(0, seqBoardNameWidth, key) == 0) ++end;
  }
  // Binary search by note number within the range useBoard() set, at most 7 reads for 100 records.
  // An unknown note gives 0, and so does a missing board, as the range is then empty.
  int32_t getMark(int32_t n) {
    int32_t lo = start, hi = end - 1;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      std::string r = at(mid);
      int32_t note = static_cast<int32_t>(leadingNumber(std::string_view(r).substr(37)));
      if (note == n) return static_cast<int32_t>(leadingNumber(std::string_view(r).substr(44)));
      if (note >= n) hi = mid - 1; else lo = mid + 1;
    }
    return 0;
  }
  // Appends the record and then moves it to its sorted place in the file. count must be raised
  // first, because the insertion takes the number including the new record. start and end aren't
  // adjusted, so useBoard() has to be called again before another getMark().
  void addMark(const std::string& board, int32_t n, int32_t m) {
    std::string r = *formatSeqRecord(SeqRecord{board, n, m});
    file.writeAt(int64_t{count} * seqRecordLength, r.data(), seqRecordLength);
    ++count;
    insertLastRecordSorted(file, count, seqRecordLength);
  }
};

// An unreadable file gives an empty string.
std::string wholeFile(const std::filesystem::path& p) {
  File f;
  if (!f.open(p.string(), OpenMode::Read)) return {};
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kels-users-bench-XXXXXX").string();
  // mkdtemp() fills in the X's within the string itself, so dir can be made from tmpl only after
  // this call.
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  // The trailing slash is needed because file names are appended directly to it below.
  settings().userDir = dir.string() + "/";

  // 1,000 boards of 100 threads each.
  constexpr int boards = 1000, notesPerBoard = 100;
  {
    std::string bytes;
    bytes.reserve(size_t{boards} * notesPerBoard * seqRecordLength);
    for (int b = 0; b < boards; ++b)
      for (int n = 1; n <= notesPerBoard; ++n) bytes += *formatSeqRecord(SeqRecord{boardName(b), n * 10, n % 7});
    // Both sides start from the same bytes, which makes the comparison at the end meaningful. Note
    // numbers are 10, 20 up to 1000, leaving gaps for new ones.
    for (const char* name : {"ours.seq", "base.seq"}) {
      File f;
      f.open((dir / name).string(), OpenMode::WriteTruncate);
      f.write(bytes);
    }
  }
  std::printf("%-44s %15s %17s   %s\n", "operation (100,000 read marks)", "kels", "baseline", "ratio");

  SeqFile seq;
  seq.path = (dir / "ours.seq").string();
  auto t = Clock::now();
  seq.open();
  double openTime = microsSince(t);
  BaselineSeq base;
  base.file.open((dir / "base.seq").string(), OpenMode::ReadWrite);
  // Must equal the number of records just written, 100,000.
  base.count = boards * notesPerBoard;
  std::printf("%-44s %12.2f us\n", "open (the file read into memory)", openTime);

  std::mt19937 rng(7);
  constexpr int boardSwitches = 20;
  // Drawn once, so both sides switch to the same boards.
  std::vector<int> picks;
  for (int i = 0; i < boardSwitches; ++i) picks.push_back(static_cast<int>(rng() % boards));
  t = Clock::now();
  for (int b : picks) seq.useBoard(boardName(b));
  double ours = microsSince(t) / boardSwitches;
  t = Clock::now();
  for (int b : picks) base.useBoard(boardName(b));
  report("useBoard", ours, microsSince(t) / boardSwitches);

  seq.useBoard(boardName(boards / 2));
  base.useBoard(boardName(boards / 2));
  constexpr int lookups = 100000;
  std::vector<int32_t> notes;
  // Numbers 0 to 1009, of which only the hundred multiples of ten from 10 to 1000 exist, so about
  // nine lookups in ten find nothing.
  for (int i = 0; i < lookups; ++i) notes.push_back(static_cast<int32_t>(rng() % (notesPerBoard * 10 + 10)));
  // Marks found by kels are added and those of the baseline subtracted, so equal totals leave 0.
  long sum = 0;
  t = Clock::now();
  for (int32_t n : notes) sum += seq.getMark(n);
  ours = microsSince(t) / lookups;
  t = Clock::now();
  for (int32_t n : notes) sum -= base.getMark(n);
  report("getMark", ours, microsSince(t) / lookups);
  if (sum != 0) std::printf("  (mismatch between kels and baseline marks)\n");

  // New threads in a board in the middle of the file and in the first one.
  for (int which : {boards / 2, 0}) {
    // The new numbers are 6, 16 up to 496, none a multiple of ten, so each add makes a record. In
    // the first board it belongs ahead of nearly all 100,000 others, in the middle one ahead of
    // about half.
    constexpr int adds = 50;
    seq.useBoard(boardName(which));
    t = Clock::now();
    for (int i = 0; i < adds; ++i) seq.setMark(5 + i * 10 + 1, 3);
    ours = microsSince(t) / adds;
    t = Clock::now();
    for (int i = 0; i < adds; ++i) base.addMark(boardName(which), 5 + i * 10 + 1, 3);
    report(which == 0 ? "setMark adding a record (first board)" : "setMark adding a record (middle board)", ours,
           microsSince(t) / adds);
  }
  // Both files are closed before the comparison, so that it reads their final contents.
  seq.close();
  base.file.close();
  std::printf("  kels and baseline files byte for byte equal: %s\n",
              wholeFile(dir / "ours.seq") == wholeFile(dir / "base.seq") ? "yes" : "NO");

  // 10,000 users.
  constexpr int userCount = 10000;
  {
    std::string bytes;
    for (int u = 0; u < userCount; ++u) {
      UserRecord r;
      char id[16];
      // Five padded digits keep the ids at equal length and in ascending order.
      std::snprintf(id, sizeof id, "pcs%05d", u);
      r.id = id;
      r.handle = "handle";
      r.fileStem = std::string("usr\\") + id;
      bytes += formatUserRecord(r);
    }
    File f;
    f.open(settings().userDir + "userfile.kel", OpenMode::WriteTruncate);
    f.write(bytes);
  }
  std::printf("\n%-44s %15s %17s   %s\n", "operation (10,000 users)", "kels", "baseline", "ratio");
  UserFile users;
  t = Clock::now();
  users.open();
  std::printf("%-44s %12.2f us\n", "open (the file read into memory)", microsSince(t));
  File raw;
  raw.open(settings().userDir + "userfile.kel", OpenMode::Read);
  // Reads records from the front until the id matches, about 5,000 reads on average for a random
  // user, and returns the position or -1.
  auto baselineFind = [&](const std::string& id) {
    for (int32_t p = 0; p < userCount; ++p) {
      char r[userRecordLength];
      raw.readAt(int64_t{p} * userRecordLength, r, userRecordLength);
      if (readField(std::string_view(r, userRecordLength), 0, userIdWidth) == id) return p;
    }
    return -1;
  };
  constexpr int finds = 200;
  std::vector<std::string> ids;
  for (int i = 0; i < finds; ++i) {
    char id[16];
    // Drawn from the ids just written, so each search is for a user who exists.
    std::snprintf(id, sizeof id, "pcs%05d", static_cast<int>(rng() % userCount));
    ids.push_back(id);
  }
  t = Clock::now();
  for (const std::string& id : ids) users.loadUser(id);
  ours = microsSince(t) / finds;
  t = Clock::now();
  for (const std::string& id : ids) baselineFind(id);
  double baseline = microsSince(t) / finds;
  report("loadUser", ours, baseline);
  t = Clock::now();
  // Takes each id by value, since it is changed to upper case and given the mail domain; that work
  // is part of the time.
  for (std::string id : ids) {
    // The cast is needed because toupper() is undefined for negative char values.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    id += networkMailDomain;
    users.isRegisteredAddress(id);
  }
  // Measured against the loadUser baseline, as finding an address record by record would take the
  // same scan.
  report("isRegisteredAddress", microsSince(t) / finds, baseline);

  std::error_code ec;
  // The error_code form keeps a failed removal from throwing at the end.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
