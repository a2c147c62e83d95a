/*
 * Checks the two text filters first against hand-written tables and then against the host's own
 * iconv and base64 programs. The table tests fix the behaviour at the edges, such as unclosed
 * words, odd bytes and double-byte characters that swallow a marker. The comparison tests write
 * their input to a scratch directory, run the program through the shell, read its output back and
 * compare it with the filter's result. They therefore need a POSIX-like host with both programs
 * installed.
 */
#include "render/mime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kels {
namespace {

const std::string kIn = "\x1b$@";
const std::string kOut = "\x1b(J";
const std::string kWord = "=?ISO-2022-JP?B?";

// JIS of the two kanji of "日本" (0x46 0x7C, 0x4B 0x5C) and their Shift-JIS.
const std::string kJisNihon = "\x46\x7c\x4b\x5c";
const std::string kSjisNihon = "\x93\xfa\x96\x7b";

// The expected strings follow from whole quanta: in "QUJDRE" the first four characters give "ABC",
// and the remaining "RE" has the values 17 and 4, enough for just one more byte, "D".
TEST(DecodeMimeWords, Cases) {
  struct Case {
    const char* what;
    std::string source, expected;
  } cases[] = {
      {"plain ASCII", "Subject: hello\r", "Subject: hello\r"},
      {"Shift-JIS", "\x93\xfa\x96\x7b\x8c\xea\r", "\x93\xfa\x96\x7b\x8c\xea\r"},
      {"full quantum", kWord + "QUJD?=", "ABC"},
      {"padded ==", kWord + "QQ==?=", "A"},
      {"padded =", kWord + "QUI=?=", "AB"},
      {"text around", "a " + kWord + "QUJD?= b\r", "a ABC b\r"},
      {"two words", kWord + "QUJD?=" + kWord + "REVG?=x", "ABCDEFx"},
      {"empty word", "<" + kWord + "?=>", "<>"},
      {"no closing: ends after the last quantum", kWord + "QUJDREVG", "ABCDEF"},
      {"no closing, short last quantum", kWord + "QUJDRE", "ABCD"},
      {"lower-case charset is not a word", "=?iso-2022-jp?B?QUJD?=", "=?iso-2022-jp?B?QUJD?="},
      {"Q encoding is not a word", "=?ISO-2022-JP?Q?abc?=", "=?ISO-2022-JP?Q?abc?="},
      // The lead byte 0x81 takes the "=" as its second byte, so no word starts.
      {"prefix inside a double-byte character", "\x81" + kWord + "QUJD?=", "\x81" + kWord + "QUJD?="},
      {"lead byte at the very end", "ab\x81", "ab\x81"},
      {"bytes without value give nothing", kWord + "!!!!QUJD?=", "ABC"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the label tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(decodeMimeWords(c.source), c.expected) << c.what;
}

// In the ESC ( B case the ESC is copied alone, then "(B" (0x28 0x42) is taken as a pair and
// becomes 0x84 0xC0, which is why those bytes are expected.
TEST(JisToShiftJis, Cases) {
  struct Case {
    const char* what;
    std::string source, expected;
  } cases[] = {
      {"plain ASCII", "hello, world\r", "hello, world\r"},
      {"Shift-JIS", "\x93\xfa\x96\x7b\r", "\x93\xfa\x96\x7b\r"},
      {"one pair", kIn + "\x24\x22" + kOut, "\x82\xa0"},
      {"run between text", "a" + kIn + kJisNihon + kOut + "b\r", "a" + kSjisNihon + "b\r"},
      {"two runs", kIn + "\x24\x22" + kOut + "-" + kIn + kJisNihon + kOut, "\x82\xa0-" + kSjisNihon},
      {"ESC $ B is not a run", "\x1b$B" + kJisNihon + "\x1b(B", "\x1b$B" + kJisNihon + "\x1b(B"},
      {"end inside a run", "a" + kIn + kJisNihon, "a" + kSjisNihon},
      {"odd byte at the end of a run", kIn + "\x24\x22\x24", "\x82\xa0\x24"},
      {"CR inside a run copied", kIn + "\x24\x22\r", "\x82\xa0\r"},
      {"pair with a second byte out of range ends the text", "x" + kIn + "\x24\x22\x24\x0d" + kOut + "more",
       "x\x82\xa0"},
      {"ESC ( B does not close a run", kIn + "\x24\x22\x1b(B", "\x82\xa0\x1b\x84\xc0"},
      {"lead byte hides an escape", "\x81\x1b$@\x24\x22", "\x81\x1b$@\x24\x22"},
  };
  for (const auto& c : cases) EXPECT_EQ(jisToShiftJis(c.source), c.expected) << c.what;
}

TEST(MimeFilters, EncodedJisWordBecomesShiftJisKanji) {
  // base64 of ESC $ @, the JIS of two kanji, ESC ( J.
  const std::string word = kWord + "GyRARnxLXBsoSg==?=";
  // The word's 16 characters decode to 10 bytes: three for each escape and four for the kanji. The
  // second filter can find the run only after the first has produced those escapes.
  EXPECT_EQ(jisToShiftJis(decodeMimeWords("Subject: " + word + "\r")), "Subject: " + kSjisNihon + "\r");
}

// Scratch files for the outside programs.
class Scratch {
 public:
  // mkdtemp overwrites the X's in place, so it gets a writable, NUL-terminated copy. On failure
  // dir_ stays empty, which ok() reports.
  Scratch() {
    std::string tmpl = ::testing::TempDir() + "kels_mime_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir_ = buf.data();
  }
  // Also runs when an ASSERT leaves the test early. The check keeps a failed constructor from
  // running any command.
  ~Scratch() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

// Binary mode keeps the bytes as given on every host. False when the file could not be opened.
bool writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  return static_cast<bool>(f);
}

// A file that cannot be opened reads as an empty string, so callers notice it through their own
// comparisons.
std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every JIS X 0208 pair against the host's converter: each pair goes to
// iconv as EUC-JP (both bytes + 0x80) on a line of its own; iconv -c drops
// the pairs that name no character, leaving their lines empty.
TEST(JisToShiftJis, EveryPairAgreesWithIconv) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  std::string euc;
  for (int a = 0x21; a <= 0x7e; ++a) {
    for (int b = 0x21; b <= 0x7e; ++b) {
      // Both values are below 0x80, so the OR equals adding 0x80: 0x24 0x22 is written as 0xA4
      // 0xA2.
      euc += static_cast<char>(a | 0x80);
      euc += static_cast<char>(b | 0x80);
      euc += '\n';
    }
  }
  ASSERT_TRUE(writeBytes(scratch.path("euc"), euc));
  const std::string command = "iconv -c -f EUC-JP -t SHIFT_JIS '" + scratch.path("euc") + "' > '" +
                              scratch.path("sjis") + "' 2>/dev/null";
  // The status is ignored, so a missing iconv shows up as an empty output file, which the first
  // getline below rejects.
  std::system(command.c_str());  // -c exits 1 when it dropped something
  std::istringstream lines(readBytes(scratch.path("sjis")));
  std::string expected;
  int checked = 0, mismatches = 0;
  // Lines are matched to pairs by position alone, so these loops must run in the same order as
  // those that wrote the input, reading one line even for a pair that is then skipped. No
  // Shift-JIS trail byte equals a newline, so a character cannot split its line.
  for (int a = 0x21; a <= 0x7e; ++a) {
    for (int b = 0x21; b <= 0x7e; ++b) {
      ASSERT_TRUE(std::getline(lines, expected)) << "iconv's output ends early";
      if (expected.empty()) continue;
      ASSERT_EQ(expected.size(), 2u) << std::hex << a << " " << b;
      const std::string got = jisToShiftJis(kIn + static_cast<char>(a) + static_cast<char>(b) + kOut);
      // Every mismatch is counted, but just the first nine are reported one by one.
      if (got != expected && ++mismatches < 10) ADD_FAILURE() << std::hex << "JIS " << a << " " << b;
      ++checked;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Without this lower bound, a converter that dropped every pair would leave nothing to compare
  // and the test would pass.
  EXPECT_GE(checked, 6879);  // the characters of JIS X 0208
}

// Words built by the host's base64 from byte strings of every length up to
// 40 and every byte value decode to those bytes.
TEST(DecodeMimeWords, AgreesWithBase64) {
  Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  // The fixed seed gives the same samples on every run.
  std::mt19937 random(19);
  std::vector<std::string> samples;
  // The lengths cover all three remainders modulo 3, and so "==", "=" and no padding; length 0
  // gives an empty word.
  for (size_t n = 0; n <= 40; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(random() & 0xFF);
    samples.push_back(bytes);
  }
  std::string all;
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  samples.push_back(all);
  for (size_t k = 0; k < samples.size(); ++k) {
    const std::string in = scratch.path("in"), out = scratch.path("out");
    ASSERT_TRUE(writeBytes(in, samples[k]));
    // -w0 keeps the output on one line with no newline at the end; a newline inside the word would
    // take a place in a quantum and shift the ones after it. Unlike with iconv above, a non-zero
    // status here is a failure.
    ASSERT_EQ(std::system(("base64 -w0 '" + in + "' > '" + out + "'").c_str()), 0);
    const std::string encoded = readBytes(out);
    EXPECT_EQ(decodeMimeWords(kWord + encoded + "?="), samples[k]) << "sample " << k;
    // The brackets show that copying resumes right after the closing mark, with no byte lost or
    // added on either side.
    EXPECT_EQ(decodeMimeWords("<" + kWord + encoded + "?=>"), "<" + samples[k] + ">") << "sample " << k;
  }
}

}  // namespace
}  // namespace kels
