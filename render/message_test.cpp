/*
 * Checks how a stored message becomes text: its heading, folded body, view file, quoted and saved
 * copies, subject and print form. Most tests are tables of cases that build a header and an index
 * record with the small helpers below, point a MessageSource at them and compare the whole result
 * byte for byte. One test feeds random text and checks only what must hold for each page line. The
 * file tests use a scratch directory and redirect the shared settings to it. The store tests build
 * on that fixture: they write a board's files, select a current message, then render, in that
 * order.
 */
#include "render/message.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "platform/file.h"
#include "store/note_store.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

// The default textSize is unrelated to the text a test supplies. Heading tests use it as a fixed
// number to look for; tests that render a body or read from the store pass the real size.
HeaderRecord header(int32_t noteNo, int32_t resNo, int64_t textSize = 1234) {
  HeaderRecord h;
  h.noteNo = noteNo;
  h.resNo = resNo;
  h.date = "95/01/05";
  h.time = "15:07";
  h.author = "abc12345";
  h.handle = "H";
  h.textSize = textSize;
  return h;
}

// The record is filled by position, so the arguments must follow the field order of IndexRecord.
// Callers keep the result in a named local, because MessageSource holds only a pointer to it.
IndexRecord thread(int32_t noteNo, int32_t resCount, char flag = ' ', std::string title = "T") {
  return IndexRecord{noteNo, "95/01/05", "abc12345", resCount, title, flag};
}

// A page line as the view holds it.
std::string page(const std::string& text) { return text + std::string(79 - text.size(), ' ') + "\r\n"; }

// Each entry may be at most 79 bytes: page() pads by 79 minus the size, and that unsigned
// difference would wrap round for a longer one.
std::string pages(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += page(l);
  return out;
}

// Splits at CR LF and drops the line ends. Text after the last CR LF is not returned as a line; it
// leaves the position short of the end, which the check below reports. That check is an EXPECT
// because a fatal ASSERT cannot be used in a function that returns a value.
std::vector<std::string> headingLines(const std::string& heading) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t e; (e = heading.find("\r\n", at)) != std::string::npos; at = e + 2) lines.push_back(heading.substr(at, e - at));
  EXPECT_EQ(at, heading.size()) << "the heading ends with CR LF";
  return lines;
}

// The rows cover how the heading's values are chosen. The response total is the larger of the
// known count and the message's own number, so response 5 of a thread with count 3 shows "5 of
// 5". Note 10012 shows as 12, and its archive status replaces the "(Closed)" that flag '%' would
// give. In a mailbox the flag '@' adds no status, and the third line is the handle for the
// basenote but the subject for a mail. Counts are padded to three columns and grow beyond that, as
// 1234 does.
TEST(MessageHeading, LinesOfEachKindOfMessage) {
  const std::string mail = "From pcs00002 Mon Jan  2 12:34:56 1995\r\nSubject: Hello there  \r\n\r\nbody\r\n";
  const std::string encoded = "From x\r\nSubject: =?ISO-2022-JP?B?GyRARnxLXBsoSg==?=\r\n";
  struct Case {
    const char* what;
    int32_t noteNo, resNo;
    bool hasThread;
    int32_t resCount;
    char flag;
    bool mailbox;
    std::string text;
    std::string line1, line2, line3;
  } cases[] = {
      {"basenote alone", 12, 0, true, 0, ' ', false, "", " Note 12 Prog (sig.prog)", "[ BASENOTE ]", "Title:T"},
      {"basenote with responses", 12, 0, true, 3, ' ', false, "", " Note 12 Prog (sig.prog)",
       "[ BASENOTE with   3Res ]", "Title:T"},
      {"wide count", 12, 0, true, 1234, ' ', false, "", " Note 12 Prog (sig.prog)", "[ BASENOTE with 1234Res ]",
       "Title:T"},
      {"response", 12, 2, true, 3, ' ', false, "", " Note 12 Prog (sig.prog)", "[ RESPONSE:   2 of   3 ]",
       "Title:T"},
      {"response beyond the known count", 12, 5, true, 3, ' ', false, "", " Note 12 Prog (sig.prog)",
       "[ RESPONSE:   5 of   5 ]", "Title:T"},
      {"closed", 12, 0, true, 0, '%', false, "", " Note 12 Prog (sig.prog)", "[ BASENOTE ] (Closed)", "Title:T"},
      {"author write only", 12, 1, true, 1, '@', false, "", " Note 12 Prog (sig.prog)",
       "[ RESPONSE:   1 of   1 ] (Author Write Only)", "Title:T"},
      {"archived, whatever its flag", 10012, 0, true, 0, '%', false, "", " Note 12 Prog (sig.prog)",
       "[ BASENOTE ] (Archive Note)", "Title:T"},
      {"archived 10000", 10000, 0, true, 0, ' ', false, "", " Note 0 Prog (sig.prog)", "[ BASENOTE ] (Archive Note)",
       "Title:T"},
      {"response whose basenote was never captured", 7, 4, false, 0, ' ', false, "", " Note 7 Prog (sig.prog)",
       "[ RESPONSE:   4 of   4 ]", "Title:"},
      {"mailbox basenote", 1, 0, true, 2, '@', true, "greeting\r\n", " Note 1 Prog (sig.prog)",
       "[ BASENOTE with   2Mail ]", "Handle: T"},
      {"mail", 1, 2, true, 2, '@', true, mail, " Note 1 Prog (sig.prog)", "[ MAILBOX:   2 of   2 ]",
       "Subject: Hello there"},
      {"mail with an encoded subject", 1, 1, true, 2, '@', true, encoded, " Note 1 Prog (sig.prog)",
       "[ MAILBOX:   1 of   2 ]", "Subject: \x93\xfa\x96\x7b"},
      {"mail without a subject", 1, 1, true, 1, '@', true, "From x\r\n\r\nbody\r\n", " Note 1 Prog (sig.prog)",
       "[ MAILBOX:   1 of   1 ]", "Subject:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size stays at the default 1234 whatever the length of c.text, so the fixed fourth line
    // below shows that the heading prints the header's textSize and does not measure the text.
    const HeaderRecord h = header(c.noteNo, c.resNo);
    const IndexRecord t = thread(c.noteNo, c.resCount, c.flag);
    // The source refers to h, t and the text without owning them, so all of them must outlive it.
    const MessageSource m{h, c.hasThread ? &t : nullptr, "sig.prog", "Prog", c.mailbox, c.text};
    const std::vector<std::string> lines = headingLines(messageHeading(m, HeadingForm::Reading));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], c.line1);
    EXPECT_EQ(lines[1], c.line2);
    EXPECT_EQ(lines[2], c.line3);
    EXPECT_EQ(lines[3], "Bytes: 1234 Date : 95/01/05 15:07 Author abc12345(H)");
  }
}

// The save form uses a 12-hour clock and puts the month first: 15:07 becomes 3:07pm, 00:30 becomes
// 12:30am, and 95/01/05 becomes 1/05/95. The day is padded with a zero but the year with a space,
// so year 05 shows as " 5". Missing parts count as zero, which is why an empty time reads 12:00am.
// The byte count is two less than textSize, 1232 for 1234, and the note line has no leading space.
TEST(MessageHeading, SaveForm) {
  struct Case {
    const char* time;
    const char* date;
    const char* line4;
  } cases[] = {
      {"15:07", "95/01/05", "Bytes: 1232 Date : 3:07pm  1/05/95  Author: abc12345 (H)"},
      {"00:30", "95/12/31", "Bytes: 1232 Date : 12:30am  12/31/95  Author: abc12345 (H)"},
      {"12:05", "05/03/09", "Bytes: 1232 Date : 12:05pm  3/09/ 5  Author: abc12345 (H)"},
      {"09:59", "95/01/05", "Bytes: 1232 Date : 9:59am  1/05/95  Author: abc12345 (H)"},
      // What does not parse shows the numbers that did.
      {"", "", "Bytes: 1232 Date : 12:00am  0/00/ 0  Author: abc12345 (H)"},
      {"7", "95", "Bytes: 1232 Date : 7:00am  0/00/95  Author: abc12345 (H)"},
  };
  for (const auto& c : cases) {
    HeaderRecord h = header(10012, 3);
    h.time = c.time;
    h.date = c.date;
    const IndexRecord t = thread(10012, 3);
    const MessageSource m{h, &t, "sig.prog", "Prog", false, ""};
    const std::vector<std::string> lines = headingLines(messageHeading(m, HeadingForm::Save));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Note 12 Prog (sig.prog)");
    EXPECT_EQ(lines[1], "[ RESPONSE:   3 of   3 ] (Archive Note)");
    EXPECT_EQ(lines[3], c.line4) << c.time << " " << c.date;
  }
}

// An equal count must return false as well, since true tells the caller to write the record back.
// The refused calls come first, so the count of 3 checked after them proves that none of them
// changed the record.
TEST(LearnResponseCount, RaisesOnlyItsOwnThreadAndNeverLowers) {
  IndexRecord t = thread(5, 3);
  EXPECT_FALSE(learnResponseCount(t, header(5, 2)));
  EXPECT_FALSE(learnResponseCount(t, header(5, 3)));
  EXPECT_FALSE(learnResponseCount(t, header(6, 9)));  // another note's record
  EXPECT_EQ(t.resCount, 3);
  EXPECT_TRUE(learnResponseCount(t, header(5, 5)));
  EXPECT_EQ(t.resCount, 5);
}

// A page line is put out as soon as it holds 79 bytes, and a line end then puts out what has
// gathered since, even if that is nothing. So 79 bytes with CR LF give a full line and an empty
// one, while the same 79 bytes without a line end give just one. A tab at column 75 would reach 80
// but is cut at 79: four spaces fill the line and "z" starts the next. A two-byte character after
// 77 bytes still fits; after 78 it moves on and the last column is padded.
TEST(MessageBody, Folding) {
  const std::string x79(79, 'x');
  const std::string kanji = "\x82\xa0";  // one double-byte character
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"short lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"empty lines kept", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"100 bytes make 79 and 21", std::string(100, 'y') + "\r\n", {std::string(79, 'y'), std::string(21, 'y')}},
      {"exactly 79 bytes, then an empty line", x79 + "\r\n", {x79, ""}},
      {"tab to the next multiple of 8", "a\tb\r\n", {"a       b"}},
      {"tab at column 8", "12345678\tb\r\n", {"12345678        b"}},
      {"tab at column 75 ends the line", std::string(75, 'x') + "\tz\r\n", {std::string(75, 'x') + "    ", "z"}},
      {"double-byte character at column 79 moves whole", std::string(78, 'x') + kanji + "\r\n",
       {std::string(78, 'x'), kanji}},
      {"double-byte character ending at column 79 stays", std::string(77, 'x') + kanji + "\r\n",
       {std::string(77, 'x') + kanji, ""}},
      {"control bytes dropped", "a\x1b[2Jb\x07\x7f\x01\r\n", {"a[2Jb\x7f"}},
      {"CR inside a line ends a page line", "a\rb\r\n", {"a", "b"}},
      {"last line without a line end is shown", "one\r\ntwo", {"one", "two"}},
      {"... once, when it fills a page line", "one\r\n" + x79, {"one", x79}},
      {"... and with what follows a CR in it", "one\rtwo", {"one", "two"}},
      {"a bare LF ends the line", "one\ntwo\r\n", {"one", "two"}},
      {"JIS run converted", "\x1b$@\x24\x22\x1b(J!\r\n", {kanji + "!"}},
      {"encoded word decoded", "=?ISO-2022-JP?B?GyRARnxLXBsoSg==?=\r\n", {"\x93\xfa\x96\x7b"}},
      {"an unclosed encoded word still ends its line", "=?ISO-2022-JP?B?QUJD\r\nnext\r\n", {"ABC", "next"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    const HeaderRecord h = header(3, 0, static_cast<int64_t>(c.text.size()));
    const IndexRecord t = thread(3, 0);
    const MessageSource m{h, &t, "b", "B", false, c.text};
    // Existing content shows that the body is appended: it must survive in front of the page lines
    // and must not count as one.
    std::string out = "kept";
    EXPECT_EQ(appendMessageBody(out, m), static_cast<int32_t>(c.lines.size())) << c.what;
    EXPECT_EQ(out, "kept" + pages(c.lines)) << c.what;
  }
}

// Whatever a captured text holds, every page line is 79 bytes + CR LF,
// carries no control byte and never ends in the first byte of a character.
TEST(MessageBody, AnyTextGivesWholePageLines) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated; the messages
  // below print the text that caused it.
  std::mt19937 random(7);
  // Escape sequences, halves of characters and parts of encoded words are offered whole because
  // random single bytes would seldom form them. The NUL needs the count-and-character constructor,
  // as a literal would end before it.
  const std::string pieces[] = {"\t", "\r", "\n", "\r\n", "\x1b", "\x1b$@", "\x1b(J", "\x1b$B", "\x82\xa0", "\x82",
                                "=?ISO-2022-JP?B?", "?=", "GyRA", "QQ==", " ", "x", std::string(1, '\0'), "\x7f"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) {
      if (random() % 4 == 0) {
        text += static_cast<char>(random() & 0xFF);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    // Odd rounds are responses and each third round is a mailbox, so six rounds in a row cover
    // every pairing, including the one that hides the first page line. The thread may be null here
    // because the body does not depend on it.
    const HeaderRecord h = header(3, round % 2, static_cast<int64_t>(text.size()));
    const MessageSource m{h, nullptr, "b", "B", round % 3 == 0, text};
    std::string out;
    const int32_t lines = appendMessageBody(out, m);
    // A page line takes 81 bytes, 79 plus CR LF. This must hold before the loop cuts the output at
    // multiples of 81.
    ASSERT_EQ(out.size(), static_cast<size_t>(lines) * 81) << ::testing::PrintToString(text);
    for (int32_t k = 0; k < lines; ++k) {
      const std::string_view line = std::string_view(out).substr(static_cast<size_t>(k) * 81, 81);
      ASSERT_TRUE(line.ends_with("\r\n"));
      const std::string_view body = line.substr(0, 79);
      // The bytes are read as unsigned char; with a signed char, those from 0x80 up would be
      // negative and fail the comparison. 0x7F passes, as it is not among the dropped control
      // bytes.
      for (unsigned char c : body) ASSERT_GE(c, 0x20) << ::testing::PrintToString(text);
      // Index 78 is the last column. A lead byte there would mean that a character was split from
      // its second byte, which would begin the next page line.
      ASSERT_NE(shiftJisByteType(body, 78), SjisByte::Lead) << ::testing::PrintToString(text);
    }
  }
}

// The line is hidden only when the board is a mailbox and resNo is not 0; the greeting and the
// ordinary note each fail one of these conditions and keep it.
TEST(MessageBody, MailboxHidesTheFirstPageLineOfAMail) {
  const std::string text = "From pcs00002 Mon Jan  2 12:34:56 1995\r\nSubject: s\r\n";
  const IndexRecord t = thread(1, 1, '@');
  const HeaderRecord mail = header(1, 1), greeting = header(1, 0);
  struct Case {
    const HeaderRecord& h;
    bool mailbox;
    std::vector<std::string> lines;
  } cases[] = {
      {mail, true, {"Subject: s"}},
      {greeting, true, {"From pcs00002 Mon Jan  2 12:34:56 1995", "Subject: s"}},
      {mail, false, {"From pcs00002 Mon Jan  2 12:34:56 1995", "Subject: s"}},
  };
  for (const auto& c : cases) {
    std::string out;
    appendMessageBody(out, MessageSource{c.h, &t, "mailbox.pcs00001", "M", c.mailbox, text});
    EXPECT_EQ(out, pages(c.lines));
  }
  // Only the first page line goes, not the whole first text line.
  std::string out;
  // The 100 bytes fold into 79 and 21. Hiding applies after folding, so the 21 remain.
  const std::string longFirst = std::string(100, 'f') + "\r\nbody\r\n";
  appendMessageBody(out, MessageSource{mail, &t, "mailbox.pcs00001", "M", true, longFirst});
  EXPECT_EQ(out, pages({std::string(21, 'f'), "body"}));
}

// A scratch directory for view files and stores.
class RenderFilesTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time out of each other's files,
  // and the directory is emptied first in case an earlier run left one behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kels_render_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    saved_ = settings();
    // Joining with an empty path adds the trailing separator. It is needed because the view file's
    // path is simply tempDir followed by the name.
    settings().tempDir = (dir_ / "").string();
    settings().logDir = (dir_ / "log" / "").string();
    importFlag = false;
  }
  void TearDown() override {
    // The settings are shared by the whole process, so later tests would otherwise keep paths into
    // the directory removed here.
    settings() = saved_;
    fs::remove_all(dir_);
  }
  // A file that cannot be opened reads as empty, so a test that expects content fails at its
  // comparison.
  std::string readAll(const fs::path& p) {
    File f;
    if (!f.open(p.string(), OpenMode::Read)) return "";
    std::string bytes(static_cast<size_t>(f.length()), '\0');
    f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }
  void writeAll(const fs::path& p, const std::string& bytes) {
    File f;
    ASSERT_TRUE(f.open(p.string(), OpenMode::WriteTruncate));
    ASSERT_EQ(f.write(bytes), static_cast<int64_t>(bytes.size()));
  }
  fs::path dir_;
  Settings saved_;
};

TEST_F(RenderFilesTest, ViewFileHoldsHeadingAndBody) {
  const std::string text = "line one\r\n" + std::string(100, 'z') + "\r\n";
  const HeaderRecord h = header(12, 0, static_cast<int64_t>(text.size()));
  const IndexRecord t = thread(12, 0);
  const MessageSource m{h, &t, "sig.prog", "Prog", false, text};
  // The two 99s are stale values: rendering must replace both the size and the line count, not add
  // to them.
  ViewState view{"kels0000.tmp", "", 99, 99};
  ASSERT_EQ(renderMessage(view, m), 1);
  // Four heading lines, then one page line for "line one" and two for the 100 bytes.
  EXPECT_EQ(view.lineCount, 4 + 3);
  EXPECT_EQ(view.size, static_cast<int32_t>(text.size()));
  EXPECT_EQ(readAll(dir_ / "kels0000.tmp"),
            messageHeading(m, HeadingForm::Reading) + pages({"line one", std::string(79, 'z'), std::string(21, 'z')}));

  // A view file that cannot be created.
  settings().tempDir = (dir_ / "missing" / "").string();
  EXPECT_EQ(renderMessage(view, m), 0);
}

TEST_F(RenderFilesTest, QuotedAndSavedCopies) {
  const std::string text = "l1\r\nl2\r\nl3\r\n";
  const HeaderRecord h = header(12, 3, static_cast<int64_t>(text.size()));
  const IndexRecord t = thread(12, 3);
  const MessageSource note{h, &t, "sig.prog", "Prog", false, text};
  const MessageSource mail{h, &t, "mailbox.pcs00001", "M", true, text};
  // A fresh Settings supplies the default templates and places the attribution after the text,
  // independent of the shared settings.
  Settings s;
  const std::string quoted = ">l1\r\n>l2\r\n>l3\r\n";
  EXPECT_EQ(quotedMessage(note, true, s), quoted + "/* from the res.3 on #12 written by abc12345 (H) */\r\n\r\n");
  EXPECT_EQ(quotedMessage(mail, true, s), quoted + "/* written by abc12345 (H) */\r\n\r\n");
  s.attributionOnTop = 1;
  // The prefix is a template too: $r becomes the response number, so each line of response 3
  // starts with "3| ".
  s.quoteTemplates[0] = "$r| ";
  EXPECT_EQ(quotedMessage(note, true, s),
            "/* from the res.3 on #12 written by abc12345 (H) */\r\n3| l1\r\n3| l2\r\n3| l3\r\n\r\n");
  EXPECT_EQ(quotedMessage(note, false, s), messageHeading(note, HeadingForm::Save) + text + "\r\n");

  File out;
  ASSERT_TRUE(out.open((dir_ / "saved").string(), OpenMode::WriteTruncate));
  ASSERT_TRUE(quoteMessage(out, note, false, s));
  ASSERT_TRUE(quoteMessage(out, note, true, s));
  // The file is closed before it is read back, and the closed object then serves to make a write
  // fail.
  out.close();
  EXPECT_EQ(readAll(dir_ / "saved"), quotedMessage(note, false, s) + quotedMessage(note, true, s));
  EXPECT_FALSE(quoteMessage(out, note, false, s));  // a closed file: the write fails
}

// The first prefix is written unconditionally, so empty text still yields "> ". After that only an
// LF with something behind it brings another.
TEST(PrefixLines, EachLineOnceNothingAfterTheLastLineEnd) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", "> a\r\n> b\r\n> c\r\n"},
      {"a\r\nb", "> a\r\n> b"},
      {"", "> "},
      {"\r\n\r\n", "> \r\n> \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixLines(c.text, "> "), c.expected);
}

// The key must stand at the start of a line and match in case, and the returned line keeps its
// line end. In the last row the first 255 bytes hold no LF and are taken as one line, so "Subject:
// cut" begins the next and is found.
TEST(FindSubjectLine, FirstLineBeginningWithTheKey) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> line;
  } cases[] = {
      {"found", "From x\r\nSubject: hi\r\nSubject: two\r\n", "Subject: hi\r\n"},
      {"last line without a line end", "From x\r\nSubject: hi", "Subject: hi"},
      {"not at the start of a line", "From x\r\n Subject: hi\r\nX-Subject: y\r\n", std::nullopt},
      {"case matters", "subject: hi\r\n", std::nullopt},
      {"none", "", std::nullopt},
      // Lines are read 255 bytes at a time: the rest of a long line is a line.
      {"piece of a long line", std::string(255, 'a') + "Subject: cut\r\n", "Subject: cut\r\n"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> got = findSubjectLine(c.text);
    EXPECT_EQ(got.has_value(), c.line.has_value()) << c.what;
    if (got && c.line) {
      EXPECT_EQ(*got, *c.line) << c.what;
    }
  }
  // Only the end is trimmed. The space after the colon stays, because the heading places this
  // result directly behind "Subject:".
  EXPECT_EQ(mailSubject("Subject:\x1b$@\x24\x22\x1b(J \t\r\n"), "\x82\xa0");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. Control bytes show as "_", and the next check requires this masking to come after
  // decoding, since its control bytes appear only then.
  EXPECT_EQ(mailSubject("Subject: a\x1b" "b\r\n"), " a_b");
  // A decoded line end stays inside the heading's line.
  EXPECT_EQ(mailSubject("Subject: =?ISO-2022-JP?B?YQ1i?= =?ISO-2022-JP?B?Ywpk?=\r\n"), " a_b c_d");
}

TEST(PrintForm, MasksControlsButKeepsLineEndsAndTabs) {
  const std::string text = "a\tb\x1b[2J\x07\r\nlast";
  const HeaderRecord h = header(12, 0, static_cast<int64_t>(text.size()));
  const IndexRecord t = thread(12, 0);
  const MessageSource m{h, &t, "sig.prog", "Prog", false, text};
  // The text has no final line end, so the first CR LF after "last" ends that line and the second
  // makes the empty one.
  EXPECT_EQ(printFormText(m), "\r\n\r\n" + messageHeading(m, HeadingForm::Reading) + "a\tb_[2J_\r\nlast\r\n\r\n");
  // The explicit length of 7 is needed because the text begins with a NUL, where a plain literal
  // would stop.
  EXPECT_EQ(maskTerminalControls(std::string("\x00\x1f\t\r\n ~", 7)), "__\t\r\n ~");
}

// The store's current message rendered from the board's own files.
class RenderStoreTest : public RenderFilesTest {
 protected:
  // One board "t" (narrow) with the given index records, headers and text.
  void makeBoard(const std::vector<IndexRecord>& notes, const std::vector<HeaderRecord>& headers,
                 const std::string& text) {
    // The files must exist before the catalogue and board are opened below. The board name "t" is
    // the prefix of its three files: index records in ti.kel, headers in tn.kel and message text
    // in tr.kel.
    writeAll(dir_ / "log" / "notefile.kel", formatBoardRecord(BoardRecord{"t", "sig.prog", "Prog", ' '}));
    std::string index, head;
    for (const auto& n : notes) index += formatIndexRecord(n, false);
    for (const auto& h : headers) head += formatHeaderRecord(h, false);
    writeAll(dir_ / "log" / "ti.kel", index);
    writeAll(dir_ / "log" / "tn.kel", head);
    writeAll(dir_ / "log" / "tr.kel", text);
    store_.openCatalogue();
    ASSERT_EQ(store_.openBoardAt(0), 1);
  }
  // offset and size mark the message's bytes within the board's single text file, so they must
  // agree with the text given to makeBoard.
  static HeaderRecord at(int32_t n, int32_t r, int64_t offset, int64_t size) {
    HeaderRecord h = header(n, r, size);
    h.textOffset = offset;
    return h;
  }
  std::string view() { return readAll(dir_ / "kels0000.tmp"); }
  // Constructed before SetUp has redirected the settings, so the store is opened only later, in
  // makeBoard.
  NoteStore store_;
  ViewState view_{"kels0000.tmp", "", 0, 0};
};

TEST_F(RenderStoreTest, ShowingAResponseBeyondTheCountRaisesItsOwnRecord) {
  makeBoard({thread(5, 3)}, {at(5, 0, 0, 6), at(5, 5, 6, 6)}, "base\r\nres5\r\n");
  // Rendering needs a current header, chosen here; findNote then makes the thread's record the
  // current index, so that the raised count can be checked there as well as in the file.
  ASSERT_EQ(store_.findMessage(5, 5), 1);
  ASSERT_EQ(store_.findNote(5), 1);
  ASSERT_EQ(renderMessage(store_, view_), 1);
  EXPECT_NE(view().find("[ RESPONSE:   5 of   5 ]\r\n"), std::string::npos);
  EXPECT_EQ(readAll(dir_ / "log" / "ti.kel"), formatIndexRecord(thread(5, 5), false));
  EXPECT_EQ(store_.currentIndex.resCount, 5);
}

TEST_F(RenderStoreTest, AResponseWithoutItsBasenoteLeavesOtherNotesAlone) {
  // Note 3 is whole; note 7's basenote was never captured: only 7/2 is stored.
  const std::vector<IndexRecord> notes = {thread(3, 1)};
  makeBoard(notes, {at(3, 0, 0, 4), at(3, 1, 4, 4), at(7, 2, 8, 6)}, "b3\r\nr1\r\nr7/2\r\n");
  ASSERT_EQ(store_.findNote(3), 1);  // the current index is another note's
  // Headers are counted from 0, so 2 selects response 7/2. Its number differs from the current
  // index, and the heading must come out without a title instead of borrowing note 3's.
  store_.readHeaderRecord(2);
  ASSERT_EQ(renderMessage(store_, view_), 1);
  const std::string shown = view();
  EXPECT_EQ(shown.substr(0, shown.find("Bytes:")),
            " Note 7 Prog (sig.prog)\r\n[ RESPONSE:   2 of   2 ]\r\nTitle:\r\n");
  EXPECT_EQ(readAll(dir_ / "log" / "ti.kel"), formatIndexRecord(thread(3, 1), false));

  // A current index that claims the note's number is not written anywhere.
  store_.currentIndex = thread(7, 0);
  ASSERT_EQ(renderMessage(store_, view_), 1);
  EXPECT_EQ(readAll(dir_ / "log" / "ti.kel"), formatIndexRecord(thread(3, 1), false));
}

TEST_F(RenderStoreTest, TextIsReadOnlyWithinItsSize) {
  // The first text has no final line end; the next message follows at once.
  makeBoard({thread(1, 0), thread(2, 0)}, {at(1, 0, 0, 8), at(2, 0, 8, 6)}, "one\r\ntwoNEXT\r\n");
  ASSERT_EQ(store_.findMessage(1, 0), 1);
  ASSERT_EQ(store_.findNote(1), 1);
  ASSERT_EQ(renderMessage(store_, view_), 1);
  const std::string shown = view();
  // Skips to the end of the "Bytes:" line, the last of the heading, so that only the body is
  // compared.
  EXPECT_EQ(shown.substr(shown.find("\r\n", shown.find("Bytes:")) + 2), pages({"one", "two"}));
  EXPECT_EQ(view_.lineCount, 6);
  EXPECT_EQ(view_.size, 8);
}

}  // namespace
}  // namespace kels
