// The reader on the plain terminal, end to end: build/kels v in a scratch
// installation over a hand-made store, keys through a pipe; the pages, the
// notices and the read-sequence file's bytes afterwards are compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::seqRecord;
using storefixture::StoredBoard;
using storefixture::StoredMessage;
using storefixture::StoredThread;

const std::string kUser = "pcs12345";

// The board list and the message pages on the plain terminal, with the
// default page length of 23 lines: a list page has 21 entry rows, a
// message page 19 text rows below its 4 heading lines.
constexpr int kListRows = 21;
constexpr int kMessageRows = 19;

std::string lines(const std::vector<std::string>& rows, int atLeast) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  for (int i = static_cast<int>(rows.size()); i < atLeast; ++i) out += "\n";
  return out;
}

// One list page as the plain terminal prints it: an empty line, the two
// head lines, the rows (the bar's row begins "---->"), the prompt and the
// echoed key.
std::string listPage(const std::vector<std::string>& rows, const std::string& keyEcho, const std::string& more = "") {
  return "\n[ NOTES ]\n Notes-No Notes-name\n" + lines(rows, kListRows) + more + "BOARD>> " + keyEcho + "\n";
}

struct Heading {
  std::string line1, line2, line3, line4;
};

// A message page: its heading (first page only), its text rows, then the
// prompt with the echoed key.
std::string messagePage(const Heading& h, const std::vector<std::string>& rows, const std::string& keyEcho,
                        const std::string& status = "") {
  return "\n" + h.line1 + "\n" + h.line2 + "\n" + h.line3 + "\n" + h.line4 + "\n" + lines(rows, kMessageRows) + status +
         "NOTES>> " + keyEcho + "\n";
}

// A notice after a command that printed no page: the page stays as it was.
std::string noticeOnly(const std::string& notice, const std::string& keyEcho) {
  return "[ " + notice + " ] NOTES>> " + keyEcho + "\n";
}

// The board "pcs.talk": thread 5 (basenote, responses 1 and 2), thread 6
// (a basenote alone), thread 10023 (archived, one response); then
// "pcs.news" with one thread, the user's own mailbox, another user's
// mailbox and the general mailbox.
std::vector<StoredBoard> standardStore() {
  StoredBoard talk{"pcs.talk", "talk", "1"};
  talk.threads = {{5, 2, "Hello"}, {6, 0, "Quiet"}, {10023, 1, "Old times"}};
  talk.messages = {
      {5, 0, "\r\nHello all.\r\n"},
      {5, 1, "\r\nHi.\r\n", "pcs00002", "Jiro"},
      {5, 2, "\r\nHello again.\r\n", "pcs00003", "Saburo"},
      {6, 0, "\r\nNothing here.\r\n"},
      {10023, 0, "\r\nAn old note.\r\n"},
      {10023, 1, "\r\nAn old reply.\r\n"},
  };
  StoredBoard news{"pcs.news", "news", "2"};
  news.threads = {{1, 0, "Welcome"}};
  news.messages = {{1, 0, "\r\nWelcome.\r\n"}};
  StoredBoard own{"mailbox." + kUser, "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58", "3"};
  own.mark = '*';
  own.threads = {{1, 1, "Jiro", ' ', "pcs00002"}};
  own.messages = {
      {1, 0, "\r\n\r\n\tJiro\x82\xB3\x82\xF1\x82\xA9\x82\xE7\x82\xCC\x83\x81\x83\x43\x83\x8B\r\n\r\n\r\n", "pcs00002", "Jiro"},
      {1, 1, "To: pcs12345\r\nSubject: Lunch\r\n\r\nShall we?\r\n", "pcs00002", "Jiro"},
  };
  StoredBoard other{"mailbox.pcs99999", own.title, "4"};
  other.mark = '*';
  StoredBoard general{"mailbox.general", own.title, "5"};
  general.mark = '*';
  return {talk, news, own, other, general};
}

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    storefixture::writeStore(inst.path("log"), standardStore());
  }
  // What a session printed after the login line, before the farewell.
  std::string session(const std::string& keys, const std::vector<std::string>& extraConfig = {}) {
    std::string cfg = "#cpw\r\nno\r\n";
    for (const std::string& c : extraConfig) cfg += c;
    inst.writeFile("kels.cfg", cfg);
    RunResult r = inst.run({"v", kUser}, keys);
    last = r;
    std::string d = dialogue(r.out);
    const std::string login = "login User ID: " + kUser + "\n";
    if (d.rfind(login, 0) == 0) d = d.substr(login.size());
    if (d.size() >= kFarewell.size() && d.compare(d.size() - kFarewell.size(), kFarewell.size(), kFarewell) == 0)
      d.resize(d.size() - kFarewell.size());
    return d;
  }
  std::string seq() const { return inst.readFile("usr/" + kUser + ".seq"); }

  Installation inst;
  RunResult last;
};

const std::vector<std::string> kStandardList = {
    "---->   1 pcs.talk [ talk ]",
    "        2 pcs.news [ news ]",
    "        3 mailbox.pcs12345 [ \x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58 ]",
};

const Heading kNote5{" Note 5 talk (pcs.talk)", "[ BASENOTE with   2Res ]", "Title:Hello",
                     "Bytes: 14 Date : 95/01/05 15:07 Author pcs00001(Taro)"};
const Heading kNote5Res1{" Note 5 talk (pcs.talk)", "[ RESPONSE:   1 of   2 ]", "Title:Hello",
                         "Bytes: 7 Date : 95/01/05 15:07 Author pcs00002(Jiro)"};
const Heading kNote5Res2{" Note 5 talk (pcs.talk)", "[ RESPONSE:   2 of   2 ]", "Title:Hello",
                         "Bytes: 16 Date : 95/01/05 15:07 Author pcs00003(Saburo)"};
const Heading kNote6{" Note 6 talk (pcs.talk)", "[ BASENOTE ]", "Title:Quiet",
                     "Bytes: 17 Date : 95/01/05 15:07 Author pcs00001(Taro)"};

TEST_F(Reader, BoardListShowsTheUsersBoardsAndLeavesOnAnyOtherKey) {
  EXPECT_EQ(session("q"), listPage(kStandardList, "q"));
  EXPECT_EQ(last.status, 0);
  // The general mailbox only with #gmr; the view file is gone afterwards.
  std::vector<std::string> withGeneral = kStandardList;
  withGeneral.push_back("        5 mailbox.general [ \x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58 ]");
  EXPECT_EQ(session("\x1b", {"#gmr\r\nyes\r\n"}), listPage(withGeneral, "^["));
  EXPECT_FALSE(std::filesystem::exists(inst.path("kels0000.tmp")));
  // Nothing was read, so nothing was marked; the boards looked at for the
  // unread marks got their placeholder records.
  EXPECT_EQ(seq(), "");
}

TEST_F(Reader, UnreadMarksOnTheBoardList) {
  // pcs.talk has threads with responses nobody read; pcs.news none; the
  // mailbox one mail.
  inst.writeFile("usr/" + kUser + ".seq", seqRecord("mailbox." + kUser, 1, 1));
  EXPECT_EQ(session("q", {"#new\r\nyes\r\n"}),
            listPage({"---->   1+pcs.talk [ talk ]", "        2 pcs.news [ news ]",
                      "        3 mailbox.pcs12345 [ \x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58 ]"},
                     "q"));
  EXPECT_EQ(seq(), seqRecord("mailbox." + kUser, 1, 1) + seqRecord("pcs.news", 0, 0) + seqRecord("pcs.talk", 0, 0));
}

const Heading kNote23{" Note 23 talk (pcs.talk)", "[ BASENOTE with   1Res ] (Archive Note)", "Title:Old times",
                      "Bytes: 16 Date : 95/01/05 15:07 Author pcs00001(Taro)"};

TEST_F(Reader, ReadingThroughABoardMarksWhatTheKeysSay) {
  // Enter: 5; "n": 5 read up to 0, then 5/1; blank on the last page: 5/2
  // without marking; "l": 5 read up to 2, and the next thread with unread
  // responses is the archived 10023 (6 has none); "q": back to the list,
  // with the bar on the next board.
  const std::vector<std::string> nextList = {
      "        1 pcs.talk [ talk ]",
      "---->   2 pcs.news [ news ]",
      kStandardList[2],
  };
  EXPECT_EQ(session("\rn lqq"), listPage(kStandardList, "^M") + messagePage(kNote5, {"", "Hello all."}, "n") +
                                      messagePage(kNote5Res1, {"", "Hi."}, " ") +
                                      messagePage(kNote5Res2, {"", "Hello again."}, "l") +
                                      messagePage(kNote23, {"", "An old note."}, "q") + listPage(nextList, "q"));
  EXPECT_EQ(seq(), seqRecord("pcs.talk", 5, 2) + seqRecord("pcs.talk", 10023, 0));
}

const std::vector<std::string> kListOnNews = {
    "        1 pcs.talk [ talk ]",
    "---->   2 pcs.news [ news ]",
    kStandardList[2],
};

TEST_F(Reader, NoUnreadArticleTurnsTheUnreadKeysIntoLeaving) {
  const std::string marks = seqRecord("pcs.talk", 5, 2) + seqRecord("pcs.talk", 10023, 1);
  inst.writeFile("usr/" + kUser + ".seq", marks);
  // "l" finds nothing unread; blank still moves on (to 5/1); "N" finds
  // nothing again; "L" then leaves the board.
  EXPECT_EQ(session("\rl NLq"), listPage(kStandardList, "^M") + messagePage(kNote5, {"", "Hello all."}, "l") +
                                      noticeOnly("no unread article", " ") +
                                      messagePage(kNote5Res1, {"", "Hi."}, "N") + noticeOnly("no unread article", "L") +
                                      listPage(kListOnNews, "q"));
  EXPECT_EQ(seq(), marks);
  // "n" and Right leave the same way; ESC leaves without marking.
  for (const std::string key : {"n", "\x04", "\x1b"}) {
    std::string out = session("\rl" + key + "q");
    EXPECT_EQ(out.substr(out.size() - listPage(kListOnNews, "q").size()), listPage(kListOnNews, "q")) << key;
    EXPECT_EQ(seq(), marks) << key;
  }
}

TEST_F(Reader, SetAsideResetAndTheJumps) {
  const Heading note5Res1Again = kNote5Res1;
  EXPECT_EQ(session("\rUCb5/2\rb7/1\r=**1\r9\rJ\x13z"),
            listPage(kStandardList, "^M") + messagePage(kNote5, {"", "Hello all."}, "U") +
                // "U": thread 5 set aside; the next thread with unread responses.
                messagePage(kNote23, {"", "An old note."}, "C") +
                // "C" on a basenote: the thread counts as unread again.
                noticeOnly("reset sequencer", "b") + "\nBasenote:5/2\n" +
                messagePage(kNote5Res2, {"", "Hello again."}, "b") + "\nBasenote:7/1\n" +
                noticeOnly("#7 not found", "=") + messagePage(kNote5, {"", "Hello all."}, "*") +
                messagePage(kNote5Res2, {"", "Hello again."}, "*") + noticeOnly("already at last", "1") +
                "\nNumber:1" + messagePage(note5Res1Again, {"", "Hi."}, "9") + "\nNumber:9" +
                noticeOnly("res.9 not found", "J") + messagePage(kNote6, {"", "Nothing here."}, "^S") +
                // Left from a basenote: the previous thread's basenote, not its last response.
                messagePage(kNote5, {"", "Hello all."}, "z"));
  EXPECT_EQ(seq(), seqRecord("pcs.talk", 5, 10000) + seqRecord("pcs.talk", 10023, 0));
  EXPECT_EQ(last.status, 0);
}

const std::string kMailboxTitle = "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58";

TEST_F(Reader, MailboxPagesProfilesAndPlaceholders) {
  // Board 3 chosen by its number; the sender's stored profile by "p";
  // then the mail, whose first line (its envelope) the page leaves out;
  // the commands this build does not contain say so.
  inst.writeFile("prf/pcs00002", "Profile of pcs00002\r\n----\r\nJiro, from Osaka.\r\n");
  const std::string line1 = " Note 1 " + kMailboxTitle + " (mailbox." + kUser + ")";
  const Heading greeting{line1, "[ BASENOTE with   1Mail ]", "Handle: Jiro",
                         "Bytes: 31 Date : 95/01/05 15:07 Author pcs00002(Jiro)"};
  const Heading mail{line1, "[ MAILBOX:   1 of   1 ]", "Subject: Lunch",
                     "Bytes: 43 Date : 95/01/05 15:07 Author pcs00002(Jiro)"};
  const std::vector<std::string> greetingRows = {
      "", "", "        Jiro\x82\xB3\x82\xF1\x82\xA9\x82\xE7\x82\xCC\x83\x81\x83\x43\x83\x8B", "", ""};
  EXPECT_EQ(session("3\rpqnPq"),
            listPage(kStandardList, "3") + "\nNumber:3" + messagePage(greeting, greetingRows, "p") +
                "\nProfile of pcs00002\n----\n" + lines({"Jiro, from Osaka."}, kListRows) + "PROFILE>> q\n" +
                messagePage(greeting, greetingRows, "n") +
                messagePage(mail, {"Subject: Lunch", "", "Shall we?"}, "P") + noticeOnly("get profile", "q") +
                // No listed board after board 3: the bar goes to the first.
                // The keys have run out: nothing is echoed, and the reader ends.
                listPage(kStandardList, ""));
  EXPECT_EQ(seq(), seqRecord("mailbox." + kUser, 1, 1));
  // "P" asks the network even with a stored profile.
  EXPECT_EQ(inst.readFile("upl/00000upl"), "pcs00002 (Jiro)\r\n");
}

const std::string kPressAnyKey =
    "\x8F\x80\x94\xF5\x82\xAA\x82\xC5\x82\xAB\x82\xBD\x82\xE7\x82\xC7\x82\xEA\x82\xA9\x83\x4C\x81\x5B"
    "\x82\xF0\x89\x9F\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2. ";

TEST_F(Reader, ThreadsWithoutTheirBasenoteAndCountsLearnedByShowing) {
  // The board begins with a response whose basenote was never captured
  // (note 3, no index record); note 4's index knows one response of two;
  // note 7 is another response without basenote, numbered 5.
  StoredBoard mend("pcs.mend", "mend", "1");
  mend.threads = {{4, 1, "Four"}};
  mend.messages = {{3, 1, "\r\nOrphan.\r\n"},
                   {4, 0, "\r\nFour.\r\n"},
                   {4, 1, "\r\nClear \x1b[2J screen\x07.\r\n"},
                   {4, 2, "\r\nTwo.\r\n"},
                   {7, 5, "\r\nLate.\r\n"}};
  storefixture::writeStore(inst.path("log"), {mend});
  const std::string index = inst.readFile("log/1i.kel");
  auto heading = [](int note, const std::string& kind, const std::string& title, int bytes) {
    return Heading{" Note " + std::to_string(note) + " mend (pcs.mend)", kind, "Title:" + title,
                   "Bytes: " + std::to_string(bytes) + " Date : 95/01/05 15:07 Author pcs00001(Taro)"};
  };
  const std::string plain4of1 =
      "\r\n\r\n Note 4 mend (pcs.mend)\r\n[ RESPONSE:   1 of   1 ]\r\nTitle:Four\r\n"
      "Bytes: 23 Date : 95/01/05 15:07 Author pcs00001(Taro)\r\n"
      "\r\nClear _[2J screen_.\r\n\r\n";
  // "x" prints the message plain, its control bytes masked, then waits for
  // a key (here "k", used up) and shows the page again.
  EXPECT_EQ(session("\rnnxknnq"),
            listPage({"---->   1 pcs.mend [ mend ]"}, "^M") +
                messagePage(heading(3, "[ RESPONSE:   1 of   1 ]", "", 11), {"", "Orphan."}, "n") +
                messagePage(heading(4, "[ BASENOTE with   1Res ]", "Four", 9), {"", "Four."}, "n") +
                messagePage(heading(4, "[ RESPONSE:   1 of   1 ]", "Four", 23), {"", "Clear [2J screen."}, "x") +
                plain4of1 + kPressAnyKey + "\n" +
                messagePage(heading(4, "[ RESPONSE:   1 of   1 ]", "Four", 23), {"", "Clear [2J screen."}, "n") +
                messagePage(heading(4, "[ RESPONSE:   2 of   2 ]", "Four", 8), {"", "Two."}, "n") +
                messagePage(heading(7, "[ RESPONSE:   5 of   5 ]", "", 9), {"", "Late."}, "q") +
                listPage({"---->   1 pcs.mend [ mend ]"}, ""));
  // Showing 4/2 taught note 4's index record its second response; showing
  // 7/5 changed no other note's record.
  std::string raised = index;
  raised.replace(25, 6, "000002");
  EXPECT_EQ(inst.readFile("log/1i.kel"), raised);
  EXPECT_EQ(last.status, 0);
}

TEST_F(Reader, AMessagePageThatCannotBeShownLeavesTheBoard) {
  // On the board's last message the view file goes away under the reader
  // (an outside command removes it): the pager cannot open it, and the
  // reader leaves the board with a notice instead of asking for the next
  // message, which there is none of, for ever.
  const Heading last{" Note 23 talk (pcs.talk)", "[ RESPONSE:   1 of   1 ] (Archive Note)", "Title:Old times",
                     "Bytes: 17 Date : 95/01/05 15:07 Author pcs00001(Taro)"};
  EXPECT_EQ(session("\rJJ*!rm kels0000.tmp\rkq"),
            listPage(kStandardList, "^M") + messagePage(kNote5, {"", "Hello all."}, "J") +
                messagePage(kNote6, {"", "Nothing here."}, "J") + messagePage(kNote23, {"", "An old note."}, "*") +
                messagePage(last, {"", "An old reply."}, "!") + "\nCommand:rm kels0000.tmp" + kPressAnyKey + "\n" +
                "kels: the message page cannot be shown ('\\kels0000.tmp').\n" + listPage(kListOnNews, "q"));
  // Entering the board gave it its placeholder record; nothing was marked.
  EXPECT_EQ(seq(), seqRecord("pcs.talk", 0, 0));
}

TEST_F(Reader, PromptsLeftEmptyWriteNothingAndRefusalsSayWhy) {
  // The writing and saving keys answered with an empty line come back to
  // the page without a notice and queue nothing.
  for (const char* key : {"M", "m", "R", "r", "S", "s", "e"}) {
    std::string out = session(std::string("\rn") + key + "\rq");  // on a response, 5/1
    EXPECT_EQ(out.find("not available"), std::string::npos) << key;
    EXPECT_EQ(inst.readFile("usr/" + kUser + ".kel"), "") << key;
  }
  // Writing to an archived note is refused; a basenote is not deleted.
  std::string out = session("\rJJWq");
  EXPECT_NE(out.find(messagePage(kNote23, {"", "An old note."}, "W") + noticeOnly("can't write", "q")),
            std::string::npos);
  out = session("\rDq");
  EXPECT_NE(out.find(noticeOnly("can't delete basenote", "q")), std::string::npos);
  // A user whose mark is not blank may not delete or zap.
  std::string users = inst.readFile("usr/userfile.kel");
  users[8] = '*';
  inst.writeFile("usr/userfile.kel", users);
  out = session("\rDZq");
  EXPECT_NE(out.find(noticeOnly("you can't delete", "Z") + noticeOnly("you can't zap", "q")), std::string::npos);
}

TEST_F(Reader, HelpScreensAndTheListTargetAfterABoard) {
  inst.writeFile("usr/kelboard.hlp", "Board list help\r\n---\r\nEnter opens a board.\r\n");
  inst.writeFile("usr/kelnotes.hlp", "Message help\r\n---\r\nn: next.\r\n");
  const std::vector<std::string> withGeneral = {
      "        1 pcs.talk [ talk ]", "        2 pcs.news [ news ]",
      "        3 mailbox.pcs12345 [ " + kMailboxTitle + " ]",
      "---->   5 mailbox.general [ " + kMailboxTitle + " ]"};
  std::vector<std::string> first = withGeneral;
  first[0] = kStandardList[0];
  first[3] = "        5 mailbox.general [ " + kMailboxTitle + " ]";
  // "?" on the list and on a page shows the help; after board 3 the bar
  // goes to the next listed board, 5 (board 4 is another user's mailbox).
  const std::string out = session("?q3\r?qqq", {"#gmr\r\nyes\r\n"});
  const std::string boardHelp = "\nBoard list help\n---\n" + lines({"Enter opens a board."}, kListRows) + "HELP>> q\n";
  const std::string noteHelp = "\nMessage help\n---\n" + lines({"n: next."}, kListRows) + "HELP>> q\n";
  EXPECT_EQ(out.substr(0, listPage(first, "?").size() + boardHelp.size()), listPage(first, "?") + boardHelp);
  EXPECT_NE(out.find("NOTES>> ?\n" + noteHelp), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - listPage(withGeneral, "q").size()), listPage(withGeneral, "q"));
}

TEST_F(Reader, PagingAtTheFirstAndTheLastPage) {
  // A basenote of 30 text lines: pages of 19 rows, a page step of 18.
  StoredBoard longBoard("pcs.long", "long", "1");
  longBoard.threads = {{1, 1, "Long"}};
  std::string text;
  std::vector<std::string> all;
  for (int i = 1; i <= 30; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line %02d", i);
    all.push_back(line);
    text += std::string(line) + "\r\n";
  }
  longBoard.messages = {{1, 0, text}, {1, 1, "\r\nShort.\r\n"}};
  storefixture::writeStore(inst.path("log"), {longBoard});
  const Heading head{" Note 1 long (pcs.long)", "[ BASENOTE with   1Res ]", "Title:Long",
                     "Bytes: 270 Date : 95/01/05 15:07 Author pcs00001(Taro)"};
  const Heading res{" Note 1 long (pcs.long)", "[ RESPONSE:   1 of   1 ]", "Title:Long",
                    "Bytes: 10 Date : 95/01/05 15:07 Author pcs00001(Taro)"};
  const std::vector<std::string> first(all.begin(), all.begin() + 19), second(all.begin() + 18, all.end());
  auto secondPage = [&](const std::string& key) { return "\n" + lines(second, kMessageRows) + "NOTES>> " + key + "\n"; };
  // blank: the second page (no heading); Left: back to the first; Left on
  // the first: the previous message, which there is none of; blank (the
  // notice stands, so no page is printed), then blank on the last page: the
  // next message; blank on that one-page message: the next, none.
  EXPECT_EQ(session("\r \x13\x13   q"),
            listPage({"---->   1 pcs.long [ long ]"}, "^M") + messagePage(head, first, " ", "-- more 19/30 -- ") +
                secondPage("^S") + messagePage(head, first, "^S", "-- more 19/30 -- ") +
                noticeOnly("first message", " ") + noticeOnly("first message", " ") +
                messagePage(res, {"", "Short."}, " ") + noticeOnly("last article", "q") +
                listPage({"---->   1 pcs.long [ long ]"}, ""));
}

TEST_F(Reader, ABoardWithNothingToShowMarksNothing) {
  // pcs.ghost's index knows a thread whose messages are not there: it is
  // listed with news, and "l" opens it, but nothing can be shown, so the
  // reader stays on the board list and no mark of the board read before
  // (5/1) lands on it.
  std::vector<StoredBoard> boards = standardStore();
  StoredBoard ghost("pcs.ghost", "ghost", "9");
  ghost.threads = {{1, 1, "Ghost"}};
  boards.insert(boards.begin() + 1, ghost);
  storefixture::writeStore(inst.path("log"), boards);
  session("\rnql", {"#new\r\nyes\r\n"});
  EXPECT_EQ(seq(), seqRecord("mailbox." + kUser, 0, 0) + seqRecord("pcs.ghost", 0, 0) + seqRecord("pcs.news", 0, 0) +
                       seqRecord("pcs.talk", 5, 1));
  EXPECT_EQ(last.status, 0);
}

TEST_F(Reader, ABoardListThatCannotBeWrittenEndsTheReaderAndSaysSo) {
  std::filesystem::create_directory(inst.path("kels0000.tmp"));  // the view file's name is taken
  EXPECT_EQ(session("\r"), "kels: the board list cannot be written ('\\kels0000.tmp').\n");
  EXPECT_EQ(last.status, 1);
}

}  // namespace
}  // namespace kels::e2e
