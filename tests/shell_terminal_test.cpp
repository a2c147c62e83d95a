// The program on a terminal: a pseudo-terminal in a UTF-8 locale, as a
// user's terminal emulator gives it.  Arguments are shown back as typed, and
// the import's progress row moves while the log is read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

namespace fs = std::filesystem;

struct TerminalRun {
  std::string out;  // as the terminal received it (line ends are CR LF)
  int status = -1;
};

// Reads what is waiting on fd, and what arrives within a short pause.
bool drain(int fd, std::string& out, int pauseMs) {
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, pauseMs) <= 0) return true;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) return false;  // the program's side is closed
    out.append(buf, static_cast<size_t>(k));
  }
}

// Runs build/kels in cwd with standard input, output and error on a new
// pseudo-terminal of 80 x 25.  With whileStopped, the program is stopped
// every few milliseconds while it runs, what it wrote so far is read, and
// whileStopped sees it; then the program goes on, stopped no more once
// whileStopped answers false.
TerminalRun runOnTerminal(const fs::path& cwd, const std::vector<std::string>& args,
                          std::function<bool(const std::string&)> whileStopped = {}) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const std::string slaveName = ptsname(master);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  std::vector<std::string> argv{KELS_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"LC_ALL=C.UTF-8", "TERM=xterm",
                               std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(126);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(slave);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  TerminalRun r;
  int st = 0;
  bool exited = false;
  for (int idle = 0; !exited && idle < 30000; idle += 5) {
    if (!drain(master, r.out, 5)) break;
    if (!whileStopped) continue;
    kill(pid, SIGSTOP);
    if (waitpid(pid, &st, WUNTRACED) == pid && !WIFSTOPPED(st)) {
      exited = true;
      break;
    }
    drain(master, r.out, 20);  // what was written before the stop
    if (!whileStopped(r.out)) whileStopped = nullptr;
    kill(pid, SIGCONT);
  }
  drain(master, r.out, 50);
  if (!exited) {
    kill(pid, SIGCONT);
    waitpid(pid, &st, 0);
  }
  drain(master, r.out, 0);
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Terminal, ArgumentsAreShownBackAsTyped) {
  Installation inst;
  TerminalRun id = runOnTerminal(inst.dir(), {"a", "ユーザ"});
  EXPECT_NE(id.out.find(crlf("login User ID: ユーザ\n"
                             "kels: a user ID holds only ASCII letters, digits, \"-\" and \"_\".\n")),
            std::string::npos)
      << id.out;
  EXPECT_EQ(id.status, 1);

  TerminalRun missing = runOnTerminal(inst.dir(), {"l", "ログ.log"});
  EXPECT_EQ(missing.out, crlf("Log file 'ログ.log' is not found.\n" + std::string(kFarewell)));
  EXPECT_EQ(missing.status, 1);

  inst.writeFile("ログ.log", readWholeFile(fs::path(KELS_SOURCE_DIR) / "examples/sample.log"));
  TerminalRun found = runOnTerminal(inst.dir(), {"l", "ログ.log"});
  const std::string piling = crlf("\nPiling up notes from log file 'ログ.log'....\n");
  EXPECT_EQ(found.out.substr(0, piling.size()), piling) << found.out;
  EXPECT_NE(found.out.find(" included."), std::string::npos) << found.out;
  EXPECT_EQ(found.status, 0);
}

// The progress row of a large capture is seen with some of its marks while
// the import is still under way (the program stopped, nothing more to
// come), and whole at the end.
TEST(Terminal, TheProgressRowMovesWhileTheLogIsRead) {
  Installation inst;
  const fs::path generator = fs::path(KELS_EXE).parent_path() / "gen_capture";
  const std::string command = generator.string() + " --messages 100000 --boards 10 --seed 3 " +
                              (inst.dir() / "big.log").string() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bar = std::string(78, '.') + std::string(78, '\b');
  bool movedBeforeTheEnd = false;
  // A run whose every look came too late proves nothing either way: the
  // next import of the same log draws its row again.
  for (int attempt = 0; attempt < 3 && !movedBeforeTheEnd; ++attempt) {
    TerminalRun r = runOnTerminal(inst.dir(), {"l", "big.log"}, [&](const std::string& out) {
      size_t at = out.find(bar);
      if (out.find("include") != std::string::npos) return false;
      if (at != std::string::npos && out.find('o', at + bar.size()) != std::string::npos) movedBeforeTheEnd = true;
      return !movedBeforeTheEnd;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find(bar);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + bar.size(), 80), std::string(78, 'o') + "\r\n") << r.out;
  }
  EXPECT_TRUE(movedBeforeTheEnd);
}

}  // namespace
}  // namespace kels::e2e
