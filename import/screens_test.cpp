/*
 * Feeds literal screen lines to the capture parsers and compares each field they give with an
 * exact expected value, so the cuts, the refusals and the digit layouts are fixed here byte by
 * byte. Double-byte text is written as Shift-JIS escapes, which keeps the byte counts independent
 * of the source encoding. Most tests walk a table of lines, first asserting that the parse
 * succeeded and then comparing fields. The trimming tests at the end work differently: they take
 * trimField as the reference and require the faster routines to agree with it. No test depends on
 * another, so they may run in any order.
 */
#include "import/screens.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace kels {
namespace {

// The last parenthesised group is the name and everything between the number and it is the title,
// so "Mac (Apple) talk (sig.mac)" keeps "(Apple)" in its title. Blanks around the title go, runs
// of blanks inside it stay.
TEST(NoteMarker, AcceptedLines) {
  struct Case {
    const char* line;
    int32_t noteNo;
    bool blank;
    const char* title;
    const char* name;
  } cases[] = {
      {" Note 123 \x83v\x83\x8d\x83O\x83\x89\x83\x7e\x83\x93\x83O (sig.prog)", 123, true,
       "\x83v\x83\x8d\x83O\x83\x89\x83\x7e\x83\x93\x83O", "sig.prog"},
      {"Note 5 Board (b)", 5, false, "Board", "b"},
      {"Note 12 Mac (Apple) talk (sig.mac)", 12, false, "Mac (Apple) talk", "sig.mac"},
      {" Note 9999   spaced   title   (x.y)", 9999, true, "spaced   title", "x.y"},
  };
  for (const auto& c : cases) {
    auto m = parseNoteMarker(c.line);
    // ASSERT leaves the test here, before an empty optional would be dereferenced below; the
    // EXPECT lines let the remaining cases run and print the line that failed.
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->noteNo, c.noteNo) << c.line;
    EXPECT_EQ(m->leadingBlank, c.blank) << c.line;
    EXPECT_EQ(m->title, c.title) << c.line;
    EXPECT_EQ(m->name, c.name) << c.line;
  }
}

// A marker needs a positive number, a title and a non-empty name whose ")" ends the line. 10000 is
// the first number above kHighestCapturedNote, while 9999 is accepted in the test before.
TEST(NoteMarker, RefusedLines) {
  const char* lines[] = {
      "Note 0 Board (b)",          " Note -5 Board (b)",   "Note 12 (sig.x)",
      "Note 12 Board ()",          "Note 12 Board (b) x",  "Note 10000 Board (b)",
      "Note 1234567 Board (b)",    "Note 12",              " Note 12 ",
  };
  for (const char* line : lines) EXPECT_FALSE(parseNoteMarker(line)) << line;
}

TEST(NoteMarker, LongNamesAndTitlesAreCutToTheirFields) {
  // 34 letters put the kanji's lead byte at the 35th byte and its second byte at the 36th. A plain
  // cut at 35 would keep half a character, so the title must come out one byte shorter, at 34. The
  // name is ASCII and fills all 35 bytes.
  std::string title = std::string(34, 't') + "\x8a\xbf" + "zz";  // the kanji straddles byte 35
  std::string name = std::string(40, 'n');
  auto m = parseNoteMarker("Note 1 " + title + " (" + name + ")");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, std::string(34, 't'));
  EXPECT_EQ(m->name, std::string(35, 'n'));
}

// A basenote line gives response number 0, even where it states a count such as "12Res". When both
// flag words are present, "(Author Write Only)" wins over "(Closed)", giving '@' and not '%'.
TEST(NoteStatus, ResponseNumbersAndFlags) {
  struct Case {
    const char* line;
    int32_t resNo;
    char flag;
  } cases[] = {
      {"[ BASENOTE with  12Res ]", 0, ' '},
      {"[ RESPONSE:   3 of  12 ] (Closed)", 3, '%'},
      {"[ RESPONSE:   3 of  12 ] (Closed) (Author Write Only)", 3, '@'},
      {"[ BASENOTE ] (Author Write Only)", 0, '@'},
      {"[ RESPONSE: 999999 of 999999 ]", 999999, ' '},
  };
  for (const auto& c : cases) {
    auto s = parseNoteStatus(c.line);
    ASSERT_TRUE(s) << c.line;
    EXPECT_EQ(s->resNo, c.resNo) << c.line;
    EXPECT_EQ(s->flag, c.flag) << c.line;
  }
  EXPECT_FALSE(parseNoteStatus("[ RESPONSE:  -3 of  12 ]"));
  // One above kHighestResponse, and the first number with seven digits; 999999 is accepted in the
  // table.
  EXPECT_FALSE(parseNoteStatus("[ RESPONSE: 1000000 of 1000000 ]"));
}

// "Title:" fills bytes 0 to 5, so a blank typed after the colon belongs to the title and is kept.
// A line shorter than six bytes gives an empty title and must not fail.
TEST(NoteTitle, FromByteSixCutAndTrimmed) {
  EXPECT_EQ(parseNoteTitle("Title:Hello  "), "Hello");
  EXPECT_EQ(parseNoteTitle("Title: lead"), " lead");  // only trailing bytes are trimmed
  EXPECT_EQ(parseNoteTitle(std::string("Title:") + std::string(80, 'x')), std::string(73, 'x'));
  EXPECT_EQ(parseNoteTitle("Title"), "");
}

// The month/day/year of the line is turned round to yy/mm/dd, each part padded to two digits and a
// four-digit year reduced to its last two: 1/2/1995 becomes 95/01/02. For the hour, pm adds 12
// except at 12 itself, and 12am becomes 00, so 10:23pm is 22:23 and 12:05am is 00:05. The handle
// runs to the last ")", which keeps inner parentheses, and its blanks are not trimmed.
TEST(NoteSizeLine, TimesDatesAuthors) {
  struct Case {
    const char* line;
    int64_t size;
    const char* time;
    const char* date;
    const char* author;
    const char* handle;
  } cases[] = {
      {"Bytes: 1234 Date : 10:23pm  12/06/92  Author: abc12345 (Taro)", 1234, "22:23", "92/12/06", "abc12345",
       "Taro"},
      {"Bytes: 10 Date : 12:05am  01/02/95  Author: abc12345 (T)", 10, "00:05", "95/01/02", "abc12345", "T"},
      {"Bytes: 10 Date : 12:05pm  01/02/95  Author: abc12345 (T)", 10, "12:05", "95/01/02", "abc12345", "T"},
      {"Bytes: 10 Date : 1:05pm  1/2/1995  Author:   pcs00001 (a (b) c) ", 10, "13:05", "95/01/02", "pcs00001",
       "a (b) c"},
      {"Bytes: 0 Date : 9:00am 3/4/95 Author: x ( spaced  )", 0, "09:00", "95/03/04", "x", " spaced  "},
  };
  for (const auto& c : cases) {
    auto r = parseNoteSizeLine(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->textSize, c.size) << c.line;
    EXPECT_EQ(r->time, c.time) << c.line;
    EXPECT_EQ(r->date, c.date) << c.line;
    EXPECT_EQ(r->author, c.author) << c.line;
    EXPECT_EQ(r->handle, c.handle) << c.line;
  }
}

// Each line differs from an accepted one in a single place, so a failure points at one check. The
// size is refused beyond 32 bits although textSize could hold it.
TEST(NoteSizeLine, RefusedLines) {
  const char* lines[] = {
      "Bytes: 10 Date : 12:05m  01/02/95  Author: abc12345 (T)",         // neither a nor p
      "Bytes: 10 Date : 12:05am  01/02/95  A Author: abc12345 (T)",      // stray "A"
      "Bytes: 10 Date : 12:05am  01/02/95  Author: abc12345",            // no blank after the ID
      "Bytes: 10 Date : 12:05am  01/02/95  Author: abc12345 (T",         // no ")"
      "Bytes: -1 Date : 12:05am  01/02/95  Author: abc12345 (T)",        // negative size
      "Bytes: 10 Date : 12:05am  123/02/95  Author: abc12345 (T)",       // month of three digits
      "Bytes: 10 Date : 12:05am  01/123/95  Author: abc12345 (T)",       // day of three digits
      "Bytes: 10 Date : 12:123am  01/02/95  Author: abc12345 (T)",       // minute of three digits
      "Bytes: 10 Date : 123:05am  01/02/95  Author: abc12345 (T)",       // hour of three digits
      "Bytes: 10 Date : 12:05am  01-02-95  Author: abc12345 (T)",        // no "/"
      "Bytes: 10 date : 12:05am  01/02/95  Author: abc12345 (T)",        // no "D" before the time
      "Bytes: 99999999999 Date : 12:05am  01/02/95  Author: abc12345 (T)",  // beyond 32 bits
  };
  for (const char* line : lines) EXPECT_FALSE(parseNoteSizeLine(line)) << line;
}

TEST(NoteSizeLine, LongAuthorsAndHandlesAreCut) {
  // The same straddling as in the title test: 17 letters and a two-byte kanji make 19 bytes, and
  // the 18-byte handle field would split the kanji, so 17 bytes remain. The author is simply cut
  // from 45 to 40.
  std::string line = "Bytes: 1 Date : 1:00am 1/1/95 Author: " + std::string(45, 'a') + " (" + std::string(17, 'h') +
                     "\x8a\xbf" + ")";
  auto r = parseNoteSizeLine(line);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->author, std::string(40, 'a'));
  EXPECT_EQ(r->handle, std::string(17, 'h'));
}

TEST(AnnounceEntry, BoardsNamedByEntries) {
  auto b = parseAnnounceEntry("\x82\xa8\x92\x6d\x82\xe7\x82\xb9 (sig.info)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "\x82\xa8\x92\x6d\x82\xe7\x82\xb9");
  EXPECT_EQ(b->name, "sig.info");
  EXPECT_FALSE(parseAnnounceEntry("(sig.info)"));
  // The "(" must have a blank before it; without one the entry names no board.
  EXPECT_FALSE(parseAnnounceEntry("x(sig.info)"));
  EXPECT_FALSE(parseAnnounceEntry("no parenthesis"));

  // "(" at 40 or later: the title is cut at the last blank at or before 40,
  // and never beyond its field.
  std::string longTitle = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";  // 44 bytes
  // Here "(" stands at byte 45. The last blank at or before 40 is at byte 39, which leaves 39
  // bytes; the 35-byte field then cuts after the blank at byte 34, and trimming that blank leaves
  // seven words, 34 bytes.
  b = parseAnnounceEntry(longTitle + " (x.y)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "aaaa bbbb cccc dddd eeee ffff gggg");
  // With no blank to cut at inside the title, only the field width applies.
  b = parseAnnounceEntry(std::string(45, 'q') + " (x.y)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, std::string(35, 'q'));
}

TEST(AnnounceEntry, MatchesLineTails) {
  std::string entry = "\x82\xa8\x92\x6d\x82\xe7\x82\xb9 (sig.info)";
  EXPECT_TRUE(matchesAnnounceEntry("\x8d\xa1\x8f\x54\x82\xcc " + entry, entry));
  // Line and entry are equal here, yet there is no match, because the line does not end with ")".
  EXPECT_FALSE(matchesAnnounceEntry(entry.substr(0, entry.size() - 1), entry.substr(0, entry.size() - 1)));
  // The line is shorter than the entry, so there is no tail of that length to compare.
  EXPECT_FALSE(matchesAnnounceEntry("short)", entry));
}

TEST(Stems, NoteBoardsAndMailboxes) {
  EXPECT_EQ(proposeStem(17, "sig.prog"), "018sipr");
  EXPECT_EQ(proposeStem(0, "local"), "001lo");
  // The first two bytes are taken as they are, even when one is a dot, and the last two come after
  // the last dot: "a." and "cd". A name without a dot, like "local" above, gives only its first
  // two.
  EXPECT_EQ(proposeStem(4, "a.b.cde"), "005a.cd");
  // Both stems are the ID without its third byte: "abc12345" loses the "c", "general" the "n".
  EXPECT_EQ(mailboxStem("abc12345"), "ab12345");
  EXPECT_EQ(mailboxStem("general"), "geeral");
  EXPECT_EQ(mailboxName("abc12345"), "mailbox.abc12345");
  EXPECT_EQ(mailboxName(std::string(30, 'x')), "mailbox." + std::string(26, 'x'));
}

// Jan, Jun and Jul share a first letter, as do Mar and May, and Apr and Aug, so later letters have
// to decide. The empty name must give 0 without its first letter being read.
TEST(MonthFromName, EveryMonth) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(monthFromName(names[i]), i + 1) << names[i];
  EXPECT_EQ(monthFromName("Xyz"), 0);
  EXPECT_EQ(monthFromName(""), 0);
}

TEST(Envelope, SendersDatesHandles) {
  // With an empty From line the handle is the part of the address before "@". The blank-padded day
  // becomes "02" and the seconds are dropped.
  Envelope e = parseEnvelope("From user@example.com Mon Jan  2 12:34:56 1995", "");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.author, "user@example.com");
  EXPECT_EQ(e.handle, "user");
  EXPECT_EQ(e.date, "95/01/02");
  EXPECT_EQ(e.time, "12:34");

  e = parseEnvelope("From abc12345 Tue Dec 31 23:59:00 1996", "From: abc12345 (Taro)");
  EXPECT_EQ(e.author, "abc12345");
  EXPECT_EQ(e.handle, "Taro");
  EXPECT_EQ(e.date, "96/12/31");

  e = parseEnvelope("From abc12345 Tue Dec 31 23:59:00 1996", "From: abc12345 (A (b) c) x");
  EXPECT_EQ(e.handle, "A (b) c");
  // A From line without parentheses gives no handle; the word after the ID is not taken for one.
  e = parseEnvelope("From abc12345 Tue Dec 31 23:59:00 1996", "From: abc12345 Taro");
  EXPECT_EQ(e.handle, "");

  // Shorter than the date layout: a fixed date instead of bytes before the line.
  e = parseEnvelope("From abc", "");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.author, "abc");
  EXPECT_EQ(e.date, "00/00/00");
  EXPECT_EQ(e.time, "00:00");

  // A date field of more than two digits refuses the mail.
  EXPECT_FALSE(parseEnvelope("From abc 1234567890123456789012345", "").ok);
}

TEST(MailList, EntriesAndNonEntries) {
  // Number in bytes 0-4, sender from byte 6, the size 22 bytes into the date column.
  auto m = parseMailListLine("   12 abc12345 95/01/02 12:34    3/  345 Hello");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->number, 12);
  EXPECT_EQ(m->sender, "abc12345");
  EXPECT_EQ(m->size, 345);
  EXPECT_FALSE(parseMailListLine("------------------------------------------"));
  EXPECT_FALSE(parseMailListLine("    0 abc12345 95/01/02 12:34    3/  345 Hello"));
  // The two extra blanks are deliberate: they put the minus sign exactly 22 bytes into the date
  // column, where the size is read, so -345 is seen and refused. With the spacing of the first
  // line the read would start at the "3".
  EXPECT_FALSE(parseMailListLine("   12 abc12345 95/01/02 12:34      3/-345 Hello"));
  m = parseMailListLine("   12 abc12345");  // no date column: size 0
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 0);
  EXPECT_EQ(numberedMailNumber("\x83\x81\x81\x5b\x83\x8b\x94\xd4\x8d\x86 12"), 12);
}

TEST(Recipients, AddressScan) {
  using V = std::vector<std::string>;
  // The parentheses around V{...} are needed: the preprocessor does not group by braces, so the
  // comma would otherwise split the macro's arguments.
  EXPECT_EQ(scanAddresses("To: abc12345 xyz67890", 3), (V{"abc12345", "xyz67890"}));
  EXPECT_EQ(scanAddresses("To: abc12345, xyz67890,pcs00001", 3), (V{"abc12345", "xyz67890", "pcs00001"}));
  // "bob" is under 8 bytes and ends the scan, so the full-length address after it is not reached.
  EXPECT_EQ(scanAddresses("To: bob abc12345", 3), V{});
  EXPECT_EQ(scanAddresses(" abc12345", 0), V{"abc12345"});
  EXPECT_EQ(scanAddresses("To:", 3), V{});
  EXPECT_EQ(scanAddresses("To: " + std::string(50, 'a'), 3), V{std::string(40, 'a')});
}

TEST(OfficeItem, TitleSizeAndDate) {
  OfficeItem item;
  ASSERT_EQ(parseOfficeItem("Title: News of the day", "Bytes: 1234  Date: 1995/01/02 12:34", item), OfficeParse::Ok);
  EXPECT_EQ(item.fullTitle, "News of the day");
  EXPECT_EQ(item.bodySize, 1234);
  EXPECT_EQ(item.date, "95/01/02");
  EXPECT_EQ(item.time, "12:34");
  EXPECT_EQ(parseOfficeItem("Title: x", "Bytes: 12", item), OfficeParse::NoDate);
  EXPECT_EQ(parseOfficeItem("Titel: x", "Bytes: 12  Date: 1995/01/02 12:34", item), OfficeParse::BadLines);
  EXPECT_EQ(parseOfficeItem("Title: x", "Bytes: -1  Date: 1995/01/02 12:34", item), OfficeParse::BadLines);
  // A date or time field that is not two digits is refused, as on a note screen.
  for (const char* sizeLine : {"Bytes: 12  Date: 1992te 1", "Bytes: 12  Date: 1995/01/0x 12:34",
                               "Bytes: 12  Date: 1995/01/02 1a:34", "Bytes: 12  Date: 1995/01/02 12:3",
                               "Bytes: 12  Date: 1995/1"}) {
    EXPECT_EQ(parseOfficeItem("Title: x", sizeLine, item), OfficeParse::BadLines) << sizeLine;
  }
  // A blank may stand for a leading zero and is kept as written, unlike on a note's size line,
  // where the parts are padded with zeros.
  ASSERT_EQ(parseOfficeItem("Title: x", "Bytes: 12  Date: 1995/ 1/ 2  9:05", item), OfficeParse::Ok);
  EXPECT_EQ(item.date, "95/ 1/ 2");
  EXPECT_EQ(item.time, " 9:05");
  // 72 letters and a two-byte kanji make 74 bytes, one over the title field, so the whole kanji
  // goes from title while fullTitle keeps it.
  std::string title = std::string(72, 't') + "\x8a\xbf";
  ASSERT_EQ(parseOfficeItem("Title: " + title, "Bytes: 1  Date: 1995/01/02 12:34", item), OfficeParse::Ok);
  EXPECT_EQ(item.title, std::string(72, 't'));
  EXPECT_EQ(item.fullTitle, title);
  // "[ ANNOUNCE" is 10 bytes and "[ NEWS" 6; with nothing after the marker the number is 0.
  EXPECT_EQ(officeItemNumber("[ ANNOUNCE  17 ]", 10), 17);
  EXPECT_EQ(officeItemNumber("[ NEWS", 6), 0);
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

TEST(TrimLine, AgreesWithTrimField) {
  // The literal is split after \x1b because "c" is a hex digit and would be read as part of the
  // escape. The string with a NUL needs its length given, or it would end at the NUL.
  std::vector<std::string> lines = {"", "   ", "abc  \r\n", "a\tb\x1b" "c\r\n", "\x8a\xbf\r\n", "x\x8a\r\n",
                                    "\x8a\x8a\x8a", std::string("a\0b", 3), "\x81\x20", "\x7f\x80\x81\x40\x81"};
  uint32_t seed = 12345;
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    int len = static_cast<int>(seed % 12);
    for (int i = 0; i < len; ++i) {
      // A fixed seed and wrapping unsigned arithmetic give the same lines on every run. The pool
      // index comes from the upper bits, since the low bits of such a generator repeat quickly.
      seed = seed * 1103515245 + 12345;
      const char pool[] = {' ', '\r', '\n', '\t', 'A', '\x01', '\x81', '\x9f', '\xe0', '\x40', '\x7f', '\x80', '\xfc', '\0'};
      s += pool[(seed >> 16) % sizeof pool];
    }
    // This extra step keeps the sequence moving: after a length of 0 the inner loop does not touch
    // the seed, and every later line would be empty too.
    seed = seed * 1103515245 + 12345;
    lines.push_back(s);
  }
  for (const std::string& line : lines) {
    std::string a = line, b = line;
    trimLine(a);
    trimField(b);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
}  // namespace kels

namespace kels {
namespace {

// The shortcuts must give exactly what the general trimming gives, on the
// inputs where they could go wrong: control bytes, NULs, TABs, blanks and
// Shift-JIS lead bytes at the end.
TEST(TrimShortcuts, EqualTheGeneralTrim) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would be converted only up
  // to it.
  const std::string inputs[] = {
      "",          "plain",          "plain  \r\n",     "tab\tinside\r\n", "trailing tab\t",
      "bell\ahere", "nul\0cut"s,     "blank \0 nul"s,  "\0"s,            "lead \x81",
      "lead\x81\r\n", "pair \x82\xa0", "run \x81\x81\x81", "run \x81\x81",   "\x1b[0m escape",
      "lead then blank \x81 ",        "blank then lead  \x81", "\x7f del",  "  leading kept",
  };
  for (const std::string& in : inputs) {
    std::string expect = in;
    trimField(expect);
    std::string spare;
    // The returned view may point into in or into spare, so both have to outlive the comparison.
    EXPECT_EQ(trimmedView(in, spare), expect) << "[" << in << "]";
    for (size_t width : {size_t{0}, size_t{3}, size_t{8}, size_t{73}}) {
      std::string field = cutField(in, width);
      trimField(field);
      std::string masked = field;
      maskControls(masked);
      // Only a true answer is tested: it promises that cutting, trimming and masking change
      // nothing. For "plain" at width 3 the field is "pla", so true would fail here, while a
      // needless false goes unnoticed.
      if (isCleanField(in, width)) {
        EXPECT_EQ(masked, in) << "[" << in << "] " << width;
      }
    }
  }
}

}  // namespace
}  // namespace kels
