#include "platform/console_io.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/full_screen.h"
#include "platform/keyboard.h"
#include "platform/shift_jis.h"

namespace kels {

namespace {

// Set in the signal handler, read by every thread (the import reads its log
// on one of its own): a lock-free atomic serves both.
std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
void onSignal(int) { interruptFlag.store(1, std::memory_order_relaxed); }

// An end that skips the normal exit (an exception nobody caught) still gives
// the terminal back before the program aborts.
std::terminate_handler previousTerminate = nullptr;
void onTerminate() {
  fullScreenEnd();
  restoreConsoleMode();
  if (previousTerminate) previousTerminate();
  std::abort();
}

bool utf8Console = false;


// One iconv descriptor per direction, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // Converts as much as it can: returns false at the first byte that has
  // no mapping or is incomplete, with in advanced to it and errno set.
  bool run(std::string_view& in, std::string& out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      cd_ = iconv_open(to_, from_);
      if (cd_ == reinterpret_cast<iconv_t>(-1)) {
        errno = EILSEQ;
        return false;
      }
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[1024];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      size_t srcLeft = in.size();
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      int err = errno;
      out.append(buf, static_cast<size_t>(dst - buf));
      in.remove_prefix(in.size() - srcLeft);
      if (r == static_cast<size_t>(-1) && err != E2BIG) {
        errno = err;
        return false;
      }
    }
    return true;
  }

 private:
  const char* to_;
  const char* from_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// The converters and the output stream are never destroyed: the program's
// static objects (the store, the user file) are torn down after them at
// exit and may still print.
Converter& toUtf8() {
  static Converter& c = *new Converter("UTF-8", "CP932");
  return c;
}
Converter& toSjis() {
  static Converter& c = *new Converter("CP932", "UTF-8");
  return c;
}

// Length of the UTF-8 sequence starting at s[0], 0 when it is not a
// complete, well-formed one.
size_t utf8SequenceLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

// Converts whole Shift-JIS text; with keepTail, a lead byte at the very end
// is left in in instead of being shown as "?".
std::string convertSjis(std::string_view& in, bool keepTail) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  while (!in.empty()) {
    if (toUtf8().run(in, out)) break;
    if (in.empty()) break;
    unsigned char c = static_cast<unsigned char>(in[0]);
    if (in.size() == 1 && isSjisLeadByte(c)) {
      if (keepTail) break;
      in.remove_prefix(1);
    } else if (isSjisLeadByte(c) && isSjisTrailByte(static_cast<unsigned char>(in[1]))) {
      in.remove_prefix(2);  // an unassigned double-byte code
    } else {
      in.remove_prefix(1);
    }
    out += '?';
  }
  return out;
}

}  // namespace

void initHost() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8Console = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  previousTerminate = std::set_terminate(onTerminate);
}

bool consoleIsUtf8() { return utf8Console; }

std::string sjisToUtf8(std::string_view sjis) { return convertSjis(sjis, false); }

std::string utf8ToSjis(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    if (toSjis().run(utf8, out)) break;
    if (utf8.empty()) break;
    size_t n = utf8SequenceLength(utf8);
    if (n > 0) {
      out += "\x81\xAC";  // a character with no Shift-JIS form: the geta mark
      utf8.remove_prefix(n);
    } else {
      out += '?';
      utf8.remove_prefix(1);
    }
  }
  return out;
}

std::string SjisUtf8Stream::convert(std::string_view sjis) {
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(sjis);
    held_.clear();
    sjis = joined;
  }
  std::string out = convertSjis(sjis, true);
  held_.assign(sjis);
  return out;
}

std::string SjisUtf8Stream::finish() {
  std::string out = held_.empty() ? "" : "?";
  held_.clear();
  return out;
}

namespace {
SjisUtf8Stream& outputStream() {
  static SjisUtf8Stream& s = *new SjisUtf8Stream;
  return s;
}
}  // namespace

namespace {
std::atomic<ConsoleSink> consoleSink{nullptr};
}  // namespace

void setConsoleSink(ConsoleSink sink) { consoleSink.store(sink); }

void consoleWrite(std::string_view sjis) {
  if (ConsoleSink sink = consoleSink.load(std::memory_order_relaxed)) {
    sink(sjis);
    return;
  }
  consoleWriteRaw(sjis);
}

namespace {
// The import's storing threads may report a file they cannot open while
// the progress bar is drawn.
std::mutex& consoleWriting() {
  static std::mutex m;
  return m;
}
}  // namespace

void consoleWriteRaw(std::string_view sjis) {
  std::lock_guard lock(consoleWriting());
  if (fullScreenActive()) {
    fullScreenWriteStream(sjis);
    return;
  }
  if (!utf8Console) {
    std::fwrite(sjis.data(), 1, sjis.size(), stdout);
    return;
  }
  std::string text = outputStream().convert(sjis);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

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

void consoleShow(std::string_view format, std::string_view hostText) {
  const size_t at = format.find("%s");
  if (at == std::string_view::npos) return consoleWrite(format);
  consoleWrite(format.substr(0, at));
  // Text that Shift-JIS holds exactly takes the console's own way; what it
  // cannot hold (a character CP932 lacks, bytes that are no UTF-8) goes to
  // a plain console as the bytes that came, which the terminal shows as
  // they were typed.
  const std::string sjis = utf8Console ? utf8ToSjis(hostText) : std::string(hostText);
  if (!utf8Console || fullScreenActive() || sjisToUtf8(sjis) == hostText) {
    consoleWrite(sjis);
  } else {
    std::lock_guard lock(consoleWriting());
    const std::string held = outputStream().finish();
    std::fwrite(held.data(), 1, held.size(), stdout);
    std::fwrite(hostText.data(), 1, hostText.size(), stdout);
  }
  consoleWrite(format.substr(at + 2));
}

void consoleFlush() { std::fflush(stdout); }

int consoleRows() {
  struct winsize ws {};
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

bool interrupted() { return interruptFlag.load(std::memory_order_relaxed) != 0; }
void setInterrupted() { interruptFlag.store(1, std::memory_order_relaxed); }

}  // namespace kels
