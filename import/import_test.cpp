/*
 * Runs made-up terminal logs through the importer and checks the store that comes out, record by
 * record or byte for byte. Small builders put together note screens, mail lists and office items,
 * and the resulting text goes to importText or, in two tests, straight to importLog. The checks
 * then read the catalogue, index, header and text files back through the support helpers. Logs
 * imported one after another within a test meet the store the earlier ones left, which the tests
 * of repeats, replacement and archiving rely on. Expected sizes and offsets follow from how lines
 * are counted, so changing a body here usually means changing its size too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/texts.h"
#include "import/import_test_support.h"
#include "import/importer.h"
#include "platform/console_io.h"

namespace kels::importtest {
namespace {

// Fills up with blanks to n but never cuts: a string already longer than n comes back whole, and a
// comparison built from it then fails instead of hiding the excess.
std::string pad(std::string s, size_t n) {
  s.resize(std::max(s.size(), n), ' ');
  return s;
}

const std::string kBoard = "Board talk (sig.test)";
// The stem the catalogue gives the first board of an empty store. Tests that put a directory in
// the way of this board's index file depend on it before the import has run.
const std::string kStem = "001site";

// The counts stand in the order basenotes, responses, mails, announces, news. A zero count drops
// out along with its " & ", a count of 1 takes the singular, and "news" reads the same for 1 and
// 5.
TEST(SummaryLine, Forms) {
  struct Case {
    ImportCounts c;
    const char* line;
  } cases[] = {
      {{0, 0, 0, 0, 0}, "No message include.\n"},
      {{3, 1, 2, 0, 0}, "3 basenotes & 1 response & 2 mails included.\n"},
      {{0, 0, 0, 0, 1}, "1 news included.\n"},
      {{0, 0, 0, 2, 1}, "2 announces & 1 news included.\n"},
      {{1, 1, 0, 0, 0}, "1 basenote & 1 response included.\n"},
      {{0, 0, 0, 0, 5}, "5 news included.\n"},
      // Counters are 32-bit: more than 32767 of a kind still prints right.
      {{40000, 70000, 0, 0, 0}, "40000 basenotes & 70000 responses included.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(summaryLine(c.c), c.line);
}

using Import = ImportTest;

TEST_F(Import, NoteScreensInBothFormsMakeExactRecords) {
  importText(noteHead(true, 12, kBoard, "[ BASENOTE ]", "Hello world",
                      sizeLine(12, "10:23pm  12/06/92", "abc12345", "Taro")) +
             crlf({"line one", "line 2", "chatter after the body"}) +
             noteHead(false, 12, kBoard, "[ RESPONSE:   1 of   1 ]", "Re",
                      sizeLine(8, "12:05am  01/02/95", "xyz67890", "Jiro")) +
             crlf({"abcdef", "next", "chatter"}));
  // A catalogue record is 82 bytes: name in 35, a blank, title in 35, a blank, the stem in 7, a
  // blank and CRLF. The stem therefore starts at byte 72.
  EXPECT_EQ(readFile("log/notefile.kel"), pad("sig.test", 35) + " " + pad("Board talk", 35) + " " + kStem + " \r\n");
  // An index record is 107 bytes, with the note number first and padded with zeros, the date
  // turned to year/month/day, and the response count before the title. The count is 1 because of
  // the response that follows in the same log.
  EXPECT_EQ(readFile("log/" + kStem + "i.kel"),
            "000012 92/12/06 abc12345 000001 " + pad("Hello world", 73) + "\r\n");
  // " Note ": each line counts one less than its bytes, so 12 takes both
  // lines; "Note ": lines count in full and the size grows by 2.
  EXPECT_EQ(readFile("log/" + kStem + "n.kel"),
            "000012 000000 92/12/06 22:23 abc12345 " + pad("Taro", 18) + " 0000000018 000000000000\r\n" +
                "000012 000001 95/01/02 00:05 xyz67890 " + pad("Jiro", 18) + " 0000000014 000000000018\r\n");
  // Both bodies lie end to end: the basenote's 18 bytes come first, so the response's header gives
  // 18 as its offset.
  EXPECT_EQ(text(kStem), "line one\r\nline 2\r\nabcdef\r\nnext\r\n");
}

TEST_F(Import, MarkerLinesThatAreNotNoteScreens) {
  // A complete and valid rest of a note screen, put after each bad marker line, so that the marker
  // line alone can be the reason nothing is stored.
  std::string head = crlf({"[ BASENOTE ]", "Title:T", sizeLine(3, "1:00am 1/1/95", "abc12345", "T")}) + crlf({"ab"});
  importText("  Note 1 " + kBoard + "\r\n" + head +                      // two blanks
             "Note 2 (sig.test)\r\n" + head +                           // no title
             "Note 3 Board talk (sig.test) more\r\n" + head +           // not ending with ")"
             "Note 0 " + kBoard + "\r\n" + head + "Note -5 " + kBoard + "\r\n" + head +
             "Note 10000 " + kBoard + "\r\n" + head);                   // an archive number
  // The catalogue must stay empty: a refused marker line does not even enter its board.
  EXPECT_EQ(readFile("log/notefile.kel"), "");
}

// Were the line tested as a whole, the marker would sit in the middle of it and go unseen. Cut
// after 255 bytes, the second piece begins with " Note 3" and opens a note screen.
TEST_F(Import, LongLinesAreTestedInPieces) {
  // The first 255 bytes are one piece; the rest, a note marker, another.
  importText(std::string(255, 'x') + " Note 3 " + kBoard + "\r\n" + "[ BASENOTE ]\r\nTitle:T\r\n" +
             sizeLine(3, "1:00am 1/1/95", "abc12345", "T") + "\r\nab\r\n");
  auto idx = index(kStem);
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0].noteNo, 3);
}

// The title itself holds parentheses, so only the last group can be the board's name. "(Closed)"
// gives '%', but together with "(Author Write Only)" the flag is '@'. Note 14 is not stored,
// because the stray "A" stands where the author field is looked for. 12:05pm stays 12:05, while
// 12am elsewhere becomes 00.
TEST_F(Import, BoardTitlesFlagsAndTimes) {
  importText(noteHead(true, 12, "Mac (Apple) talk (sig.mac)", "[ BASENOTE ] (Closed)", "A",
                      sizeLine(3, "12:05pm 01/02/95", "abc12345", "T")) +
             crlf({"ab"}) +
             noteHead(true, 13, "Mac (Apple) talk (sig.mac)", "[ BASENOTE ] (Closed) (Author Write Only)", "B",
                      sizeLine(3, "1:00am 1/1/95", "abc12345", "T")) +
             crlf({"ab"}) +
             noteHead(true, 14, "Mac (Apple) talk (sig.mac)", "[ BASENOTE ]", "C",
                      "Bytes: 3 Date : 1:00am 1/1/95 Aside Author: abc12345 (T)") +  // stray "A"
             crlf({"ab"}));
  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].title, "Mac (Apple) talk");
  EXPECT_EQ(boards[0].name, "sig.mac");
  auto idx = index(boards[0].stem);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0].flag, '%');
  EXPECT_EQ(idx[1].flag, '@');
  EXPECT_EQ(headers(boards[0].stem)[0].time, "12:05");
}

// Basenote 5 with one response, then basenote 7, all in one board. The sizes are chosen so that
// both lines of each body are taken: "base" counts 5 of 6, so "x" still belongs to it.
std::string threeMessages() {
  return noteHead(true, 5, kBoard, "[ BASENOTE ]", "Old title", sizeLine(6, "9:00am 1/1/95", "aaa00001", "A")) +
         crlf({"base", "x"}) +
         noteHead(true, 5, kBoard, "[ RESPONSE:   1 of   1 ]", "Re", sizeLine(6, "9:30am 1/1/95", "bbb00002", "B")) +
         crlf({"res1", "y"}) +
         noteHead(true, 7, kBoard, "[ BASENOTE ]", "Seven", sizeLine(5, "9:00am 1/2/95", "ccc00003", "C")) +
         crlf({"sev", "z"});
}

// Compares the whole store, so a record rewritten differently or text appended without a reference
// would show up just as a doubled note would.
TEST_F(Import, ImportingTwiceAddsNothing) {
  importText(threeMessages());
  auto first = storeFiles();
  importText(threeMessages());
  EXPECT_EQ(storeFiles(), first);
}

// Author, date and time match the stored basenote 5, so a new title does not make it a different
// note: title and flag are updated in place. The response count becomes 3 from the "3 of 3"
// screen, although response 2 was never seen.
TEST_F(Import, AStoredBasenoteLearnsTitleFlagAndCount) {
  importText(threeMessages());
  std::string before = text(kStem);
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ] (Closed)", "New title",
                      sizeLine(6, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"base", "x"}) +
             noteHead(true, 5, kBoard, "[ RESPONSE:   3 of   3 ]", "Re", sizeLine(4, "9:40am 1/1/95", "ddd00004", "D")) +
             crlf({"r3", "w"}));
  auto idx = index(kStem);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0].title, "New title");
  EXPECT_EQ(idx[0].flag, '%');
  EXPECT_EQ(idx[0].resCount, 3);
  EXPECT_EQ(text(kStem), before + "r3\r\nw\r\n");  // the basenote's body is not stored again
}

// The screen has the number of a stored response but another author and time. Its header takes the
// old one's place, so there are still three headers, while the text file only grows.
TEST_F(Import, ADifferentResponseReplacesTheStoredOne) {
  importText(threeMessages());
  importText(noteHead(true, 5, kBoard, "[ RESPONSE:   1 of   1 ]", "Re",
                      sizeLine(5, "9:31am 1/1/95", "eee00005", "E")) +
             crlf({"new", "q"}));
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].noteNo, 5);
  EXPECT_EQ(h[1].resNo, 1);
  EXPECT_EQ(h[1].author, "eee00005");
  EXPECT_EQ(body(kStem, h[1]), "new\r\nq\r\n");
  EXPECT_NE(text(kStem).find("res1"), std::string::npos);  // the old text stays, unreferenced
}

TEST_F(Import, ADifferentBasenoteArchivesTheStoredThreadAndItsReadMarks) {
  registerUsers({"pcs00001", "pcs00002"});
  // One read mark as it stands in a user's file: board name in 36 columns, then note and response
  // number in six digits each. The padding makes the records equal in length and lets them sort as
  // plain text.
  auto mark = [](const std::string& board, int n, int m) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-36s %06d %06d\r\n", board.c_str(), n, m);
    return std::string(buf);
  };
  // The first user's mark on note 5 has other marks after it and must move behind the one on note
  // 7. The second user's is the last record and must keep its place while its number changes.
  writeFile("usr/pcs00001.seq", mark("sig.test", 5, 1) + mark("sig.test", 7, 0) + mark("zzz", 3, 2));
  writeFile("usr/pcs00002.seq", mark("aaa", 1, 1) + mark("sig.test", 5, 3));
  importText(threeMessages());
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "Another", sizeLine(5, "8:00pm 2/2/96", "fff00006", "F")) +
             crlf({"new", "n"}));

  // The newcomer takes number 5 and the stored thread becomes 10001, although the highest number
  // so far was 7: archive numbers start above 10000. The index is in number order again, so the
  // archived note comes last.
  auto idx = index(kStem);
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].noteNo, 5);
  EXPECT_EQ(idx[0].author, "fff00006");
  EXPECT_EQ(idx[1].noteNo, 7);
  EXPECT_EQ(idx[2].noteNo, 10001);
  EXPECT_EQ(idx[2].author, "aaa00001");
  // The response moves along with its basenote, from 5/1 to 10001/1, and its body can still be
  // read through its header.
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(std::make_pair(h[0].noteNo, h[0].resNo), std::make_pair(5, 0));
  EXPECT_EQ(body(kStem, h[0]), "new\r\nn\r\n");
  EXPECT_EQ(std::make_pair(h[2].noteNo, h[2].resNo), std::make_pair(10001, 0));
  EXPECT_EQ(std::make_pair(h[3].noteNo, h[3].resNo), std::make_pair(10001, 1));
  EXPECT_EQ(body(kStem, h[3]), "res1\r\ny\r\n");
  // Each user's mark moves to its sorted place; a last record stays last.
  EXPECT_EQ(readFile("usr/pcs00001.seq"), mark("sig.test", 7, 0) + mark("sig.test", 10001, 1) + mark("zzz", 3, 2));
  EXPECT_EQ(readFile("usr/pcs00002.seq"), mark("aaa", 1, 1) + mark("sig.test", 10001, 3));

  // Another different basenote 5 goes one above the highest number.
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "Third", sizeLine(5, "8:00pm 3/3/97", "ggg00007", "G")) +
             crlf({"3rd", "t"}));
  // The second basenote 5 is archived in turn. 10001 is taken by now, so it becomes 10002, and the
  // thread archived earlier keeps its number.
  idx = index(kStem);
  ASSERT_EQ(idx.size(), 4u);
  EXPECT_EQ(idx[3].noteNo, 10002);
  EXPECT_EQ(idx[3].author, "fff00006");
}

// The declared size of 55 would carry the body on into note 6's screen. The first line counts 11,
// below the limit of 15, and the second brings it to 22 and ends the body there. The reader then
// has to find note 6 among the lines that follow.
TEST_F(Import, BodyLimitLeavesTheRestToTheDriver) {
  settings().bodyLimit = 15;
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "T", sizeLine(55, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"0123456789", "0123456789"}) + noteHead(true, 6, kBoard, "[ BASENOTE ]", "U",
                                                           sizeLine(5, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"six", "x"}));
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(body(kStem, h[0]), "0123456789\r\n0123456789\r\n");  // the line that crossed the limit is kept
  EXPECT_EQ(h[1].noteNo, 6);
}

// "first" counts 6 and "second" 7, so the size of 10 is passed at 13 and "after" stays out. Had
// the prompt line added 4 or more, the body would have ended before "second".
TEST_F(Import, PagingPromptsAreDroppedAndNotCounted) {
  std::string prompt(texts::pagingPrompt.sjis);
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "T", sizeLine(10, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"first", prompt + "y", "second"}) + crlf({"after"}));
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(body(kStem, h[0]), "first\r\nsecond\r\n");
}

// $B, $N and $R come out as the board's name, the note number and "BN" for a basenote. The body is
// read back by its stored size, so the notice would be cut off if that size left it out.
TEST_F(Import, CutNoticeFollowsEveryBodyAndCountsInItsSize) {
  settings().cutNotice = "-- $B #$N $R --$C";
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "T", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"body"}));
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(body(kStem, h[0]), "body\r\n-- sig.test #5 BN --\r\n");
}

TEST_F(Import, ABoardWhoseFilesCannotBeOpenedTakesNothing) {
  // Has to exist before the import and carry the stem the first board will get. A directory of
  // that name cannot be opened as a file, so opening the board fails.
  std::filesystem::create_directory(dir_ / "log" / (kStem + "i.kel"));  // in the way of the index file
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "T", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"body"}) +
             noteHead(true, 6, "Other (x.y)", "[ BASENOTE ]", "U", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
             crlf({"more"}));
  auto boards = catalogue();
  // The board that failed is still in the catalogue, which puts the other board second. Its
  // failure must not keep the next screen from being stored.
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(index(boards[1].stem).size(), 1u);
}

// The reader goes on past a body before the store has said whether the
// board takes it; a board that cannot be opened leaves its body to be read
// as lines, so a screen quoted inside it is stored, as when waiting.
TEST_F(Import, ABoardThatCannotBeOpenedLeavesItsBodyToBeReadAsLines) {
  std::filesystem::create_directory(dir_ / "log" / (kStem + "i.kel"));
  const std::string quoted =
      noteHead(true, 6, "Other (x.y)", "[ BASENOTE ]", "U", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
      crlf({"more"});
  // The declared size is the quoted screen's bytes plus 4. As each line counts one less than its
  // bytes, the body reaches over the whole quoted screen. Skipping that body would lose note 6.
  const std::string capture =
      noteHead(true, 5, kBoard, "[ BASENOTE ]", "T",
               sizeLine(static_cast<int>(quoted.size()) + 4, "9:00am 1/1/95", "aaa00001", "A")) +
      crlf({"body"}) + quoted +
      noteHead(true, 7, "Other (x.y)", "[ BASENOTE ]", "V", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
      crlf({"last"});
  std::vector<std::vector<std::pair<std::string, std::string>>> stores;
  // With reading ahead, the reader has gone past the body on a wrong assumption and must return to
  // it. Without, it waits for the answer first. Both ways must end in the same store.
  for (bool readAhead : {true, false}) {
    SCOPED_TRACE(readAhead);
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "log")) {
      // Empties the store between the two runs but leaves the directory that blocks the index
      // file, since the second run needs the same obstacle.
      if (!e.is_directory()) std::filesystem::remove(e.path());
    }
    writeFile("cap.log", capture);
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    ImportLimits limits;
    limits.readAhead = readAhead;
    importLog(store, users, path("cap.log"), limits);
    auto boards = catalogue();
    ASSERT_EQ(boards.size(), 2u);
    std::vector<int32_t> notes;
    for (const IndexRecord& r : index(boards[1].stem)) notes.push_back(r.noteNo);
    // Note 6 comes from inside the refused body and note 7 from the screen after it. Finding both
    // shows that the reader went back to the body's lines and then went on normally.
    EXPECT_EQ(notes, (std::vector<int32_t>{6, 7}));
    stores.push_back(storeFiles());
  }
  EXPECT_EQ(stores[0], stores[1]);
}

// A body longer than the chunks the log is read in reaches the text file
// whole, a paging prompt inside it dropped.
TEST_F(Import, ABodyOverManyChunksIsStoredWhole) {
  std::string body;
  // Numbered lines make about 3 MiB in which no two lines are alike, so a piece lost, doubled or
  // swapped at a chunk's edge changes the comparison.
  for (int k = 0; body.size() < (size_t{3} << 20); ++k) body += "line " + std::to_string(k) + " of a long body\r\n";
  // The end of the first line that finishes at or after the middle. The prompt goes in between two
  // whole lines there, as a line of its own.
  const size_t half = body.find("\r\n", body.size() / 2) + 2;
  const std::string prompt = std::string(texts::pagingPrompt.sjis) + " y\r\n";
  importText(noteHead(true, 5, kBoard, "[ BASENOTE ]", "T",
                      sizeLine(static_cast<int>(body.size()), "9:00am 1/1/95", "aaa00001", "A")) +
             body.substr(0, half) + prompt + body.substr(half) + "NOTE>> \r\n");
  auto h = headers(kStem);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].textOffset, 0);
  // Each line counts one less than its bytes, so the declared size is not yet used up when the
  // last line has been read. Only the first body.size() bytes are compared for that reason.
  // Comparing with == inside EXPECT_TRUE also keeps a failure from printing megabytes of text.
  EXPECT_TRUE(readFile("log/" + kStem + "r.kel").substr(0, body.size()) == body);
}

// ---- mail --------------------------------------------------------------------

// A list line: number, sender, the 22 bytes of the date column, size.
std::string listLine(int n, const std::string& sender, size_t size) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%5d %s 95/01/02 12:34      3/%5zu Title", n, sender.c_str(), size);
  return buf;
}

// The size a mail list states: each line's length plus one, although mailText writes two bytes at
// its end. "one" counts 4 but takes up 5 bytes in the log.
size_t mailSize(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.size() + 1;
  return n;
}

std::string mailText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string numbered(int n) { return std::string(texts::numberedMailMarker.sjis) + " " + std::to_string(n) + "\r\n"; }

// A capture of a mail list and the mails read from it. The list comes first with each mail's
// number, sender and size, then the mails follow, each under its numbered marker and closed by a
// menu prompt. Every mail needs an entry at the same place in senders, as text() reads both lists
// with one index.
struct ListCapture {
  std::vector<std::vector<std::string>> mails;
  std::vector<std::string> senders;
  std::string text() const {
    std::string out = std::string(texts::mailListHead.sjis) + "\r\n";
    for (size_t i = 0; i < mails.size(); ++i) out += listLine(static_cast<int>(i + 1), senders[i], mailSize(mails[i])) + "\r\n";
    out += "------------------------------\r\n\r\n";
    for (size_t i = 0; i < mails.size(); ++i) out += numbered(static_cast<int>(i + 1)) + mailText(mails[i]) + "MENU>>\r\n";
    return out;
  }
};

// Builds a mail from its envelope line down to one line of body. The entries of "to" go in as they
// are, between the From: and Subject: lines, so an entry beginning with a blank acts as a
// continuation of the To: line before it.
std::vector<std::string> mail(const std::string& from, const std::string& handle, const std::string& date,
                              std::initializer_list<std::string> to, const std::string& bodyLine) {
  std::vector<std::string> lines{"From " + from + " " + date, "From: " + from + " (" + handle + ")"};
  lines.insert(lines.end(), to);
  lines.push_back("Subject: s");
  lines.push_back("");
  lines.push_back(bodyLine);
  return lines;
}

// Each sender gets one thread in a mailbox: a greeting as basenote, then the mails as responses.
// In pcs00001 that makes 1/0, 1/1, 1/2 for the first sender and 2/0, 2/1 for the second, five
// headers in all. The unregistered nobody99 gets no mailbox, and mail four is filed nowhere.
TEST_F(Import, ListMailIsThreadedPerSenderInEachRecipientsMailbox) {
  registerUsers({"pcs00001", "pcs00002"});
  ListCapture c;
  c.mails = {mail("abc12345", "Taro", "Mon Jan  2 12:34:56 1995", {"To: pcs00001"}, "one"),
             mail("abc12345", "Taro", "Tue Jan  3 08:00:00 1995", {"To: pcs00001, pcs00002"}, "two"),
             mail("xyz67890", "Jiro", "Wed Jan  4 09:15:00 1995", {"To: nobody99,", " pcs00001"}, "three"),
             mail("xyz67890", "Jiro", "Thu Jan  5 10:00:00 1995", {"To: bob pcs00002"}, "four")};
  c.senders = {"abc12345", "abc12345", "xyz67890", "xyz67890"};
  importText(c.text());

  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].name, "mailbox.pcs00001");
  EXPECT_EQ(boards[0].stem, "pc00001");
  EXPECT_EQ(boards[0].title, texts::mailboxTitle.sjis);
  EXPECT_EQ(boards[0].mark, '*');
  EXPECT_EQ(boards[1].name, "mailbox.pcs00002");

  auto idx = index("pc00001", true);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0].noteNo, 1);
  EXPECT_EQ(idx[0].author, "abc12345");
  EXPECT_EQ(idx[0].title, "Taro");
  EXPECT_EQ(idx[0].flag, '@');
  EXPECT_EQ(idx[0].resCount, 2);
  EXPECT_EQ(idx[1].noteNo, 2);
  EXPECT_EQ(idx[1].resCount, 1);
  auto h = headers("pc00001", true);
  ASSERT_EQ(h.size(), 5u);
  // The greeting: all five lines, handle + 27 bytes.
  EXPECT_EQ(body("pc00001", h[0]), "\r\n\r\n\tTaro\x82\xB3\x82\xF1\x82\xA9\x82\xE7\x82\xCC\x83\x81\x83\x43\x83\x8B\r\n\r\n\r\n");
  // The 27 bytes are two CRLFs and a TAB before the handle (5), eight double-byte characters (16)
  // and three CRLFs (6). With "Taro" the greeting takes 31.
  EXPECT_EQ(h[0].textSize, 4 + 27);
  EXPECT_EQ(body("pc00001", h[1]), mailText(c.mails[0]));
  EXPECT_EQ(h[1].date, "95/01/02");
  EXPECT_EQ(h[1].time, "12:34");
  EXPECT_EQ(h[1].handle, "Taro");
  EXPECT_EQ(body("pc00001", h[2]), mailText(c.mails[1]));
  EXPECT_EQ(std::make_pair(h[4].noteNo, h[4].resNo), std::make_pair(2, 1));  // the continuation line's recipient

  // pcs00002: mail two only; "bob" ended the scan of mail four's line.
  auto h2 = headers("pc00002", true);
  ASSERT_EQ(h2.size(), 2u);
  EXPECT_EQ(body("pc00002", h2[1]), mailText(c.mails[1]));

  auto first = storeFiles();
  importText(c.text());
  EXPECT_EQ(storeFiles(), first);  // mail imported again is a repeat
}

// Without the setting the mail creates no board at all. Importing the same log again with it on
// files the mail, so the first pass must not have left anything that marks it as already seen.
TEST_F(Import, MailForNoRegisteredUserGoesToTheGeneralMailboxOnlyWhenAsked) {
  registerUsers({"pcs00001"});
  ListCapture c;
  c.mails = {mail("abc12345", "Taro", "Mon Jan  2 12:34:56 1995", {"To: nobody99"}, "one")};
  c.senders = {"abc12345"};
  importText(c.text());
  EXPECT_EQ(readFile("log/notefile.kel"), "");
  settings().generalMailAdd = 1;
  importText(c.text());
  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].name, "mailbox.general");
  // Mailbox stems leave out the third character of the name: "general" becomes "geeral", just as
  // "pcs00001" becomes "pc00001".
  EXPECT_EQ(boards[0].stem, "geeral");
}

// The same mail appears three times: under its number, under that number again, and under number
// 2, which the list does not have. Only the first is filed.
TEST_F(Import, ANumberedMailIsFiledOncePerList) {
  registerUsers({"pcs00001"});
  ListCapture c;
  c.mails = {mail("abc12345", "Taro", "Mon Jan  2 12:34:56 1995", {"To: pcs00001"}, "one")};
  c.senders = {"abc12345"};
  std::string again = numbered(1) + mailText(c.mails[0]);
  importText(c.text() + again + numbered(2) + mailText(c.mails[0]));
  EXPECT_EQ(headers("pc00001", true).size(), 2u);  // the greeting and one mail
}

TEST_F(Import, MailListsAreNotLimitedToFiftyLines) {
  registerUsers({"pcs00001"});
  ListCapture c;
  for (int i = 0; i < 60; ++i) {
    char date[40];
    // The minute differs from mail to mail, since a mail with the same sender and time could be
    // taken for a repeat. 60 mails just use up the minutes 00 to 59.
    std::snprintf(date, sizeof date, "Mon Jan  2 12:%02d:00 1995", i);
    c.mails.push_back(mail("abc12345", "Taro", date, {"To: pcs00001"}, "mail " + std::to_string(i)));
    c.senders.push_back("abc12345");
  }
  importText(c.text());
  auto h = headers("pc00001", true);
  ASSERT_EQ(h.size(), 61u);
  EXPECT_EQ(body("pc00001", h[60]), mailText(c.mails[59]));
}

TEST_F(Import, MailCutByTheEndOfTheLogIsDropped) {
  registerUsers({"pcs00001"});
  ListCapture c;
  c.mails = {mail("abc12345", "Taro", "Mon Jan  2 12:34:56 1995", {"To: pcs00001"}, "one")};
  c.senders = {"abc12345"};
  std::string t = c.text();
  // Cuts the log right before the line of body, so the size given in the list is never reached. No
  // mailbox may be created for the incomplete mail either.
  importText(t.substr(0, t.find("one\r\n")));
  EXPECT_EQ(readFile("log/notefile.kel"), "");
}

// With fromLineMail set, mails are recognised without a list and have no stated size. The first
// ends where the next envelope line begins, the second at the menu prompt. That prompt line also
// names the announcement board, which is selected only if the line is looked at again after it has
// ended the mail.
TEST_F(Import, FromFormMailRunsToTheNextEnvelopeOrTheMenuPrompt) {
  registerUsers({"pcs00001"});
  settings().fromLineMail = 1;
  settings().announceLines = {"Info (sig.info)"};
  std::vector<std::string> first{"From: abc12345 (Taro)", "To: pcs00001", "", "first body"};
  std::vector<std::string> second{"From: xyz67890 (Jiro)", "To: pcs00001", "", "second body",
                                  std::string(texts::pagingPrompt.sjis) + "y", "more"};
  std::string capture = "From abc12345 Mon Jan  2 12:34:56 1995\r\n" + mailText(first) +
                        "From user@example.com Tue Jan  3 10:00:00 1995\r\n" + mailText(second) +
                        "MENU>> Info (sig.info)\r\n";  // the prompt line is then tested by the driver
  importText(capture);
  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[1].name, "sig.info");
  auto h = headers("pc00001", true);
  ASSERT_EQ(h.size(), 4u);
  // The stored body starts at the "From:" line; the envelope line is left out here, while mail
  // from a list keeps it.
  EXPECT_EQ(body("pc00001", h[1]), mailText(first));
  // Author and handle come from the envelope, not from the "From:" line, which says xyz67890
  // (Jiro). The handle is the part of the address before "@".
  EXPECT_EQ(h[3].author, "user@example.com");
  EXPECT_EQ(h[3].handle, "user");
  EXPECT_EQ(body("pc00001", h[3]), "From: xyz67890 (Jiro)\r\nTo: pcs00001\r\n\r\nsecond body\r\nmore\r\n");

  auto once = storeFiles();
  importText(capture);
  EXPECT_EQ(storeFiles(), once);
}

// ---- office items ------------------------------------------------------------

std::string item(const char* kind, int n, const std::string& title, const std::string& dateLine,
                 const std::string& bodyLine) {
  return std::string(kind) + " " + std::to_string(n) + " ]\r\nTitle: " + title + "\r\n" + dateLine + "\r\n" +
         bodyLine + "\r\n";
}

// The size counts a body line as its length plus one, as in mail lists: "abcde" needs 6 and a
// single character 2.
std::string dated(size_t bytes, const std::string& when) { return "Bytes: " + std::to_string(bytes) + "  Date: " + when; }

// Tests of office items. The fixture names one announcement board, and a log line ending in that
// text selects it for the items that follow.
class Office : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    settings().announceLines = {"Info (sig.info)"};
  }
};

// Numbers 3, 4 and 5 rise across announcements and news alike, so all three items are accepted.
// The board numbers them afresh from 1. Each becomes a basenote showing the title and a response 1
// holding the body, hence six headers for three items.
TEST_F(Office, RisingItemsBecomeThreadsByTheOffice) {
  std::string capture = "This week: Info (sig.info)\r\n" +
                        item("[ ANNOUNCE", 3, "First", dated(6, "1995/01/02 12:34"), "abcde") +
                        item("[ ANNOUNCE", 4, "Second", dated(6, "1995/01/03 12:34"), "fghij") +
                        item("[ NEWS", 5, "Third", dated(6, "1995/01/04 12:34"), "klmno");
  importText(capture);
  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].title, "Info");
  EXPECT_EQ(boards[0].mark, '*');
  auto idx = index(boards[0].stem);
  ASSERT_EQ(idx.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(idx[i].noteNo, i + 1);
    EXPECT_EQ(idx[i].author, "net-mgr");
    EXPECT_EQ(idx[i].flag, '@');
    EXPECT_EQ(idx[i].resCount, 1);
  }
  EXPECT_EQ(idx[1].title, "Second");
  EXPECT_EQ(idx[1].date, "95/01/03");
  auto h = headers(boards[0].stem);
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(body(boards[0].stem, h[0]), "\r\n\r\nFirst\r\n\r\n");
  EXPECT_EQ(body(boards[0].stem, h[1]), "abcde\r\n");
  EXPECT_EQ(h[1].time, "12:34");
  EXPECT_EQ(h[1].handle, texts::officeHandle.sjis);

  auto once = storeFiles();
  importText(capture);
  EXPECT_EQ(storeFiles(), once);  // an item imported again is a repeat
}

// Item 2 after item 6 closes the board, and item 7 is then dropped although its number is higher
// again. Selecting the board once more lets item 8 in, giving three threads: Five, Six and Eight.
TEST_F(Office, AFallingNumberClosesTheBoardUntilItIsSelectedAgain) {
  importText("Info (sig.info)\r\n" + item("[ ANNOUNCE", 5, "Five", dated(2, "1995/01/02 12:34"), "5") +
             item("[ ANNOUNCE", 6, "Six", dated(2, "1995/01/02 12:35"), "6") +
             item("[ ANNOUNCE", 2, "Two", dated(2, "1995/01/02 12:36"), "2") +
             item("[ ANNOUNCE", 7, "Seven", dated(2, "1995/01/02 12:37"), "7") + "Info (sig.info)\r\n" +
             item("[ ANNOUNCE", 8, "Eight", dated(2, "1995/01/02 12:38"), "8"));
  auto idx = index(catalogue()[0].stem);
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[0].title, "Five");
  EXPECT_EQ(idx[1].title, "Six");
  EXPECT_EQ(idx[2].title, "Eight");
}

TEST_F(Office, WithoutAnnouncementBoardsItemsGoIntoTheNoteBoardNumberedAsAfterAClose) {
  // Basenotes 5 and 3 in that order; item 1 takes the number after the
  // last record (4); the repeated item closes the board, which puts it in
  // order, so that item 2, after the board is selected again, takes the
  // number after the highest (6).
  settings().announceLines.clear();
  // In this form the size of 4 grows to 6, exactly the bytes of "line" with its CRLF, so the body
  // ends there and the office item after it is seen. The second use of note(3) stores nothing new
  // but selects the board again.
  auto note = [](int noteNo) {
    return noteHead(false, noteNo, "Tests (sig.test)", "[ BASENOTE ]", "Title: note",
                    sizeLine(4, "10:05am 03/04/91", "pcs00001", "Taro")) +
           "line\r\n";
  };
  importText(note(5) + note(3) + item("[ ANNOUNCE", 1, "One", dated(2, "1995/01/02 12:34"), "1") +
             item("[ ANNOUNCE", 1, "One", dated(2, "1995/01/02 12:34"), "1") + note(3) +
             item("[ ANNOUNCE", 2, "Two", dated(2, "1995/01/02 12:35"), "2"));
  auto boards = catalogue();
  ASSERT_EQ(boards.size(), 1u);
  auto idx = index(boards[0].stem);
  ASSERT_EQ(idx.size(), 4u);
  const std::pair<int, const char*> wanted[] = {{3, "pcs00001"}, {4, "net-mgr"}, {5, "pcs00001"}, {6, "net-mgr"}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(idx[k].noteNo, wanted[k].first) << k;
    EXPECT_EQ(idx[k].author, wanted[k].second) << k;
  }
}

// The first item states 40 bytes but no date. If that size were still used, the inner item would
// be swallowed as body. Read as ordinary lines, "[ NEWS 2 ]" starts an item that does have a date.
TEST_F(Office, AnItemWithoutADateIsAbandonedAndItsBodyReadAsLines) {
  importText("Info (sig.info)\r\n" + item("[ NEWS", 1, "No date", "Bytes: 40", "[ NEWS 2 ]") +
             "Title: Inner\r\n" + dated(2, "1995/01/02 12:34") + "\r\nx\r\n");
  auto idx = index(catalogue()[0].stem);
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0].title, "Inner");
}

// An item whose basenote was filed but whose body (response 1) was lost, as
// an import cut short between the two leaves it: the next import files the
// body under the item's own number instead of taking the item for a repeat
// or filing it again, and the store is that of an import never cut short.
TEST_F(Office, AnItemWhoseBodyWasLostIsCompletedNotTakenForARepeat) {
  const std::string capture = "Info (sig.info)\r\n" + item("[ ANNOUNCE", 3, "First", dated(6, "1995/01/02 12:34"), "abcde") +
                              item("[ NEWS", 4, "Second", dated(6, "1995/01/03 12:34"), "fghij");
  importText(capture);
  const auto whole = storeFiles();
  const std::string stem = catalogue()[0].stem;
  auto h = headers(stem);
  auto idx = index(stem);
  ASSERT_EQ(h.size(), 4u);
  ASSERT_EQ(idx.size(), 2u);
  // The second item's body gone: its header, its text, its count.
  idx[1].resCount = 0;
  // Index, headers and text are cut back together so that they agree with each other. The store
  // then looks as it would if the second item's basenote had been written and nothing after it.
  writeFile("log/" + stem + "i.kel", formatIndexRecord(idx[0], false) + formatIndexRecord(idx[1], false));
  std::string kept;
  // The headers are 1/0, 1/1, 2/0 and 2/1 in this order, so keeping three drops just the second
  // item's body.
  for (int k = 0; k < 3; ++k) kept += formatHeaderRecord(h[k], false);
  writeFile("log/" + stem + "n.kel", kept);
  // That body was the last text written, so cutting the file at its offset removes it and nothing
  // else.
  writeFile("log/" + stem + "r.kel", text(stem).substr(0, static_cast<size_t>(h[3].textOffset)));
  // The first item is complete and must count as a repeat, while the second gets back its response
  // 1. Equality with the whole store also rules out a third thread.
  importText(capture);
  EXPECT_EQ(storeFiles(), whole);
}

// ---- interruption ------------------------------------------------------------

TEST_F(Import, AnInterruptedImportLeavesEveryBoardInOrder) {
  // Three boards in turn, many screens: the signal arrives part way.
  std::string capture;
  // Note numbers fall from 3000 to 1, so records added as they arrive are in reverse order and
  // come right only when a board is put in order. Changing boards at every screen leaves several
  // boards with unsorted records at the time of the signal.
  for (int n = 1; n <= 3000; ++n) {
    for (const char* board : {"A (a.x)", "B (b.y)", "C (c.z)"}) {
      capture += noteHead(true, 3001 - n, board, "[ BASENOTE ]", "T", sizeLine(4, "9:00am 1/1/95", "aaa00001", "A")) +
                 crlf({"body"});
    }
  }
  writeFile("cap.log", capture);
  // The block runs in a child process, so neither the signal nor exit() touches the other tests.
  // SIGINT's default action would kill the child, and that is not an exit with code 0, so the
  // signal must have been caught.
  EXPECT_EXIT(
      {
        initHost();
        std::thread interrupter([] {
          // The delay lets the import get under way first. The thread is joined before the result
          // is looked at, because destroying a joinable std::thread ends the process, and because
          // interrupted() must be asked after the signal.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          raise(SIGINT);
        });
        NoteStore store;
        store.openCatalogue();
        UserFile users;
        importLog(store, users, path("cap.log"));
        interrupter.join();
        bool sorted = true;
        for (const BoardRecord& b : catalogue()) {
          for (const char* suffix : {"i.kel", "n.kel"}) {
            // The store object is still alive at this point, so importLog itself must have put the
            // boards in order and written them out; its destructor has not run yet.
            std::string bytes = readFile("log/" + b.stem + suffix);
            size_t len = suffix[0] == 'i' ? 107 : 82;
            // Starts at the second record and compares each with the one before it, so a file with
            // one record or none counts as sorted.
            for (size_t at = len; at + len <= bytes.size(); at += len) {
              // Plain byte comparison gives number order, as both kinds of record begin with
              // zero-padded numbers: "000003" sorts before "000010".
              if (bytes.compare(at - len, len, bytes, at, len) > 0) sorted = false;
            }
          }
        }
        exit(sorted && interrupted() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kels::importtest

namespace kels::importtest {
namespace {

// A board name holding a TAB names the same catalogue board as the name with
// "_" in its place: both must be stored through the one open board, never
// through a second view of its files while the first still holds writes.
TEST_F(Import, TwoSpellingsOfOneBoardShareItsOpenFiles) {
  // The size is the body's length plus one, just what its single line counts, so "chatter" stays
  // outside.
  auto note = [](int no, const std::string& board, const std::string& body) {
    return noteHead(true, no, board, "[ BASENOTE ]", "T" + std::to_string(no),
                    sizeLine(static_cast<int>(body.size()) + 1, "10:23pm  12/06/92", "abc12345", "Taro")) +
           crlf({body, "chatter"});
  };
  // The "_" spelling comes third, while notes 5 and 3 may still be waiting to be written under the
  // TAB spelling, and note 1 then goes back to the first spelling. A second view of the files
  // would lose or overwrite some of the four.
  importText(note(5, "Tabs (a\tb)", "five") + note(3, "Tabs (a\tb)", "three") + note(4, "Tabs (a_b)", "four") +
             note(1, "Tabs (a\tb)", "one"));
  // The stem stands at byte 72 of the catalogue record in 7 columns; the next line strips the
  // blanks that fill up a shorter one.
  std::string stem = readFile("log/notefile.kel").substr(72, 7);
  stem.erase(stem.find_last_not_of(' ') + 1);
  // 82 bytes is exactly one catalogue record, so both spellings led to the same board.
  ASSERT_EQ(readFile("log/notefile.kel").size(), 82u);
  std::string index = readFile("log/" + stem + "i.kel");
  ASSERT_EQ(index.size(), 4 * 107u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(index.substr(i * 107, 6), "00000" + std::to_string(std::array{1, 3, 4, 5}[i]));
  std::string headers = readFile("log/" + stem + "n.kel");
  ASSERT_EQ(headers.size(), 4 * 82u);
  // The text keeps the order of arrival, 5, 3, 4, 1, while the index is sorted by number. The
  // headers' offsets connect the two.
  EXPECT_EQ(text(stem), "five\r\nthree\r\nfour\r\none\r\n");
}

// A NUL in a note screen's board name, author or handle is outside text like
// any other control byte: the note is stored, the byte masked with "_",
// and the store is byte for byte the one a capture with another control
// byte in its place gives.
TEST_F(Import, ANulInANoteScreensFieldsIsMaskedLikeOtherControls) {
  // An "@" in board, author or handle marks where the control byte goes. A NUL written straight
  // into a literal would end the string when it is converted to std::string, so the byte is put in
  // later.
  struct Case {
    const char* where;
    std::string board, author, handle;
    std::string name, storedAuthor, storedHandle;
  } cases[] = {
      {"board name", "Board talk (sig@test)", "abc12345", "Taro", "sig_test", "abc12345", "Taro"},
      {"author", kBoard, "abc@2345", "Taro", "sig.test", "abc_2345", "Taro"},
      {"handle", kBoard, "abc12345", "Ta@ro", "sig.test", "abc12345", "Ta_ro"},
  };
  auto withByte = [](std::string s, char byte) {
    std::replace(s.begin(), s.end(), '@', byte);
    return s;
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> stores[2];
    for (int i = 0; i < 2; ++i) {
      const char byte = i == 0 ? '\0' : '\x01';
      // Each run needs an empty store, or the second would meet the first one's note as a repeat.
      // The directory is made again because the store's files are kept in it.
      std::filesystem::remove_all(dir_ / "log");
      std::filesystem::create_directory(dir_ / "log");
      importText(noteHead(true, 12, withByte(c.board, byte), "[ BASENOTE ]", "Hello",
                          sizeLine(5, "10:23pm  12/06/92", withByte(c.author, byte), withByte(c.handle, byte))) +
                 crlf({"body", "chatter"}));
      stores[i] = storeFiles();
    }
    // The log directory now holds the second run's store, the one with \x01. The checks below look
    // at that one, and the comparison of both stores at the end extends them to the run with NUL.
    auto boards = catalogue();
    ASSERT_EQ(boards.size(), 1u) << c.where;
    EXPECT_EQ(boards[0].name, c.name) << c.where;
    auto idx = index(boards[0].stem);
    ASSERT_EQ(idx.size(), 1u) << c.where;
    EXPECT_EQ(idx[0].author, c.storedAuthor) << c.where;
    auto h = headers(boards[0].stem);
    ASSERT_EQ(h.size(), 1u) << c.where;
    EXPECT_EQ(h[0].author, c.storedAuthor) << c.where;
    EXPECT_EQ(h[0].handle, c.storedHandle) << c.where;
    EXPECT_EQ(body(boards[0].stem, h[0]), "body\r\n") << c.where;
    EXPECT_EQ(stores[0], stores[1]) << c.where;
  }
}

}  // namespace
}  // namespace kels::importtest
