// Imports that did not finish: killed at each of their writes, stopped by a
// write the file system refused, or left with a board file emptied under
// an out-of-order mark.  The next import mends each board it opens, and
// the store it leaves is, file for file, the store of an import that ran
// through once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import/import_test_support.h"
#include "tests/e2e_support.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"
#include "users/user_file.h"

namespace kels {
namespace {

using StoreFiles = std::map<std::string, std::string>;  // "log/..." -> bytes

// Every file of the store and of the users' directory.
StoreFiles storeFiles(const e2e::Installation& inst) {
  StoreFiles files;
  for (const char* dir : {"log", "usr"}) {
    for (const auto& entry : std::filesystem::directory_iterator(inst.path(dir))) {
      if (!entry.is_regular_file()) continue;
      std::string name = std::string(dir) + "/" + entry.path().filename().string();
      files[name] = e2e::readWholeFile(entry.path());
    }
  }
  return files;
}

// The names of the files that differ, are missing or are extra.
std::vector<std::string> differences(const StoreFiles& got, const StoreFiles& want) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      names.push_back("missing " + name);
    } else if (it->second != bytes) {
      names.push_back("differs " + name);
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.contains(name)) names.push_back("extra " + name);
  }
  return names;
}

// Imports the capture again, then expects the clean store and a sound check.
void expectMendedByNextImport(const e2e::Installation& inst, const StoreFiles& clean, const std::string& what) {
  e2e::RunResult again = inst.run({"l", "capture.log"});
  EXPECT_EQ(again.status, 0) << what << "\n" << again.out;
  EXPECT_EQ(differences(storeFiles(inst), clean), std::vector<std::string>{}) << what;
  EXPECT_EQ(checkStore(inst.path("log").string() + "/"), std::vector<std::string>{}) << what;
}

class UnfinishedImport : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.messages = 160;
    options_.boards = 2;
    options_.seed = 11;
    options_.officePercent = 15;  // announcements and news too
    capture_ = generateCaptureText(options_, nullptr);
    e2e::Installation clean(captureConfig(options_));
    prepare(clean);
    ASSERT_EQ(clean.run({"l", "capture.log"}).status, 0);
    clean_ = storeFiles(clean);
    // A second import leaves the store as it is: the store every mended
    // one must become.
    ASSERT_EQ(clean.run({"l", "capture.log"}).status, 0);
    ASSERT_EQ(differences(storeFiles(clean), clean_), std::vector<std::string>{});
  }

  void prepare(const e2e::Installation& inst) const {
    UserRecord user;
    user.id = options_.mailUser;
    user.handle = "Demo";
    user.fileStem = "usr\\" + options_.mailUser;
    inst.writeFile("usr/userfile.kel", formatUserRecord(user));
    inst.writeFile("capture.log", capture_);
  }

  CaptureOptions options_;
  std::string capture_;
  StoreFiles clean_;
};

// A test build's hook kills the import at its N-th write (half of that
// write done), for every N until the import gets through.
TEST_F(UnfinishedImport, KilledAtAnyWriteIsMendedAndCompletedByTheNextImport) {
  int killed = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "the import never got through";
    e2e::Installation inst(captureConfig(options_));
    prepare(inst);
    e2e::RunResult r = inst.run({"l", "capture.log"}, "", {"KELS_TEST_KILL_AT_WRITE=" + std::to_string(n)});
    if (r.status == 0) break;  // fewer writes than n: nothing was killed
    ASSERT_EQ(r.status, 128 + 9) << "write " << n << "\n" << r.out;
    ++killed;
    expectMendedByNextImport(inst, clean_, "killed at write " + std::to_string(n));
    if (HasFailure()) return;  // one killed store is enough to look at
  }
  EXPECT_GT(killed, 10);
}

// Files may grow only so far: the import stops at the write that failed,
// says which file and why, prints no summary, and the next import with room
// gives the clean store.
TEST_F(UnfinishedImport, AFailedWriteStopsTheImportAndTheNextImportMendsIt) {
  for (int blocks : {1, 4, 12, 24}) {  // of 512 bytes
    e2e::Installation inst(captureConfig(options_));
    prepare(inst);
    const std::string limit = "trap '' XFSZ; ulimit -f " + std::to_string(blocks);
    e2e::RunResult r = e2e::runProgram({"/bin/sh", "-c", limit + "; exec \"$0\" l capture.log", KELS_EXE},
                                       inst.dir(), "", {});
    const std::string what = "files up to " + std::to_string(blocks) + " blocks";
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
    size_t line = r.out.find("Can't write 'log\\");
    ASSERT_NE(line, std::string::npos) << what << "\n" << r.out;
    EXPECT_NE(r.out.find(".kel': File too large\n", line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" included."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No message include."), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(e2e::kFarewell)) << r.out;
    expectMendedByNextImport(inst, clean_, what);
  }
}

// A board's header file lost (emptied) under a mark without lengths, as an
// older build leaves it: its index records have no basenote headers and
// go, and the next import stores the board's notes again.
TEST_F(UnfinishedImport, ABoardWhoseHeadersWereLostIsStoredAgainWhole) {
  e2e::Installation inst(captureConfig(options_));
  prepare(inst);
  ASSERT_EQ(inst.run({"l", "capture.log"}).status, 0);
  int boards = 0;
  for (const auto& [name, bytes] : clean_) {
    if (!name.ends_with("n.kel") || bytes.empty()) continue;
    std::string stem = name.substr(0, name.size() - 5);
    inst.writeFile(stem + "n.kel", "");
    inst.writeFile(stem + "u.kel", "");
    ++boards;
  }
  ASSERT_GT(boards, 0);
  expectMendedByNextImport(inst, clean_, "headers emptied");
}


// A capture that archives stored basenotes (a different basenote under a
// stored number: the stored thread and every user's read marks move to a
// new number), files office items (a basenote and its body) and mail,
// imported into a store an earlier capture filled.  Killed at any of its
// writes and imported again, the store, the read marks included, is that
// of an import never killed.
class UnfinishedArchiving : public ::testing::Test {
 protected:
  static constexpr const char* kBoard = "Archives (local.kill)";

  static std::string note(int noteNo, int resNo, const std::string& author, const std::string& when,
                          const std::string& body) {
    using namespace importtest;
    const std::string status =
        resNo == 0 ? "[ BASENOTE ]" : "[ RESPONSE:   " + std::to_string(resNo) + " of   " + std::to_string(resNo) + " ]";
    return noteHead(true, noteNo, kBoard, status, "About " + std::to_string(noteNo),
                    sizeLine(static_cast<int>(body.size() + 1), when, author, "H" + author.substr(0, 3))) +
           crlf({body});
  }

  void SetUp() override {
    options_.messages = 40;
    options_.boards = 1;
    options_.seed = 5;
    options_.officePercent = 20;
    options_.mailPercent = 15;
    earlier_ = note(5, 0, "aaa00001", "9:00am 1/1/95", "old five") + note(5, 1, "bbb00002", "9:30am 1/1/95", "re old five") +
               note(5, 2, "ccc00003", "9:40am 1/1/95", "again") + note(7, 0, "ddd00004", "9:00am 1/2/95", "old seven") +
               note(7, 1, "aaa00001", "9:10am 1/2/95", "re seven") + note(9, 0, "eee00005", "9:00am 1/3/95", "nine");
    // New basenotes 5 and 7 archive the stored ones; 9 stays.
    capture_ = note(5, 0, "fff00006", "8:00pm 2/2/96", "new five") + note(5, 1, "ggg00007", "8:10pm 2/2/96", "re new") +
               generateCaptureText(options_, nullptr) + note(7, 0, "hhh00008", "8:00pm 3/3/96", "new seven") +
               note(9, 1, "aaa00001", "8:30pm 3/3/96", "re nine");
    e2e::Installation clean(captureConfig(options_));
    prepare(clean);
    ASSERT_EQ(clean.run({"l", "capture.log"}).status, 0);
    clean_ = storeFiles(clean);
    ASSERT_EQ(clean.run({"l", "capture.log"}).status, 0);
    ASSERT_EQ(differences(storeFiles(clean), clean_), std::vector<std::string>{});
    // The archives and their read marks are there to be cut short.
    ASSERT_NE(clean_["usr/pcs00001.seq"].find("local.kill                           010001 000002"), std::string::npos);
    ASSERT_NE(clean_["usr/pcs00002.seq"].find("local.kill                           010002 000001"), std::string::npos);
  }

  // Two users with read marks in the board, the earlier capture imported.
  void prepare(const e2e::Installation& inst) const {
    std::string users;
    for (const char* id : {"pcs00001", "pcs00002"}) {
      UserRecord user;
      user.id = id;
      user.handle = "Demo";
      user.fileStem = std::string("usr\\") + id;
      users += formatUserRecord(user);
    }
    inst.writeFile("usr/userfile.kel", users);
    auto mark = [](const char* board, int n, int m) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%-36s %06d %06d\r\n", board, n, m);
      return std::string(buf);
    };
    inst.writeFile("usr/pcs00001.seq", mark("aaa", 1, 1) + mark("local.kill", 5, 2) + mark("local.kill", 9, 0) +
                                           mark("zzz", 3, 2));
    inst.writeFile("usr/pcs00002.seq", mark("local.kill", 5, 1) + mark("local.kill", 7, 1));
    inst.writeFile("earlier.log", earlier_);
    ASSERT_EQ(inst.run({"l", "earlier.log"}).status, 0);
    inst.writeFile("capture.log", capture_);
  }

  CaptureOptions options_;
  std::string earlier_, capture_;
  StoreFiles clean_;
};

TEST_F(UnfinishedArchiving, KilledAtAnyWriteIsCompletedOrUndoneAndTheNextImportGivesTheCleanStore) {
  int killed = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "the import never got through";
    e2e::Installation inst(captureConfig(options_));
    prepare(inst);
    if (HasFatalFailure()) return;
    e2e::RunResult r = inst.run({"l", "capture.log"}, "", {"KELS_TEST_KILL_AT_WRITE=" + std::to_string(n)});
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + 9) << "write " << n << "\n" << r.out;
    ++killed;
    expectMendedByNextImport(inst, clean_, "killed at write " + std::to_string(n));
    if (HasFailure()) return;
  }
  EXPECT_GT(killed, 10);
}


// A small file system mounted for the test (a tmpfs of the given size over
// dir), unmounted when it goes; mounted() is false where mounting is not
// permitted, with the system's answer in why.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
    why_ = e2e::shellOutput("mount -t tmpfs -o size=" + size + " kels-test " + e2e::shellQuoted(dir.string()) +
                            " 2>&1 && echo mounted");
    mounted_ = why_.ends_with("mounted\n");
  }
  ~SmallFileSystem() { unmount(); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  void unmount() {
    if (mounted_) e2e::shellOutput("umount " + e2e::shellQuoted(dir_.string()) + " 2>&1");
    mounted_ = false;
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  std::string why_;
  bool mounted_ = false;
};

// The log directory on a file system too small for the second of two
// captures: that import stops at the first write that does not fit, says so
// on one line, prints no summary and ends with status 1, every board sound
// and holding all that the first import stored; copied to a large disk and
// imported again, it is the store of imports that had room.
TEST(FullDisk, AnImportIntoAFullFileSystemStopsAndTheStoreCompletesOnALargerOne) {
  struct Case {
    int boards;
    int secondMessages;
  };
  // Few boards; and many, so that a storing thread holds several and meets
  // the full disk on one while another could still take a short append.
  for (const Case& c : {Case{3, 6000}, Case{40, 12000}}) {
    SCOPED_TRACE(std::to_string(c.boards) + " boards");
    CaptureOptions options;
    options.boards = c.boards;
    options.officePercent = 5;
    options.messages = 1500;
    options.seed = 4;
    const std::string first = generateCaptureText(options, nullptr);
    options.messages = c.secondMessages;
    options.seed = 3;
    const std::string second = generateCaptureText(options, nullptr);
    auto prepare = [&](const e2e::Installation& inst) {
      UserRecord user;
      user.id = options.mailUser;
      user.handle = "Demo";
      user.fileStem = "usr\\" + options.mailUser;
      inst.writeFile("usr/userfile.kel", formatUserRecord(user));
      inst.writeFile("first.log", first);
      inst.writeFile("second.log", second);
    };
    e2e::Installation clean(captureConfig(options));
    prepare(clean);
    ASSERT_EQ(clean.run({"l", "first.log"}).status, 0);
    ASSERT_EQ(clean.run({"l", "second.log"}).status, 0);
    const StoreFiles want = storeFiles(clean);

    e2e::Installation inst(captureConfig(options));
    prepare(inst);
    const std::filesystem::path log = inst.path("log");
    {
      SmallFileSystem small(log, "2m");
      if (!small.mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << small.why();
      ASSERT_EQ(inst.run({"l", "first.log"}).status, 0);
      const StoreSnapshot before = takeStoreSnapshot(log.string() + "/");
      e2e::RunResult r = inst.run({"l", "second.log"});
      EXPECT_EQ(r.status, 1) << r.out;
      const size_t line = r.out.find("Can't write 'log\\");
      ASSERT_NE(line, std::string::npos) << r.out;
      EXPECT_NE(r.out.find("': No space left on device\n", line), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Can't write", line + 1), std::string::npos) << r.out;  // one line
      EXPECT_EQ(r.out.find(" included."), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("No message include."), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.ends_with(e2e::kFarewell)) << r.out;
      EXPECT_EQ(checkStore(log.string() + "/", &before), std::vector<std::string>{});
      // Moved to a larger disk.
      std::filesystem::copy(log, inst.path("moved"), std::filesystem::copy_options::recursive);
    }
    std::filesystem::remove_all(log);
    std::filesystem::rename(inst.path("moved"), log);
    e2e::RunResult again = inst.run({"l", "second.log"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(differences(storeFiles(inst), want), std::vector<std::string>{});
    EXPECT_EQ(checkStore(log.string() + "/"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kels
