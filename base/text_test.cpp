#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kels {
namespace {

using namespace std::string_literals;

TEST(ShiftJisByteType, ClassifiesByWalkingFromTheStart) {
  struct Case {
    std::string text;
    int64_t pos;
    SjisByte want;
  };
  const std::vector<Case> cases = {
      {"abc", 1, SjisByte::Single},
      {"\x82\xA0", 0, SjisByte::Lead},
      {"\x82\xA0", 1, SjisByte::Trail},
      {"\x82\x82", 1, SjisByte::Trail},          // a lead-range byte after a lead is a trail
      {"\x82\x82\x82", 2, SjisByte::Lead},       // ... and the one after that starts again
      {"\x82\x20", 1, SjisByte::Invalid},        // not in the trail range
      {"\x82\x20\x82", 2, SjisByte::Lead},       // an invalid byte does not pair
      {"\xE0\x40", 1, SjisByte::Trail},
      {"\xFC\xFC", 0, SjisByte::Lead},
      {"\xA0\x82", 0, SjisByte::Single},         // 0xA0 and half-width kana are single
      {"\xB1\x82", 1, SjisByte::Lead},
      {"\xFD", 0, SjisByte::Single},
      {"\x7F\x80", 1, SjisByte::Single},
      {"abc", -1, SjisByte::Invalid},
      {"abc", 3, SjisByte::Invalid},
      {"a\0c"s, 2, SjisByte::Invalid},           // a NUL before pos ends the text
      {"a\0c"s, 1, SjisByte::Invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shiftJisByteType(c.text, c.pos), c.want) << "text of " << c.text.size() << " bytes, pos " << c.pos;
  }
}

TEST(TrimField, RemovesTrailingBlanksAndHalfCharactersAndMasksControls) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"abc  \r\n", "abc"},
      {"abc\t \x01", "abc"},                    // every byte up to 0x20 goes at the end
      {"ab\x82", "ab"},                         // a double-byte character cut in half
      {"ab\x82  ", "ab"},
      {"ab \x82", "ab "},                       // only the lone lead goes, not the blank before it
      {"ab\x82\xA0", "ab\x82\xA0"},             // a whole character stays
      {"\x82\x82\x82", "\x82\x82"},             // the third byte is a lead of its own
      {"a\x1B" "b", "a_b"},                     // embedded ESC is masked
      {"a\tb", "a\tb"},                         // embedded tab stays
      {"a\rb\x7F", "a_b\x7F"},
      {"   ", ""},
      {"", ""},
      {"ab\0cd  "s, "ab"},                      // the field ends at its NUL
      {"\xB1\xB2", "\xB1\xB2"},                 // half-width kana are single bytes
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    size_t n = trimField(text);
    EXPECT_EQ(text, c.want) << "in: " << c.in;
    EXPECT_EQ(n, c.want.size());
  }
}

TEST(MaskControls, ReplacesEveryControlByteTabsIncluded) {
  std::string text = "a\tb\x01\x1F \x7F\x82\xA0";
  EXPECT_EQ(maskControls(text), text.size());
  EXPECT_EQ(text, "a_b__ \x7F\x82\xA0");
}

TEST(PadRight, PadsOrCutsToExactlyTheWidth) {
  std::string empty;
  padRight(empty, ' ', 79);
  EXPECT_EQ(empty, std::string(79, ' '));

  std::string longText(90, 'x');
  longText[78] = 'y';
  padRight(longText, ' ', 79);
  EXPECT_EQ(longText, std::string(78, 'x') + "y");

  std::string number = "42";
  padRight(number, '0', 5);
  EXPECT_EQ(number, "42000");

  std::string withNul = "ab\0zz"s;
  padRight(withNul, '-', 4);
  EXPECT_EQ(withNul, "ab--");
}

TEST(CutField, CutsToTheWidthWithoutLeavingHalfACharacter) {
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcdef", 3, "abc"},
      {"a\x82\xA0", 2, "a"},                     // the lead at the cut goes
      {"\x82\xA0" "b", 2, "\x82\xA0"},
      {"\x82\xA0\x82\xA0", 3, "\x82\xA0"},
      {"\x82\x82\x82\x82", 3, "\x82\x82"},       // lead, trail, lead: the last is cut off
      {"\xB1\xB2\xB3", 2, "\xB1\xB2"},           // half-width kana cut anywhere
      {"abc  ", 4, "abc "},                      // no trimming: the bytes as they are
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cutField(c.in, c.width), c.want) << "in: " << c.in << " width " << c.width;
  }
}

// The trimming and cutting rules look back over the end of a text only;
// over every short mix of lead, trail, single and control bytes they must
// agree with the classes walked from the first byte.
TEST(TrimAndCut, AgreeWithTheClassesWalkedFromTheStart) {
  const char pool[] = {'a', ' ', '\t', '\x01', '\x40', '\x7f', '\x80', '\x81', '\x9f', '\xa0', '\xe0', '\xfc', '\xfd'};
  uint32_t seed = 11;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    seed = seed * 1103515245 + 12345;
    int len = static_cast<int>((seed >> 16) % 10);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245 + 12345;
      text += pool[(seed >> 16) % sizeof pool];
    }
    auto loneLeadAtEnd = [](const std::string& t) {
      return !t.empty() && shiftJisByteType(t, static_cast<int64_t>(t.size() - 1)) == SjisByte::Lead;
    };
    std::string want = text;
    while (!want.empty() && static_cast<unsigned char>(want.back()) <= 0x20) want.pop_back();
    if (loneLeadAtEnd(want)) want.pop_back();
    for (char& c : want) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '_';
    }
    std::string trimmed = text;
    trimField(trimmed);
    ASSERT_EQ(trimmed, want) << "round " << round;
    for (size_t width = 0; width <= text.size(); ++width) {
      std::string cut = text.substr(0, width);
      if (width < text.size() && loneLeadAtEnd(cut)) cut.pop_back();
      ASSERT_EQ(cutField(text, width), cut) << "round " << round << " width " << width;
    }
  }
}

// The byte-by-byte rules the word-at-a-time scans must give: the text ends
// at its first NUL, then trimField trims and drops a lone lead, and both
// mask the control bytes left.
std::string trimmedByteByByte(std::string text, bool trim, bool tabToo) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      text.resize(i);
      break;
    }
  }
  if (trim) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    if (!text.empty() && shiftJisByteType(text, static_cast<int64_t>(text.size() - 1)) == SjisByte::Lead) text.pop_back();
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && (tabToo || c != '\t')) c = '_';
  }
  return text;
}

// Texts long enough for the scans' wide steps, each with one odd byte put
// at every position in turn: the first control byte may lie in the first
// step, the last, across a step's end or in the bytes after the steps.
TEST(TrimAndMask, LongTextsAgreeWithTheByteByByteRules) {
  struct Odd {
    const char* what;
    std::string bytes;
  };
  const std::vector<Odd> odds = {
      {"NUL", "\0"s},         {"CR LF", "\r\n"},       {"TAB", "\t"},         {"ESC", "\x1B"},
      {"0x1F", "\x1F"},       {"blank", " "},          {"0x20 after 0x1F", "\x1F "},
      {"0x7F", "\x7F"},       {"0xA0", "\xA0"},        {"lead", "\x82"},      {"two leads", "\x82\x82"},
      {"lead NUL", "\x82\0"s}, {"NUL then ESC", "\0\x1B"s},
      {"TAB, NUL just after", "\tab\0"s}, {"ESC, NUL far after", "\x1B" + std::string(40, 'y') + "\0z"s},
  };
  const std::vector<std::string> fills = {"abcdefgh", "\x82\xA0", "\xE0\x40\xB1", "        ",
                                          "x" + std::string(20, ' '), "\x82" + std::string(17, ' ') + "\r"};
  for (const std::string& fill : fills) {
    for (size_t length = 0; length <= 50; ++length) {
      std::string base;
      while (base.size() < length) base += fill;
      base.resize(length);
      for (const Odd& odd : odds) {
        for (size_t at = 0; at <= length; ++at) {
          std::string text = base.substr(0, at) + odd.bytes + base.substr(at);
          std::string trimmed = text, masked = text;
          size_t n = trimField(trimmed);
          ASSERT_EQ(trimmed, trimmedByteByByte(text, true, false))
              << odd.what << " at " << at << " of " << length << ", fill " << fill;
          ASSERT_EQ(n, trimmed.size());
          n = maskControls(masked);
          ASSERT_EQ(masked, trimmedByteByByte(text, false, true)) << odd.what << " at " << at << " of " << length;
          ASSERT_EQ(n, masked.size());
        }
      }
      std::string plain = base;
      trimField(plain);
      ASSERT_EQ(plain, trimmedByteByByte(base, true, false)) << "no odd byte, " << length << ", fill " << fill;
    }
  }
}

TEST(ReadField, IntoReusedStorageEqualsAFreshField) {
  const std::string record = "00012abc  \x82\xA0\x82 \x1B" "d\0ef"s;
  std::string reused = std::string(100, 'q');  // long, so that its storage is kept
  for (size_t offset = 0; offset <= record.size() + 1; ++offset) {
    for (size_t width = 0; width <= 8; ++width) {
      readFieldInto(reused, record, offset, width);
      EXPECT_EQ(reused, readField(record, offset, width)) << offset << " " << width;
    }
  }
}

TEST(ReadField, TakesTheFieldBytesAndTrimsThem) {
  const std::string record = "00012abc  \x82\xA0\x82";
  EXPECT_EQ(readField(record, 0, 5), "00012");
  EXPECT_EQ(readField(record, 5, 5), "abc");
  EXPECT_EQ(readField(record, 10, 3), "\x82\xA0");  // runs short at the end, drops the lone lead
  EXPECT_EQ(readField(record, 13, 4), "");
  EXPECT_EQ(readField(record, 40, 4), "");
}

TEST(LeadingNumber, ReadsLikeAtol) {
  constexpr int64_t maxValue = std::numeric_limits<int64_t>::max();
  constexpr int64_t minValue = std::numeric_limits<int64_t>::min();
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"123", 123},         {"  -45x", -45},          {"+7\r\n", 7},
      {"\t 12", 12},        {"abc", 0},               {"", 0},
      {"- 5", 0},           {"--5", 0},               {"0025", 25},
      {"12 34", 12},        {"99999999999999999999", maxValue},
      {"-9223372036854775808", minValue},             {"-99999999999999999999", minValue},
      {"999999999999999999", 999999999999999999},     {"-999999999999999999", -999999999999999999},
      {"1000000000000000000", 1000000000000000000},   {"9223372036854775807", maxValue},
      {"9223372036854775808", maxValue},              {"-9223372036854775809", minValue},
      {"000000000000000000000042", 42},               {"-0", 0},
      {"123456789012345678x9", 123456789012345678},
      {"123456789", 123456789},                       {"  999999999 ", 999999999},
      {"1234567890", 1234567890},                     {" 12345678901x", 12345678901},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(leadingNumber(text), want) << text;
}

TEST(ShapeTests, DateTextChecksOnlyTheShape) {
  EXPECT_TRUE(isDateText("95/13/45"));
  EXPECT_TRUE(isDateText("00/00/00"));
  for (const char* bad : {"95/1/5", "1995/01/05", "95-01-05", "95/01/0a", "95/01/05 ", "", "9/501/05"}) {
    EXPECT_FALSE(isDateText(bad)) << bad;
  }
}

TEST(ShapeTests, NetworkIdIsAKnownPrefixAndFiveDigits) {
  for (const char* good : {"pcs12345", "msx00000", "acs99999", "dpi12345", "kel12345", "net12345", "sig12345"}) {
    EXPECT_TRUE(isNetworkId(good)) << good;
  }
  for (const char* bad : {"PCS12345", "pcs1234", "pcs123456", "abc12345", "pcs1234x", "pcs 1234", ""}) {
    EXPECT_FALSE(isNetworkId(bad)) << bad;
  }
}

// A scratch file for the record-file helpers.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kels-text-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "records.kel").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    ASSERT_TRUE(file_.open(path_, OpenMode::ReadWrite));
  }
  std::string contents() {
    file_.close();
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::string path_;
  File file_;
};

TEST_F(RecordFileTest, InsertLastRecordSortedMovesTheNewRecordToItsPlace) {
  struct Case {
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"ccc\n", "ccc\n"},                                  // one record stays at 0
      {"bbb\nccc\nddd\naaa\n", "aaa\nbbb\nccc\nddd\n"},    // smallest: everything moves up
      {"aaa\nccc\nbbb\n", "aaa\nbbb\nccc\n"},
      {"aaa\nbbb\nzzz\n", "aaa\nbbb\nzzz\n"},              // largest stays last
      {"ab\0x" "bb\n\0" "ab\0y"s, "ab\0x" "ab\0y" "bb\n\0"s},  // equal as strings: after the older one
      {"\x82\xA0z\nabc\n", "abc\n\x82\xA0z\n"},            // bytes compare unsigned
  };
  for (const Case& c : cases) {
    write(c.before);
    int64_t n = static_cast<int64_t>(c.before.size()) / 4;
    EXPECT_EQ(insertLastRecordSorted(file_, n, 4), 4);
    EXPECT_EQ(contents(), c.after);
  }
}

TEST_F(RecordFileTest, TextFileLengthLeavesThePositionOnAFinalCtrlZ) {
  write("abc\x1A");
  EXPECT_EQ(textFileLength(file_), 3);
  EXPECT_EQ(file_.tell(), 3);
  file_.write("de\r\n");
  EXPECT_EQ(contents(), "abcde\r\n");

  write("abc");
  EXPECT_EQ(textFileLength(file_), 3);
  EXPECT_EQ(file_.tell(), 3);

  write("");
  EXPECT_EQ(textFileLength(file_), 0);
  EXPECT_EQ(file_.tell(), 0);

  write("\x1A" "a\x1A\x1A");  // only the last byte counts
  EXPECT_EQ(textFileLength(file_), 3);
}

}  // namespace
}  // namespace kels
