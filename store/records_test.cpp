/*
 * Checks the fixed-length record lines byte by byte, in the narrow and the wide form. Expected
 * lines are spelled out by hand or built with a padding helper, so a shifted field or separator
 * fails a comparison. Numbers are also compared with what snprintf prints, and the in-place
 * functions with the string-returning ones. The parse tests feed formatted lines back in, then
 * lines that are cut short or hold control bytes. The tests share no state; most index cases start
 * from one sample record and change a field or two.
 */
#include "store/records.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace kels {
namespace {

using namespace std::string_literals;

// Fills with blanks on the right up to width. As resize also shortens, a text longer than width
// would lose its end, so callers pass texts that fit.
std::string pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// The flag is deliberately not the default blank: in the expected lines '%' shows at byte 6, right
// between the number and the date, where no separator stands.
IndexRecord note12(const std::string& author) {
  IndexRecord r;
  r.noteNo = 12;
  r.flag = '%';
  r.date = "93/01/02";
  r.author = author;
  r.resCount = 3;
  r.title = "T";
  return r;
}

TEST(IndexRecordFormat, NarrowAndWideLayouts) {
  struct Case {
    bool wide;
    std::string author;
    std::string expected;
  } cases[] = {
      {false, "abc12345", "000012%93/01/02 abc12345 000003 " + pad("T", 73) + "\r\n"},
      {true, "abc12345", "000012%93/01/02 " + pad("abc12345", 40) + " 000003 " + pad("T", 73) + "\r\n"},
      // Cut to the author width, never a longer record.
      {false, "someone@example.com", "000012%93/01/02 someone@ 000003 " + pad("T", 73) + "\r\n"},
  };
  for (const Case& c : cases) {
    std::string out = formatIndexRecord(note12(c.author), c.wide);
    EXPECT_EQ(out, c.expected) << c.author << " wide=" << c.wide;
    // The expected strings are built by hand, so this ties them to the declared lengths:
    // 6+1+8+1+8+1+6+1+73+2 = 107 narrow, and 32 more with the 40-byte author.
    EXPECT_EQ(out.size(), static_cast<size_t>(indexRecordLength(c.wide)));
  }
}

TEST(HeaderRecordFormat, FieldsAndJustification) {
  HeaderRecord h;
  h.noteNo = 12;
  h.resNo = 5;
  h.date = "3/1/2";  // right-justified like the time
  h.time = "9:05";
  h.author = "abc12345";
  h.handle = "Handle";
  h.textSize = 1234;
  h.textOffset = 98765;
  std::string narrow = formatHeaderRecord(h, false);
  // Three pad blanks follow the separator before "3/1/2" (5 of 8 bytes) and one before "9:05" (4
  // of 5), while author and handle are padded on the right.
  EXPECT_EQ(narrow, "000012 000005    3/1/2  9:05 abc12345 Handle             0000001234 000000098765\r\n");
  std::string wide = formatHeaderRecord(h, true);
  ASSERT_EQ(wide.size(), 114u);
  // The author starts at byte 29 in both forms. What follows it moves by 40 - 8 = 32 bytes, so the
  // text size goes from byte 57 to 89.
  EXPECT_EQ(wide.substr(29, 41), pad("abc12345", 40) + " ");
  EXPECT_EQ(wide.substr(89), "0000001234 000000098765\r\n");
}

TEST(BoardRecordFormat, LayoutAndCut) {
  BoardRecord b{"017sipr", "sig.prog", "Title", '*'};
  EXPECT_EQ(formatBoardRecord(b), pad("sig.prog", 35) + " " + pad("Title", 35) + " 017sipr*\r\n");
  b.name = std::string(40, 'n');
  b.stem = "toolongstem";
  std::string out = formatBoardRecord(b);
  ASSERT_EQ(out.size(), 82u);
  EXPECT_EQ(out.substr(0, 36), std::string(35, 'n') + " ");
  // The stem takes bytes 72 to 78 and the mark byte 79, with no blank between them. An overlong
  // stem must therefore be cut to 7 bytes, or it would push the mark out of its place.
  EXPECT_EQ(out.substr(72, 8), "toolong*");
}

TEST(RecordFormat, ShiftJisLeadByteAtTheCutGoes) {
  // 72 ASCII bytes then a two-byte character across the 73-byte title cut.
  IndexRecord r = note12("abc12345");
  // The lead byte \x88 is byte 73 of the title, the last one that fits, and its trail byte falls
  // outside. The lead is dropped and a blank takes its place, so the record keeps its length.
  r.title = std::string(72, 'a') + "\x88\x9f";
  std::string out = formatIndexRecord(r, false);
  ASSERT_EQ(out.size(), 107u);
  EXPECT_EQ(out.substr(32, 73), std::string(72, 'a') + " ");
  // A text field ends at a NUL, as a C field would.
  r.title = std::string("ab\0cd", 5);
  EXPECT_EQ(formatIndexRecord(r, false).substr(32, 3), "ab ");
}

TEST(RecordFormat, NumbersThatDoNotFitAreRefused) {
  struct Case {
    int64_t value;
    size_t width;
    bool fits;
  } cases[] = {{999999, 6, true}, {1000000, 6, false}, {-99999, 6, true}, {-100000, 6, false},
               {2147483647, 10, true}, {999999999999, 12, true}, {1000000000000, 12, false}};
  // The sign takes one of the width's bytes: -99999 fills six, while -100000 needs seven.
  for (const Case& c : cases) EXPECT_EQ(numberFits(c.value, c.width), c.fits) << c.value;

  IndexRecord r = note12("abc12345");
  r.resCount = 1000000;
  EXPECT_FALSE(indexRecordFits(r));
  EXPECT_EQ(formatIndexRecord(r, false), "");
  HeaderRecord h;
  h.textOffset = 1000000000000;
  EXPECT_FALSE(headerRecordFits(h));
  EXPECT_EQ(formatHeaderRecord(h, true), "");
  h.textOffset = -1;  // printed as "%012ld" would print it
  EXPECT_EQ(formatHeaderRecord(h, false).substr(68, 12), "-00000000001");
}

// Every number field prints as "%0*ld" prints it, or refuses the record
// when that is wider than the field: on both sides of each field's limit,
// signs included.
TEST(RecordFormat, NumberFieldsPrintAsZeroPaddedPrintf) {
  const std::vector<int64_t> values = {0, 1, 9, 10, 99999, 100000, 999999, 1000000, 2147483647,
                                       9999999999, 10000000000, 999999999999, 1000000000000,
                                       -1, -9, -99999, -100000, -999999999, -99999999999, -100000000000,
                                       std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  struct Field {
    const char* name;
    size_t offset, width;
    void (*set)(HeaderRecord&, int64_t);
  };
  // Offsets are those of the narrow form. Each setter changes one field and leaves the others at
  // zero, so that field alone decides whether the record fits.
  const std::vector<Field> fields = {
      {"noteNo", 0, 6, [](HeaderRecord& h, int64_t v) { h.noteNo = static_cast<int32_t>(v); }},
      {"resNo", 7, 6, [](HeaderRecord& h, int64_t v) { h.resNo = static_cast<int32_t>(v); }},
      {"textSize", 57, 10, [](HeaderRecord& h, int64_t v) { h.textSize = v; }},
      {"textOffset", 68, 12, [](HeaderRecord& h, int64_t v) { h.textOffset = v; }},
  };
  for (const Field& f : fields) {
    for (int64_t value : values) {
      // The cast in the setter would change such a value, and the record would then no longer hold
      // the number that snprintf prints.
      if ((f.width == 6) && (value > INT32_MAX || value < INT32_MIN)) continue;  // 32-bit fields
      HeaderRecord h;
      f.set(h, value);
      char printed[64];
      int n = std::snprintf(printed, sizeof printed, "%0*" PRId64, static_cast<int>(f.width), value);
      std::string out = formatHeaderRecord(h, false);
      // The width given to "%0*" is a minimum, so a longer number is printed whole and n exceeds
      // it. For 1000000 in a 6-byte field n is 7, and the record must be refused.
      if (static_cast<size_t>(n) > f.width) {
        EXPECT_EQ(out, "") << f.name << " " << value;
        EXPECT_FALSE(headerRecordFits(h)) << f.name << " " << value;
      } else {
        ASSERT_EQ(out.size(), static_cast<size_t>(kHeaderRecordLength)) << f.name << " " << value;
        EXPECT_EQ(out.substr(f.offset, f.width), printed) << f.name << " " << value;
        EXPECT_TRUE(headerRecordFits(h)) << f.name << " " << value;
      }
    }
  }
}

// The in-place forms write and read exactly what the string forms do, also
// into records whose strings already hold longer texts.
TEST(RecordFormat, InPlaceFormsEqualTheStringForms) {
  struct Texts {
    const char* what;
    std::string date, time, author, handle, title;
  };
  // The s suffix keeps the bytes after a NUL, which a plain literal would lose on conversion.
  // Split literals such as "1\0" "2" end the escape before a character it would otherwise take in.
  // In the lead case the narrow author is cut inside a character, but the handle between two, as 2
  // + 16 = 18.
  const std::vector<Texts> cases = {
      {"plain", "93/01/02", "12:34", "abc12345", "Handle", "A title"},
      {"empty", "", "", "", "", ""},
      {"too long", "93/01/02/03", "12:34:56", std::string(50, 'a'), std::string(30, 'h'), std::string(90, 't')},
      {"lead at the cut", "93/01/0\x82\xA0", "1\x82\xA0\x82\xA0", "abcdefg\x82\xA0",
       "\x82\xA0" + std::string(16, 'x') + "\x82\xA0", std::string(72, 'x') + "\x82\xA0"},
      {"NUL inside", "93\0/01"s, "1\0" "2"s, "ab\0cd"s, "\0hidden"s, "ti\0tle"s},
      {"controls", "\t93/01", "\r\n", "a\x1B" "b", "h\x01", "t\x7F\x1F "},
  };
  for (bool wide : {false, true}) {
    // The reused records live across the cases and start with 60-byte texts, so leftovers of a
    // longer earlier value would show up after a shorter one is parsed.
    IndexRecord reusedIndex = note12(std::string(60, 'z'));
    HeaderRecord reusedHeader;
    reusedHeader.handle = std::string(60, 'z');
    for (const Texts& c : cases) {
      IndexRecord r = note12(c.author);
      r.date = c.date;
      r.title = c.title;
      std::string want = formatIndexRecord(r, wide);
      // Filled with '?' so that a byte the formatter fails to write, such as a separator or
      // padding, differs from the expected line.
      std::string got(static_cast<size_t>(indexRecordLength(wide)), '?');
      ASSERT_TRUE(formatIndexRecordInto(got.data(), r, wide)) << c.what;
      EXPECT_EQ(got, want) << c.what << (wide ? " wide" : "");
      parseIndexRecordInto(want, wide, reusedIndex);
      IndexRecord fresh = parseIndexRecord(want, wide);
      EXPECT_EQ(formatIndexRecord(reusedIndex, wide), formatIndexRecord(fresh, wide)) << c.what;
      // Compared directly as well, because formatting cuts and pads the title and could hide a
      // difference in the string itself.
      EXPECT_EQ(reusedIndex.title, fresh.title) << c.what;

      HeaderRecord h;
      h.noteNo = 10001;
      h.resNo = 7;
      h.date = c.date;
      h.time = c.time;
      h.author = c.author;
      h.handle = c.handle;
      h.textSize = 42;
      h.textOffset = 1234567;
      std::string wantH = formatHeaderRecord(h, wide);
      std::string gotH(static_cast<size_t>(headerRecordLength(wide)), '?');
      ASSERT_TRUE(formatHeaderRecordInto(gotH.data(), h, wide)) << c.what;
      EXPECT_EQ(gotH, wantH) << c.what << (wide ? " wide" : "");
      // A cut at 40 ends two bytes into the handle in the narrow form and inside the author in the
      // wide one. At 0 no field has bytes, so the old contents of the reused record must go.
      for (size_t cut : {wantH.size(), size_t{40}, size_t{0}}) {  // whole and short records
        std::string_view bytes = std::string_view(wantH).substr(0, cut);
        parseHeaderRecordInto(bytes, wide, reusedHeader);
        HeaderRecord freshH = parseHeaderRecord(bytes, wide);
        EXPECT_EQ(reusedHeader.handle, freshH.handle) << c.what << " cut " << cut;
        EXPECT_EQ(reusedHeader.author, freshH.author) << c.what << " cut " << cut;
        EXPECT_EQ(formatHeaderRecord(reusedHeader, wide), formatHeaderRecord(freshH, wide)) << c.what << " cut " << cut;
      }
    }
  }
}

// The values fill their fields where it matters: an 8-byte narrow author, a 10-digit size and a
// 12-digit offset. The blank inside "Hand le" must survive the trimming.
TEST(RecordParse, RoundTripsBothForms) {
  for (bool wide : {false, true}) {
    IndexRecord r = note12(wide ? "someone@example.com" : "abc12345");
    IndexRecord back = parseIndexRecord(formatIndexRecord(r, wide), wide);
    EXPECT_EQ(back.noteNo, 12);
    EXPECT_EQ(back.flag, '%');
    EXPECT_EQ(back.date, "93/01/02");
    EXPECT_EQ(back.author, r.author);
    EXPECT_EQ(back.resCount, 3);
    EXPECT_EQ(back.title, "T");

    HeaderRecord h;
    h.noteNo = 10001;
    h.resNo = 7;
    h.date = "93/01/02";
    h.time = "12:34";
    h.author = r.author;
    h.handle = "Hand le";
    h.textSize = 2147483647;
    h.textOffset = 123456789012;
    HeaderRecord hb = parseHeaderRecord(formatHeaderRecord(h, wide), wide);
    EXPECT_EQ(hb.noteNo, 10001);
    EXPECT_EQ(hb.resNo, 7);
    EXPECT_EQ(hb.date, "93/01/02");
    EXPECT_EQ(hb.time, "12:34");
    EXPECT_EQ(hb.author, r.author);
    EXPECT_EQ(hb.handle, "Hand le");
    EXPECT_EQ(hb.textSize, 2147483647);
    EXPECT_EQ(hb.textOffset, 123456789012);
  }
}

TEST(RecordParse, ShortAndDirtyRecords) {
  // A record cut short reads as if the rest were cleared.
  BoardRecord b = parseBoardRecord(pad("a.b", 35) + " " + pad("T", 35) + " 001ab");
  EXPECT_EQ(b.name, "a.b");
  EXPECT_EQ(b.title, "T");
  EXPECT_EQ(b.stem, "001ab");
  // The line ends after 77 bytes and the mark belongs at byte 79, so it reads as NUL here, not as
  // the blank that stands for a note board.
  EXPECT_EQ(b.mark, '\0');
  // Fields are trimmed and control bytes inside them shown as "_".
  IndexRecord r = parseIndexRecord("000007 93/01/02 ab\x01" "cd    000002 title\t x  \r\n", false);
  EXPECT_EQ(r.noteNo, 7);
  EXPECT_EQ(r.author, "ab_cd");
  EXPECT_EQ(r.resCount, 2);
  // This record is short, so its blanks and CR LF lie within the title field and are trimmed off.
  // The tab inside the title stays a tab, unlike the \x01 in the author.
  EXPECT_EQ(r.title, "title\t x");
  EXPECT_EQ(parseHeaderRecord("", false).noteNo, 0);
}

}  // namespace
}  // namespace kels
