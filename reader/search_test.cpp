/*
 * Runs the search against boards built by the tests themselves. matchingField is checked alone
 * with a table of records; the other tests build a board, put the reader on a message, search, and
 * compare the position, the notice and often the returned number. The table tests place the reader
 * anew for each case, while ThroughManyBlocks and TheQuestionOffersTheLastString let a search
 * start where the one before ended, so the order of their calls matters.
 */
#include "reader/search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reader/test_board.h"
#include "screen/memory_console.h"

namespace kels {
namespace {

using testboard::Message;
using Msg = std::pair<int32_t, int32_t>;

TEST(MatchingField, FieldsInTheirOrder) {
  const HeaderRecord base{7, 0, "92/12/05", "11:30", "pcs00123", "Saburo", 0, 0};
  HeaderRecord response = base;
  response.resNo = 2;
  // Repeats the author and the handle, so the cases for those two pass only while the fields are
  // tried before the title.
  const std::string title = "pcs00123 and Saburo in the title";
  struct Case {
    const char* what;
    const HeaderRecord& message;
    const std::string* title;
    const char* text;
    SearchField field;
  };
  // The text "1" is in the author pcs00123, in the date 92/12/05 and in the time 11:30; the author
  // is tried first, so it is the field named.
  const Case cases[] = {
      {"author beats title", base, &title, "pcs00123", SearchField::Author},
      {"handle beats title", base, &title, "Sabu", SearchField::Handle},
      {"date", base, &title, "92/12", SearchField::Date},
      {"time", base, nullptr, "11:3", SearchField::Time},
      {"the digit 1 in the time", base, nullptr, "1", SearchField::Author},
      {"title", base, &title, "in the", SearchField::Title},
      {"title only for a basenote", response, &title, "in the", SearchField::None},
      {"case distinct", base, &title, "saburo", SearchField::None},
      {"across fields never", base, nullptr, "pcs00123Saburo", SearchField::None},
  };
  for (const Case& c : cases) EXPECT_EQ(matchingField(c.message, c.title, c.text), c.field) << c.what;
}

// Tests that need this small mixed board call makeBoard; those that need thousands of headers
// build their own.
class Search : public testboard::Board {
 protected:
  // Notes 1, 10, 11 (a thread of their own each) and an archived one; no
  // field holds the digit 1 except where a case says so.
  void makeBoard() {
    Message one{1, 0, "one\r\n", "pcs00002", "Jiro", "92/11/30", "09:05", "A first title"};
    one.resCount = 2;
    Message ten{10, 0, "ten\r\n", "pcs00003", "Saburo", "92/02/05", "09:05", "Tenth, pcs00009 named"};
    Message eleven{11, 0, "eleven\r\n", "pcs00009", "Shiro", "93/02/02", "08:05", "Eleventh"};
    // Response 2 of a note without a basenote, hence without a title. Its handle holds an ESC
    // byte, which shows as "_", so "Goro_X" is not in the stored bytes and is found only by
    // parsing the records.
    Message orphan{13, 2, "orphan\r\n", "pcs00005", "Goro\x1bX", "93/02/02", "08:05"};
    Message archived{10012, 0, "old\r\n", "pcs00007", "Hachi", "90/09/09", "23:45", "Old twelve"};
    build({one, {1, 1, "r\r\n", "pcs00003", "Saburo", "92/11/30", "09:06"},
           {1, 2, "r\r\n", "pcs00004", "Shiro", "92/12/24", "21:00"}, ten,
           {10, 1, "r\r\n", "pcs00002", "Jiro", "93/01/03", "09:05"}, eleven, orphan, archived});
  }
};

TEST_F(Search, FindsTheFirstMatchInTheDirectionAsked) {
  makeBoard();
  struct Case {
    const char* what;
    Msg from;
    int key;
    std::string text;
    Msg to;
    const char* notice;
    int result;
  };
  // Nearness comes before field order: from 1/0, "pcs00009" stops at 10/0, whose title names it,
  // although 11/0 has it as author. The field order decides only within one message. Searching "1"
  // from 1/2 passes 10/0, where no searched field holds that digit, and stops at 10/1 for its date
  // 93/01/03.
  const Case cases[] = {
      {"92/12 forward from the first", {1, 0}, ']', "92/12", {1, 2}, "find date", 1},
      {"the digit 1: the next field holding it, not a note number", {1, 2}, ']', "1", {10, 1}, "find date", 1},
      {"a title, on a basenote", {1, 0}, ']', "Eleventh", {11, 0}, "find title", 1},
      {"author before title", {1, 0}, ']', "pcs00009", {10, 0}, "find title", 1},
      {"author of 11 before its title", {10, 0}, ']', "pcs00009", {11, 0}, "find author", 1},
      {"handle", {1, 0}, ']', "Shi", {1, 2}, "find handle", 1},
      {"time", {1, 0}, ']', "21:", {1, 2}, "find time", 1},
      {"backward", {10012, 0}, '[', "Jiro", {10, 1}, "find handle", 1},
      {"any other key is backward", {10012, 0}, 'x', "92/11", {1, 1}, "find date", 1},
      {"never the current message", {1, 1}, ']', "pcs00003", {10, 0}, "find author", 1},
      {"backward from the first", {1, 0}, '[', "9", {1, 0}, "can't find", 0},
      {"no wrap at the end", {10012, 0}, ']', "pcs00002", {10012, 0}, "can't find", 0},
      {"a thread without basenote is found and shown", {11, 0}, ']', "Goro", {13, 2}, "find handle", 1},
      {"a control byte shows as _ and is found so", {1, 0}, ']', "Goro_X", {13, 2}, "find handle", 1},
      {"the archived note's title", {1, 0}, ']', "twelve", {10012, 0}, "find title", 1},
  };
  for (const Case& c : cases) {
    // Placed anew, so that no case depends on the one before.
    place(c.from.first, c.from.second);
    const int result = searchMessages(*store_, session_->pos, view_, c.text, c.key);
    EXPECT_EQ(where(), c.to) << c.what;
    EXPECT_EQ(view_.notice, c.notice) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    // The view shows where the search left the reader.
    EXPECT_NE(viewText().find("Bytes:"), std::string::npos) << c.what;
    // The next search starts from msgPos, so it has to agree with the note and response numbers.
    EXPECT_EQ(session_->pos.msgPos, *store_->messagePosition(c.to.first, c.to.second)) << c.what;
  }
}

// A board of many blocks of headers and index records: matches near the
// far end in both directions, titles included.
TEST_F(Search, ThroughManyBlocks) {
  // The 3000 headers and 1500 index records fill three blocks of each, at 1024 and 512 records a
  // block.
  std::vector<Message> messages;
  for (int32_t note = 1; note <= 1500; ++note) {
    Message base{note, 0, "b\r\n", "pcs00002", "Jiro", "95/01/05", "15:07", "title " + std::to_string(note)};
    base.resCount = 1;
    messages.push_back(base);
    messages.push_back({note, 1, "r\r\n", "pcs00003", "Saburo"});
  }
  // Note n has its basenote at 2 * (n - 1) and its response one further, so 2 * 1400 + 1 is 1401/1
  // and 2 * 20 is 21/0.
  messages[2 * 1400 + 1].handle = "Needle";
  messages[2 * 30 + 1].handle = "Needle";
  messages[2 * 1450].title = "title with a pin";
  messages[2 * 20].title = "title with a pin";
  build(messages);
  place(1, 0);
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "Needle", ']'), 1);
  EXPECT_EQ(where(), Msg(31, 1));
  // Starts on 31/1, itself a match, and must go on to the next one.
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "Needle", ']'), 1);
  EXPECT_EQ(where(), Msg(1401, 1));
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "pin", ']'), 1);
  EXPECT_EQ(where(), Msg(1451, 0));
  EXPECT_EQ(view_.notice, "find title");
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "Needle", '['), 1);
  EXPECT_EQ(where(), Msg(1401, 1));
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "pin", '['), 1);
  EXPECT_EQ(where(), Msg(21, 0));
  // 1500/0 lies ahead of 21/0, so going backward fails and leaves the reader on 21/0 for the
  // forward search below.
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "title 1500", '['), 0);
  EXPECT_EQ(view_.notice, "can't find");
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "title 1500", ']'), 1);
  EXPECT_EQ(where(), Msg(1500, 0));
}

// A key waiting while the search reads stops it: the key is read, the
// reader stays where it was, "user about".  A match in the headers read
// before it looks is still found.
TEST_F(Search, AWaitingKeyStopsIt) {
  std::vector<Message> messages;
  for (int32_t note = 1; note <= 3000; ++note) messages.push_back({note, 0, "b\r\n"});
  messages[500].handle = "Early";
  messages[2900].handle = "Late";
  build(messages);
  struct Case {
    const char* text;
    Msg to;
    const char* notice;
    size_t keysLeft;
  };
  // The scan asks about a key only after a whole block without a match. "Early", in the first 1024
  // headers after 1/0, is found before that and "y" stays unread; "Late", at note 2901, lies in
  // the third block, so "y" is taken and the reader stays on 1/0.
  const Case cases[] = {{"Late", {1, 0}, "user about", 0}, {"Early", {501, 0}, "find handle", 1}};
  for (const Case& c : cases) {
    place(1, 0);
    // A new console for each case, so that keysLeft counts that case's keys alone.
    MemoryConsole con(MemoryConsole::Dumb);
    ConsoleScope scope(con);
    con.typeAhead("xy");
    ASSERT_EQ(readKey(), 'x');  // "y" is waiting now
    searchMessages(*store_, session_->pos, view_, c.text, ']');
    EXPECT_EQ(where(), c.to) << c.text;
    EXPECT_EQ(view_.notice, c.notice) << c.text;
    EXPECT_EQ(con.keysLeft(), c.keysLeft) << c.text;
  }
}

TEST_F(Search, TheQuestionOffersTheLastString) {
  makeBoard();
  place(1, 0);
  MemoryConsole con(MemoryConsole::Dumb);
  ConsoleScope scope(con);
  con.type("Saburo\r");
  runSearchCommand(*session_, ']');
  EXPECT_EQ(where(), Msg(1, 1));
  EXPECT_EQ(session_->searchString, "Saburo");
  // Enter takes the string offered; an emptied line searches nothing and
  // keeps it.
  con.type("\r");
  runSearchCommand(*session_, ']');
  // The reader already stood on the match at 1/1, so the same string leads on to 10/0.
  EXPECT_EQ(where(), Msg(10, 0));
  EXPECT_NE(con.stream().find("Search String:Saburo"), std::string::npos);
  // Six backspaces, one for each letter of the offered "Saburo", empty the line.
  con.type(std::string(6, '\x08') + "\r");
  runSearchCommand(*session_, ']');
  EXPECT_EQ(where(), Msg(10, 0));
  // The command clears the notice before it asks, so the one from the last search is gone though
  // nothing was searched.
  EXPECT_EQ(view_.notice, "");
  EXPECT_EQ(session_->searchString, "Saburo");
}

TEST_F(Search, ABoardNotReadyIsLeftAlone) {
  makeBoard();
  place(1, 0);
  store_->closeBoard();
  view_.notice = "old";
  // 1/1 has a "1" in its date 92/11/30, so a search that did run would leave 1/0. The old notice
  // goes all the same, as it is cleared before the board is checked.
  EXPECT_EQ(searchMessages(*store_, session_->pos, view_, "1", ']'), 1);
  EXPECT_EQ(view_.notice, "");
  EXPECT_EQ(where(), Msg(1, 0));
}

}  // namespace
}  // namespace kels
