/*
 * Turns the bytes of standard input into key codes for the plain console. readConsoleKey switches
 * the terminal to unbuffered input, polls, and feeds single bytes to a KeyDecoder until a key is
 * ready. The decoder holds an unfinished escape or UTF-8 sequence until further bytes or a flush
 * settle it. One ConsoleInput, set up on first use, holds the saved terminal settings, the decoder
 * and the end-of-input mark. restoreConsoleMode gives the terminal back, and the next key read
 * takes it again.
 */
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console_io.h"

namespace kels {

namespace {

constexpr int kEscapeDelayMs = 100;  // a lone ESC is settled after this
// Waits are cut into slices so that a signal arriving between the check and the poll is still
// noticed within this time.
constexpr int kPollMs = 250;         // how often a waiting read looks at the signal flag

int arrowKey(unsigned char c) {
  switch (c) {
    case 'A': return 5;
    case 'B': return 24;
    case 'C': return 4;
    case 'D': return 19;
    default: return -1;
  }
}

// Gives 0 for bytes that can't start a valid sequence: ASCII, continuation bytes, 0xC0, 0xC1 and
// 0xF5 upwards. feed passes those through as keys at once.
size_t utf8Length(unsigned char c) {
  return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

}  // namespace

void KeyDecoder::feed(unsigned char b) {
  if (partial_.empty()) {
    if (terminal_ && b == 27) {
      partial_ += static_cast<char>(b);
    } else if (utf8_ && utf8Length(b) > 0) {
      partial_ += static_cast<char>(b);
    } else {
      push(terminal_ && b == 127 ? 8 : b);
    }
    return;
  }
  partial_ += static_cast<char>(b);
  settle(false);
}

void KeyDecoder::flush() {
  if (!partial_.empty()) settle(true);
}

int KeyDecoder::take() {
  if (keys_.empty()) return -1;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::settle(bool timedOut) {
  // Copies the tail before clearing, because feed appends to partial_ and may come back into
  // settle.
  auto restart = [this](size_t from) {
    // The bytes from `from` on are keys of their own: decode them afresh.
    std::string rest = partial_.substr(from);
    partial_.clear();
    for (unsigned char c : rest) feed(c);
  };
  unsigned char first = static_cast<unsigned char>(partial_[0]);
  if (first == 27) {
    if (partial_.size() == 1) {
      if (timedOut) {
        push(27);
        partial_.clear();
      }
      return;
    }
    unsigned char second = static_cast<unsigned char>(partial_[1]);
    if (second != '[' && second != 'O') {
      push(27);  // ESC and an ordinary key: two keys
      restart(1);
      return;
    }
    if (partial_.size() == 2) {
      if (timedOut) {
        push(27);
        restart(1);
      }
      return;
    }
    if (second == 'O') {
      int a = arrowKey(static_cast<unsigned char>(partial_[2]));
      push(a >= 0 ? a : 0);
      partial_.clear();
      return;
    }
    // ESC [ parameters intermediates final
    for (size_t i = 2; i < partial_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(partial_[i]);
      if (c >= 0x40 && c <= 0x7E) {
        // An arrow counts only when its letter directly follows the bracket. ESC [ A gives 5,
        // while in ESC [ 1 ; 5 A the final byte stands at index 5 and the whole sequence gives 0.
        int a = i == 2 ? arrowKey(c) : -1;
        push(a >= 0 ? a : 0);
        partial_.erase(0, i + 1);
        if (!partial_.empty()) restart(0);
        return;
      }
      if (c < 0x20 || c > 0x3F) {  // not a sequence after all
        push(0);
        restart(i);
        return;
      }
    }
    if (timedOut) {
      push(0);
      partial_.clear();
    }
    return;
  }
  // A UTF-8 sequence.
  size_t need = utf8Length(first);
  for (size_t i = 1; i < partial_.size(); ++i) {
    if ((static_cast<unsigned char>(partial_[i]) & 0xC0) != 0x80) {
      // Broken sequence: its bytes pass as they are, the rest is decoded anew.
      for (size_t j = 0; j < i; ++j) push(static_cast<unsigned char>(partial_[j]));
      restart(i);
      return;
    }
  }
  // Complete: E8 A1 A8 needs three bytes and leaves as the two keys 95 5C. If the time runs out
  // earlier, the held bytes pass unconverted.
  if (partial_.size() >= need) {
    for (unsigned char c : utf8ToSjis(partial_)) push(c);
    partial_.clear();
  } else if (timedOut) {
    for (unsigned char c : partial_) push(c);
    partial_.clear();
  }
}

namespace {

struct ConsoleInput {
  bool initialised = false;
  bool terminal = false;
  bool modeSet = false;
  bool ended = false;
  termios saved{};
  KeyDecoder* decoder = nullptr;

  void init() {
    if (initialised) return;
    initialised = true;
    terminal = isatty(STDIN_FILENO) != 0;
    // Built here and not as a plain member, since it needs the terminal test and the locale; both
    // stay as they were at first use.
    static KeyDecoder d(terminal, consoleIsUtf8());
    decoder = &d;
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) std::atexit([] { restoreConsoleMode(); });
  }
  // Non-canonical, unechoed; Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-Z and Ctrl-\ are
  // keys, CR stays 13.  Ctrl-C still interrupts.
  void setMode() {
    if (!terminal || modeSet) return;
    termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    // read returns as soon as one byte is there; the timing is left to poll.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Marked only on success, so restoreConsoleMode undoes only a change that was made.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) modeSet = true;
  }
};

ConsoleInput& input() {
  static ConsoleInput in;
  in.init();
  return in;
}

}  // namespace

bool consoleIsTerminal() { return input().terminal; }

void restoreConsoleMode() {
  ConsoleInput& in = input();
  if (in.modeSet) {
    tcsetattr(STDIN_FILENO, TCSANOW, &in.saved);
    in.modeSet = false;
  }
}

int readConsoleKey() {
  ConsoleInput& in = input();
  // Repeated for each key because restoreConsoleMode may have run in between. The flush then shows
  // pending output, such as a prompt, before the wait.
  in.setMode();
  consoleFlush();
  KeyDecoder& d = *in.decoder;
  for (;;) {
    // Comes before the end check, so that keys released by the flush at end of input are still
    // delivered.
    if (d.ready()) return d.take();
    if (in.ended || interrupted()) {
      setInterrupted();
      return -1;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Only a terminal uses the short escape delay. On a pipe a slow writer may split a character,
    // so its bytes are held until more arrive or the input ends.
    int wait = d.pendingInput() ? (in.terminal ? kEscapeDelayMs : kPollMs) : kPollMs;
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      in.ended = true;
      continue;
    }
    if (r == 0) {
      if (d.pendingInput() && in.terminal) d.flush();
      continue;
    }
    unsigned char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      d.feed(c);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      d.flush();  // end of input: what is held becomes keys
      in.ended = true;
    }
  }
}

bool consoleKeyWaiting() {
  ConsoleInput& in = input();
  if (!in.terminal) return false;
  // Decoded keys have already left the descriptor, so poll alone would miss them.
  if (in.decoder->ready()) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace kels
