// Finding in every board from the reader on the plain terminal, end to end:
// build/kels v over a hand-made store with keys through a pipe; the pages,
// the list and the read-sequence file's bytes afterwards are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::seqRecord;
using storefixture::StoredBoard;

const std::string kUser = "pcs12345";
const std::string kKanji = "\x8a\xbf\x8e\x9a";
const std::string kMailboxTitle = "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58";

class ReaderFind : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    StoredBoard talk("pcs.talk", "talk", "1");
    talk.threads = {{5, 1, "Hello"}};
    talk.messages = {{5, 0, "\r\nHello all.\r\n"}, {5, 1, "\r\nAbout " + kKanji + " Talk.\r\n", "pcs00002", "Jiro"}};
    StoredBoard news("pcs.news", "news", "2");
    news.threads = {{1, 2, "News"}};
    news.messages = {{1, 0, "\r\nWelcome.\r\n"},
                     {1, 1, "\r\nNothing.\r\n"},
                     {1, 2, "\r\n" + kKanji + " talk\r\n", "pcs00003", "Saburo", "96/03/04", "10:20"}};
    StoredBoard own("mailbox." + kUser, kMailboxTitle, "3");
    own.mark = '*';
    storefixture::writeStore(inst.path("log"), {talk, news, own});
  }
  Installation inst;
};

// The default page length of 23 lines: 21 list rows, 19 message rows.
std::string rows(const std::vector<std::string>& shown, int atLeast) {
  std::string out;
  for (const std::string& r : shown) out += r + "\n";
  for (int i = static_cast<int>(shown.size()); i < atLeast; ++i) out += "\n";
  return out;
}

std::string boardList(const std::vector<std::string>& entries, const std::string& keyEcho) {
  return "\n[ NOTES ]\n Notes-No Notes-name\n" + rows(entries, 21) + "BOARD>> " + keyEcho + "\n";
}

std::string messagePage(const std::vector<std::string>& heading, const std::string& text, const std::string& keyEcho) {
  return "\n" + rows(heading, 0) + rows({"", text}, 19) + "NOTES>> " + keyEcho + "\n";
}

std::string findList(const std::string& head, const std::vector<std::string>& entries, const std::string& keyEcho) {
  return "\n" + head + "\n       No Board            Note/Res Date     Author   Title\n" + rows(entries, 21) + "FIND>> " +
         keyEcho + "\n";
}

TEST_F(ReaderFind, TheListAndTheChosenMessageOnTheOtherBoard) {
  // Board 1 at 5/0; "/" and two words: the list; ESC: 5/0 again; "/" with
  // the last find taken as offered, "2" and Enter: news 1/2; "q" marks it
  // read and returns to the board list, its bar on the board after news.
  const RunResult r = inst.run({"v", kUser}, "\r/" + kKanji + " talk\r\x1b/\r2\rqq");
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> note5 = {" Note 5 talk (pcs.talk)", "[ BASENOTE with   1Res ]", "Title:Hello",
                                          "Bytes: 14 Date : 95/01/05 15:07 Author pcs00001(Taro)"};
  const std::vector<std::string> found = {"---->   1+pcs.talk            5/1    95/01/05 pcs00002 Hello",
                                          "        2+pcs.news            1/2    96/03/04 pcs00003 News"};
  const std::string head = "[ FIND ] " + kKanji + " talk (2 found)";
  const std::string mailbox = "3 mailbox.pcs12345 [ " + kMailboxTitle + " ]";
  EXPECT_EQ(dialogue(r.out),
            "login User ID: " + kUser + "\n" +
                boardList({"---->   1 pcs.talk [ talk ]", "        2 pcs.news [ news ]", "        " + mailbox}, "^M") +
                messagePage(note5, "Hello all.", "/") + "\nFind:" + kKanji + " talk" + findList(head, found, "^[") +
                messagePage(note5, "Hello all.", "/") + "\nFind:" + kKanji + " talk" + findList(head, found, "2") +
                "\nNumber:2" +
                messagePage({" Note 1 news (pcs.news)", "[ RESPONSE:   2 of   2 ]", "Title:News",
                             "Bytes: 13 Date : 96/03/04 10:20 Author pcs00003(Saburo)"},
                            kKanji + " talk", "q") +
                boardList({"        1 pcs.talk [ talk ]", "        2 pcs.news [ news ]", "---->   " + mailbox}, "q") +
                std::string(kFarewell));
  // Its read mark; the boards the list looked at have their placeholders.
  EXPECT_EQ(inst.readFile("usr/" + kUser + ".seq"), seqRecord("pcs.news", 1, 2) + seqRecord("pcs.talk", 0, 0));
}

}  // namespace
}  // namespace kels::e2e
