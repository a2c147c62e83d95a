// Helpers for end-to-end tests: a scratch installation and a run of the
// built program in it with scripted keys on standard input.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kels::e2e {

struct RunResult {
  std::string out;   // everything the program wrote to standard output
  std::string err;   // everything it wrote to standard error
  int status = -1;   // exit status, or 128 + signal number
};

// A fresh directory with the default working directories (log, usr, upl,
// prf, mcr) and, when config is not empty, a kels.cfg holding it.
// The directory is removed when the object goes away.
class Installation {
 public:
  explicit Installation(std::string_view config = "");
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(std::string_view relative) const { return dir_ / relative; }
  void writeFile(std::string_view relative, std::string_view bytes) const;
  std::string readFile(std::string_view relative) const;  // empty when missing

  // Runs build/kels with args in this directory; keys are its standard
  // input; env entries ("NAME=value") are added to a minimal environment
  // that already holds LC_ALL=C and PATH, replacing an entry of that name.
  RunResult run(const std::vector<std::string>& args, std::string_view keys = "",
                const std::vector<std::string>& env = {}) const;
  // The same with no keys, calling watch every few milliseconds while the
  // program runs with its process id and its standard output so far.
  RunResult runWatched(const std::vector<std::string>& args, const std::function<void(int, std::string_view)>& watch) const;

 private:
  std::filesystem::path dir_;
};

// Runs any program (argv[0] is its path) in cwd with the given input.
RunResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     std::string_view input, const std::vector<std::string>& env,
                     const std::function<void(int, std::string_view)>& watch = {});

std::string readWholeFile(const std::filesystem::path& p);  // empty when missing

// A word for /bin/sh: s in single quotes, its own quotes escaped.
std::string shellQuoted(std::string_view s);
// Runs a command line through /bin/sh and returns its standard output.
std::string shellOutput(const std::string& command);

// The farewell line every run that passed its start-up ends with.
inline constexpr std::string_view kFarewell = "\nSee you next...\n";
// The usage text exactly as this build prints it (run with an unknown command).
std::string usageOf(const Installation& inst);
// What a run printed from the login prompt on (after the start banner).
std::string dialogue(const std::string& out);

}  // namespace kels::e2e
