// Search stopped by a key, end to end on a pseudo-terminal: from a pipe no
// key is ever waiting, so the plain terminal's keys go through a terminal
// here.  The keys after the search string are in the terminal's buffer
// when the search begins: the first of them stops it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::StoredBoard;

struct PtyRun {
  std::string out;
  int status = -1;
};

// Runs build/kels with args in dir on a new terminal, writes keys to it at
// once and reads everything until the program ends (ten seconds at most).
PtyRun runOnTerminal(const Installation& inst, const std::vector<std::string>& args, const std::string& keys) {
  PtyRun run;
  termios raw{};
  cfmakeraw(&raw);
  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(inst.dir().c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(KELS_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char lcAll[] = "LC_ALL=C";
    char path[] = "PATH=/usr/bin:/bin";
    char* env[] = {lcAll, path, nullptr};
    execve(KELS_EXE, argv.data(), env);
    _exit(127);
  }
  if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "keys not written";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the terminal's other side closed: the program ended
      run.out.append(buf, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(master);
  return run;
}

TEST(SearchOnATerminal, AKeyPressedDuringTheSearchStopsIt) {
  Installation inst("#cpw\r\nno\r\n");
  ASSERT_EQ(inst.run({"a", "pcs12345"}, "\r\rTaro\r").status, 0);
  // Three thousand basenotes, none of whose fields holds the string: the
  // search reads the first block of headers before it looks for a key.
  StoredBoard talk("pcs.talk", "talk", "1");
  for (int32_t note = 1; note <= 3000; ++note) {
    talk.threads.push_back({note, 0, "Title " + std::to_string(note)});
    talk.messages.push_back({note, 0, "\r\nText.\r\n"});
  }
  storefixture::writeStore(inst.path("log"), {talk});
  // Enter opens the board at note 1; "]" and "zzz" search; "x" stops the
  // search and is thrown away; "q" leaves the board and "q" the reader.
  const PtyRun run = runOnTerminal(inst, {"v", "pcs12345"}, "\r]zzz\rxqq");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Search String:zzz[ user about ] NOTES>> q"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("can't find"), std::string::npos);
  EXPECT_NE(run.out.find("See you next..."), std::string::npos);
  // On a pipe the same keys never stop it: the search reads to the end.
  const RunResult piped = inst.run({"v", "pcs12345"}, "\r]zzz\rxqq");
  EXPECT_NE(piped.out.find("Search String:zzz[ can't find ] NOTES>> x"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace kels::e2e
