/*
 * Feeds byte sequences to KeyDecoder and compares the keys that come out. Two tables of cases go
 * through decode, which drains the decoder after every byte and once more after flush, so the
 * expected keys include those released only at the end. The last test drives the decoder by hand
 * to check its state between bytes.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace kels {
namespace {

struct Case {
  const char* name;
  bool terminal;
  bool utf8;
  std::string_view bytes;
  std::vector<int> keys;  // after the bytes and an expired escape delay
};

std::vector<int> decode(const Case& c) {
  KeyDecoder d(c.terminal, c.utf8);
  std::vector<int> keys;
  for (unsigned char b : c.bytes) {
    d.feed(b);
    while (d.ready()) keys.push_back(d.take());
  }
  // After a lone ESC nothing is ready yet, so flush stands in for the expired delay before the 27
  // can be taken.
  d.flush();
  while (d.ready()) keys.push_back(d.take());
  return keys;
}

TEST(KeyDecoder, FoldsTerminalSequencesAndPassesPipeBytes) {
  const Case cases[] = {
      {"arrows CSI", true, false, "\x1b[A\x1b[B\x1b[C\x1b[D", {5, 24, 4, 19}},
      {"arrows SS3", true, false, "\x1bOA\x1bOB", {5, 24}},
      {"function keys give 0", true, false, "\x1b[11~\x1bOP\x1b[1;5A", {0, 0, 0}},
      {"lone ESC", true, false, "\x1b", {27}},
      {"ESC then a key", true, false, "\x1b>", {27, '>'}},
      {"ESC ESC", true, false, "\x1b\x1b[A", {27, 5}},
      {"ESC [ alone", true, false, "\x1b[", {27, '['}},
      {"DEL is Backspace", true, false, "a\x7f", {'a', 8}},
      {"Enter stays 13", true, false, "\r", {13}},
      {"pipe bytes as they are", false, false, "\x1b[A\x7f", {27, '[', 'A', 127}},
      {"pipe Shift-JIS bytes", false, false, "\x95\x5c", {0x95, 0x5c}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c), c.keys) << c.name;
}

TEST(KeyDecoder, TypedUtf8ArrivesAsShiftJisBytes) {
  // Each key is one byte, so a double-byte character gives two: 表 goes in as e8 a1 a8 and comes
  // out as 0x95, then 0x5c, the code of an ASCII backslash.
  const Case cases[] = {
      {"kanji", true, true, "表", {0x95, 0x5c}},
      {"from a pipe too", false, true, "メa", {0x83, 0x81, 'a'}},
      {"an input method's commit: several at once", true, true, "日本語ｶ",
       {0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea, 0xb6}},
      {"half-width katakana", true, true, "ｶ", {0xb6}},
      {"no Shift-JIS form: geta", true, true, "\xf0\x9f\x98\x80", {0x81, 0xac}},
      {"broken sequence passes", false, true, "\xe8" "A", {0xe8, 'A'}},
      {"cut short at the end", false, true, "\xe8\xa1", {0xe8, 0xa1}},
      {"ESC then a character", true, true, "\x1b表", {27, 0x95, 0x5c}},
      {"other codesets unchanged", true, false, "表", {0xe8, 0xa1, 0xa8}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c), c.keys) << c.name;
}

TEST(KeyDecoder, WaitsForTheEscapeDelayBeforeALoneEsc) {
  KeyDecoder d(true, false);
  d.feed(27);
  EXPECT_FALSE(d.ready());
  EXPECT_TRUE(d.pendingInput());
  d.feed('[');
  d.feed('B');
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.take(), 24);
  EXPECT_FALSE(d.pendingInput());
  // With no key ready take gives -1, distinct from the 0 of a function key.
  EXPECT_EQ(d.take(), -1);
}

}  // namespace
}  // namespace kels
