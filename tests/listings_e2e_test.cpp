// The board index, the response index and search on the plain terminal,
// end to end: build/kels v in a scratch installation over a hand-made
// store, keys through a pipe; the listing pages, the message reached
// afterwards and its notice are compared byte for byte.
#include <gtest/gtest.h>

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

StoredBoard talkBoard() {
  StoredBoard talk{"pcs.talk", "talk", "1"};
  talk.threads = {
      {3, 3, "Three", ' ', "pcs00001", "92/11/30"},
      {12, 3, "Twelve", '%', "pcs00002", "92/12/01"},
      {10012, 1, "Old twelve", ' ', "pcs00003", "91/01/02"},
      {10023, 0, "Old twenty-three", '@', "pcs00004", "91/02/03"},
  };
  talk.messages = {
      {3, 0, "\r\n\r\n\tFirst   visible\r\nline.\r\n", "pcs00001", "Taro", "92/11/30", "09:15"},
      {3, 1, "One.\r\n", "pcs00002", "Jiro", "92/12/01", "10:00"},
      {3, 2, "Two.\r\n", "pcs00003", "Saburo", "92/12/05", "11:30"},
      {3, 3, "Three.\r\n", "pcs00004", "Shiro", "93/01/05", "12:45"},
      {12, 0, "Twelve.\r\n", "pcs00002", "Jiro", "92/12/01", "08:00"},
      {12, 1, "Res one.\r\n", "pcs00001", "Taro", "92/12/02", "08:01"},
      {12, 2, "Res two.\r\n", "pcs00001", "Taro", "92/12/03", "08:02"},
      {12, 3, "Res three.\r\n", "pcs00001", "Taro", "92/12/04", "08:03"},
      {10012, 0, "Archived.\r\n", "pcs00003", "Saburo", "91/01/02", "07:00"},
      {10012, 1, "Archived reply.\r\n", "pcs00001", "Taro", "91/01/03", "07:01"},
      {10023, 0, "Archived too.\r\n", "pcs00004", "Shiro", "91/02/03", "06:00"},
  };
  return talk;
}

class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    storefixture::writeStore(inst.path("log"), {talkBoard()});
  }
  std::string session(const std::string& keys) {
    RunResult r = inst.run({"v", kUser}, keys);
    std::string d = dialogue(r.out);
    const std::string login = "login User ID: " + kUser + "\n";
    if (d.rfind(login, 0) == 0) d = d.substr(login.size());
    if (d.size() >= kFarewell.size() && d.compare(d.size() - kFarewell.size(), kFarewell.size(), kFarewell) == 0)
      d.resize(d.size() - kFarewell.size());
    return d;
  }
  Installation inst;
};

// Pages as the plain terminal prints them with the default page length of
// 23 lines: a list page has 21 entry rows, a message page 19 text rows.
constexpr int kListRows = 21;
constexpr int kMessageRows = 19;

std::string rows(const std::vector<std::string>& lines, int atLeast) {
  std::string out;
  for (const std::string& r : lines) out += r + "\n";
  for (int i = static_cast<int>(lines.size()); i < atLeast; ++i) out += "\n";
  return out;
}

std::string listPage(const std::string& head, const std::string& columns, const std::vector<std::string>& entries,
                     const std::string& prompt, const std::string& keyEcho) {
  return "\n" + head + "\n" + columns + "\n" + rows(entries, kListRows) + prompt + keyEcho + "\n";
}


std::string indexPage(const std::vector<std::string>& entries, const std::string& keyEcho) {
  return listPage("[ INDEX ] talk (pcs.talk)", "Date   No Creator Res Title", entries, "INDEX>> ", keyEcho);
}

std::string responsePage(int32_t note, const std::string& title, const std::vector<std::string>& entries,
                         const std::string& keyEcho) {
  return listPage("[ RESPONSE-INDEX ] talk (pcs.talk) Note " + std::to_string(note),
                  " No Date  Time  Author   Title:" + title, entries, "RESP_INDEX>> ", keyEcho);
}

// A message page: its four heading lines, its text rows, the prompt.
std::string messagePage(const std::vector<std::string>& heading, const std::vector<std::string>& text,
                        const std::string& keyEcho, const std::string& status = "") {
  return "\n" + rows(heading, 0) + rows(text, kMessageRows) + status + "NOTES>> " + keyEcho + "\n";
}

const std::vector<std::string> kNote3 = {" Note 3 talk (pcs.talk)", "[ BASENOTE with   3Res ]", "Title:Three",
                                         "Bytes: 29 Date : 92/11/30 09:15 Author pcs00001(Taro)"};
const std::vector<std::string> kNote3Text = {"", "", "        First   visible", "line."};

// The index with the read marks of the fixture: 3 read up to 1 (news),
// 12 set aside (its new responses do not count), 10012 read, 10023 never.
const std::vector<std::string> kIndex = {
    "   3+pcs00001  3 Three",
    "12/01  12-pcs00002  3 Twelve",
    "01/02  12*pcs00003  1 Old twelve",
    "02/03  23*pcs00004  0 Old twenty-three",
};

std::vector<std::string> withBar(std::vector<std::string> lines, size_t at) {
  lines[at].replace(0, 5, "---->");
  return lines;
}

class ListingsWithMarks : public Listings {
 protected:
  void SetUp() override {
    Listings::SetUp();
    inst.writeFile("usr/" + kUser + ".seq",
                   seqRecord("pcs.talk", 3, 1) + seqRecord("pcs.talk", 12, 10000) + seqRecord("pcs.talk", 10012, 1));
  }
};

const std::vector<std::string> kNote10012 = {" Note 12 talk (pcs.talk)", "[ BASENOTE with   1Res ] (Archive Note)",
                                             "Title:Old twelve",
                                             "Bytes: 11 Date : 91/01/02 07:00 Author pcs00003(Saburo)"};

std::string boardList(const std::string& keyEcho) {
  return listPage("[ NOTES ]", " Notes-No Notes-name", {"---->   1 pcs.talk [ talk ]"}, "BOARD>> ", keyEcho);
}

// The bar starts on the current note; two down and Enter is the archived
// 10012, listed as "  12" (and the live 12 is set aside, "-").
TEST_F(ListingsWithMarks, TheBoardIndexAndTheArchivedNoteChosenFromIt) {
  std::vector<std::string> index = kIndex;
  index[0] = "11/30" + index[0];
  EXPECT_EQ(session("\rijj\rq"), boardList("^M") + messagePage(kNote3, kNote3Text, "i") +
                                     indexPage(withBar(index, 0), "j") + indexPage(withBar(index, 1), "j") +
                                     indexPage(withBar(index, 2), "^M") + messagePage(kNote10012, {"Archived."}, "q") +
                                     boardList(""));
}

const std::vector<std::string> kNote12 = {" Note 12 talk (pcs.talk)", "[ BASENOTE with   3Res ] (Closed)",
                                          "Title:Twelve", "Bytes: 9 Date : 92/12/01 08:00 Author pcs00002(Jiro)"};

// "b" and 12/3 at "BaseNote:" is response 3 of the live 12 (the first
// entry numbered 12); on the archived 10012 the bar starts on its line;
// a typed 23 is the archived 10023, the one note listed as 23.
TEST_F(ListingsWithMarks, ATypedNumberAndResponse) {
  std::vector<std::string> index = kIndex;
  index[0] = "11/30" + index[0];
  const std::vector<std::string> note12res3 = {" Note 12 talk (pcs.talk)", "[ RESPONSE:   3 of   3 ] (Closed)",
                                               "Title:Twelve", "Bytes: 12 Date : 92/12/04 08:03 Author pcs00001(Taro)"};
  const std::vector<std::string> note10023 = {" Note 23 talk (pcs.talk)", "[ BASENOTE ] (Archive Note)",
                                              "Title:Old twenty-three",
                                              "Bytes: 15 Date : 91/02/03 06:00 Author pcs00004(Shiro)"};
  EXPECT_EQ(session("\rJib12/3\rJi23\rq"),
            boardList("^M") + messagePage(kNote3, kNote3Text, "J") + messagePage(kNote12, {"Twelve."}, "i") +
                indexPage(withBar(index, 1), "b") + "\nBaseNote:12/3" + messagePage(note12res3, {"Res three."}, "J") +
                messagePage(kNote10012, {"Archived."}, "i") + indexPage(withBar(index, 2), "2") + "\nNumber:23" +
                messagePage(note10023, {"Archived too."}, "q") + boardList(""));
}

TEST_F(ListingsWithMarks, NewsAndTheKeysThatLeaveTheIndex) {
  std::vector<std::string> index = kIndex;
  index[0] = "11/30" + index[0];
  // "l" on the plain terminal chooses the next entry with news at once:
  // from 12 (set aside) on round to 3.
  std::string out = session("\rJilq");
  EXPECT_EQ(out, boardList("^M") + messagePage(kNote3, kNote3Text, "J") + messagePage(kNote12, {"Twelve."}, "i") +
                     indexPage(withBar(index, 1), "l") + messagePage(kNote3, kNote3Text, "q") + boardList(""));
  // ESC and "q" return to the board list, "z" ends the reader.
  for (const std::string key : {"\x1b", "q"}) {
    out = session("\ri" + key);
    const std::string echo = key == "q" ? "q" : "^[";
    EXPECT_EQ(out, boardList("^M") + messagePage(kNote3, kNote3Text, "i") + indexPage(withBar(index, 0), echo) +
                       boardList(""))
        << echo;
  }
  EXPECT_EQ(session("\riz"), boardList("^M") + messagePage(kNote3, kNote3Text, "i") + indexPage(withBar(index, 0), "z"));
}

// The response index of 3 (read up to 1): "+" on 2 and 3 only; the bar on
// the current response; Enter moves to the entry under it, ESC back to the
// current one, "l" to the next entry with news.
TEST_F(ListingsWithMarks, TheResponseIndexAndTheMessageReached) {
  const std::vector<std::string> responses = {
      "  0 11/30 09:15 pcs00001 First visible line.",
      "  1 12/01 10:00 pcs00002 One.",
      "  2+12/05 11:30 pcs00003 Two.",
      "  3+01/05 12:45 pcs00004 Three.",
  };
  const std::vector<std::string> res2 = {" Note 3 talk (pcs.talk)", "[ RESPONSE:   2 of   3 ]", "Title:Three",
                                         "Bytes: 6 Date : 92/12/05 11:30 Author pcs00003(Saburo)"};
  const std::vector<std::string> res3 = {" Note 3 talk (pcs.talk)", "[ RESPONSE:   3 of   3 ]", "Title:Three",
                                         "Bytes: 8 Date : 93/01/05 12:45 Author pcs00004(Shiro)"};
  EXPECT_EQ(session("\r.jj\r.\x1b.jl=.lq"),
            boardList("^M") + messagePage(kNote3, kNote3Text, ".") + responsePage(3, "Three", withBar(responses, 0), "j") +
                responsePage(3, "Three", withBar(responses, 1), "j") +
                responsePage(3, "Three", withBar(responses, 2), "^M") + messagePage(res2, {"Two."}, ".") +
                responsePage(3, "Three", withBar(responses, 2), "^[") + messagePage(res2, {"Two."}, ".") +
                responsePage(3, "Three", withBar(responses, 2), "j") +
                responsePage(3, "Three", withBar(responses, 3), "l") + messagePage(res3, {"Three."}, "=") +
                messagePage(kNote3, kNote3Text, ".") + responsePage(3, "Three", withBar(responses, 0), "l") +
                messagePage(res2, {"Two."}, "q") + boardList(""));
}

const std::string kPressAnyKey =
    "\x8F\x80\x94\xF5\x82\xAA\x82\xC5\x82\xAB\x82\xBD\x82\xE7\x82\xC7\x82\xEA\x82\xA9\x83\x4C\x81\x5B"
    "\x82\xF0\x89\x9F\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2. ";

// "x": the message as plain text, then a key.
std::string printed(const std::vector<std::string>& heading, const std::string& text) {
  std::string out = "\r\n\r\n";
  for (const std::string& h : heading) out += h + "\r\n";
  return out + text + "\r\n" + kPressAnyKey + "\n";
}

// "]" and "[" ask for the string (the last one offered again) and leave
// the reader on the message found with the field's notice; the plain
// terminal shows the notice, and "x" the message reached.
TEST_F(ListingsWithMarks, SearchForwardAndBackward) {
  const std::vector<std::string> res1 = {" Note 3 talk (pcs.talk)", "[ RESPONSE:   1 of   3 ]", "Title:Three",
                                         "Bytes: 6 Date : 92/12/01 10:00 Author pcs00002(Jiro)"};
  const std::vector<std::string> res2 = {" Note 3 talk (pcs.talk)", "[ RESPONSE:   2 of   3 ]", "Title:Three",
                                         "Bytes: 6 Date : 92/12/05 11:30 Author pcs00003(Saburo)"};
  EXPECT_EQ(session("\r]92/12\rx ]\rx [\r[\rq"),
            boardList("^M") + messagePage(kNote3, kNote3Text, "]") + "\nSearch String:92/12[ find date ] NOTES>> x\n" +
                printed(res1, "One.\r\n") + "[ find date ] NOTES>> ]\n\nSearch String:92/12[ find date ] NOTES>> x\n" +
                printed(res2, "Two.\r\n") + "[ find date ] NOTES>> [\n\nSearch String:92/12[ find date ] NOTES>> [\n" +
                "\nSearch String:92/12[ can't find ] NOTES>> q\n" + boardList(""));
}

// The author is looked at before the title; a title only on a basenote;
// the archived note found by its title.
TEST_F(ListingsWithMarks, SearchNoticesByField) {
  struct Case {
    const char* keys;
    const char* notice;
  };
  const Case cases[] = {
      {"\r]pcs00004\r", "find author"},  // 3/3 written by pcs00004 (before note 10023 titled with it)
      {"\r]Sabu\r", "find handle"},
      {"\r]11:\r", "find time"},
      {"\r]Old t\r", "find title"},
      {"\r]Three.\r", "can't find"},  // texts are not searched
  };
  for (const Case& c : cases) {
    const std::string out = session(std::string(c.keys) + "q");
    EXPECT_NE(out.find(std::string("[ ") + c.notice + " ] NOTES>> q\n"), std::string::npos) << c.keys;
  }
}

}  // namespace
}  // namespace kels::e2e
