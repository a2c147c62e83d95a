// Two kels at once: the commands that rewrite the store wait for each other
// and for readers, registrations made at the same moment all land, and a
// user reads in one kels at a time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tools/capture_gen.h"
#include "users/user_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

// A kels running in dir with its standard input held open by the test
// (closing it ends a reader) and its output in a file.
class Running {
 public:
  // Starts the child at once and returns without waiting for it. The child reads from a pipe whose
  // writing end stays in input_, so after the given keys it blocks on its next read instead of
  // seeing the end of input, until endInput() or wait() closes the pipe.
  Running(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys = "")
      : out_(dir / ("out-" + std::to_string(++count_) + ".txt")) {
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);  // no other child may hold the reader's input open
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 0 does not inherit the close-on-exec flag, so it survives into
    // the new program while both original pipe descriptors are closed there.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // File actions run in the order they are added. The output file is opened before the change of
    // directory, so a relative path means the same file here and in output().
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = dir.string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv{KELS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers refer to the strings in argv, which must therefore stay unchanged until the
    // spawn; the list has to end with a null pointer.
    std::vector<char*> av;
    for (std::string& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    char lcAll[] = "LC_ALL=C";
    char* envp[] = {lcAll, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, av[0], &actions, nullptr, av.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
    if (!keys.empty()) {
      EXPECT_EQ(write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
  }
  // A child that was not waited for is collected here, so that it does not outlive its object.
  // After wait() the pid is -1 and nothing is left to do.
  ~Running() {
    if (pid_ > 0) wait();
  }
  // May be called again: -1 marks the pipe as closed already, so a descriptor number reused
  // elsewhere is not closed by mistake.
  void endInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void signal(int sig) const { kill(pid_, sig); }
  // The input is closed first, because a reader blocked on it would not end and waitpid would
  // block with it. The result is the exit status, or 128 plus the signal number: a child killed by
  // SIGINT (2) gives 130, which tells it apart from one that caught the signal and exited with 1.
  int wait() {
    endInput();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // WNOHANG makes waitpid return 0 at once for a child still running, so the question neither
  // blocks nor closes the input as wait() does.
  bool ended() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_;
  }
  std::string output() const { return e2e::readWholeFile(out_); }
  // Waits (up to a few seconds) until the output holds text.
  bool waitForOutput(const std::string& text) const {
    // At most 500 tries of 10 ms, about 5 seconds; the file is read anew each time because the
    // child is still adding to it.
    for (int i = 0; i < 500; ++i) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  // Shared by all objects, so that two children in one directory get different output files.
  static inline int count_ = 0;
  fs::path out_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Keyed by file name, so comparing two maps finds missing and extra files as well as changed
// bytes.
std::map<std::string, std::string> storeFiles(const fs::path& log) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(log)) files[e.path().filename()] = e2e::readWholeFile(e.path());
  return files;
}

// Only the seed differs between captures; the boards and the mail user stay the same, so two
// captures can go into one store.
CaptureOptions captureOptions(uint64_t seed) {
  CaptureOptions o;
  o.seed = seed;
  o.messages = 20000;
  o.boards = 6;
  return o;
}

void prepare(e2e::Installation& inst) {
  UserRecord user;
  user.id = captureOptions(1).mailUser;
  user.handle = "Demo";
  user.fileStem = "usr\\" + user.id;
  inst.writeFile("usr/userfile.kel", formatUserRecord(user));
  inst.writeFile("a.log", generateCaptureText(captureOptions(7), nullptr));
  inst.writeFile("b.log", generateCaptureText(captureOptions(8), nullptr));
}

TEST(TwoKels, ImportsStartedTogetherGiveTheStoreOfOneAfterTheOther) {
  const std::string config = captureConfig(captureOptions(1)) + "#cpw\nno\n";
  // The two orders, one after the other.
  std::map<std::string, std::string> ab, ba;
  for (auto* order : {&ab, &ba}) {
    e2e::Installation inst(config);
    prepare(inst);
    const bool aFirst = order == &ab;
    ASSERT_EQ(inst.run({"l", aFirst ? "a.log" : "b.log"}).status, 0);
    ASSERT_EQ(inst.run({"l", aFirst ? "b.log" : "a.log"}).status, 0);
    *order = storeFiles(inst.path("log"));
  }
  // Which import gets in first can change from run to run, so either order is accepted, but not a
  // mixture of the two. Repeating the race gives it more chances to go wrong.
  for (int round = 0; round < 3; ++round) {
    e2e::Installation inst(config);
    prepare(inst);
    Running a(inst.dir(), {"l", "a.log"}), b(inst.dir(), {"l", "b.log"});
    EXPECT_EQ(a.wait(), 0) << a.output();
    EXPECT_EQ(b.wait(), 0) << b.output();
    std::map<std::string, std::string> got = storeFiles(inst.path("log"));
    EXPECT_TRUE(got == ab || got == ba) << "round " << round;
  }
}

TEST(TwoKels, AnImportWaitsForAReaderAndCtrlCGivesUp) {
  e2e::Installation inst(captureConfig(captureOptions(1)) + "#cpw\nno\n");
  prepare(inst);
  ASSERT_EQ(inst.run({"l", "a.log"}).status, 0);
  const std::map<std::string, std::string> before = storeFiles(inst.path("log"));

  Running reader(inst.dir(), {"v", captureOptions(1).mailUser});
  // The prompt shows that the reader has started and is waiting for a key; only then is there
  // something for the commands below to meet.
  ASSERT_TRUE(reader.waitForOutput("BOARD>> ")) << reader.output();

  // The same user cannot read in a second kels.
  e2e::RunResult second = inst.run({"v", captureOptions(1).mailUser}, "q");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("kels: pcs00001 is reading in another kels already.\n"), std::string::npos) << second.out;

  // An import given up while it waits changes nothing.
  Running givenUp(inst.dir(), {"l", "b.log"});
  // The signal must arrive during the wait, not while the program is still starting, so the notice
  // is awaited first.
  ASSERT_TRUE(givenUp.waitForOutput("waiting for it")) << givenUp.output();
  givenUp.signal(SIGINT);
  // 1 and not 130: the program handled the signal and exited by itself.
  EXPECT_EQ(givenUp.wait(), 1);
  EXPECT_EQ(storeFiles(inst.path("log")), before);

  // An import waits until the reader leaves, then runs.
  Running import(inst.dir(), {"l", "b.log"});
  ASSERT_TRUE(import.waitForOutput("waiting for it")) << import.output();
  // Leaves time for an import that wrongly went ahead to get somewhere before it is asked whether
  // it has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(import.ended());
  // The order matters: this closes the reader's input and lets it leave. Waiting for the import
  // first would block, as the import waits for this reader.
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_EQ(import.wait(), 0);
  EXPECT_NE(import.output().find("included."), std::string::npos) << import.output();
}

TEST(TwoKels, RegistrationsAtTheSameMomentAllLand) {
  e2e::Installation inst("#cpw\nno\n");
  constexpr int kUsers = 24;
  auto id = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "pcs%05d", i);
    return std::string(b);
  };
  // Held by pointer because a growing vector of Running would copy its elements and destroy the
  // old ones, and that destructor closes the input and waits for the child.
  std::vector<std::unique_ptr<Running>> runs;
  for (int i = 0; i < kUsers; ++i)
    runs.push_back(std::make_unique<Running>(inst.dir(), std::vector<std::string>{"a", id(i)}, "\r\rUser\r"));
  // The waiting starts only after all the children have been started, so that they overlap.
  for (auto& r : runs) EXPECT_EQ(r->wait(), 0) << r->output();
  const std::string users = inst.readFile("usr/userfile.kel");
  // With records of 82 bytes the file must be 24 × 82 = 1968 bytes. The size rules out lost or
  // extra records, and the search below shows that each ID is among them.
  EXPECT_EQ(users.size(), size_t{kUsers} * userRecordLength);
  for (int i = 0; i < kUsers; ++i) EXPECT_NE(users.find(id(i)), std::string::npos) << i;
}

}  // namespace
}  // namespace kels
