#include "platform/console_io.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kels {

namespace {
volatile std::sig_atomic_t interruptFlag = 0;
void onSignal(int) { interruptFlag = 1; }
}  // namespace

void initHost() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

void consoleWrite(std::string_view sjis) { std::fwrite(sjis.data(), 1, sjis.size(), stdout); }

void consolePrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    consoleWrite(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  va_end(ap);
}

void consoleFlush() { std::fflush(stdout); }

bool interrupted() { return interruptFlag != 0; }
void setInterrupted() { interruptFlag = 1; }

}  // namespace kels
