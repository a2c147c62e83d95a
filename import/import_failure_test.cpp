// An import whose threads cannot all be started stores the same bytes with
// fewer; one whose memory runs out ends with one line, its store in order.
// The failures are injected through the test hook of platform/resources.h.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "base/settings.h"
#include "import/import_test_support.h"
#include "import/importer.h"
#include "platform/resources.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"

namespace kels {

namespace {

// What the hook refuses: threads by name, and the n-th memory request at
// one point (counted from the import's start).
struct Injection {
  std::mutex mutex;
  std::set<std::string, std::less<>> refusedThreads;
  FaultPoint memoryPoint = FaultPoint::ThreadStart;  // none
  std::atomic<int64_t> requestsLeft{-1};

  void reset() {
    std::lock_guard lock(mutex);
    refusedThreads.clear();
    memoryPoint = FaultPoint::ThreadStart;
    requestsLeft = -1;
  }
} injection;

}  // namespace

bool testInjectsFault(FaultPoint point, std::string_view name) {
  if (point == FaultPoint::ThreadStart) {
    std::lock_guard lock(injection.mutex);
    return injection.refusedThreads.contains(name);
  }
  if (point != injection.memoryPoint) return false;
  return injection.requestsLeft.fetch_sub(1) == 0;
}

namespace importtest {
namespace {

using StoreFiles = std::vector<std::pair<std::string, std::string>>;

class ImportFailureTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    injection.reset();
    exitCode = 0;
    CaptureOptions o;
    o.seed = 21;
    o.messages = 1500;
    o.boards = 9;
    o.mailPercent = 10;
    o.officePercent = 5;
    o.repeatPercent = 20;
    readSettingsText(settings(), captureConfig(o));
    registerUsers({o.mailUser});
    writeFile("cap.log", generateCaptureText(o));
  }
  void TearDown() override {
    injection.reset();
    exitCode = 0;
    ImportTest::TearDown();
  }

  // Every thread the import may use, on parts small enough for several.
  static ImportLimits manyThreads() {
    ImportLimits l;
    l.storingThreads = 3;
    l.readingThreads = 3;
    l.readingPart = 64 << 10;
    return l;
  }

  // Imports the capture into a fresh store (twice: the second finds every
  // message stored); what the console showed of the last import.
  std::string importTwice(ImportEnd& end) {
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directory(dir_ / "log");
    std::string out;
    for (int k = 0; k < 2; ++k) {
      NoteStore store;
      store.openCatalogue();
      UserFile users;
      testing::internal::CaptureStdout();
      end = importLog(store, users, path("cap.log"), manyThreads());
      out = testing::internal::GetCapturedStdout();
    }
    return out;
  }
};

TEST_F(ImportFailureTest, ThreadsThatCannotStartLeaveTheSameBytes) {
  ImportEnd end;
  importTwice(end);
  ASSERT_EQ(end, ImportEnd::Done);
  const StoreFiles wanted = storeFiles();
  ASSERT_GT(wanted.size(), 9u);
  const std::set<std::string, std::less<>> refusals[] = {
      {"kels-store"},                   // everything stored on the taking thread
      {"kels-part"},                    // the log read as a whole
      {"kels-cutter"},                  // lines cut where they are read
      {"kels-close"},                   // boards put in order one at a time
      {"kels-closer"},                  // replaced files closed where they go
      {"kels-store", "kels-part", "kels-cutter", "kels-close", "kels-closer"},  // the reader alone
  };
  for (const auto& refused : refusals) {
    SCOPED_TRACE(*refused.begin() + " and " + std::to_string(refused.size() - 1) + " more");
    {
      std::lock_guard lock(injection.mutex);
      injection.refusedThreads = refused;
    }
    std::string out = importTwice(end);
    EXPECT_EQ(end, ImportEnd::Done);
    EXPECT_TRUE(out.ends_with(texts::summaryNothing.sjis)) << out;
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(storeFiles() == wanted);
  }
}

TEST_F(ImportFailureTest, NoThreadForTheReaderEndsTheCommand) {
  injection.refusedThreads = {"kels-reader"};
  NoteStore store;
  store.openCatalogue();
  UserFile users;
  testing::internal::CaptureStdout();
  ImportEnd end = importLog(store, users, path("cap.log"), manyThreads());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(end, ImportEnd::NoThread);
  EXPECT_EQ(exitCode, 1);
  char line[512];
  std::snprintf(line, sizeof line, texts::importNoThread.c_str(), path("cap.log").c_str());
  EXPECT_TRUE(out.ends_with(std::string("\n") + line)) << out;
}

// Memory that cannot be had on each of the threads that work on the store,
// early and late: one line instead of the summary, status 1, and the store
// sound, in order, holding whole messages.
TEST_F(ImportFailureTest, MemoryThatCannotBeHadEndsWithTheStoreInOrder) {
  struct Case {
    FaultPoint point;
    int64_t after;  // requests that succeed first
  } cases[] = {
      {FaultPoint::StoringMemory, 0},   {FaultPoint::StoringMemory, 700},
      {FaultPoint::LaneMemory, 0},      {FaultPoint::LaneMemory, 500},
      {FaultPoint::ReadingMemory, 0},   {FaultPoint::ReadingMemory, 3},
      // In the middle of a message: none of it may reach the files.
      {FaultPoint::RecordMemory, 0},    {FaultPoint::RecordMemory, 40},
      {FaultPoint::RecordMemory, 300},  {FaultPoint::RecordMemory, 1100},
  };
  char line[512];
  std::snprintf(line, sizeof line, texts::importOutOfMemory.c_str(), path("cap.log").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.point) << " after " << c.after);
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directory(dir_ / "log");
    exitCode = 0;
    injection.memoryPoint = c.point;
    injection.requestsLeft = c.after;
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    testing::internal::CaptureStdout();
    ImportEnd end = importLog(store, users, path("cap.log"), manyThreads());
    std::string out = testing::internal::GetCapturedStdout();
    injection.reset();
    EXPECT_EQ(end, ImportEnd::OutOfMemory);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(out.ends_with(std::string("\n") + line)) << out;
    EXPECT_EQ(out.find(texts::summaryEnd.sjis), std::string::npos);
    std::vector<std::string> problems = checkStore(settings().logDir);
    EXPECT_TRUE(problems.empty()) << problems.front();
    if (c.after > 0) {
      EXPECT_GT(storeFiles().size(), 1u);  // something was stored before
    }
  }
}

// A chunk of the log whose buffer could not grow goes back to the pool as
// it was: the reading that takes it next (the log read on as a whole over
// the part that failed) finds a buffer of the size it claims.
TEST_F(ImportFailureTest, AChunkThatCouldNotGrowIsSoundWhenTakenAgain) {
  for (int64_t after : {0, 2, 5}) {
    SCOPED_TRACE(after);
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directory(dir_ / "log");
    injection.memoryPoint = FaultPoint::ChunkMemory;
    injection.requestsLeft = after;
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    testing::internal::CaptureStdout();
    ImportEnd end = importLog(store, users, path("cap.log"), manyThreads());
    testing::internal::GetCapturedStdout();
    injection.reset();
    EXPECT_TRUE(end == ImportEnd::Done || end == ImportEnd::OutOfMemory);
    std::vector<std::string> problems = checkStore(settings().logDir);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

}  // namespace
}  // namespace importtest
}  // namespace kels
