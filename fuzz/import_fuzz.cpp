// Fuzz target: arbitrary bytes as a capture log.  Each input is imported
// twice into a scratch store that already holds a generated import: first
// with list-form mail, then with "From " mail, the general mailbox and a
// body limit.  After each import the store check must find nothing wrong
// against the store as it was before, and every read-sequence file must keep
// its length and its order; anything else aborts the run.
//
// Run with -close_fd_mask=1: the import draws its progress bar on stdout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "import/import.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "store/note_store.h"
#include "store/records.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"
#include "users/seq_file.h"
#include "users/user_file.h"

namespace fs = std::filesystem;
using namespace kels;

namespace {

constexpr std::string_view kUser = "pcs00001";

struct Scratch {
  fs::path root;
  std::map<std::string, std::string> baseStore;  // log-directory files after the generated import
  std::string baseSeq;                            // the user's read marks for them
  StoreSnapshot baseSnapshot;                     // the store before each first import
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string dir(std::string_view name) { return (scratch().root / name).string() + "/"; }

void writeBytes(const std::string& path, std::string_view bytes) {
  File f;
  if (!f.open(path, OpenMode::WriteTruncate) || f.write(bytes) != static_cast<int64_t>(bytes.size())) std::abort();
}

std::string readBytes(const std::string& path) {
  File f;
  std::string bytes;
  if (!f.open(path, OpenMode::Read)) return bytes;
  bytes.resize(static_cast<size_t>(std::max<int64_t>(f.length(), 0)));
  bytes.resize(static_cast<size_t>(std::max<int64_t>(f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size())), 0)));
  return bytes;
}

void configure(bool fromMail) {
  Settings& s = settings();
  s = Settings{};
  CaptureOptions o;
  o.fromLineMail = fromMail;
  readSettingsText(s, captureConfig(o));
  s.logDir = dir("log");
  s.userDir = dir("usr");
  s.uploadDir = dir("upl");
  s.tempDir = dir("tmp");
  s.profileDir = dir("prf");
  s.macroDir = dir("mcr");
  s.generalMailAdd = fromMail ? 1 : 0;
  s.bodyLimit = fromMail ? 700 : 0;
}

void runImport(const std::string& logPath) {
  NoteStore store;
  store.openCatalogue();
  UserFile users;
  importLog(store, users, logPath);
}

[[noreturn]] void fail(const std::string& what, const std::vector<std::string>& problems) {
  consolePrintf("store check failed %s:\n", what.c_str());
  for (const std::string& p : problems) consolePrintf("  %s\n", p.c_str());
  consoleFlush();
  std::abort();
}

void checkAfter(const std::string& what, const StoreSnapshot& before) {
  std::vector<std::string> problems = checkStore(settings().logDir, &before);
  std::string seq = readBytes(dir("usr") + std::string(kUser) + ".seq");
  if (seq.size() != scratch().baseSeq.size()) problems.push_back("read-sequence file changed its length");
  for (size_t p = seqRecordLength; p + seqRecordLength <= seq.size(); p += seqRecordLength) {
    if (seq.compare(p - seqRecordLength, seqRecordLength, seq, p, seqRecordLength) >= 0) {
      problems.push_back("read-sequence file out of order at record " + std::to_string(p / seqRecordLength));
    }
  }
  if (!problems.empty()) fail(what, problems);
}

// A fresh log directory holding the generated import, and the user's marks.
void resetStore() {
  fs::remove_all(scratch().root / "log");
  fs::remove_all(scratch().root / "tmp");
  fs::create_directories(scratch().root / "log");
  fs::create_directories(scratch().root / "tmp");
  for (const auto& [name, bytes] : scratch().baseStore) writeBytes(dir("log") + name, bytes);
  writeBytes(dir("usr") + std::string(kUser) + ".seq", scratch().baseSeq);
}

void setUp() {
  Scratch& s = scratch();
  s.root = fs::temp_directory_path() / ("kels-import-fuzz-" + std::to_string(std::random_device{}()));
  std::atexit([] { fs::remove_all(scratch().root); });
  for (const char* d : {"log", "usr", "upl", "tmp", "prf", "mcr"}) fs::create_directories(s.root / d);
  UserRecord user;
  user.id = kUser;
  user.handle = "Demo";
  user.fileStem = dir("usr") + std::string(kUser);
  writeBytes(dir("usr") + "userfile.kel", formatUserRecord(user));
  writeBytes(dir("usr") + std::string(kUser) + ".seq", "");

  CaptureOptions o;
  o.messages = 80;
  o.mailPercent = 20;
  o.officePercent = 10;
  o.bodyLines = 3;
  std::string logPath = (s.root / "base.log").string();
  writeBytes(logPath, generateCaptureText(o));
  configure(false);
  runImport(logPath);
  std::vector<std::string> problems = checkStore(settings().logDir);
  if (!problems.empty()) fail("after the generated import", problems);

  // Read marks for every stored basenote, so that archiving has some to move.
  StoreSnapshot base = takeStoreSnapshot(settings().logDir);
  std::vector<std::string> marks;
  for (const StoreSnapshot::Board& b : base.boards) {
    std::string name = parseBoardRecord(b.catalogueRecord).name;
    for (const std::string& rec : b.index) {
      IndexRecord r = parseIndexRecord(rec, b.wide);
      if (auto m = formatSeqRecord({name, r.noteNo, r.resCount})) marks.push_back(*m);
    }
  }
  std::sort(marks.begin(), marks.end());
  for (const std::string& m : marks) s.baseSeq += m;
  for (const auto& entry : fs::directory_iterator(s.root / "log")) {
    s.baseStore[entry.path().filename().string()] = readBytes(entry.path().string());
  }
  s.baseSnapshot = std::move(base);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  initHost();
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resetStore();
  std::string logPath = (scratch().root / "fuzz.log").string();
  writeBytes(logPath, std::string_view(reinterpret_cast<const char*>(data), size));
  for (bool fromMail : {false, true}) {
    configure(fromMail);
    StoreSnapshot before = fromMail ? takeStoreSnapshot(settings().logDir) : scratch().baseSnapshot;
    runImport(logPath);
    checkAfter(fromMail ? "after the import with \"From \" mail" : "after the import with mail lists", before);
  }
  return 0;
}
