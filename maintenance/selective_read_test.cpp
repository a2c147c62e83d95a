/*
 * Pins down the text selectiveReadRanges makes from a table of set-aside flags: one "-s first -e
 * last" line for each unbroken run of unflagged numbers between 1 and 999.
 */
#include "maintenance/selective_read.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kels {
namespace {

// The flags start out all false, so a test names just the numbers to set aside.
SetAsideFlags asideAt(std::initializer_list<int> notes) {
  SetAsideFlags flags{};
  for (int n : notes) flags[n] = true;
  return flags;
}

TEST(SelectiveReadRanges, OneLinePerRunOfThreadsNotSetAside) {
  struct Case {
    std::vector<int> aside;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "-s 1 -e 999\r\n"},
      {{5, 9}, "-s 1 -e 4\r\n-s 6 -e 8\r\n-s 10 -e 999\r\n"},
      {{1}, "-s 2 -e 999\r\n"},
      {{999}, "-s 1 -e 998\r\n"},
      {{5, 6}, "-s 1 -e 4\r\n-s 7 -e 999\r\n"},  // adjacent: no line ends below its start
      {{0}, "-s 1 -e 999\r\n"},                  // note 0 is no thread
      {{1, 2, 998, 999}, "-s 3 -e 997\r\n"},
  };
  for (const Case& c : cases) {
    SetAsideFlags flags{};
    for (int n : c.aside) flags[n] = true;
    EXPECT_EQ(selectiveReadRanges(flags), c.want) << c.aside.size() << " set aside";
  }
  SetAsideFlags all{};
  // With each slot set no run can begin, so the result is empty.
  all.fill(true);
  EXPECT_EQ(selectiveReadRanges(all), "");
  EXPECT_EQ(selectiveReadRanges(asideAt({500})), "-s 1 -e 499\r\n-s 501 -e 999\r\n");
}

}  // namespace
}  // namespace kels
