// The reader's start, the command `v`: the login and its refusals, the
// read-sequence file, the empty catalogue and the first board list, driven
// by keys on standard input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kels::e2e {
namespace {

// The leading line feed puts an empty line between the last reply and the farewell, so an expected
// text ends with its own line feed and this string is appended to it unchanged.
const std::string farewell = "\nSee you next...\n";

// A catalogue of one note board.
std::string oneBoardCatalogue() {
  // resize both fills up with blanks and cuts, so a field is exactly w bytes whatever the length
  // of s.
  auto pad = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  // The record is 35 + 1 + 35 + 1 + 7 bytes, then a blank and the line end: 82 bytes in all.
  return pad("pcs.talk", 35) + " " + pad("talk", 35) + " " + pad("1", 7) + " \r\n";
}

// gtest builds a new fixture object for each test, so each one starts from its own installation
// with two registered users: pcs12345 with the password tiger7, and pcs00000 with an empty one. A
// failed ASSERT in SetUp keeps the test body from running on a half-prepared installation.
class ReaderStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(inst.run({"a", "pcs12345"}, "tiger7\rtiger7\rTaro\r").status, 0);
    // Two empty answers to the password questions register an empty password, which the "empty
    // password" cases below depend on.
    ASSERT_EQ(inst.run({"a", "pcs00000"}, "\r\rNobody\r").status, 0);
  }
  bool seqExists(const std::string& id) const { return std::filesystem::exists(inst.path("usr/" + id + ".seq")); }

  Installation inst;
};

TEST_F(ReaderStart, LoginRefusalsAndTheEmptyCatalogue) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    std::string want;  // from the login prompt on, before the farewell
    int status;
    bool loggedIn;
  };
  const std::string usage = usageOf(inst);
  const std::vector<Case> cases = {
      {"right password", {"v", "pcs12345"}, "tiger7\r",
       "login User ID: pcs12345\nUser Password:\nNo piled up notes.\n" + usage, 1, true},
      {"wrong password: one attempt", {"v", "pcs12345"}, "tiger\rtiger7\r",
       "login User ID: pcs12345\nUser Password:\nSorry.\n" + usage, 1, false},
      {"unregistered", {"v", "pcs99999"}, "tiger7\r", "login User ID: pcs99999\nWho are you?\n", 1, false},
      {"IDs are case-sensitive", {"v", "PCS12345"}, "tiger7\r", "login User ID: PCS12345\nWho are you?\n", 1, false},
      {"typed ID", {"v"}, "pcs12345\rtiger7\r",
       "login User ID: pcs12345\nUser Password:\nNo piled up notes.\n" + usage, 1, true},
      {"ID alone on the command line", {"pcs12345"}, "tiger7\r",
       "login User ID: pcs12345\nUser Password:\nNo piled up notes.\n" + usage, 1, true},
      {"trailing ? is not part of the ID", {"v", "pcs12345?"}, "tiger7\r",
       "login User ID: pcs12345?\nUser Password:\nNo piled up notes.\n" + usage, 1, true},
      {"empty password answered by an empty line", {"v", "pcs00000"}, "\r",
       "login User ID: pcs00000\nUser Password:\nNo piled up notes.\n" + usage, 1, true},
      {"empty password refuses any other", {"v", "pcs00000"}, "x\r",
       "login User ID: pcs00000\nUser Password:\nSorry.\n" + usage, 1, false},
      {"keys that run out are no empty password", {"v", "pcs00000"}, "",
       "login User ID: pcs00000\nUser Password:\nSorry.\n" + usage, 1, false},
  };
  for (const Case& c : cases) {
    // The read-mark files of the case before must go: the first case creates pcs12345.seq, and the
    // second expects that none exists after its refusal. Removing a file that is not there is no
    // error.
    std::filesystem::remove(inst.path("usr/pcs12345.seq"));
    std::filesystem::remove(inst.path("usr/pcs00000.seq"));
    RunResult r = inst.run(c.args, c.keys);
    EXPECT_EQ(dialogue(r.out), c.want + farewell) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    // The read marks are opened (created) only for a user who got in.
    EXPECT_EQ(seqExists("pcs12345") || seqExists("pcs00000"), c.loggedIn) << c.name;
  }
}

TEST_F(ReaderStart, NoPasswordQuestionWhenSwitchedOff) {
  inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
  // No keys are supplied, so this run can only get in if no password is asked for.
  RunResult r = inst.run({"v", "pcs12345"}, "");
  EXPECT_EQ(dialogue(r.out), "login User ID: pcs12345\nNo piled up notes.\n" + usageOf(inst) + farewell);
  EXPECT_TRUE(seqExists("pcs12345"));
  // The switch drops the password question only; an unregistered ID is still refused.
  r = inst.run({"v", "pcs99999"}, "");
  EXPECT_EQ(dialogue(r.out), "login User ID: pcs99999\nWho are you?\n" + farewell);
}

TEST_F(ReaderStart, ACatalogueWithBoardsOpensOnTheBoardList) {
  inst.writeFile("log/notefile.kel", oneBoardCatalogue());
  // The q has no return after it: the board prompt acts on the single key.
  RunResult r = inst.run({"v", "pcs12345"}, "tiger7\rq");
  std::string listed = "\n[ NOTES ]\n Notes-No Notes-name\n---->   1 pcs.talk [ talk ]\n" + std::string(20, '\n');
  EXPECT_EQ(dialogue(r.out), "login User ID: pcs12345\nUser Password:\n" + listed + "BOARD>> q\n" + farewell);
  EXPECT_EQ(r.status, 0);
  // Logging in creates the read-mark file, but leaving from the board list without opening a board
  // writes no record into it.
  EXPECT_EQ(inst.readFile("usr/pcs12345.seq"), "");
  EXPECT_EQ(inst.readFile("log/notefile.kel"), oneBoardCatalogue());
  EXPECT_FALSE(std::filesystem::exists(inst.path("kels0000.tmp")));
}

TEST(ReaderStartWithoutUserFile, NobodyIsKnown) {
  Installation inst;
  std::filesystem::create_directory(inst.path("usr/userfile.kel"));  // cannot be opened as a file
  RunResult r = inst.run({"v", "pcs12345"}, "\r");
  // The message is 36 bytes long with its line feed and has to come first in the output; the login
  // dialogue is compared separately below.
  EXPECT_EQ(r.out.substr(0, 36), "Can't open 'usr\\userfile.kel' file.\n");
  EXPECT_EQ(dialogue(r.out), "login User ID: pcs12345\nWho are you?\n" + farewell);
  EXPECT_EQ(r.status, 1);
}

TEST_F(ReaderStart, PersonalSettingsDoNotChangeThePasswordSwitch) {
  // "#cpw" in a personal file has no effect: the question is still asked.
  inst.writeFile("usr/pcs12345.cfg", "#cpw\r\nno\r\n");
  RunResult r = inst.run({"v", "pcs12345"}, "tiger7\r");
  // The two lines are 24 and 15 bytes, 39 together. Only this prefix is compared, as the test is
  // about the question being asked and not about what follows the login.
  EXPECT_EQ(dialogue(r.out).substr(0, 39), "login User ID: pcs12345\nUser Password:\n");
}

}  // namespace
}  // namespace kels::e2e
