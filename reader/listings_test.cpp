#include "reader/listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/shift_jis.h"
#include "reader/test_board.h"
#include "screen/memory_console.h"

namespace kels {
namespace {

using testboard::Message;

std::string padded(std::string s) {
  s.resize(79, ' ');
  return s;
}

TEST(ListingMark, DecidedInItsOrder) {
  struct Case {
    const char* what;
    bool mailbox;
    int32_t noteNo;
    char flag;
    int32_t count;
    int32_t readMark;
    char mark;
  };
  const Case cases[] = {
      {"nothing new", false, 12, ' ', 3, 3, ' '},
      {"the flag", false, 12, '%', 0, 0, '%'},
      {"author write only", false, 12, '@', 2, 5, '@'},
      {"archived beats the flag", false, 10012, '%', 1, 1, '*'},
      {"archived at 20000 and up", false, 20023, ' ', 0, 0, '*'},
      {"news beats archived", false, 10012, ' ', 2, 1, '+'},
      {"news beats the flag", false, 12, '%', 3, 1, '+'},
      {"set aside beats news", false, 12, ' ', 30, setAsideMark, '-'},
      {"set aside, archived", false, 10012, ' ', 0, setAsideMark, '-'},
      {"mailbox: blank, never a flag or archive mark", true, 10012, '@', 1, 1, ' '},
      {"mailbox news", true, 3, ' ', 2, 0, '+'},
      {"mailbox set aside", true, 3, ' ', 2, setAsideMark, '-'},
      {"a basenote (response 0) is never news", false, 5, ' ', 0, 0, ' '},
  };
  for (const Case& c : cases) EXPECT_EQ(listingMark(c.mailbox, c.noteNo, c.flag, c.count, c.readMark), c.mark) << c.what;
}

TEST(BoardIndexLine, FieldsCutAndPadded) {
  struct Case {
    const char* what;
    IndexRecord note;
    char mark;
    std::string line;
  };
  const std::string longTitle(70, 'T');
  // A double-byte character whose first byte would be byte 78 of the line.
  const std::string kanjiAtCut = std::string(56, 'a') + "\x93\xfa" + "b";
  const Case cases[] = {
      {"plain", {12, "92/12/01", "pcs00002", 3, "Twelve", ' '}, '+', padded("12/01  12+pcs00002  3 Twelve")},
      {"archived, shown modulo 10000", {10023, "91/02/03", "pcs00004", 0, "Old", '@'}, '*',
       padded("02/03  23*pcs00004  0 Old")},
      {"a long title cut to 57", {1, "95/01/05", "pcs00001", 0, longTitle, ' '}, ' ',
       "01/05   1 pcs00001  0 " + std::string(57, 'T')},
      {"a count of 1000 pushes the title right", {9999, "95/01/05", "pcs00001", 1234, longTitle, ' '}, ' ',
       "01/059999 pcs000011234 " + std::string(56, 'T')},
      {"a wide author cut to 8", {3, "95/01/05", "someone@example.com", 1, "Handle", ' '}, ' ',
       padded("01/05   3 someone@  1 Handle")},
      {"a short date right-aligned", {3, "5/1", "pcs00001", 0, "x", ' '}, ' ', padded("  5/1   3 pcs00001  0 x")},
      {"no half character at the title's cut", {3, "95/01/05", "pcs00001", 0, kanjiAtCut, ' '}, ' ',
       "01/05   3 pcs00001  0 " + std::string(56, 'a') + " "},
      {"no half character at the line's cut", {3, "95/01/05", "pcs00001", 1000, kanjiAtCut, ' '}, ' ',
       "01/05   3 pcs000011000 " + std::string(56, 'a')},
  };
  for (const Case& c : cases) {
    const std::string line = boardIndexLine(c.note, c.mark);
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(line.size(), 79u) << c.what;
  }
}

TEST(ResponseIndexLine, PreviewCollapsedAndNeverHalfACharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string preview;  // bytes 25-78, trailing blanks left out
  };
  const std::string kanji = "\x93\xfa";  // one double-byte character
  const Case cases[] = {
      {"leading line ends and a tab dropped", "\r\n\r\n\tFirst line.\r\nSecond.\r\n", "First line. Second."},
      {"runs of blanks and controls become one blank", "a  \t\x1b b\r\n\r\nc", "a b c"},
      {"the ideographic space becomes one blank", "a\x81\x40" "b", "a b"},
      {"double-byte characters whole", kanji + "x" + kanji, kanji + "x" + kanji},
      {"a character cut at byte 79 leaves a blank", std::string(53, 'x') + kanji + "yz", std::string(53, 'x')},
      {"a character ending at byte 79 stays", std::string(52, 'x') + kanji + "yz", std::string(52, 'x') + kanji},
      {"a lead byte without its trail is dropped", "a\x93\r\nb", "a b"},
      {"a lead byte at the text's end is dropped", "ab\x93", "ab"},
      {"half-width katakana are single bytes", "\xb1\xb2 \xb3", "\xb1\xb2 \xb3"},
      {"an empty text", "", ""},
  };
  HeaderRecord h{12, 3, "92/12/04", "08:03", "pcs00001", "Taro", 0, 0};
  for (const Case& c : cases) {
    const std::string line = responseIndexLine(h, '+', c.text);
    EXPECT_EQ(line.size(), 79u) << c.what;
    EXPECT_EQ(line.substr(0, 25), "  3+12/04 08:03 pcs00001 ") << c.what;
    std::string preview = line.substr(25);
    while (!preview.empty() && preview.back() == ' ') preview.pop_back();
    EXPECT_EQ(preview, c.preview) << c.what;
  }
  // A response number of four digits pushes the rest; the line stays 79.
  h.resNo = 1234;
  EXPECT_EQ(responseIndexLine(h, ' ', std::string(80, 'z')), "1234 12/04 08:03 pcs00001 " + std::string(53, 'z'));
}

// The preview rule a byte at a time, beside the listing's own, which takes
// plain runs many bytes at once: every tricky piece at every distance from
// the start of the text and from the end of the line.
TEST(ResponseIndexLine, PreviewTheSameWhereverAPieceFalls) {
  auto slow = [](std::string line, std::string_view text) {
    bool open = false;
    for (const char ch : text) {
      if (line.size() >= 79) break;
      const unsigned char c = static_cast<unsigned char>(ch);
      if (open) {
        open = false;
        if (isSjisTrailByte(c)) {
          if (static_cast<unsigned char>(line.back()) == 0x81 && c == 0x40) {
            line.back() = ' ';
          } else {
            line += ch;
          }
          continue;
        }
        line.pop_back();
      }
      if (isSjisLeadByte(c)) {
        line += ch;
        open = true;
      } else if (c <= 0x20) {
        if (line.back() != ' ') line += ' ';
      } else {
        line += ch;
      }
    }
    if (open) line.pop_back();
    return padded(line);
  };
  const std::string pieces[] = {"  ",         "\r\n",      "\r\n\r\n\t", "\x93\xfa",   "\x81\x40 ", "\x81\x40\x81\x40",
                                "\x93\r\n", "\x7f",      "\xb1\xb2",    " \x81\x40", "a \x1b b",   std::string(20, ' '),
                                "\x93",       "\x00 \x00"};
  const HeaderRecord h{12, 3, "92/12/04", "08:03", "pcs00001", "Taro", 0, 0};
  for (const std::string& piece : pieces) {
    for (size_t shift = 0; shift < 64; ++shift) {
      for (const char* before : {"", " ", "\r\n"}) {
        const std::string text = before + std::string(shift, 'y') + piece + "words of a line " + piece + "and more words";
        for (const size_t cut : {text.size(), shift + 1}) {
          const std::string_view part = std::string_view(text).substr(0, std::min(cut, text.size()));
          EXPECT_EQ(responseIndexLine(h, '+', part), slow("  3+12/04 08:03 pcs00001 ", part))
              << "piece " << testing::PrintToString(piece) << " after " << shift << " bytes";
        }
      }
    }
  }
}

class Listings : public testboard::Board {};

TEST_F(Listings, AnEmptyIndexHasItsTwoHeadLinesOnly) {
  // Responses whose basenote was never captured: no index record at all.
  build({{7, 1, "orphan\r\n"}});
  std::vector<int32_t> notes{99};
  ASSERT_EQ(buildBoardIndex(*store_, view_, *seq_, &notes), 1);
  EXPECT_EQ(viewText(), "[ INDEX ] Test board (sig.test)\r\nDate   No Creator Res Title\r\n");
  EXPECT_EQ(view_.lineCount, 2);
  EXPECT_EQ(view_.size, static_cast<int32_t>(viewText().size()));
  EXPECT_TRUE(notes.empty());
}

TEST_F(Listings, MailboxHeadsAndBlankMarks) {
  Message base{1, 0, "hello\r\n", "someone@example.com", "Jiro"};
  base.title = "Jiro";
  base.resCount = 2;
  base.flag = '@';
  build({base, {1, 1, "From x\r\nSubject: a\r\n"}, {1, 2, "From y\r\n"}}, "mailbox.pcs12345", "MAIL");
  seq_->setMark(1, 1);
  place(1, 0);
  ASSERT_EQ(buildBoardIndex(*store_, view_, *seq_), 1);
  EXPECT_EQ(viewLines(), (std::vector<std::string>{"[ INDEX ] MAIL (mailbox.pcs12345)", "Date   No From    Num Handle",
                                                   padded("01/05   1+someone@  2 Jiro")}));
  std::vector<int32_t> responses;
  ASSERT_EQ(buildResponseIndex(*store_, session_->pos, view_, *seq_, &responses), 1);
  const std::vector<std::string> lines = viewLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[ RESPONSE-INDEX ] MAIL (mailbox.pcs12345) Note 1");
  EXPECT_EQ(lines[1], " No Date  Time  From");
  EXPECT_EQ(lines[2].substr(0, 4), "  0 ");
  EXPECT_EQ(lines[3].substr(0, 4), "  1 ");
  EXPECT_EQ(lines[4].substr(0, 4), "  2+");
  EXPECT_EQ(responses, (std::vector<int32_t>{0, 1, 2}));
}

// A board of three threads: the middle one is listed alone, each preview
// from its own text only.
TEST_F(Listings, TheResponseIndexListsItsThreadAndReadsNoOtherText) {
  Message five{5, 0, "five\r\n"};
  five.title = "Five";
  five.resCount = 1;
  Message six{6, 0, std::string(200, ' ') + "late start"};
  six.title = "Six";
  six.resCount = 3;
  six.flag = '%';
  Message seven{7, 0, "seven\r\n"};
  seven.title = "Seven";
  build({five, {5, 1, "five one"}, six, {6, 1, "ab"}, {6, 2, "cd\x93"}, {6, 3, "ef"}, seven});
  seq_->setMark(6, 1);
  place(6, 2);
  std::vector<int32_t> responses;
  ASSERT_EQ(buildResponseIndex(*store_, session_->pos, view_, *seq_, &responses), 1);
  EXPECT_EQ(viewLines(), (std::vector<std::string>{
                             "[ RESPONSE-INDEX ] Test board (sig.test) Note 6",
                             " No Date  Time  Author   Title:Six",
                             padded("  0%01/05 15:07 pcs00001 late start"),
                             padded("  1%01/05 15:07 pcs00001 ab"),
                             padded("  2+01/05 15:07 pcs00001 cd"),
                             padded("  3+01/05 15:07 pcs00001 ef"),
                         }));
  EXPECT_EQ(view_.lineCount, 6);
  EXPECT_EQ(responses, (std::vector<int32_t>{0, 1, 2, 3}));
}

// A long thread read from its records' bytes and its texts a window at a
// time gives, line for line, what each parsed header and its whole text
// give: over several header blocks, with response numbers of four and five
// digits, short and blank-ended fields, texts out of order, apart, longer
// than a line's worth of blanks, or past the end of the file; on a note
// board and in a mailbox; and a thread long enough to be listed in parts.
// The board index, taken from its records' bytes likewise, against each
// parsed index record.
TEST_F(Listings, ALongThreadListedAsEachMessageOnItsOwn) {
  for (const auto& [name, length] : std::vector<std::pair<std::string, int32_t>>{{"sig.test", 2100},
                                                                              {"mailbox.pcs12345", 2100},
                                                                              {"sig.test", 40000}}) {
    std::vector<Message> messages{{3, 0, "before\r\n"}};
    Message base{4, 0, "\r\nThe basenote.\r\n"};
    base.title = "Long";
    base.resCount = length;
    messages.push_back(base);
    for (int32_t res = 1; res <= base.resCount; ++res) {
      Message m{4, res, "\r\nResponse " + std::to_string(res) + (res % 7 == 0 ? std::string(150, ' ') : "") +
                            ": a few words,\r\n\x93\xfa\x81\x40 and more.\r\n"};
      if (res % 5 == 0) m.date = "92/1/5";
      if (res % 6 == 0) m.time = "9:5";
      if (res % 4 == 0) m.author = "ab";
      if (res % 9 == 0) m.author = "\x93\xfa\x93\xfa\x93\xfa\x93\xfa\x93";
      messages.push_back(m);
    }
    messages.push_back({5, 0, "after\r\n"});
    build(messages, name);
    // Texts out of order, far apart and past the end of the file.
    const int32_t first = *store_->firstHeaderPosition(4);
    for (const auto& [res, offset, size] : std::vector<std::tuple<int32_t, int64_t, int64_t>>{
             {10, 0, 40}, {11, store_->textEnd() - 30, 100000}, {1500, 6, 20}, {1501, store_->textEnd() + 5, 10},
             {length / 4, 0, 40}, {length / 2, store_->textEnd() - 30, 100000}}) {
      HeaderRecord h = *store_->headerAt(first + res);
      h.textOffset = offset;
      h.textSize = size;
      ASSERT_TRUE(store_->putHeaderRecord(first + res, h));
    }
    // Fields as a hand-made file may hold them: blanks after the date and
    // the time, a number with blanks before it.
    const HeaderLayout& l = headerLayout(name != "sig.test");
    store_->closeBoard();
    {
      File f;
      ASSERT_TRUE(f.open(store_->boardFilePath("n.kel"), OpenMode::ReadWrite));
      for (const auto& [res, at, bytes] : std::vector<std::tuple<int32_t, size_t, std::string>>{
               {20, l.date.offset, "92/1/5  "}, {21, l.time.offset, "9:5  "}, {22, l.resNo.offset, "    22"},
               {23, l.date.offset, "        "}, {24, l.textSize.offset, "        99"}}) {
        const int64_t offset = int64_t{first + res} * l.length + static_cast<int64_t>(at);
        ASSERT_EQ(f.writeAt(offset, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
      }
    }
    ASSERT_TRUE(store_->openBoardFiles());
    seq_->setMark(4, 1000);
    place(4, 0);
    ASSERT_EQ(buildResponseIndex(*store_, session_->pos, view_, *seq_), 1);
    const std::vector<std::string> lines = viewLines();
    ASSERT_EQ(lines.size(), 2u + static_cast<size_t>(length) + 1u) << name;
    const bool mailbox = name != "sig.test";
    for (int32_t res = 0; res <= base.resCount; ++res) {
      const HeaderRecord h = *store_->headerAt(first + res);
      EXPECT_EQ(lines[2 + static_cast<size_t>(res)],
                responseIndexLine(h, listingMark(mailbox, 4, ' ', res, 1000), store_->messageText(h)))
          << name << " response " << res;
    }
    // The board index of the same board, its counts of four and five digits
    // pushing the titles, line for line as each parsed index record gives.
    ASSERT_EQ(buildBoardIndex(*store_, view_, *seq_), 1);
    const std::vector<std::string> index = viewLines();
    ASSERT_EQ(index.size(), 2u + static_cast<size_t>(store_->indexSortedCount())) << name;
    for (int32_t p = 0; p < store_->indexSortedCount(); ++p) {
      const IndexRecord note = *store_->indexAt(p);
      EXPECT_EQ(index[2 + static_cast<size_t>(p)],
                boardIndexLine(note, listingMark(mailbox, note.noteNo, note.flag, note.resCount,
                                                 seq_->getMark(note.noteNo))))
          << name << " note " << note.noteNo;
    }
  }
}

// The chosen entry is the listed note: the archived 10012 (listed as
// "  12", here with each mark) is reached as 10012, never as the live 12.
TEST_F(Listings, ChoosingAnEntryReachesTheListedNote) {
  struct Case {
    const char* what;
    int32_t readMark;  // of 10012; -1: no record
    char mark;
  };
  const Case cases[] = {{"archived, read", 1, '*'}, {"with news", -1, '+'}, {"set aside", setAsideMark, '-'}};
  for (const Case& c : cases) {
    Message twelve{12, 0, "live\r\n"};
    twelve.title = "Live";
    Message old{10012, 0, "old\r\n"};
    old.title = "Old";
    old.resCount = 1;
    Message other{20012, 0, "older\r\n"};
    other.title = "Older";
    build({twelve, old, {10012, 1, "old reply\r\n"}, other});
    if (c.readMark >= 0) seq_->setMark(10012, c.readMark);
    place(12, 0);
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    con.type("j\r");
    EXPECT_EQ(showBoardIndex(*session_), kKeyEnter) << c.what;
    EXPECT_EQ(where(), std::make_pair(10012, 0)) << c.what;
    EXPECT_NE(con.stream().find("01/05  12" + std::string(1, c.mark) + "pcs00001  1 Old"), std::string::npos) << c.what;
    EXPECT_TRUE(session_->reading) << c.what;
    // "b" and 12/1: the first entry numbered 12 (the live note) has no
    // response 1; 20012 is listed as "  12" too and chosen by the bar.
    con.type("b12/1\r");
    EXPECT_EQ(showBoardIndex(*session_), kKeyEnter);
    EXPECT_EQ(view_.notice, "res.1 not found") << c.what;
    EXPECT_EQ(where(), std::make_pair(12, 0)) << c.what;
    EXPECT_EQ(viewLines()[0], " Note 12 Test board (sig.test)") << "the message is shown again";
    con.type("jj\r");
    showBoardIndex(*session_);
    EXPECT_EQ(where(), std::make_pair(20012, 0)) << c.what;
  }
}

// The bar starts on the current note, an archived one too (its line shows
// "  12" like the live 12's): Enter at once stays on it.
TEST_F(Listings, TheBarStartsOnTheCurrentNote) {
  std::vector<Message> messages;
  for (int32_t note : {3, 12, 30, 10012, 20012}) {
    Message m{note, 0, "text\r\n"};
    m.title = "Note " + std::to_string(note);
    messages.push_back(m);
  }
  build(messages);
  for (int32_t note : {3, 12, 30, 10012, 20012}) {
    place(note, 0);
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    con.type("\r");
    EXPECT_EQ(showBoardIndex(*session_), kKeyEnter) << note;
    EXPECT_EQ(where(), std::make_pair(note, 0)) << note;
  }
}

TEST_F(Listings, TheIndexKeysThatLeave) {
  Message five{5, 0, "five\r\n"};
  five.title = "Five";
  build({five});
  place(5, 0);
  struct Case {
    const char* keys;
    int key;
    bool reading;
    bool boardLoop;
  };
  const Case cases[] = {{"q", 'q', false, true}, {"\x1b", kKeyEsc, false, true}, {"Q", 'Q', false, true},
                        {"z", 'z', false, false}};
  for (const Case& c : cases) {
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    session_->reading = session_->boardLoop = true;
    con.type(c.keys);
    EXPECT_EQ(showBoardIndex(*session_), c.key) << c.keys;
    EXPECT_EQ(session_->reading, c.reading) << c.keys;
    EXPECT_EQ(session_->boardLoop, c.boardLoop) << c.keys;
  }
  // "W" answered no and "w" with an empty title write nothing and show
  // the index again, which the next key leaves.
  for (const char* keys : {"Wn", "w\r"}) {
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    session_->reading = true;
    con.type(std::string(keys) + "q");
    EXPECT_EQ(showBoardIndex(*session_), 'q') << keys;
    const std::string out = con.stream();
    size_t prompts = 0;
    for (size_t at = out.find("INDEX>> "); at != std::string::npos; at = out.find("INDEX>> ", at + 1)) ++prompts;
    EXPECT_EQ(prompts, 2u) << keys << out;
    EXPECT_TRUE(con.commands().empty()) << keys;
  }
}

TEST_F(Listings, TheResponseIndexMovesOnlyWithAChoice) {
  Message five{5, 0, "five\r\n"};
  five.title = "Five";
  five.resCount = 3;
  build({five, {5, 1, "one\r\n"}, {5, 2, "two\r\n"}, {5, 3, "three\r\n"}});
  seq_->setMark(5, 1);
  struct Case {
    const char* keys;
    std::pair<int32_t, int32_t> from, to;
  };
  const Case cases[] = {
      {"\r", {5, 1}, {5, 1}},     // the bar starts on the current response
      {"j\r", {5, 1}, {5, 2}},
      {"k\r", {5, 2}, {5, 1}},
      {"jj\x1b", {5, 1}, {5, 1}},  // any other key: back to the current one
      {"l", {5, 0}, {5, 2}},       // the next entry with news
      {"2", {5, 3}, {5, 3}},       // no numbers in this list: the key is ignored
  };
  for (const Case& c : cases) {
    place(c.from.first, c.from.second);
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    con.type(c.keys);
    EXPECT_EQ(showResponseIndex(*session_), 1) << c.keys;
    EXPECT_EQ(where(), c.to) << c.keys;
    EXPECT_TRUE(session_->reading) << c.keys;
    EXPECT_EQ(viewLines()[0], " Note 5 Test board (sig.test)") << c.keys;
  }
}

TEST_F(Listings, AViewFileThatCannotBeWrittenShowsNothing) {
  Message five{5, 0, "five\r\n"};
  five.title = "Five";
  build({five});
  place(5, 0);
  view_.name = "missing/kels0000.tmp";
  EXPECT_EQ(buildBoardIndex(*store_, view_, *seq_), 0);
  EXPECT_EQ(buildResponseIndex(*store_, session_->pos, view_, *seq_), 0);
  EXPECT_EQ(showBoardIndex(*session_), 0);
  EXPECT_EQ(showResponseIndex(*session_), 0);
  store_->closeBoard();
  view_.name = "kels0000.tmp";
  EXPECT_EQ(buildBoardIndex(*store_, view_, *seq_), 0);
}

}  // namespace
}  // namespace kels
