// Shared by the benchmarks: a child run timed from outside, medians, and a
// scratch installation holding a generated capture's store.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/capture_gen.h"
#include "users/user_file.h"

namespace kels::bench {

namespace fs = std::filesystem;

struct ChildRun {
  double seconds = 0;
  long maxRssKb = 0;
  int status = -1;
};

// Runs argv in cwd with stdin from inPath and stdout to outPath (both
// /dev/null unless given), after what earlier runs wrote has reached the
// disk (untimed).
inline ChildRun runChild(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& outPath = "/dev/null",
                         const fs::path& inPath = "/dev/null") {
  sync();
  std::vector<char*> av;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  static char lcAll[] = "LC_ALL=C";
  static char path[] = "PATH=/usr/bin:/bin";
  char* env[] = {lcAll, path, nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execve(av[0], av.data(), env);
    _exit(127);
  }
  ChildRun r;
  if (pid < 0) return r;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.maxRssKb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The whole of a file (empty when it cannot be read).
inline std::string readAll(const fs::path& p) {
  File f;
  std::string s;
  if (!f.open(p.string(), OpenMode::Read)) return s;
  s.resize(static_cast<size_t>(std::max<int64_t>(f.length(), 0)));
  s.resize(static_cast<size_t>(std::max<int64_t>(f.readAt(0, s.data(), static_cast<int64_t>(s.size())), 0)));
  return s;
}

inline bool writeAll(const fs::path& p, std::string_view bytes) {
  File f;
  return f.open(p.string(), OpenMode::WriteTruncate) && f.write(bytes) == static_cast<int64_t>(bytes.size());
}

// A fresh installation at dir for the capture's options, its mail user
// registered with an empty password and `#cpw no`.
inline void makeInstallation(const fs::path& dir, const CaptureOptions& o) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (const char* d : {"log", "usr", "upl", "prf", "mcr"}) fs::create_directories(dir / d, ec);
  writeAll(dir / "kels.cfg", captureConfig(o) + "#cpw\nno\n");
  UserRecord user;
  user.id = o.mailUser;
  user.handle = "Bench";
  user.fileStem = "usr\\" + o.mailUser;
  writeAll(dir / "usr" / "userfile.kel", formatUserRecord(user));
}

// Generates the capture into dir/capture.log, imports it into the
// installation there and removes the capture; false when the import failed.
inline bool importCapture(const fs::path& dir, const CaptureOptions& o) {
  {
    File f;
    if (!f.open((dir / "capture.log").string(), OpenMode::WriteTruncate)) return false;
    generateCapture(o, [&](std::string_view piece) { f.write(piece); });
  }
  ChildRun r = runChild({KELS_EXE, "l", "capture.log"}, dir);
  std::error_code ec;
  fs::remove(dir / "capture.log", ec);
  return r.status == 0;
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace kels::bench
