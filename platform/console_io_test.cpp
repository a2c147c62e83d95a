#include "platform/console_io.h"

#include <gtest/gtest.h>

namespace kels {
namespace {

struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(SjisToUtf8, ConvertsAndMarksWhatHasNoMapping) {
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\x95\x5c", "表"},                 // trail byte is a backslash
      {"\x83\x81\x83\x82.txt", "メモ.txt"},
      {"\xb6\xc5", "ｶﾅ"},                 // half-width katakana
      {"a\x85\x40z", "a?z"},              // an unassigned double-byte code: one "?"
      {"a\x80z", "a?z"},
      {"\xff", "?"},
      {"ab\x82", "ab?"},                  // a lead byte at the very end
      {"\x82\n", "?\n"},                  // a lead byte without its trail
  };
  for (const Case& c : cases) EXPECT_EQ(sjisToUtf8(c.in), c.out) << c.in;
}

TEST(Utf8ToSjis, ConvertsWithGetaMarkAndQuestionMark) {
  const Case cases[] = {
      {"メモ.txt", "\x83\x81\x83\x82.txt"},
      {"表\\", "\x95\x5c\\"},
      {"\xf0\x9f\x98\x80", "\x81\xac"},  // a real character with no Shift-JIS form
      {"a\xffz", "a?z"},                 // not UTF-8 at all
      {"\xe3\x81", "?" "?"},             // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToSjis(c.in), c.out) << c.in;
}

TEST(SjisUtf8Stream, JoinsACharacterSplitAcrossWrites) {
  SjisUtf8Stream s;
  EXPECT_EQ(s.convert("x\x95"), "x");
  EXPECT_EQ(s.convert("\x5c" "y"), "表y");
  EXPECT_EQ(s.convert("\x82"), "");
  EXPECT_EQ(s.convert("\b \b"), "?\b \b");  // Backspace instead of a trail byte
  EXPECT_EQ(s.convert("\x88"), "");
  EXPECT_EQ(s.finish(), "?");
  EXPECT_EQ(s.finish(), "");
}

}  // namespace
}  // namespace kels
