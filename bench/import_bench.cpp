// Import benchmark: build/kels imports a generated capture in a scratch
// installation, side by side with `cat LOG > COPY` of the same log (warm
// cache, medians), and the ratios are printed against their targets:
//   - a capture of 1,000,000 messages into an empty store: at most 3x the copy;
//   - the same capture again (every message a repeat): at most 2x the copy;
//   - the same capture with a kels.cfg that does not name its announcement
//     boards (#ann), its office items then filed into note boards: at most
//     1.5x as long as with them;
//   - a capture ten times larger: at most 12x as long as the first;
//   - peak memory of every import below 200 MB.
// Every import's summary line is compared with what the generator expects.
// Each timed run starts once what the runs before it wrote is on disk, so
// that no run pays for another's writing.
//
//   import_bench [--messages N] [--boards B] [--scale K] [--runs R] [--dir DIR] [--seed S]
//                [--per-visit V]
//
// --scale 0 leaves out the larger capture; a smaller N (with B = N / 10000)
// runs the same shape faster.  The scratch directory (default: a fresh one under the system's
// temporary directory) is removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "tools/capture_gen.h"
#include "users/user_file.h"

namespace fs = std::filesystem;
using namespace kels;
using namespace kels::bench;

namespace {


// The import's summary line: the last line of its output that ends with
// "included." or reads "No message include.".
std::string summaryOf(const std::string& out) {
  size_t pos = 0;
  std::string found;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.ends_with("included.") || line == "No message include.") found = line + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return found;
}

struct Capture {
  fs::path log;
  CaptureCounts counts;
};

Capture makeCapture(const fs::path& dir, const std::string& name, const CaptureOptions& o) {
  Capture c;
  c.log = dir / name;
  File f;
  if (!f.open(c.log.string(), OpenMode::WriteTruncate)) return c;
  c.counts = generateCapture(o, [&](std::string_view piece) { f.write(piece); });
  return c;
}

class Bench {
 public:
  Bench(fs::path root, int runs) : root_(std::move(root)), runs_(runs) {}

  double copySeconds(const Capture& c) {
    fs::path copy = root_ / "copy.log";
    std::vector<std::string> argv = {"/bin/sh", "-c", "cat '" + c.log.string() + "' > '" + copy.string() + "'"};
    runChild(argv, root_, root_ / "cat.out");  // warms the cache
    std::vector<double> t;
    for (int i = 0; i < runs_; ++i) t.push_back(runChild(argv, root_, root_ / "cat.out").seconds);
    fs::remove(copy, ec_);
    return median(t);
  }

  // Fresh installation per run; the first import into the empty store, then
  // the same log again.  Medians of both.
  std::pair<double, double> importSeconds(const Capture& c, const CaptureOptions& o) {
    std::vector<double> first, again;
    for (int i = 0; i < runs_; ++i) {
      fs::path inst = freshInstallation(o);
      fs::path log = inst / "capture.log";
      fs::create_hard_link(c.log, log, ec_);
      if (ec_) fs::copy_file(c.log, log, ec_);
      ChildRun a = runImport(inst, expectedSummary(c.counts));
      ChildRun b = runImport(inst, "No message include.\n");
      first.push_back(a.seconds);
      again.push_back(b.seconds);
      fs::remove_all(inst, ec_);
    }
    return {median(first), median(again)};
  }

  // Fresh installations per run, side by side: the first import with the
  // capture's configuration, and without its #ann lines.  Medians of both.
  std::pair<double, double> withoutAnnounceBoards(const Capture& c, const CaptureOptions& o) {
    std::string bare = captureConfig(o);
    if (size_t at = bare.find("#ann\r\n"); at != std::string::npos) {
      size_t end = bare.find("\r\n\r\n", at);
      bare.erase(at, end == std::string::npos ? std::string::npos : end + 4 - at);
    }
    std::vector<double> with, without;
    for (int i = 0; i < runs_; ++i) {
      for (bool named : {true, false}) {
        fs::path inst = freshInstallation(o, named ? captureConfig(o) : bare);
        fs::path log = inst / "capture.log";
        fs::create_hard_link(c.log, log, ec_);
        if (ec_) fs::copy_file(c.log, log, ec_);
        // Without the boards the office items are counted otherwise.
        ChildRun r = runImport(inst, named ? expectedSummary(c.counts) : "");
        (named ? with : without).push_back(r.seconds);
        fs::remove_all(inst, ec_);
      }
    }
    return {median(with), median(without)};
  }

  long peakRssKb() const { return peakKb_; }
  bool allSummariesRight() const { return summariesRight_; }

 private:
  fs::path freshInstallation(const CaptureOptions& o) { return freshInstallation(o, captureConfig(o)); }
  fs::path freshInstallation(const CaptureOptions& o, const std::string& config) {
    fs::path inst = root_ / "inst";
    fs::remove_all(inst, ec_);
    for (const char* d : {"log", "usr", "upl", "prf", "mcr"}) fs::create_directories(inst / d, ec_);
    writeAll(inst / "kels.cfg", config);
    UserRecord user;
    user.id = o.mailUser;
    user.handle = "Bench";
    user.fileStem = "usr\\" + o.mailUser;
    writeAll(inst / "usr" / "userfile.kel", formatUserRecord(user));
    return inst;
  }

  ChildRun runImport(const fs::path& inst, const std::string& expected) {
    fs::path out = root_ / "kels.out";
    ChildRun r = runChild({KELS_EXE, "l", "capture.log"}, inst, out);
    peakKb_ = std::max(peakKb_, r.maxRssKb);
    std::string got = summaryOf(readAll(out));
    if (r.status != 0 || (!expected.empty() && got != expected)) {
      summariesRight_ = false;
      consolePrintf("  import exit status %d; summary \"%s\", expected \"%s\"\n", r.status,
                    std::string(got.substr(0, got.find('\n'))).c_str(),
                    std::string(expected.substr(0, expected.find('\n'))).c_str());
    }
    return r;
  }

  fs::path root_;
  int runs_;
  long peakKb_ = 0;
  bool summariesRight_ = true;
  std::error_code ec_;  // file system failures show as wrong summaries
};

}  // namespace

int main(int argc, char** argv) {
  initHost();
  CaptureOptions o;
  o.messages = 1000000;
  o.boards = 100;
  int64_t scale = 10;
  int runs = 5;
  fs::path root;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") o.messages = std::atoll(argv[i + 1]);
    else if (a == "--scale") scale = std::atoll(argv[i + 1]);
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dir") root = argv[i + 1];
    else if (a == "--boards") o.boards = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--per-visit") o.perVisit = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--seed") o.seed = static_cast<uint64_t>(std::atoll(argv[i + 1]));
  }
  if (root.empty()) root = fs::temp_directory_path() / ("kels-import-bench-" + std::to_string(std::random_device{}()));
  std::error_code ec;
  fs::create_directories(root, ec);

  Bench bench(root, runs);
  Capture a = makeCapture(root, "a.log", o);
  consolePrintf("capture A: %lld messages on %d boards, %.1f MB (%lld basenotes, %lld responses, %lld mails, "
                "%lld announces, %lld news, %lld repeated screens)\n",
                static_cast<long long>(o.messages), o.boards, static_cast<double>(a.counts.bytes) / 1e6,
                static_cast<long long>(a.counts.basenotes), static_cast<long long>(a.counts.responses),
                static_cast<long long>(a.counts.mails), static_cast<long long>(a.counts.announces),
                static_cast<long long>(a.counts.news), static_cast<long long>(a.counts.repeats));
  consoleFlush();
  double copyA = bench.copySeconds(a);
  auto [firstA, againA] = bench.importSeconds(a, o);
  consolePrintf("cat A > copy              %8.3f s   (median of %d)\n", copyA, runs);
  consolePrintf("import A, empty store     %8.3f s   %5.2fx the copy   target <= 3x: %s\n", firstA, firstA / copyA,
                verdict(firstA <= 3 * copyA));
  consolePrintf("import A again            %8.3f s   %5.2fx the copy   target <= 2x: %s\n", againA, againA / copyA,
                verdict(againA <= 2 * copyA));
  consoleFlush();
  auto [namedA, bareA] = bench.withoutAnnounceBoards(a, o);
  consolePrintf("import A, boards by #ann  %8.3f s\n", namedA);
  consolePrintf("import A, no #ann lines   %8.3f s   %5.2fx with them  target <= 1.5x: %s\n", bareA, bareA / namedA,
                verdict(bareA <= 1.5 * namedA));
  consoleFlush();
  fs::remove(a.log, ec);

  if (scale > 0) {
    CaptureOptions big = o;
    big.messages = o.messages * scale;
    big.boards = static_cast<int32_t>(std::min<int64_t>(900, o.boards * scale));  // the same messages per board
    Capture b = makeCapture(root, "b.log", big);
    consolePrintf("capture B: %lld messages on %d boards, %.1f MB\n", static_cast<long long>(big.messages),
                  big.boards, static_cast<double>(b.counts.bytes) / 1e6);
    consoleFlush();
    double copyB = bench.copySeconds(b);
    auto [firstB, againB] = bench.importSeconds(b, big);
    double growth = firstB / firstA;
    consolePrintf("cat B > copy              %8.3f s   %5.2fx copy A\n", copyB, copyB / copyA);
    consolePrintf("import B, empty store     %8.3f s   %5.2fx the copy   %5.2fx import A   target <= %.1fx: %s\n",
                  firstB, firstB / copyB, growth, 1.2 * static_cast<double>(scale),
                  verdict(growth <= 1.2 * static_cast<double>(scale)));
    consolePrintf("import B again            %8.3f s   %5.2fx the copy\n", againB, againB / copyB);
    // Where copying B itself takes more than ten times as long as copying A
    // (the disk, not the page cache, takes the copy), the import's own growth
    // shows against the copies.
    consolePrintf("growth against the copies %8.2fx   (import B / copy B over import A / copy A)\n",
                  (firstB / copyB) / (firstA / copyA));
    fs::remove(b.log, ec);
  }
  double peakMb = static_cast<double>(bench.peakRssKb()) / 1024.0;
  consolePrintf("peak memory of an import  %8.1f MB                    target < 200 MB: %s\n", peakMb,
                verdict(peakMb < 200));
  consolePrintf("summary lines             %s\n", bench.allSummariesRight() ? "all as expected" : "NOT as expected");
  fs::remove_all(root, ec);
  return 0;
}
