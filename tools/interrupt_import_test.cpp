// An import interrupted by SIGINT part way through a large capture: it
// stops at the next line, puts every board it stored into in order, prints
// its summary and the farewell, and leaves a sound store behind.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e_support.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"
#include "users/user_file.h"

namespace kels {
namespace {

TEST(InterruptedImport, ClosesItsBoardsInOrderAndSaysWhatItStored) {
  CaptureOptions o;
  o.messages = 80000;
  o.boards = 8;
  e2e::Installation inst(captureConfig(o));
  UserRecord user;
  user.id = o.mailUser;
  user.handle = "Demo";
  user.fileStem = "usr\\" + o.mailUser;
  inst.writeFile("usr/userfile.kel", formatUserRecord(user));
  CaptureCounts counts;
  inst.writeFile("capture.log", generateCaptureText(o, &counts));

  // The signal goes out once the boards' text files hold a few megabytes.
  const std::string bar = std::string(78, '.') + std::string(78, '\b');
  bool sent = false;
  e2e::RunResult r = inst.runWatched({"l", "capture.log"}, [&](int pid, std::string_view) {
    if (sent) return;
    std::error_code ec;
    uintmax_t stored = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inst.path("log"), ec)) {
      if (entry.path().filename().string().ends_with("r.kel")) stored += entry.file_size(ec);
    }
    if (stored >= (uintmax_t{4} << 20)) {
      kill(pid, SIGINT);
      sent = true;
    }
  });
  ASSERT_TRUE(sent) << r.out;
  // Fewer marks than a whole bar, then the summary of what was stored.
  size_t marks = r.out.find('\n', r.out.find(bar));
  ASSERT_NE(marks, std::string::npos);
  EXPECT_LT(marks - r.out.find(bar) - bar.size(), 78u) << r.out;
  std::string tail = r.out.substr(marks);
  EXPECT_NE(tail.find(" included.\n"), std::string::npos) << tail;
  EXPECT_EQ(tail.find(expectedSummary(counts)), std::string::npos) << "the whole capture was stored";
  EXPECT_TRUE(tail.ends_with(e2e::kFarewell)) << tail;
  // A line after the summary says that it was stopped, and the status says
  // that the command did not do its job.
  EXPECT_NE(tail.find(" included.\nkels: the import was stopped before the end"), std::string::npos) << tail;
  EXPECT_EQ(r.status, 1);

  const std::string logDir = inst.path("log").string() + "/";
  EXPECT_EQ(checkStore(logDir), std::vector<std::string>{});  // every record file in order
  for (const auto& entry : std::filesystem::directory_iterator(inst.path("log"))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with("u.kel")) << entry.path();  // no board left marked
  }

  // The rest of the capture arrives with the next import.
  StoreSnapshot before = takeStoreSnapshot(logDir);
  e2e::RunResult again = inst.run({"l", "capture.log"});
  EXPECT_NE(again.out.find(" included.\n"), std::string::npos) << again.out;
  EXPECT_EQ(checkStore(logDir, &before), std::vector<std::string>{});
}

}  // namespace
}  // namespace kels
