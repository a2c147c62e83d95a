// Finding in every board from the reader: the words of a typed line, the
// list's lines, and scripted sessions on the in-memory console (the list,
// the message chosen on another board with its read mark, the way back).
#include "reader/find_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "reader/reader.h"
#include "screen/console.h"
#include "screen/memory_console.h"
#include "store/note_store.h"
#include "reader/reader_session_fixture.h"
#include "tests/reader_store.h"
#include "users/user_file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;
using storefixture::seqRecord;
using storefixture::StoredBoard;

const std::string kKanji = "\x8a\xbf\x8e\x9a";  // two kanji
const std::string kMailboxTitle = "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58";

std::string padded(std::string s) {
  s.resize(79, ' ');
  return s;
}

TEST(FindWords, BlanksSeparateAndDoubleQuotesGroup) {
  struct Case {
    std::string typed;
    std::vector<std::string> words;
  } cases[] = {
      {"Talk", {"Talk"}},
      {"  " + kKanji + "  Talk\t", {kKanji, "Talk"}},
      {"\"" + kKanji + " Talk\"", {kKanji + " Talk"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"open to the end", {"open to the end"}},
      {"don't", {"don't"}},  // an apostrophe is text
      {"\"\"  ", {}},
      {"", {}},
      // A trail byte equal to a backslash or an "@" stays inside its word.
      {"\x95\x5c \x82\x40x", {"\x95\x5c", "\x82\x40x"}},
      // The ideographic space separates, outside quotes only; the bytes 81 40
      // across two characters are no space.
      {kKanji + "\x81\x40Talk \"a\x81\x40" "b\"", {kKanji, "Talk", "a\x81\x40" "b"}},
      {"\x81\x81\x40", {"\x81\x81\x40"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitFindWords(c.typed), c.words) << c.typed;
}

TEST(FindLines, FieldsCutOnCharacterBoundaries) {
  FoundMessage m;
  m.boardName = "pcs.talk";
  m.noteNo = 5;
  m.resNo = 1;
  m.header.date = "95/01/05";
  m.header.author = "pcs00002";
  m.title = "Hello";
  EXPECT_EQ(findListLine(1, m, ' '), padded("        1 pcs.talk            5/1    95/01/05 pcs00002 Hello"));
  // A basenote shows no response; an archived note its number modulo
  // 10000; a long name, author and title are cut, the title on a character
  // boundary after the blank a capture leaves before it (after "a", 12
  // kanji do not fit 23 bytes: the line ends in a blank).
  m.boardName = "mailbox.pcs12345-and-more";
  m.noteNo = 10023;
  m.resNo = 0;
  m.header.author = "someone@example.com";
  std::string kanji12;
  for (int i = 0; i < 12; ++i) kanji12 += "\x8a\xbf";
  m.title = " a" + kanji12;
  const std::string line = findListLine(123, m, '*');
  EXPECT_EQ(line, "      123*mailbox.pcs12345   23      95/01/05 someone@ a" + kanji12.substr(0, 22) + " ");
  // A response number of five digits pushes the rest right; the line is
  // still 79 bytes, its last character whole.
  m.noteNo = 7;
  m.resNo = 12345;
  m.title = kanji12;
  const std::string pushed = findListLine(2, m, '+');
  EXPECT_EQ(pushed.substr(0, 56), "        2+mailbox.pcs12345    7/12345 95/01/05 someone@ ");
  EXPECT_EQ(pushed.size(), 79u);
  EXPECT_EQ(pushed.substr(56), kanji12.substr(0, 22) + " ");
  // The head line's typed text is cut so that the line fits.
  EXPECT_EQ(findListHeadLine(kKanji + " Talk", 3, false), "[ FIND ] " + kKanji + " Talk (3 found)");
  EXPECT_EQ(findListHeadLine("x", 0, true), "[ FIND ] x (0 found, stopped)");
  const std::string head = findListHeadLine(std::string(30, 'a') + kanji12 + kanji12, 1, false);
  EXPECT_LE(head.size(), 79u);
  EXPECT_EQ(head.substr(head.size() - 12), "\x8a\xbf (1 found)");
}

// Two note boards, the user's mailbox and another user's; the words are in
// messages of each.
class FindSession : public ReaderInstallationTest {
 protected:
  void SetUp() override {
    ReaderInstallationTest::SetUp();
    if (HasFatalFailure()) return;
    StoredBoard talk("pcs.talk", "talk", "1");
    talk.threads = {{5, 1, "Hello"}, {6, 0, "Words"}};
    talk.messages = {{5, 0, "\r\nHello all.\r\n"},
                     {5, 1, "\r\nAbout " + kKanji + " Talk.\r\n", "pcs00002", "Jiro", "95/02/01"},
                     {6, 0, "\r\n" + kKanji + " only.\r\n"}};
    StoredBoard news("pcs.news", "news", "2");
    news.threads = {{1, 2, "News"}};
    news.messages = {{1, 0, "\r\nWelcome.\r\n"},
                     {1, 1, "\r\nNothing.\r\n"},
                     {1, 2, "\r\ntalk of " + kKanji + "\r\n", "pcs00003", "Saburo", "96/03/04"}};
    StoredBoard own("mailbox.pcs12345", kMailboxTitle, "3");
    own.mark = '*';
    own.threads = {{1, 1, "Jiro", ' ', "pcs00002"}};
    own.messages = {{1, 0, "\r\n\r\n\tJiro\r\n\r\n\r\n", "pcs00002", "Jiro"},
                    {1, 1, "To: pcs12345\r\nSubject: Lunch\r\n\r\n" + kKanji + " TALK?\r\n", "pcs00002", "Jiro"}};
    StoredBoard other("mailbox.pcs99999", kMailboxTitle, "4");
    other.mark = '*';
    other.threads = {{1, 1, "Hanako", ' ', "pcs00004"}};
    other.messages = {{1, 0, "\r\n\r\n\tHanako\r\n\r\n\r\n", "pcs00004", "Hanako"},
                      {1, 1, "Subject: Secret\r\n\r\n" + kKanji + " Talk\r\n", "pcs00004", "Hanako"}};
    storefixture::writeStore(dir_ / "log", {talk, news, own, other});
    storefixture::writeBytes(dir_ / "usr" / "pcs12345.seq", seqRecord("pcs.talk", 5, 1));
  }
  std::string seq() const { return storefixture::readBytes(dir_ / "usr" / "pcs12345.seq"); }
  // Every outside command ("!", which then waits for a key) records the
  // message page's first two rows, the notice at the top right included.
  void recordPages(MemoryConsole& con) {
    con.onCommand = [this, &con](std::string_view) {
      pages.push_back(trimmed(con.rowText(1)) + "|" + trimmed(con.rowText(2)));
      return 0;
    };
  }
  std::vector<std::string> pages;
};

const std::string kFound1 = padded("        1 pcs.talk            5/1    95/02/01 pcs00002 Hello");
const std::string kFound2 = padded("        2+pcs.news            1/2    96/03/04 pcs00003 News");
const std::string kFound3 = padded("        3+mailbox.pcs12345    1/1    95/01/05 pcs00002 Lunch");
const std::string kTalk51 = " Note 5 talk (pcs.talk)|[ RESPONSE:   1 of   1 ]";

// The reader's session as "/" finds it on pcs.talk: the store on board 1,
// the user's read marks open on that board.
struct TalkSession {
  explicit TalkSession(const fs::path& dir) {
    store.openCatalogue();
    users.user.id = "pcs12345";
    marks.path = (dir / "usr" / "pcs12345.seq").string();
    view.name = "kels0000.tmp";
    ready = store.openBoardAt(0) && marks.open() == 1;
    if (ready) marks.useBoard("pcs.talk");
  }
  NoteStore store;
  UserFile users;
  SeqFile marks;
  ViewState view;
  ReadingSession session{store, users, marks, view, {}, true, true, {}, {}};
  bool ready = false;
};

TEST_F(FindSession, TheListsBytesInCatalogueAndHeaderOrder) {
  TalkSession t(dir_);
  ASSERT_TRUE(t.ready);
  ReadingSession& s = t.session;
  // Both words, in either case and wherever they are; not 6/0 (one word
  // only), not the other user's mailbox.
  const FindListing listing = buildFindList(s, kKanji + " talk", {kKanji, "talk"});
  ASSERT_TRUE(listing.written);
  EXPECT_FALSE(listing.stopped);
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[1].boardPos, 1);
  EXPECT_EQ(listing.entries[1].noteNo, 1);
  EXPECT_EQ(listing.entries[1].resNo, 2);
  EXPECT_EQ(storefixture::readBytes(dir_ / "tmp" / "kels0000.tmp"),
            padded("[ FIND ] " + kKanji + " talk (3 found)") + "\r\n" +
                "       No Board            Note/Res Date     Author   Title\r\n" + kFound1 + "\r\n" + kFound2 +
                "\r\n" + kFound3 + "\r\n");
  EXPECT_EQ(t.view.lineCount, 5);
  // The read marks are on the open board again.
  EXPECT_EQ(t.marks.boardName, "pcs.talk");
  EXPECT_EQ(t.marks.getMark(5), 1);
}

TEST_F(FindSession, AKeyStopsTheSearchAndTheListHoldsWhatWasFoundUntilThen) {
  TalkSession t(dir_);
  ASSERT_TRUE(t.ready);
  ReadingSession& s = t.session;
  MemoryConsole con(MemoryConsole::DosV, 25);
  ConsoleScope scope(con);
  con.typeAhead("xy");
  readKey();  // "y" is now waiting, as a key pressed during the search
  const FindListing listing = buildFindList(s, kKanji, {kKanji});
  EXPECT_TRUE(listing.stopped);
  EXPECT_EQ(con.keysLeft(), 0u) << "the key that stopped it is used up";
  // What was found is the beginning of the whole result, in order.
  const std::vector<std::pair<int32_t, int32_t>> all = {{0, 5}, {0, 6}, {1, 1}, {2, 1}};
  ASSERT_LE(listing.entries.size(), all.size());
  for (size_t i = 0; i < listing.entries.size(); ++i)
    EXPECT_EQ(std::make_pair(listing.entries[i].boardPos, listing.entries[i].noteNo), all[i]) << i;
  const std::string text = storefixture::readBytes(dir_ / "tmp" / "kels0000.tmp");
  EXPECT_EQ(text.substr(0, 81), padded("[ FIND ] " + kKanji + " (" + std::to_string(listing.entries.size()) +
                                       " found, stopped)") + "\r\n");
  EXPECT_EQ(t.view.lineCount, 2 + static_cast<int32_t>(listing.entries.size()));
}

TEST_F(FindSession, EnterOpensTheMessageOnItsBoardAndItsReadMarkIsSet) {
  MemoryConsole con(MemoryConsole::DosV, 25);
  recordPages(con);
  // Board 1 at 5/0; "/" and the words; on the list, down to the second
  // entry and Enter: news 1/2; "q" marks it read (the board list's bar then
  // goes to the board after news).
  con.type("\r/" + kKanji + " talk\rj\r!a\rkq");
  run(con);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], " Note 1 news (pcs.news)|[ RESPONSE:   2 of   2 ]");
  // (The list's marks gave each board with a message found its placeholder
  // record, as the board list does.)
  EXPECT_EQ(seq(), seqRecord("mailbox.pcs12345", 0, 0) + seqRecord("pcs.news", 1, 2) + seqRecord("pcs.talk", 5, 1));
}

TEST_F(FindSession, LeavingTheListOrFindingNothingComesBackToTheMessage) {
  MemoryConsole con(MemoryConsole::DosV, 25);
  recordPages(con);
  // At 5/1: the list (5/1, 6/0, news 1/2, the mail) left with ESC, then
  // with "q"; a typed number opens the fourth entry (the mail), and "/" from there with the last find
  // offered again (Ctrl-U clears it) finds nothing: "can't find".
  con.type("\rn/" + kKanji + "\r\x1b!a\rk/\rq!b\rk/\r4\r!c\rk/\x15nowhere\r!d\rk");
  run(con);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0], kTalk51);
  EXPECT_EQ(pages[1], kTalk51);
  EXPECT_EQ(pages[2], " Note 1 " + kMailboxTitle + " (mailbox.pcs12345)|[ MAILBOX:   1 of   1 ]");
  // The mail again, "can't find" at the top right.
  const std::string heading = " Note 1 " + kMailboxTitle + " (mailbox.pcs12345)";
  EXPECT_EQ(pages[3].substr(0, heading.size()), heading);
  const std::string rest = std::string(79 - heading.size() - 10, ' ') + "can't find|[ MAILBOX:   1 of   1 ]";
  EXPECT_EQ(pages[3].substr(heading.size()), rest);
}

TEST_F(FindSession, FromTheBoardListAndBackToIt) {
  MemoryConsole con(MemoryConsole::DosV, 25);
  recordPages(con);
  // On the board list, the bar on board 2; "/" with a word found only on
  // board 1; ESC: the list again with the bar on board 2 (Enter opens it).
  // Then "/" again, the last find taken as offered, and Enter: 6/0 on
  // board 1.
  con.type("j/only\r\x1b\r!a\rkq/\r\r!b\rk");
  run(con);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], " Note 1 news (pcs.news)|[ BASENOTE with   2Res ]");
  EXPECT_EQ(pages[1], " Note 6 talk (pcs.talk)|[ BASENOTE ]");
}

}  // namespace
}  // namespace kels
