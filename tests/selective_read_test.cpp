// The hidden command `u`: the selective-read list written from every
// user's read marks, for every board of the catalogue.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

std::string pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

std::string boardLine(const std::string& name, const std::string& stem, char mark = ' ') {
  return pad(name, 35) + " " + pad(name.substr(4), 35) + " " + pad(stem, 7) + mark + "\r\n";
}

std::string mark(const std::string& board, int note, int readMark) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, " %06d %06d\r\n", note, readMark);
  return pad(board, 36) + numbers;
}

class SelectiveRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user file keeps its IDs in byte order: pcs00001 is the first user.
    ASSERT_EQ(inst.run({"a", "pcs00002"}, "\r\rJiro\r").status, 0);
    ASSERT_EQ(inst.run({"a", "pcs00001"}, "\r\rTaro\r").status, 0);
    inst.writeFile("log/notefile.kel",
                   boardLine("pcs.talk", "1talk") + boardLine("pcs.prog", "2prog") + boardLine("pcs.misc", "3misc"));
  }
  Installation inst;
};

TEST_F(SelectiveRead, AThreadIsAsideWhenTheFirstUserSetItAsideAndNoLaterUserReadsIt) {
  // First user: 5 and 9 aside on talk; 1, 2 and 999 on prog; 1500 is past the list.
  inst.writeFile("usr/pcs00001.seq", mark("pcs.prog", 1, 10000) + mark("pcs.prog", 2, 10000) +
                                         mark("pcs.prog", 999, 10000) + mark("pcs.prog", 1500, 10000) +
                                         mark("pcs.talk", 5, 10000) + mark("pcs.talk", 9, 10000));
  // Second user: reads thread 5 of talk (so it is not aside), has no record of 9.
  inst.writeFile("usr/pcs00002.seq", mark("pcs.prog", 1, 10000) + mark("pcs.prog", 2, 10000) +
                                         mark("pcs.talk", 5, 3));
  const std::string want =
      "pcs.talk\r\n-s 1 -e 8\r\n-s 10 -e 999\r\n\r\n"
      "pcs.prog\r\n-s 3 -e 998\r\n\r\n"
      "pcs.misc\r\n-s 1 -e 999\r\n\r\n";

  RunResult first = inst.run({"u"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(inst.readFile("mcr/selread.lst"), want);
  std::string marks1 = inst.readFile("usr/pcs00001.seq"), marks2 = inst.readFile("usr/pcs00002.seq");
  // Every user now has a placeholder for every board.
  EXPECT_NE(marks2.find(mark("pcs.misc", 0, 0)), std::string::npos);

  RunResult second = inst.run({"u"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(inst.readFile("mcr/selread.lst"), want);
  EXPECT_EQ(inst.readFile("usr/pcs00001.seq"), marks1);  // no further placeholders
  EXPECT_EQ(inst.readFile("usr/pcs00002.seq"), marks2);

  // Only the catalogue is read: no board gets files.
  for (const auto& entry : std::filesystem::directory_iterator(inst.path("log")))
    EXPECT_TRUE(entry.path().filename() == "notefile.kel" || entry.path().filename() == "kels.lck") << entry.path();
  EXPECT_FALSE(std::filesystem::exists(inst.path("mcr/selread.tmp")));
}

TEST_F(SelectiveRead, EmptyCatalogueWritesAnEmptyListAndAnUnwritableListFails) {
  inst.writeFile("mcr/selread.lst", "old list\r\n");
  inst.writeFile("log/notefile.kel", "");
  EXPECT_EQ(inst.run({"u"}).status, 0);
  EXPECT_EQ(inst.readFile("mcr/selread.lst"), "");

  // A list that cannot be put in place is said, and the status is 1.
  inst.writeFile("log/notefile.kel", boardLine("pcs.talk", "1talk"));
  std::filesystem::remove(inst.path("mcr/selread.lst"));
  std::filesystem::create_directory(inst.path("mcr/selread.lst"));
  RunResult r = inst.run({"u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't write 'mcr\\selread.lst' file."), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(inst.path("mcr/selread.tmp")));
}

}  // namespace
}  // namespace kels::e2e
