// store_check: checks the message store in a log directory and prints what
// it finds wrong, one line each; exit status 1 when anything is.
//
//   store_check [--unsorted] LOGDIR
//       --unsorted  record files may hold unsorted tails (a board left open)
#include <string>
#include <string_view>

#include "platform/console_io.h"
#include "tools/store_check.h"

int main(int argc, char** argv) {
  kels::initHost();
  kels::StoreCheckOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--unsorted") {
      options.requireOrder = false;
    } else {
      dir = a;
    }
  }
  if (dir.empty()) {
    kels::consoleWrite("usage: store_check [--unsorted] LOGDIR\n");
    return 2;
  }
  if (!dir.ends_with('/') && !dir.ends_with('\\')) dir += '/';
  std::vector<std::string> problems = kels::checkStore(dir, nullptr, options);
  for (const std::string& p : problems) kels::consolePrintf("%s\n", p.c_str());
  kels::StoreSnapshot s = kels::takeStoreSnapshot(dir);
  size_t headers = 0;
  for (const auto& b : s.boards) headers += b.headers.size();
  kels::consolePrintf("%zu boards, %zu messages: %s\n", s.boards.size(), headers,
                      problems.empty() ? "sound" : "PROBLEMS");
  return problems.empty() ? 0 : 1;
}
