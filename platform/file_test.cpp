#include "platform/file.h"

#include <gtest/gtest.h>

namespace kels {
namespace {

TEST(HostPath, TurnsOnlyRealBackslashesIntoSlashes) {
  struct Case {
    std::string_view in, out;
  } const cases[] = {
      {"log\\notefile.kel", "log/notefile.kel"},
      {"C:\\kels\\usr\\", "./kels/usr/"},
      {"\\", "./"},
      {"\\kels0000.tmp", "./kels0000.tmp"},
      {"/home/me/kels/log/", "/home/me/kels/log/"},
      {"\x95\x5c\\x", "\x95\x5c/x"},          // 表 keeps its trail byte
      {"d\\\x95\x5c\x95\x5c\\", "d/\x95\x5c\x95\x5c/"},
      {"\xb6\\", "\xb6/"},                    // half-width katakana is one byte
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(hostPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kels
