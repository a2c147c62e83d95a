// Putting a board's header file in order, against LC_ALL=C sort with the
// same working memory on the same records, the cost of locating a basenote
// or a message on a board of a million messages, and an import's writes to
// a board against writing the same bytes straight.
//
//   store_bench [records [budget-MiB]]     default 1000000 records, 64 MiB
//
// Both sorts run as child processes under /usr/bin/time (peak memory),
// alternately, after one warm-up run each; the figures are medians of five.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "platform/process.h"
#include "store/note_store.h"
#include "store/records.h"
#include "store/rewrite.h"

using namespace kels;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLen = kHeaderRecordLength;

// A file that can't be opened gives an empty string, which timed() then turns into a peak of 0
// KiB.
std::string slurp(const std::string& path) {
  File f;
  if (!f.open(path, OpenMode::Read)) return {};
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Truncating first means every run starts from exactly these bytes, whatever an earlier run left
// at path. True only when all of them were written.
bool spill(const std::string& path, const std::string& bytes) {
  File f;
  return f.open(path, OpenMode::WriteTruncate) && f.write(bytes) == static_cast<int64_t>(bytes.size());
}

// Notes numbered from 1, each followed by 0 to 18 responses, as a board's
// header file holds them, in order.
std::vector<std::string> boardHeaders(int64_t count) {
  // The fixed seed makes every call in a process with the same count give the same board, so the
  // sort and lookup figures describe the same records.
  std::mt19937 rng(1);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  int64_t offset = 0;
  for (int32_t note = 1; static_cast<int64_t>(out.size()) < count; ++note) {
    int32_t responses = static_cast<int32_t>(rng() % 19);
    // Both loops test count, so the board has exactly count records and the last note may lose
    // some of its responses.
    for (int32_t r = 0; r <= responses && static_cast<int64_t>(out.size()) < count; ++r) {
      HeaderRecord h;
      h.noteNo = note;
      h.resNo = r;
      // Starting each number at 10 keeps it at two digits: days 10 to 29, hours 10 to 23, minutes
      // 10 to 59.
      h.date = "93/04/" + std::to_string(10 + rng() % 20);
      h.time = std::to_string(10 + rng() % 14) + ":" + std::to_string(10 + rng() % 50);
      h.author = "abc" + std::to_string(10000 + rng() % 90000);
      h.handle = "handle" + std::to_string(rng() % 1000);
      h.textSize = 200 + rng() % 3000;
      // Texts lie back to back: with sizes 300 and 500 the first three offsets are 0, 300 and 800.
      h.textOffset = offset;
      offset += h.textSize;
      out.push_back(formatHeaderRecord(h, false));
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& records) {
  std::string all;
  all.reserve(records.size() * kLen);
  for (const std::string& r : records) all += r;
  return all;
}

// One input for both sorts; sorted counts records, not bytes, and reaches the child as an
// argument.
struct Scenario {
  const char* name;
  std::string bytes;
  int64_t sorted;  // the sorted prefix the store knows of
};

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// The wall clock covers starting the child through the time program as well as its work, a cost
// both sorts bear alike. %M is the peak resident size in KiB; -o puts it in memFile, apart from
// what the command itself prints, and it can be read only once the command has ended.
Run timed(const std::string& command, const std::string& memFile) {
  Run run;
  auto start = Clock::now();
  int status = runCommandLine("/usr/bin/time -f %M -o " + shellQuote(memFile) + " " + command);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = status == 0;
  run.peakKiB = std::atol(slurp(memFile).c_str());
  return run;
}

// Sorts its own copy. The middle element is v[2] of five and v[1] of three; an even count would
// give the upper of the two middle values, and v must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The timed child's side of sortBenchmarks: argv[2] to argv[6] are the file, its record count, its
// sorted prefix in records, the budget in bytes and the scratch directory. The exit status is all
// the parent learns: 0 when the file was rewritten, 1 on failure, 2 for missing arguments.
int childRewrite(int argc, char** argv) {
  if (argc < 7) return 2;
  std::string path = argv[2];
  RewriteOptions options;
  options.budget = std::atoll(argv[5]);
  options.scratchDir = argv[6];
  File f;
  if (!f.open(path, OpenMode::ReadWrite)) return 1;
  RewriteWay way = rewriteInOrder(f, path, std::atoll(argv[3]), kLen, std::atoll(argv[4]), options);
  return way == RewriteWay::Failed ? 1 : 0;
}

void sortBenchmarks(const std::string& dir, int64_t count, int64_t budget) {
  consolePrintf("building %lld header records...\n", static_cast<long long>(count));
  std::vector<std::string> records = boardHeaders(count);
  // boardHeaders() yields the records in board order, so joining them untouched gives the result
  // both sorts must reach, byte for byte.
  std::string expected = join(records);

  std::vector<Scenario> scenarios;
  {
    // 90% of the board in order, the other 10% (drawn from anywhere)
    // appended in random order.
    std::mt19937 rng(2);
    std::vector<std::string> prefix, tail;
    // Each record is dealt at random to one side, which keeps both sides in board order. The
    // prefix may thus be declared sorted, while the tail needs its own shuffle.
    for (const std::string& r : records) (rng() % 10 == 0 ? tail : prefix).push_back(r);
    std::shuffle(tail.begin(), tail.end(), rng);
    // Taken before the tail is appended; afterwards the size would cover the unsorted records too.
    int64_t s = static_cast<int64_t>(prefix.size());
    prefix.insert(prefix.end(), tail.begin(), tail.end());
    scenarios.push_back({"last 10% random", join(prefix), s});
  }
  {
    std::vector<std::string> all = records;
    std::mt19937 rng(3);
    std::shuffle(all.begin(), all.end(), rng);
    // A prefix of 0 says that nothing is known to be in order.
    scenarios.push_back({"all unsorted", join(all), 0});
  }

  // The store's sort runs in a second copy of this program, so its peak memory doesn't include the
  // record lists held here.
  std::string self = ownProgramPath();
  std::string work = dir + "/work.kel", sortIn = dir + "/in.kel", sortOut = dir + "/out.kel";
  // The C locale compares plain bytes, --parallel=1 keeps sort to one thread, and the b suffix
  // gives the budget in bytes: 64 MiB becomes 67108864b. Its temporary files go to the same
  // directory as the store's.
  std::string sortCommand = "env LC_ALL=C sort --parallel=1 -S " + std::to_string(budget) + "b -T " +
                            shellQuote(dir) + " -o " + shellQuote(sortOut) + " " + shellQuote(sortIn);
  consolePrintf("\n%-18s %10s %10s %7s %12s %12s\n", "header file", "store s", "sort s", "ratio", "store KiB",
                "sort KiB");
  for (const Scenario& sc : scenarios) {
    std::string storeCommand = shellQuote(self) + " --rewrite " + shellQuote(work) + " " + std::to_string(count) +
                               " " + std::to_string(sc.sorted) + " " + std::to_string(budget) + " " +
                               shellQuote(dir + "/");
    std::vector<double> ours, theirs;
    long oursPeak = 0, theirsPeak = 0;
    bool correct = true;
    for (int i = 0; i < 6; ++i) {  // run 0 warms the cache
      // The rewrite works in place, so its input has to be laid down again before each run. Both
      // files are written outside the timed part.
      spill(work, sc.bytes);
      spill(sortIn, sc.bytes);
      Run a = timed(storeCommand, dir + "/mem1");
      Run b = timed(sortCommand, dir + "/mem2");
      if (i == 0) {
        // Contents are compared on the warm-up run only; its times and peaks are then dropped.
        correct = a.ok && b.ok && slurp(work) == expected && slurp(sortOut) == expected;
        continue;
      }
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      // Peak memory is reported as the highest of the five runs, unlike the times, which are
      // medians.
      oursPeak = std::max(oursPeak, a.peakKiB);
      theirsPeak = std::max(theirsPeak, b.peakKiB);
    }
    // A ratio below 1 means the store was faster: 0.5 s against 1.0 s prints 0.50.
    double mo = median(ours), mt = median(theirs);
    consolePrintf("%-18s %10.3f %10.3f %7.2f %12ld %12ld%s\n", sc.name, mo, mt, mo / mt, oursPeak, theirsPeak,
                  correct ? "" : "  WRONG RESULT");
  }
  removeFile(work);
  removeFile(sortIn);
  removeFile(sortOut);
}

void lookupBenchmarks(const std::string& dir, int64_t count) {
  // A board of count messages, already in order, reached through the store.
  std::vector<std::string> headers = boardHeaders(count);
  // keys[p] belongs to the record at position p of the header file, so one pick serves both for
  // the raw read and for the lookups.
  std::vector<std::pair<int32_t, int32_t>> keys;
  std::string index;
  for (const std::string& h : headers) {
    HeaderRecord r = parseHeaderRecord(h, false);
    keys.emplace_back(r.noteNo, r.resNo);
    // Response number 0 marks the basenote, and the index holds one record for each of those.
    if (r.resNo == 0) {
      index += formatIndexRecord(IndexRecord{r.noteNo, r.date, r.author, 0, "title", ' '}, false);
    }
  }
  makeDirectory(dir + "/log");
  settings().logDir = dir + "/log/";
  // The file names are the board's stem 001beb plus i for the index and n for the headers; the
  // stem must match the BoardRecord selected below.
  spill(dir + "/log/001bebi.kel", index);
  spill(dir + "/log/001bebn.kel", join(headers));
  headers.clear();

  NoteStore store;
  store.openCatalogue();
  store.wanted = BoardRecord{"001beb", "bench.board", "Bench", ' '};
  if (store.selectBoard() != 1) {
    consolePrintf("board could not be opened\n");
    return;
  }
  std::mt19937 rng(4);
  constexpr int kCalls = 200000;
  // Drawn beforehand, so the generator's cost stays out of the timings and all three operations
  // visit the same positions in the same order.
  std::vector<size_t> picks(kCalls);
  for (size_t& p : picks) p = rng() % keys.size();

  // Runs body once per pick and returns the mean microseconds and the sum of its results: 0.4 s
  // over 200000 calls is 2 us.
  auto perCall = [&](auto&& body) {
    auto start = Clock::now();
    int hits = 0;
    for (size_t p : picks) hits += body(p);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
    return std::pair{us, hits};
  };
  // Baseline: one record read at a random position, the design's unit cost.
  auto [readUs, readHits] = perCall([&](size_t p) {
    store.readHeaderRecord(static_cast<int32_t>(p));
    return 1;
  });
  // Every key comes from the board itself, so these lookups measure finding, not missing.
  auto [noteUs, noteHits] = perCall([&](size_t p) { return store.findNote(keys[p].first); });
  auto [msgUs, msgHits] = perCall([&](size_t p) { return store.findMessage(keys[p].first, keys[p].second); });
  consolePrintf("\n%lld messages, %d notes; %d random lookups each\n", static_cast<long long>(count),
                store.indexRecordCount(), kCalls);
  consolePrintf("%-14s %10s %10s %8s\n", "operation", "us/call", "x 1 read", "found");
  consolePrintf("%-14s %10.2f %10.2f %8d\n", "record read", readUs, 1.0, readHits);
  consolePrintf("%-14s %10.2f %10.2f %8d\n", "findNote", noteUs, noteUs / readUs, noteHits);
  consolePrintf("%-14s %10.2f %10.2f %8d\n", "findMessage", msgUs, msgUs / readUs, msgHits);
  store.closeBoard();
}

// An import's writes to one board: per message a header record and its
// text, per basenote an index record; a tenth of the responses arrive late,
// after newer notes, so that closing the board puts the header file in
// order.  Against writing the bytes the store ends with, one write per
// file.
void writeBenchmarks(const std::string& dir, int64_t count) {
  std::mt19937 rng(5);
  // The header's text offset and size stay unset here; they are filled in when the message is
  // stored or laid out.
  struct Message {
    HeaderRecord header;
    std::string body;
  };
  std::vector<Message> messages, late;
  int64_t offset = 0;
  // Late messages count towards the total too, so the two lists together hold exactly count.
  for (int32_t note = 1; static_cast<int64_t>(messages.size() + late.size()) < count; ++note) {
    int32_t responses = static_cast<int32_t>(rng() % 19);
    for (int32_t r = 0; r <= responses && static_cast<int64_t>(messages.size() + late.size()) < count; ++r) {
      Message m;
      m.header.noteNo = note;
      m.header.resNo = r;
      m.header.date = "93/04/" + std::to_string(10 + rng() % 20);
      m.header.time = std::to_string(10 + rng() % 14) + ":" + std::to_string(10 + rng() % 50);
      m.header.author = "abc" + std::to_string(10000 + rng() % 90000);
      m.header.handle = "handle" + std::to_string(rng() % 1000);
      m.body.assign(100 + rng() % 500, 'x');
      m.body += "\r\n";
      (r > 0 && rng() % 10 == 0 ? late : messages).push_back(std::move(m));
    }
  }
  // Late responses go behind the newest note, still ascending among themselves. Basenotes are
  // never late, so each index record is written before any response to its note.
  messages.insert(messages.end(), late.begin(), late.end());
  late.clear();

  auto seconds = [](auto&& body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::string logDir = dir + "/write/";
  // Every measured write starts in an empty directory; otherwise the store would append to the
  // board left by the run before.
  auto fresh = [&] {
    fs::remove_all(logDir);
    makeDirectory(logDir);
    settings().logDir = logDir;
  };
  // The bytes the store ends with, for the straight writes.
  std::string text, headers, index;
  offset = 0;
  for (const Message& m : messages) {
    HeaderRecord h = m.header;
    // Offsets follow the order of arrival, late responses last, just as the store's loop below
    // appends the texts.
    h.textOffset = offset;
    h.textSize = static_cast<int64_t>(m.body.size());
    offset += h.textSize;
    text += m.body;
    headers += formatHeaderRecord(h, false);
    if (h.resNo == 0) index += formatIndexRecord(IndexRecord{h.noteNo, h.date, h.author, 0, "title", ' '}, false);
  }
  const int64_t textBytes = static_cast<int64_t>(text.size());
  std::vector<double> store, raw;
  // Three measured runs remain after the warm-up, so the medians here are of three.
  for (int run = 0; run < 4; ++run) {  // run 0 warms up
    fresh();
    double s = seconds([&] {
      NoteStore board;
      board.openCatalogue();
      board.wanted = BoardRecord{"001wri", "bench.write", "Bench", ' '};
      if (!board.selectBoard()) return;
      board.setImportMode(true);
      for (const Message& m : messages) {
        if (m.header.resNo == 0) {
          board.currentIndex = IndexRecord{m.header.noteNo, m.header.date, m.header.author, 0, "title", ' '};
          // Positions count from 0, so writing at the current record count appends.
          board.writeIndexRecord(board.indexRecordCount());
        }
        board.currentHeader = m.header;
        // The offset must be taken before the text is appended and the size after it: an end of
        // 1000 and a body of 102 bytes give offset 1000 and size 102. The header record can be
        // written only once both are known.
        board.currentHeader.textOffset = board.textEnd();
        board.appendText(m.body);
        board.currentHeader.textSize = board.textEnd() - board.currentHeader.textOffset;
        board.writeHeaderRecord(board.headerRecordCount());
      }
      // Closing is part of the timed work, since that is when the late headers are put in order.
      board.closeBoard();
    });
    fresh();
    double r = seconds([&] {
      spill(logDir + "001wrir.kel", text);
      spill(logDir + "001wrin.kel", headers);
      spill(logDir + "001wrii.kel", index);
    });
    if (run == 0) continue;
    store.push_back(s);
    raw.push_back(r);
  }
  double ms = median(store), mr = median(raw);
  consolePrintf("\nimport writes: %lld messages, %.1f MB of text, one board\n", static_cast<long long>(count),
                static_cast<double>(textBytes) / 1e6);
  consolePrintf("%-22s %10s %10s\n", "", "s", "x bytes");
  consolePrintf("%-22s %10.3f %10.2f\n", "the bytes written", mr, 1.0);
  consolePrintf("%-22s %10.3f %10.2f\n", "store, with the close", ms, ms / mr);
  fs::remove_all(logDir);
}

}  // namespace

int main(int argc, char** argv) {
  // This must come before anything else: a child that went on would delete the directory holding
  // its parent's files.
  if (argc > 1 && std::string(argv[1]) == "--rewrite") return childRewrite(argc, argv);
  initHost();
  int64_t count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  // MiB to bytes: 64 << 20 is 67108864. An argument that isn't a number reads as 0 and is refused
  // below.
  int64_t budget = (argc > 2 ? std::atoll(argv[2]) : 64) << 20;
  if (count < 2 || budget <= 0) return 2;
  std::string dir = (fs::temp_directory_path() / "kels_store_bench").string();
  // Clears what an interrupted earlier run may have left under the same name.
  fs::remove_all(dir);
  fs::create_directories(dir);
  consolePrintf("working memory %lld MiB for both sorts\n", static_cast<long long>(budget >> 20));
  sortBenchmarks(dir, count, budget);
  lookupBenchmarks(dir, count);
  writeBenchmarks(dir, count);
  fs::remove_all(dir);
  return 0;
}
