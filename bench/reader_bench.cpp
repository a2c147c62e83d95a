// Reader benchmark: build/kels v in scratch installations with scripted
// keys (whole process, `#cpw no`, medians), side by side in one run:
//   - from `kels v` to the first message page of a board of about 1,000,000
//     messages (one thread of 100,000 responses among them), by Enter and by
//     "l": at most 1.5x the same on a board of about 10,000 messages, and
//     under 100 ms;
//   - the board list with `#new yes` over 100 boards of 10,000 threads each,
//     with a read-sequence file of 1,000,000 records in which every thread is
//     read (so every index is read to its end): at most 3x `cat` of those
//     index files and that read-sequence file into /dev/null.
// The stores are written directly in the store's record formats (a capture
// of that size would take longer to import than the whole benchmark).
//
//   reader_bench [--runs R] [--dir DIR] [--small-only]
//
// The scratch directory (default: a fresh one under the system's temporary
// directory) is removed at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "store/records.h"
#include "users/seq_file.h"

namespace fs = std::filesystem;
using namespace kels;

namespace {

const char* const kUser = "pcs00001";

// Runs argv in cwd with stdin from inPath; the child's wall time in
// seconds, or -1 when it failed.
double runChild(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& inPath) {
  const bench::ChildRun r = bench::runChild(argv, cwd, "/dev/null", inPath);
  return r.status >= 0 && r.status <= 1 ? r.seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "reader_bench: cannot write %s\n", p.c_str());
    std::exit(2);
  }
}

// Appends to a file through a large buffer.
class Appender {
 public:
  explicit Appender(const fs::path& p) : path_(p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }
  ~Appender() { flush(); }
  void add(std::string_view s) {
    buf_ += s;
    if (buf_.size() > (8u << 20)) flush();
  }
  void flush() {
    if (buf_.empty()) return;
    std::ofstream f(path_, std::ios::binary | std::ios::app);
    f.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!f) {
      std::fprintf(stderr, "reader_bench: cannot write %s\n", path_.c_str());
      std::exit(2);
    }
    buf_.clear();
  }

 private:
  fs::path path_;
  std::string buf_;
};

// A scratch installation: working directories, kels.cfg, one user
// registered without a password (written straight into the user file).
fs::path makeInstallation(const fs::path& root, const std::string& name, const std::string& config) {
  fs::path dir = root / name;
  fs::create_directories(dir);
  for (const char* d : {"log", "usr", "upl", "prf", "mcr"}) fs::create_directories(dir / d);
  writeBytes(dir / "kels.cfg", config);
  return dir;
}

void registerUser(const fs::path& dir, const std::string& kels) {
  writeBytes(dir / "register.keys", "\r\rBench\r");
  if (runChild({kels, "a", kUser}, dir, dir / "register.keys") < 0) {
    std::fprintf(stderr, "reader_bench: registration failed in %s\n", dir.c_str());
    std::exit(2);
  }
}

std::string catalogueLine(const std::string& name, const std::string& title, const std::string& stem) {
  BoardRecord b;
  b.name = name;
  b.title = title;
  b.stem = stem;
  return formatBoardRecord(b);
}

// One note board: thread sizes given as response counts, note numbers from
// 1; each message's text is a few short lines.
void writeBoard(const fs::path& log, const std::string& stem, const std::vector<int32_t>& responses) {
  Appender index(log / (stem + "i.kel")), headers(log / (stem + "n.kel")), text(log / (stem + "r.kel"));
  int64_t offset = 0;
  std::string body;
  for (size_t t = 0; t < responses.size(); ++t) {
    const int32_t note = static_cast<int32_t>(t + 1);
    IndexRecord ir;
    ir.noteNo = note;
    ir.date = "95/01/05";
    ir.author = kUser;
    ir.resCount = responses[t];
    ir.title = "Thread " + std::to_string(note);
    index.add(formatIndexRecord(ir, false));
    for (int32_t r = 0; r <= responses[t]; ++r) {
      body = "\r\nMessage " + std::to_string(note) + "/" + std::to_string(r) +
             " of the benchmark board.\r\nA second line of its text, to be folded and shown.\r\n";
      HeaderRecord h;
      h.noteNo = note;
      h.resNo = r;
      h.date = "95/01/05";
      h.time = "15:07";
      h.author = kUser;
      h.handle = "Bench";
      h.textSize = static_cast<int64_t>(body.size());
      h.textOffset = offset;
      headers.add(formatHeaderRecord(h, false));
      text.add(body);
      offset += h.textSize;
    }
  }
}

int64_t messages(const std::vector<int32_t>& threads) {
  int64_t n = 0;
  for (int32_t r : threads) n += r + 1;
  return n;
}

struct Row {
  std::string what;
  double ours = 0;
  double base = 0;
  double limit = 0;  // the ratio aimed at
  double absoluteMs = 0;  // 0: none
};

void printRow(const Row& r) {
  const double ratio = r.base > 0 ? r.ours / r.base : 0;
  std::printf("%-58s %9.1f ms %9.1f ms  x%5.2f  (aim <= %.1f%s)%s\n", r.what.c_str(), r.ours * 1000, r.base * 1000,
              ratio, r.limit, r.absoluteMs > 0 ? (", and < " + std::to_string(static_cast<int>(r.absoluteMs)) + " ms").c_str() : "",
              ratio <= r.limit && (r.absoluteMs == 0 || r.ours * 1000 < r.absoluteMs) ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path root;
  bool smallOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--small-only") {
      smallOnly = true;
    } else {
      std::fprintf(stderr, "usage: reader_bench [--runs R] [--dir DIR] [--small-only]\n");
      return 2;
    }
  }
  const bool ownRoot = root.empty();
  if (ownRoot) {
    char tmpl[] = "/tmp/kels-reader-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) return 2;
    root = made;
  }
  const std::string kels = KELS_EXE;

  // The first message page: a board of ~10,000 and one of ~1,000,000
  // messages, each with one long thread first.
  const std::string pageConfig = "#cpw\r\nno\r\n";
  std::vector<int32_t> smallThreads{1000}, bigThreads{100000};
  smallThreads.resize(100, 90);
  bigThreads.resize(smallOnly ? 100 : 9999, 90);
  fs::path small = makeInstallation(root, "small", pageConfig);
  fs::path big = makeInstallation(root, "big", pageConfig);
  for (const fs::path& dir : {small, big}) {
    registerUser(dir, kels);
    writeBytes(dir / "log" / "notefile.kel", catalogueLine("bench.board", "Benchmark", "1"));
  }
  writeBoard(small / "log", "1", smallThreads);
  writeBoard(big / "log", "1", bigThreads);
  // Enter (or "l") on the board list, then "z" on the first page ends the reader.
  writeBytes(root / "enter.keys", "\rz");
  writeBytes(root / "unread.keys", "lz");
  // The board list alone: "q" leaves it.
  writeBytes(root / "list.keys", "q");

  // The board list with unread marks: 100 boards of 10,000 threads of one
  // response each, every thread read to its end.
  const int boards = smallOnly ? 10 : 100;
  const int threadsPerBoard = smallOnly ? 1000 : 10000;
  fs::path listing = makeInstallation(root, "listing", "#cpw\r\nno\r\n#new\r\nyes\r\n");
  registerUser(listing, kels);
  {
    std::string catalogue;
    std::vector<int32_t> threads(static_cast<size_t>(threadsPerBoard), 1);
    Appender seq(listing / "usr" / (std::string(kUser) + ".seq"));
    for (int b = 0; b < boards; ++b) {
      char name[40], stem[8];
      std::snprintf(name, sizeof name, "bench.board%03d", b + 1);
      std::snprintf(stem, sizeof stem, "%d", b + 1);
      catalogue += catalogueLine(name, "Benchmark", stem);
      writeBoard(listing / "log", stem, threads);
      for (int t = 1; t <= threadsPerBoard; ++t) seq.add(*formatSeqRecord(SeqRecord{name, t, 1}));
    }
    writeBytes(listing / "log" / "notefile.kel", catalogue);
  }
  std::vector<std::string> catArgs{"/bin/cat"};
  for (int b = 0; b < boards; ++b) catArgs.push_back((listing / "log" / (std::to_string(b + 1) + "i.kel")).string());
  catArgs.push_back((listing / "usr" / (std::string(kUser) + ".seq")).string());
  sync();

  std::vector<double> smallEnter, bigEnter, smallUnread, bigUnread, list, cat;
  auto timed = [&](std::vector<double>& into, const std::vector<std::string>& args, const fs::path& cwd,
                   const fs::path& keys) {
    double s = runChild(args, cwd, keys);
    if (s < 0) {
      std::fprintf(stderr, "reader_bench: %s failed in %s\n", args[0].c_str(), cwd.c_str());
      std::exit(2);
    }
    into.push_back(s);
  };
  const std::vector<std::string> reader{kels, "v", kUser};
  // One warm-up round, untimed, then the timed rounds side by side.
  for (int round = -1; round < runs; ++round) {
    std::vector<double> scratch;
    const bool warm = round < 0;
    timed(warm ? scratch : smallEnter, reader, small, root / "enter.keys");
    timed(warm ? scratch : bigEnter, reader, big, root / "enter.keys");
    timed(warm ? scratch : smallUnread, reader, small, root / "unread.keys");
    timed(warm ? scratch : bigUnread, reader, big, root / "unread.keys");
    timed(warm ? scratch : list, reader, listing, root / "list.keys");
    timed(warm ? scratch : cat, catArgs, listing, root / "list.keys");
  }

  // A new read mark (a record the file did not hold) in the 1,000,000-record
  // file, on its first board (every record after it moves) and its middle
  // one, each on a fresh copy of the file; beside cat of the file.
  const fs::path seqFile = listing / "usr" / (std::string(kUser) + ".seq");
  std::vector<double> markFirst, markMiddle, catSeq;
  for (int round = 0; round < runs; ++round) {
    for (int which = 0; which < 2; ++which) {
      const fs::path copy = root / "marks.seq";
      fs::copy_file(seqFile, copy, fs::copy_options::overwrite_existing);
      SeqFile seq;
      seq.path = copy.string();
      seq.open();
      char name[40];
      std::snprintf(name, sizeof name, "bench.board%03d", which == 0 ? 1 : boards / 2);
      seq.useBoard(name);
      auto start = std::chrono::steady_clock::now();
      seq.setMark(threadsPerBoard + 1, 1);
      (which == 0 ? markFirst : markMiddle)
          .push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    timed(catSeq, {"/bin/cat", seqFile.string()}, listing, root / "list.keys");
  }

  std::printf("reader benchmark, medians of %d whole-process runs (ours, baseline, ratio)\n", runs);
  std::vector<Row> rows{
      {"first page, Enter: " + std::to_string(messages(bigThreads)) + " vs " + std::to_string(messages(smallThreads)) +
           " messages",
       median(bigEnter), median(smallEnter), 1.5, 100},
      {"first page, \"l\": the same two boards", median(bigUnread), median(smallUnread), 1.5, 100},
      {"board list, #new yes, " + std::to_string(boards) + " boards x " + std::to_string(threadsPerBoard) +
           " threads vs cat",
       median(list), median(cat), 3.0, 0},
  };
  for (const Row& r : rows) printRow(r);
  std::printf("new read mark, file of %d records: first board %.2f ms, middle board %.2f ms (cat of the file: %.1f ms)\n",
              boards * threadsPerBoard, median(markFirst) * 1000, median(markMiddle) * 1000, median(catSeq) * 1000);
  std::printf("(small board page: %.1f ms by Enter, %.1f ms by \"l\")\n", median(smallEnter) * 1000,
              median(smallUnread) * 1000);
  if (ownRoot) fs::remove_all(root);
  return 0;
}
