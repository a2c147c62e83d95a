// The command `s` end to end: build/kels s over a hand-made store, on the
// plain terminal, its exact lines and its exit status.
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
const std::string kMailboxTitle = "\x83\x81\x83\x43\x83\x8B\x83\x7B\x83\x62\x83\x4E\x83\x58";

// Each test gets a newly built fixture: one registered user and three boards, each holding "Hello"
// somewhere. The third is another user's mailbox, so a search that strayed into it would raise the
// counts the tests expect.
class FindCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.writeFile("kels.cfg", "#cpw\r\nno\r\n");
    // The two empty answers leave the password blank and the third gives the name. A fatal failure
    // here keeps the test body from running.
    ASSERT_EQ(inst.run({"a", kUser}, "\r\rTaro\r").status, 0);
    StoredBoard talk{"pcs.talk", "talk", "1"};
    // A title as a capture stores it, a blank after "Title:" kept.
    talk.threads = {{5, 1, " Hello"}, {10023, 0, "Old \x8a\xbf\x8e\x9a times"}};
    // Only 5/0 has "Hello" in its own text; 5/1 can match that word only through its thread's
    // title. The bytes 8a bf 8e 9a are the Shift-JIS form of the word the UTF-8 test types.
    talk.messages = {
        {5, 0, "\r\nHello all.\r\n"},
        {5, 1, "\r\nHi, \x8a\xbf\x8e\x9a\x95\xcf\x8a\xb7 here.\r\n", "pcs00002", "Jiro"},
        {10023, 0, "\r\nAn old note.", "pcs00003", "Saburo"},
    };
    StoredBoard own{"mailbox." + kUser, kMailboxTitle, "2"};
    own.mark = '*';
    own.threads = {{1, 1, "Jiro", ' ', "pcs00002"}};
    // "hello" matches in the body, while the printed line shows the Subject, "Lunch", and not the
    // thread title "Jiro".
    own.messages = {{1, 1, "To: pcs12345\r\nSubject: Lunch\r\n\r\nShall we? Hello.\r\n", "pcs00002", "Jiro"}};
    StoredBoard other{"mailbox.pcs99999", kMailboxTitle, "3"};
    other.mark = '*';
    other.threads = {{1, 1, "Jiro", ' ', "pcs00002"}};
    other.messages = {{1, 1, "To: pcs99999\r\nSubject: Hello\r\n\r\nHello.\r\n", "pcs00002", "Jiro"}};
    storefixture::writeStore(inst.path("log"), {talk, own, other});
  }
  // What the command printed after the login line, farewell included.
  std::string afterLogin(const RunResult& r) {
    const std::string d = dialogue(r.out);
    const std::string login = "login User ID: " + kUser + "\n";
    // Output without the expected login line comes back whole, so a failed comparison shows what
    // was printed instead.
    return d.rfind(login, 0) == 0 ? d.substr(login.size()) : d;
  }

  Installation inst;
};

TEST_F(FindCommand, PrintsALinePerMessageThenTheCount) {
  RunResult r = inst.run({"s", "hello"}, kUser + "\r");
  EXPECT_EQ(afterLogin(r),
            "pcs.talk                  5/0    95/01/05 pcs00001 Hello\n"
            "pcs.talk                  5/1    95/01/05 pcs00002 Hello\n"  // the thread's title
            "mailbox.pcs12345          1/1    95/01/05 pcs00002 Lunch\n"
            "3 found.\n" +
                std::string(kFarewell));
  EXPECT_EQ(r.status, 0);
  // Every word must be held: the title's, the text's, the author's.
  r = inst.run({"s", "old", "SABURO", "note"}, kUser + "\r");
  // Thread 10023 is listed as 23 with a star. "old" comes from its title, "note" from its text and
  // "SABURO" from the author's name, whatever the case.
  EXPECT_EQ(afterLogin(r), "pcs.talk             *   23/0    95/01/05 pcs00003 Old \x8a\xbf\x8e\x9a times\n"
                           "1 found.\n" + std::string(kFarewell));
  EXPECT_EQ(r.status, 0);
  r = inst.run({"s", "hello", "nowhere"}, kUser + "\r");
  EXPECT_EQ(afterLogin(r), "0 found.\n" + std::string(kFarewell));
  EXPECT_EQ(r.status, 1);
  // A refused login searches nothing.
  r = inst.run({"s", "hello"}, "pcs00000\r");
  EXPECT_EQ(r.out.find("found."), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(FindCommand, ABoardThatCannotBeOpenedIsSaid) {
  // This file belongs to pcs.talk, the board stored under "1", so its two matches drop out and
  // only the mail remains.
  std::filesystem::remove(inst.path("log/1n.kel"));
  const RunResult r = inst.run({"s", "hello"}, kUser + "\r");
  EXPECT_EQ(afterLogin(r), "mailbox.pcs12345          1/1    95/01/05 pcs00002 Lunch\n"
                           "kels: boards whose files could not be opened, not searched: 1\n"
                           "1 found.\n" + std::string(kFarewell));
  // The status is 1 even though a message was found, because one board went unsearched.
  EXPECT_EQ(r.status, 1);
}

TEST_F(FindCommand, Utf8WordsAndLinesUnderAUtf8Locale) {
  // The user named under #def logs in without typing an ID, so the run gets no keys.
  inst.writeFile("kels.cfg", "#cpw\r\nno\r\n#def\r\n" + kUser + "\r\n");
  const RunResult r = inst.run({"s", "漢字"}, "", {"LC_ALL=C.UTF-8"});
  const std::string lines = "pcs.talk                  5/1    95/01/05 pcs00002 Hello\n"
                            "pcs.talk             *   23/0    95/01/05 pcs00003 Old 漢字 times\n"
                            "2 found.\n";
  // Without this check a short output would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GE(r.out.size(), lines.size() + kFarewell.size());
  EXPECT_EQ(r.out.substr(r.out.size() - lines.size() - kFarewell.size()), lines + std::string(kFarewell));
  EXPECT_EQ(r.status, 0);
}

TEST_F(FindCommand, ListedInTheHelpButNotInTheUsageText) {
  const RunResult help = inst.run({"--help"});
  EXPECT_NE(help.out.find("\n kels  s  <word>...          : "), std::string::npos);
  const RunResult none = inst.run({"s"});
  // With no word to look for, the command prints what an unknown command prints, with no login
  // first.
  EXPECT_EQ(none.out, usageOf(inst) + std::string(kFarewell));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(usageOf(inst).find(" s "), std::string::npos);
}

}  // namespace
}  // namespace kels::e2e
