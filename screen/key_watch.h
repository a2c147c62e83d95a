// A stop check for long work done while the user waits (a search): true
// once a signal came, or when a key is waiting (the key is read and thrown
// away).  The keyboard is looked at only every few milliseconds, so that
// the check may be asked per record without a system call per record.
#pragma once

#include <chrono>

#include "platform/console_io.h"
#include "screen/console.h"

namespace kels {

class KeyWatch {
 public:
  static constexpr std::chrono::milliseconds kLookEvery{4};

  bool stopped() {
    if (interrupted()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (looked_ && now - last_ < kLookEvery) return false;
    looked_ = true;
    last_ = now;
    if (!keyWaiting()) return false;
    readKey();
    return true;
  }

 private:
  bool looked_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace kels
