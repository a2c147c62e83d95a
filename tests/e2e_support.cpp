/*
 * Runs a program in a child process against a throwaway directory and captures its standard
 * output, standard error and exit status for end-to-end tests. An Installation owns that directory
 * from construction to destruction; its run methods put KELS_EXE in front of the arguments and
 * hand over to runProgram with the directory as working directory. There one poll loop feeds the
 * keys and drains both outputs, so neither side can block the other on a full pipe. The remaining
 * helpers read files, quote for the shell or cut captured output down to the part to compare.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kels::e2e {

namespace fs = std::filesystem;

std::string readWholeFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Only the command's standard output is collected; its exit status is dropped, and a failed popen
// gives an empty string.
std::string shellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

Installation::Installation(std::string_view config) {
  std::string tmpl = (fs::temp_directory_path() / "kels-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself, so tmpl holds the real name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  for (const char* d : {"log", "usr", "upl", "prf", "mcr"}) fs::create_directory(dir_ / d);
  if (!config.empty()) writeFile("kels.cfg", config);
}

Installation::~Installation() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

void Installation::writeFile(std::string_view relative, std::string_view bytes) const {
  fs::path p = dir_ / relative;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Installation::readFile(std::string_view relative) const { return readWholeFile(dir_ / relative); }

RunResult Installation::run(const std::vector<std::string>& args, std::string_view keys,
                            const std::vector<std::string>& env) const {
  std::vector<std::string> argv{KELS_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir_, keys, env);
}

RunResult Installation::runWatched(const std::vector<std::string>& args,
                                   const std::function<void(int, std::string_view)>& watch) const {
  std::vector<std::string> argv{KELS_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir_, "", {}, watch);
}

std::string usageOf(const Installation& inst) {
  std::string out = inst.run({"x"}).out;
  size_t start = out.find("\nKELs(Kelvane)\n");
  // Drops as many bytes from the end as kFarewell has: with 500 bytes of output, the marker at 100
  // and a farewell of 20, 380 bytes remain.
  return start == std::string::npos ? out : out.substr(start, out.size() - kFarewell.size() - start);
}

std::string dialogue(const std::string& out) {
  size_t at = out.find("login User ID: ");
  return at == std::string::npos ? "(no login prompt) " + out : out.substr(at);
}

RunResult runProgram(const std::vector<std::string>& argv, const fs::path& cwd, std::string_view input,
                     const std::vector<std::string>& env, const std::function<void(int, std::string_view)>& watch) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  std::vector<std::string> envStore{"LC_ALL=C", std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  if (const char* asan = getenv("ASAN_OPTIONS")) envStore.push_back(std::string("ASAN_OPTIONS=") + asan);
  if (const char* ubsan = getenv("UBSAN_OPTIONS")) envStore.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
  // An entry of env replaces one of the same name given above (LC_ALL=C).
  for (const auto& e : env) {
    // The name keeps its '=', so LC_ALL= replaces LC_ALL=C but not a variable whose name merely
    // begins the same.
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStore, [&](const std::string& have) { return have.compare(0, name.size(), name) == 0; });
    envStore.push_back(e);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A child keeping its copy of in[1] would never see end of input on its own stdin.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : envStore) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    // execve does no PATH search, so argv[0] must be a path; a relative one is resolved after the
    // chdir.
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never reach end of file and the loop
  // would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a child that has already exited then returns an error instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Input larger than the pipe's free room is then taken in part, and the loop goes on reading
  // output meanwhile.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult r;
  size_t sent = 0;
  bool inOpen = true, outOpen = true, errOpen = true;
  if (input.empty()) {
    close(in[1]);
    inOpen = false;
  }
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int iIn = -1, iOut = -1, iErr = -1;
    if (inOpen) { fds[n] = {in[1], POLLOUT, 0}; iIn = n++; }
    if (outOpen) { fds[n] = {out[0], POLLIN, 0}; iOut = n++; }
    if (errOpen) { fds[n] = {err[0], POLLIN, 0}; iErr = n++; }
    if (watch) {
      // Watched runs look in every few milliseconds, also while output
      // keeps coming; 30 s of silence still ends one.
      int ready = 0;
      watch(static_cast<int>(pid), r.out);
      // Polls in 5 ms steps, up to 6000 of them, calling watch after each empty one; waited starts
      // again at 0 whenever a descriptor becomes ready.
      for (int waited = 0; waited < 30000 && (ready = poll(fds, n, 5)) == 0; waited += 5) watch(static_cast<int>(pid), r.out);
      if (ready <= 0) break;
    } else if (poll(fds, n, 30000) <= 0) {
      break;  // a hung program ends the run
    }
    char buf[65536];
    if (iIn >= 0 && (fds[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
      if (w > 0) sent += static_cast<size_t>(w);
      // Closing after the last byte is what gives the program its end of input.
      if (w < 0 || sent == input.size()) { close(in[1]); inOpen = false; }
    }
    if (iOut >= 0 && (fds[iOut].revents & (POLLIN | POLLHUP | POLLERR))) {
      // A hangup can arrive with data still in the pipe, so only a read that returns nothing
      // closes this end.
      ssize_t k = read(out[0], buf, sizeof buf);
      if (k > 0) {
        r.out.append(buf, static_cast<size_t>(k));
      } else {
        close(out[0]);
        outOpen = false;
      }
    }
    if (iErr >= 0 && (fds[iErr].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = read(err[0], buf, sizeof buf);
      if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else { close(err[0]); errOpen = false; }
    }
  }
  if (inOpen) close(in[1]);
  // Output still open means the loop was broken off, and without the kill waitpid could wait
  // forever on a hung program.
  if (outOpen) { close(out[0]); kill(pid, SIGKILL); }
  if (errOpen) close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by signal is reported as a shell does: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace kels::e2e
