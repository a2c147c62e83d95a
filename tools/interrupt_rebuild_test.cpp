// A rebuild killed at many moments: each board is left either as it was or
// rebuilt, and the next rebuild gives, byte for byte, the store of a
// rebuild that was never killed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/settings.h"
#include "store/board_swap.h"
#include "tests/e2e_support.h"
#include "tools/capture_gen.h"
#include "tools/store_check.h"
#include "users/user_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> filesOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = e2e::readWholeFile(e.path());
  return files;
}

// Starts `kels r` in dir with its output thrown away, kills it after delay,
// and returns whether it had already ended.
bool killRebuildAfter(const fs::path& dir, std::chrono::microseconds delay) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string cwd = dir.string();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  char exe[] = KELS_EXE;
  char command[] = "r";
  char* argv[] = {exe, command, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(delay);
  bool ended = kill(pid, SIGKILL) != 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return ended || !WIFSIGNALED(status);
}

TEST(InterruptedRebuild, AKillAtAnyMomentLosesNothingAndTheNextRebuildFinishesIt) {
  CaptureOptions o;
  o.messages = 20000;
  o.boards = 6;
  o.repeatPercent = 0;
  e2e::Installation inst(captureConfig(o));
  UserRecord user;
  user.id = o.mailUser;
  user.handle = "Demo";
  user.fileStem = "usr\\" + o.mailUser;
  inst.writeFile("usr/userfile.kel", formatUserRecord(user));
  inst.writeFile("capture.log", generateCaptureText(o, nullptr));
  ASSERT_EQ(inst.run({"l", "capture.log"}).status, 0);
  // A store whose texts are not in header order, so that the rebuild moves every text.
  const fs::path log = inst.path("log"), original = inst.path("original");
  fs::copy(log, original);

  // The store of a rebuild that was never killed.
  // The kills are spread over the quickest of three rebuilds of the original.
  std::chrono::microseconds took = std::chrono::hours(1);
  for (int run = 0; run < 3; ++run) {
    fs::remove_all(log);
    fs::copy(original, log);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(inst.run({"r"}).status, 0);
    took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
  }
  const std::map<std::string, std::string> clean = filesOf(log);
  const StoreSnapshot cleanSnapshot = takeStoreSnapshot(log.string() + "/");

  int killed = 0;
  const int moments = 24;
  for (int k = 0; k < moments; ++k) {
    // A run that ends before its kill was quicker than the estimate (the
    // machine's load changes from run to run): the moment is tried again
    // on a shorter estimate, so that the kills stay spread over the run.
    bool landed = false;
    for (int attempt = 0; attempt < 4 && !landed; ++attempt) {
      fs::remove_all(log);
      fs::copy(original, log);
      landed = !killRebuildAfter(inst.dir(), took * k / moments);
      if (!landed) took = took * 2 / 3;
    }
    if (!landed) continue;  // it ended before every try: nothing to test
    ++killed;
    // Settled as the next opening settles it, each board is the old one or the rebuilt one, whole.
    settings().logDir = log.string() + "/";
    const std::map<std::string, std::string> before = filesOf(original);
    for (const StoreSnapshot::Board& board : cleanSnapshot.boards) {
      ASSERT_TRUE(settleBoardSwap(board.stem));
      std::map<std::string, std::string> now = filesOf(log);
      bool asBefore = true, asRebuilt = true;
      for (const char* kind : {"i.kel", "n.kel", "r.kel"}) {
        const std::string name = board.stem + kind;
        asBefore = asBefore && now[name] == before.at(name);
        asRebuilt = asRebuilt && now[name] == clean.at(name);
      }
      EXPECT_TRUE(asBefore || asRebuilt) << board.stem << " is neither as it was nor rebuilt, moment " << k;
    }
    settings() = Settings{};
    ASSERT_EQ(inst.run({"r"}).status, 0) << "killed at moment " << k;
    EXPECT_EQ(filesOf(log), clean) << "killed at moment " << k;
    EXPECT_EQ(checkStore(takeStoreSnapshot(log.string() + "/"), nullptr), std::vector<std::string>{});
  }
  EXPECT_GE(killed, moments / 4) << "the rebuild ended before most kills (" << took.count() << " us)";
}

}  // namespace
}  // namespace kels
