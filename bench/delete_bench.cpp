// Delete benchmark: "D" (deleteResponse) and "Z" (zapNote) on one board of
// a million messages, side by side with `cp` of that board's two record
// files (warm cache, medians; every run starts from the same board,
// restored untimed).  Target: each at most the time of the copy.  The
// deletes sync their new file before it is swapped in and the copy does
// not, so the copy followed by `sync` is shown too.
//
//   delete_bench [--messages N] [--runs R] [--dir DIR]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/settings.h"
#include "bench/bench_support.h"
#include "maintenance/delete_message.h"
#include "platform/console_io.h"
#include "store/note_store.h"
#include "store/records.h"

using namespace kels;
using namespace kels::bench;

namespace {

constexpr int32_t kPerThread = 10;  // a basenote and nine responses

// One note board "pcs.bench" of messages headers in threads of ten, each
// text a short line.
void makeBoard(const fs::path& log, int64_t messages) {
  BoardRecord board;
  board.name = "pcs.bench";
  board.title = "bench";
  board.stem = "1bench";
  writeAll(log / "notefile.kel", formatBoardRecord(board));
  std::string index, headers, text;
  const std::string body = "A line of text for the benchmark.\r\n";
  for (int64_t m = 0; m < messages; ++m) {
    HeaderRecord h;
    h.noteNo = static_cast<int32_t>(m / kPerThread + 1);
    h.resNo = static_cast<int32_t>(m % kPerThread);
    h.date = "95/01/01";
    h.time = "12:00";
    h.author = "pcs00001";
    h.handle = "Bench";
    h.textSize = static_cast<int64_t>(body.size());
    h.textOffset = static_cast<int64_t>(text.size());
    headers += formatHeaderRecord(h, false);
    text += body;
    if (h.resNo == 0) {
      IndexRecord r;
      r.noteNo = h.noteNo;
      r.date = h.date;
      r.author = h.author;
      r.resCount = kPerThread - 1;
      r.title = "Thread " + std::to_string(h.noteNo);
      index += formatIndexRecord(r, false);
    }
  }
  writeAll(log / "1benchi.kel", index);
  writeAll(log / "1benchn.kel", headers);
  writeAll(log / "1benchr.kel", text);
}

void restore(const fs::path& pristine, const fs::path& log) {
  std::error_code ec;
  for (const char* name : {"1benchi.kel", "1benchn.kel"})
    fs::copy_file(pristine / name, log / name, fs::copy_options::overwrite_existing, ec);
  sync();
}

// One delete on the restored board, timed around the call alone.
double timeDelete(const fs::path& log, bool zap, int32_t noteNo) {
  NoteStore store;
  store.openCatalogue();
  if (!store.openBoardAt(0)) return -1;
  auto start = std::chrono::steady_clock::now();
  DeleteResult r = zap ? zapNote(store, noteNo) : deleteResponse(store, noteNo, kPerThread - 1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)log;
  return r == DeleteResult::Done ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  initHost();
  int64_t messages = 1000000;
  int runs = 5;
  fs::path root;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") messages = std::max<int64_t>(kPerThread, std::atoll(argv[i + 1]));
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dir") root = argv[i + 1];
  }
  if (root.empty()) root = fs::temp_directory_path() / ("kels-delete-bench-" + std::to_string(std::random_device{}()));
  const fs::path log = root / "log", pristine = root / "pristine", copy = root / "copy";
  std::error_code ec;
  fs::create_directories(log, ec);
  fs::create_directories(pristine, ec);
  fs::create_directories(copy, ec);
  makeBoard(log, messages);
  for (const char* name : {"1benchi.kel", "1benchn.kel"}) fs::copy_file(log / name, pristine / name, ec);
  settings().logDir = log.string() + "/";

  const std::string cp = "/bin/cp '" + (pristine / "1benchi.kel").string() + "' '" +
                         (pristine / "1benchn.kel").string() + "' '" + copy.string() + "/'";
  std::vector<double> copies, synced, deletes, zaps;
  runChild({"/bin/sh", "-c", cp}, root);  // warms the cache
  const int32_t middle = static_cast<int32_t>(messages / kPerThread / 2);
  for (int i = 0; i < runs; ++i) {
    copies.push_back(runChild({"/bin/sh", "-c", cp}, root).seconds);
    synced.push_back(runChild({"/bin/sh", "-c", cp + " && sync"}, root).seconds);
    restore(pristine, log);
    deletes.push_back(timeDelete(log, false, middle));
    restore(pristine, log);
    zaps.push_back(timeDelete(log, true, middle));
  }
  const double copyTime = median(copies), syncedTime = median(synced);
  const double deleteTime = median(deletes), zapTime = median(zaps);
  consolePrintf("board of %lld messages (%lld threads)\n", static_cast<long long>(messages),
                static_cast<long long>(messages / kPerThread));
  consolePrintf("  cp of its record files      %8.3f s   (median of %d)\n", copyTime, runs);
  consolePrintf("  the same, then sync         %8.3f s\n", syncedTime);
  consolePrintf("  D, a response (synced)      %8.3f s   %5.2fx the copy   %5.2fx the synced copy   target <= 1x: %s\n",
                deleteTime, deleteTime / copyTime, deleteTime / syncedTime, verdict(deleteTime <= copyTime));
  consolePrintf("  Z, a note (synced)          %8.3f s   %5.2fx the copy   %5.2fx the synced copy   target <= 1x: %s\n",
                zapTime, zapTime / copyTime, zapTime / syncedTime, verdict(zapTime <= copyTime));
  fs::remove_all(root, ec);
  return 0;
}
