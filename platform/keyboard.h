// The dumb console's keys: standard input one key at a time, unechoed and
// unbuffered.  On a terminal the arrows' escape sequences fold to 5/24/19/4,
// other sequences give 0 and DEL gives 8; from a pipe every byte is a key.
// In a UTF-8 locale a typed character arrives as its Shift-JIS bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kels {

// The next key (0-255), waiting for it; -1 once the input has ended or a
// signal arrived (interrupted() is then true).
int readConsoleKey();
// A zero-timeout poll when standard input is a terminal; false on a pipe.
bool consoleKeyWaiting();
// True when standard input is a terminal.
bool consoleIsTerminal();
// Puts the terminal back as it was (also run at exit); the next key read
// takes it again.
void restoreConsoleMode();

// Turns the bytes of standard input into key codes.  Pure, so the tests can
// drive it: feed() what arrived, then take keys while ready() says so.  A
// lone ESC (or an unfinished sequence) is settled by flush() when no byte
// followed within the escape delay.
class KeyDecoder {
 public:
  KeyDecoder(bool terminal, bool utf8) : terminal_(terminal), utf8_(utf8) {}
  void feed(unsigned char byte);
  void flush();                  // the escape delay ran out
  bool pendingInput() const { return !partial_.empty(); }
  bool ready() const { return !keys_.empty(); }
  int take();                    // the oldest key; -1 when none

 private:
  void settle(bool timedOut);
  void push(unsigned char c) { keys_.push_back(c); }
  bool terminal_, utf8_;
  std::string partial_;          // bytes of an unfinished escape or UTF-8 sequence
  std::deque<int> keys_;
};

}  // namespace kels
