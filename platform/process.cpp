/*
 * Runs outside commands through the shell and answers questions about the process itself, such as
 * its path and its processors. Both command routes end in runHostCommand, which gives up the full
 * screen and the console mode first. Text comes in as Shift-JIS and is converted only for a UTF-8
 * console; the editor route also rewrites the file before and after the run.
 */
#include "platform/process.h"

#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console_io.h"
#include "platform/file.h"
#include "platform/full_screen.h"
#include "platform/keyboard.h"

namespace kels {

namespace {

std::string toLocale(std::string_view sjis) { return consoleIsUtf8() ? sjisToUtf8(sjis) : std::string(sjis); }

// Runs a command line already in the locale's codeset, with the terminal
// given back to the shell for the run; the full screen stays ended (its
// next drawing takes it back), so the command's output can be read.
int runHostCommand(const std::string& command) {
  fullScreenEnd();
  restoreConsoleMode();
  // Flushed last, so that console output still buffered comes out ahead of the command's own.
  consoleFlush();
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  // A wait status is not an exit code: exit 3 arrives as 0x300. A command killed by a signal has
  // no code and gives -1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

bool readAll(std::string_view systemPath, std::string& bytes) {
  File f;
  if (!f.open(systemPath, OpenMode::Read)) return false;
  int64_t n = f.length();
  if (n < 0) return false;
  bytes.resize(static_cast<size_t>(n));
  return f.readAt(0, bytes.data(), n) == n;
}

bool writeAll(std::string_view systemPath, const std::string& bytes) {
  File f;
  if (!f.open(systemPath, OpenMode::WriteTruncate)) return false;
  return f.write(bytes) == static_cast<int64_t>(bytes.size());
}

}  // namespace

std::string ownProgramPath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink does not report truncation, so a result that fills the buffer may be cut and is
    // read again into twice the room.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so they close, an escaped quote follows, and
      // they reopen: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string typedPath(std::string_view sjisSystemPath) { return toLocale(hostPath(sjisSystemPath)); }

int runCommandLine(std::string_view sjisCommandLine) { return runHostCommand(toLocale(sjisCommandLine)); }

bool programOnPath(std::string_view name) {
  if (name.empty()) return false;
  std::string n(name);
  if (n.find('/') != std::string::npos) return ::access(n.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory: ":/bin" tries ./name first.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + n;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

int runEditor(std::string_view editorCommand, std::string_view systemPath) {
  std::string editor = toLocale(editorCommand);
  if (editorCommand == "mifes" && !programOnPath("mifes")) {
    const char* visual = std::getenv("VISUAL");
    const char* env = std::getenv("EDITOR");
    // A variable set to an empty string counts as unset.
    editor = visual && *visual ? visual : env && *env ? env : "vi";
  }
  bool convert = consoleIsUtf8();
  std::string bytes;
  // A file that cannot be read skips the conversion and the editor still starts.
  if (convert && readAll(systemPath, bytes) && !writeAll(systemPath, sjisToUtf8(bytes))) return -1;
  int status = runHostCommand(editor + " " + shellQuote(hostPath(systemPath)));
  if (convert && readAll(systemPath, bytes)) writeAll(systemPath, utf8ToSjis(bytes));
  return status;
}

void allocateLargeBlocksApart(size_t bytes) {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<size_t>(bytes, size_t{32} << 20)));
}

void giveBackFreedMemory() { ::malloc_trim(0); }

int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // sysconf may give -1, which max turns into 1.
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace kels
