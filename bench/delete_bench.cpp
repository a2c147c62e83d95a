// Delete benchmark: "D" (deleteResponse) and "Z" (zapNote) on one board of
// a million messages, side by side with `cp` of that board's two record
// files (warm cache, medians; every run starts from the same board,
// restored untimed).  Target: each at most the time of the copy.
//
// The deletes sync their new file before it is swapped in and the copy does
// not, so they are judged twice: with their syncs against the copy followed
// by `sync`, and, where eatmydata is installed, with their syncs made no-ops
// against the plain copy (a second run of this program under eatmydata).
// Each delete is timed as the reader runs it: the replaced file is closed on
// the reader's closing thread, and the file system's freeing of its blocks
// (a discard on some devices) is waited for after the timing; that wait is
// shown too.
//
//   delete_bench [--messages N] [--runs R] [--dir DIR]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/syscall.h>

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

// The real sync, also under eatmydata: the restored files are on the disk
// before each timed run, whatever the run does with its own syncs.
void syncAll() { ::syscall(SYS_sync); }

void restore(const fs::path& pristine, const fs::path& log) {
  std::error_code ec;
  for (const char* name : {"1benchi.kel", "1benchn.kel"})
    fs::copy_file(pristine / name, log / name, fs::copy_options::overwrite_existing, ec);
  syncAll();
}

struct DeleteTime {
  double call = -1;       // what the reader waits for
  double withFree = -1;   // until the replaced file's blocks are freed
};

// One delete on the restored board, timed around the call alone, inside a
// closing thread's scope as in the reader.
DeleteTime timeDelete(bool zap, int32_t noteNo) {
  NoteStore store;
  store.openCatalogue();
  if (!store.openBoardAt(0)) return {};
  DeleteTime t;
  auto start = std::chrono::steady_clock::now();
  {
    LateCloses lateCloses;
    DeleteResult r = zap ? zapNote(store, noteNo) : deleteResponse(store, noteNo, kPerThread - 1);
    if (r == DeleteResult::Done) t.call = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (t.call >= 0) t.withFree = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

struct Figures {
  double copy = 0, copySynced = 0;
  double deleteCall = 0, deleteWithFree = 0, zapCall = 0, zapWithFree = 0;
};

// runs rounds of: the copy (and, when synced, the copy with sync), then D
// and Z, each on the restored board.
Figures measure(const fs::path& root, const fs::path& log, const fs::path& pristine, const fs::path& copy,
                int64_t messages, int runs, bool synced) {
  const std::string cp = "/bin/cp '" + (pristine / "1benchi.kel").string() + "' '" +
                         (pristine / "1benchn.kel").string() + "' '" + copy.string() + "/'";
  std::vector<double> copies, syncedCopies, deletes, deletesFreed, zaps, zapsFreed;
  syncAll();
  runChild({"/bin/sh", "-c", cp}, root);  // warms the cache
  const int32_t middle = static_cast<int32_t>(messages / kPerThread / 2);
  for (int i = 0; i < runs; ++i) {
    syncAll();
    copies.push_back(runChild({"/bin/sh", "-c", cp}, root).seconds);
    if (synced) syncedCopies.push_back(runChild({"/bin/sh", "-c", cp + " && sync"}, root).seconds);
    restore(pristine, log);
    DeleteTime d = timeDelete(false, middle);
    restore(pristine, log);
    DeleteTime z = timeDelete(true, middle);
    deletes.push_back(d.call);
    deletesFreed.push_back(d.withFree);
    zaps.push_back(z.call);
    zapsFreed.push_back(z.withFree);
  }
  return {median(copies), median(syncedCopies), median(deletes), median(deletesFreed), median(zaps), median(zapsFreed)};
}

}  // namespace

int main(int argc, char** argv) {
  initHost();
  int64_t messages = 1000000;
  int runs = 5;
  fs::path root;
  bool unsyncedPart = false;  // the run under eatmydata: the board is made, the figures go to stdout
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--unsynced-part") unsyncedPart = true;
    else if (i + 1 >= argc) break;
    else if (a == "--messages") messages = std::max<int64_t>(kPerThread, std::atoll(argv[++i]));
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir") root = argv[++i];
  }
  if (root.empty()) root = fs::temp_directory_path() / ("kels-delete-bench-" + std::to_string(std::random_device{}()));
  const fs::path log = root / "log", pristine = root / "pristine", copy = root / "copy";
  settings().logDir = log.string() + "/";
  if (unsyncedPart) {
    Figures f = measure(root, log, pristine, copy, messages, runs, false);
    std::printf("%.6f %.6f %.6f %.6f %.6f\n", f.copy, f.deleteCall, f.deleteWithFree, f.zapCall, f.zapWithFree);
    return 0;
  }
  std::error_code ec;
  fs::create_directories(log, ec);
  fs::create_directories(pristine, ec);
  fs::create_directories(copy, ec);
  makeBoard(log, messages);
  for (const char* name : {"1benchi.kel", "1benchn.kel"}) fs::copy_file(log / name, pristine / name, ec);

  const Figures f = measure(root, log, pristine, copy, messages, runs, true);
  Figures u;  // syncs not counted
  bool haveUnsynced = false;
  if (fs::exists("/usr/bin/eatmydata")) {
    const fs::path out = root / "unsynced.txt";
    const std::string self = fs::canonical("/proc/self/exe").string();
    ChildRun r = runChild({"/usr/bin/eatmydata", self, "--unsynced-part", "--messages", std::to_string(messages),
                           "--runs", std::to_string(runs), "--dir", root.string()},
                          root, out);
    FILE* in = r.status == 0 ? std::fopen(out.c_str(), "r") : nullptr;
    if (in) {
      haveUnsynced = std::fscanf(in, "%lf %lf %lf %lf %lf", &u.copy, &u.deleteCall, &u.deleteWithFree, &u.zapCall,
                                 &u.zapWithFree) == 5;
      std::fclose(in);
    }
  }
  consolePrintf("board of %lld messages (%lld threads), medians of %d\n", static_cast<long long>(messages),
                static_cast<long long>(messages / kPerThread), runs);
  consolePrintf("  cp of its record files       %7.3f s\n", f.copy);
  consolePrintf("  the same, then sync          %7.3f s\n", f.copySynced);
  consolePrintf("  D, a response, synced        %7.3f s   %5.2fx the copy   %5.2fx the synced copy"
                "   (%.3f s until the old file is freed)\n",
                f.deleteCall, f.deleteCall / f.copy, f.deleteCall / f.copySynced, f.deleteWithFree);
  consolePrintf("  Z, a note, synced            %7.3f s   %5.2fx the copy   %5.2fx the synced copy"
                "   (%.3f s until the old files are freed)\n",
                f.zapCall, f.zapCall / f.copy, f.zapCall / f.copySynced, f.zapWithFree);
  if (haveUnsynced) {
    consolePrintf("  syncs not counted (eatmydata), beside a copy of %.3f s:\n", u.copy);
    consolePrintf("  D, a response                %7.3f s   %5.2fx the copy   (%.3f s until freed)\n", u.deleteCall,
                  u.deleteCall / u.copy, u.deleteWithFree);
    consolePrintf("  Z, a note                    %7.3f s   %5.2fx the copy   (%.3f s until freed)\n", u.zapCall,
                  u.zapCall / u.copy, u.zapWithFree);
  }
  consolePrintf("  target D <= 1x the copy, syncs counted (against the copy and sync): %s\n",
                verdict(f.deleteCall <= f.copySynced));
  consolePrintf("  target Z <= 1x the copy, syncs counted (against the copy and sync): %s\n",
                verdict(f.zapCall <= f.copySynced));
  if (haveUnsynced) {
    consolePrintf("  target D <= 1x the copy, syncs not counted: %s\n", verdict(u.deleteCall <= u.copy));
    consolePrintf("  target Z <= 1x the copy, syncs not counted: %s\n", verdict(u.zapCall <= u.copy));
  }
  fs::remove_all(root, ec);
  return 0;
}
