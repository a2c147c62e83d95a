// "D" and "Z" in the reader, end to end on the plain terminal: the question,
// the records left on the board, the page shown afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reader_store.h"

namespace kels::e2e {
namespace {

using storefixture::StoredBoard;

const std::string kUser = "pcs12345";

StoredBoard talkBoard() {
  StoredBoard talk{"pcs.talk", "talk", "1"};
  talk.threads = {{5, 3, "Hello"}, {6, 0, "Quiet"}};
  talk.messages = {
      {5, 0, "\r\nHello all.\r\n"},
      {5, 1, "\r\nHi.\r\n", "pcs00002", "Jiro"},
      {5, 2, "\r\nHello again.\r\n", "pcs00003", "Saburo"},
      {5, 3, "\r\nBye.\r\n", "pcs00004", "Shiro"},
      {6, 0, "\r\nNothing here.\r\n"},
  };
  return talk;
}

class ReaderDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    storefixture::writeStore(inst.path("log"), {talkBoard()});
  }
  RunResult read(const std::string& keys) { return inst.run({"v", kUser}, keys); }
  std::vector<std::pair<int, int>> headers() const {
    std::vector<std::pair<int, int>> keys;
    std::string file = inst.readFile("log/1n.kel");
    for (size_t p = 0; p + 82 <= file.size(); p += 82)
      keys.emplace_back(std::stoi(file.substr(p, 6)), std::stoi(file.substr(p + 7, 6)));
    return keys;
  }
  Installation inst;
};

const std::string kDeleteQuestion =
    "\x82\xB1\x82\xCC\x83\x8C\x83\x58\x83\x7C\x83\x93\x83\x58\x82\xF0\x8F\xC1\x82\xB5\x82\xBF\x82\xE1\x82\xC1\x82\xC4"
    "\x82\xA2\x82\xA2? (y/n) : ";

TEST_F(ReaderDelete, DeletingAResponseShowsTheMessageNowInItsPlace) {
  // Board 1, the basenote, response 1, delete it: response 2 is shown next.
  RunResult r = read("\rnDyq");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kDeleteQuestion), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ RESPONSE:   2 of   3 ]"), std::string::npos) << r.out;
  EXPECT_EQ(headers(), (std::vector<std::pair<int, int>>{{5, 0}, {5, 2}, {5, 3}, {6, 0}}));
  EXPECT_EQ(inst.readFile("log/1i.kel").substr(25, 6), "000003");  // response 3 is left: the count stays

  // Answered no, nothing changes; the last response deleted lowers the count.
  read("\rn*Dnq");
  EXPECT_EQ(headers().size(), 4u);
  read("\rn*Dyq");
  EXPECT_EQ(headers(), (std::vector<std::pair<int, int>>{{5, 0}, {5, 2}, {6, 0}}));
  EXPECT_EQ(inst.readFile("log/1i.kel").substr(25, 6), "000002");
}

TEST_F(ReaderDelete, ZappingANoteFromAResponseRemovesTheWholeThread) {
  RunResult r = read("\rnnZyq");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(headers(), (std::vector<std::pair<int, int>>{{6, 0}}));
  EXPECT_EQ(inst.readFile("log/1i.kel").substr(0, 6), "000006");
  EXPECT_EQ(inst.readFile("log/1i.kel").size(), 107u);
  EXPECT_NE(r.out.rfind(" Note 6 talk (pcs.talk)"), std::string::npos) << r.out;

  // Zapping the last thread leaves an empty board: the reading ends there.
  RunResult last = read("\rZyq");
  EXPECT_EQ(last.status, 0) << last.out;
  EXPECT_EQ(inst.readFile("log/1n.kel"), "");
  EXPECT_EQ(inst.readFile("log/1i.kel"), "");
}

TEST_F(ReaderDelete, ANewFileThatCannotBeWrittenLeavesTheBoardAndSaysSo) {
  // Threads 5 and 6 grow to 16 and 14 headers; files may grow to 1 KB only,
  // so neither the header file without 5/1 nor the one without note 5 fits.
  StoredBoard talk = talkBoard();
  talk.threads[0].resCount = 15;
  talk.threads[1].resCount = 13;
  for (int res = 4; res <= 15; ++res) talk.messages.insert(talk.messages.begin() + res, {5, res, "\r\nMore.\r\n"});
  for (int res = 1; res <= 13; ++res) talk.messages.push_back({6, res, "\r\nAnd more.\r\n"});
  storefixture::writeStore(inst.path("log"), {talk});
  const std::string before[] = {inst.readFile("log/1i.kel"), inst.readFile("log/1n.kel"), inst.readFile("log/1r.kel")};

  RunResult r = runProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" v " + kUser, KELS_EXE}, inst.dir(),
                           "\rnDyZyq", {});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Can't write 'log\\1n.tmp': File too large\n"), std::string::npos) << r.out;
  // Each failure is told on the page shown again, which is the same message.
  EXPECT_NE(r.out.find("[ can't write ] NOTES>> Z"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[ can't write ] NOTES>> q"), std::string::npos) << r.out;
  EXPECT_EQ(inst.readFile("log/1i.kel"), before[0]);
  EXPECT_EQ(inst.readFile("log/1n.kel"), before[1]);
  EXPECT_EQ(inst.readFile("log/1r.kel"), before[2]);
  EXPECT_FALSE(std::filesystem::exists(inst.path("log/1n.tmp")));
  EXPECT_FALSE(std::filesystem::exists(inst.path("log/1i.tmp")));
}

}  // namespace
}  // namespace kels::e2e
