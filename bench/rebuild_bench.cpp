// Rebuild benchmark: `kels r` on a store made by importing a generated
// capture, side by side with `cp -r` of its log directory (warm cache,
// medians; every run starts from the same imported store, restored untimed):
//   - a store of 1,000,000 messages: at most 3x the copy (the rebuild syncs
//     every new file before it is swapped in; the copy does not, so the
//     copy followed by `sync` is shown too);
//   - a store ten times larger: at most 12x as long as the first.
// Where eatmydata is installed, the rebuild is also timed under it, its
// syncs made no-ops, to show what they cost.
//
//   rebuild_bench [--messages N] [--boards B] [--scale K] [--runs R] [--dir DIR]
//
// --scale 0 leaves out the larger store.  The scratch directory (default: a
// fresh one under the system's temporary directory) is removed at the end.
#include <cstdlib>
#include <random>
#include <thread>

#include "bench/bench_support.h"
#include "platform/console_io.h"

using namespace kels;
using namespace kels::bench;

namespace {

struct Figures {
  double copy = 0, copySynced = 0, rebuild = 0;
  double rebuildUnsynced = 0;  // under eatmydata, where it is installed
  double megabytes = 0;
};

uintmax_t directoryBytes(const fs::path& dir) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) bytes += e.file_size(ec);
  return bytes;
}

Figures measure(const fs::path& root, const CaptureOptions& o, int runs) {
  Figures f;
  const fs::path inst = root / "inst", pristine = root / "pristine", copy = root / "copy";
  makeInstallation(inst, o);
  if (!importCapture(inst, o)) {
    consolePrintf("  the import failed\n");
    return f;
  }
  std::error_code ec;
  fs::remove_all(pristine, ec);
  runChild({"/bin/cp", "-r", (inst / "log").string(), pristine.string()}, root);
  f.megabytes = static_cast<double>(directoryBytes(pristine)) / 1e6;

  std::vector<double> copies, synced, rebuilds, unsynced;
  const bool haveEatmydata = fs::exists("/usr/bin/eatmydata");
  const std::string cp = "/bin/cp -r '" + pristine.string() + "' '" + copy.string() + "'";
  runChild({"/bin/sh", "-c", cp}, root);  // warms the cache
  // Every timed run starts once what was removed before it has been let go
  // by the disk: on a file system that discards freed blocks, a removal's
  // discards would otherwise fall on the next run.
  auto settle = [] {
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  };
  auto restoreLog = [&] {
    fs::remove_all(inst / "log", ec);
    runChild({"/bin/cp", "-r", pristine.string(), (inst / "log").string()}, root);
    settle();
  };
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(copy, ec);
    settle();
    copies.push_back(runChild({"/bin/sh", "-c", cp}, root).seconds);
    fs::remove_all(copy, ec);
    settle();
    synced.push_back(runChild({"/bin/sh", "-c", cp + " && sync"}, root).seconds);
    fs::remove_all(copy, ec);

    restoreLog();
    ChildRun r = runChild({KELS_EXE, "r"}, inst);
    if (r.status != 0) consolePrintf("  kels r exit status %d\n", r.status);
    rebuilds.push_back(r.seconds);
    if (haveEatmydata) {
      restoreLog();
      unsynced.push_back(runChild({"/usr/bin/eatmydata", KELS_EXE, "r"}, inst).seconds);
    }
  }
  f.rebuildUnsynced = median(unsynced);
  f.copy = median(copies);
  f.copySynced = median(synced);
  f.rebuild = median(rebuilds);
  fs::remove_all(inst, ec);
  fs::remove_all(pristine, ec);
  return f;
}

void report(const char* name, const Figures& f, int runs) {
  consolePrintf("%s: store of %.1f MB\n", name, f.megabytes);
  consolePrintf("  cp -r log               %8.3f s   (median of %d)\n", f.copy, runs);
  consolePrintf("  cp -r log && sync       %8.3f s\n", f.copySynced);
  consolePrintf("  kels r (syncs counted)  %8.3f s   %5.2fx the copy   %5.2fx the synced copy\n", f.rebuild,
                f.rebuild / f.copy, f.rebuild / f.copySynced);
  if (f.rebuildUnsynced > 0)
    consolePrintf("  kels r, syncs not counted (eatmydata) %8.3f s   %5.2fx the copy\n", f.rebuildUnsynced,
                  f.rebuildUnsynced / f.copy);
  consoleFlush();
}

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
  }
  if (root.empty()) root = fs::temp_directory_path() / ("kels-rebuild-bench-" + std::to_string(std::random_device{}()));
  std::error_code ec;
  fs::create_directories(root, ec);

  consolePrintf("store A: %lld messages on %d boards\n", static_cast<long long>(o.messages), o.boards);
  consoleFlush();
  Figures a = measure(root, o, runs);
  report("store A", a, runs);
  if (a.rebuildUnsynced > 0)
    consolePrintf("  target kels r <= 3x the copy, syncs not counted: %s\n", verdict(a.rebuildUnsynced <= 3 * a.copy));
  consolePrintf("  target kels r <= 3x the copy, syncs counted (against the copy and sync): %s\n",
                verdict(a.rebuild <= 3 * a.copySynced));

  if (scale > 0) {
    CaptureOptions big = o;
    big.messages = o.messages * scale;
    big.boards = static_cast<int32_t>(std::min<int64_t>(900, o.boards * scale));
    consolePrintf("store B: %lld messages on %d boards\n", static_cast<long long>(big.messages), big.boards);
    consoleFlush();
    Figures b = measure(root, big, runs);
    report("store B", b, runs);
    double growth = b.rebuild / a.rebuild;
    consolePrintf("  kels r B / kels r A     %8.2fx   target <= %.1fx: %s\n", growth, 1.2 * static_cast<double>(scale),
                  verdict(growth <= 1.2 * static_cast<double>(scale)));
  }
  fs::remove_all(root, ec);
  return 0;
}
