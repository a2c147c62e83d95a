// The commands `d` and `r` on hand-made stores, run through the real
// program: what each board keeps, the bytes of its new files, the console
// lines, and a board swap left unfinished by a kill.
#include "maintenance/rebuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "store/board_swap.h"
#include "store/note_store.h"
#include "store/records.h"
#include "maintenance/test_board.h"
#include "tests/e2e_support.h"

namespace kels {
namespace {

using maintenancetest::BoardFiles;
using maintenancetest::BoardMaker;
using maintenancetest::catalogueLine;
using maintenancetest::Message;

class Rebuild : public ::testing::Test {
 protected:
  void putBoard(const std::string& stem, const BoardFiles& f) {
    inst.writeFile("log/" + stem + "i.kel", f.index);
    inst.writeFile("log/" + stem + "n.kel", f.header);
    inst.writeFile("log/" + stem + "r.kel", f.text);
  }
  BoardFiles board(const std::string& stem) const {
    return {inst.readFile("log/" + stem + "i.kel"), inst.readFile("log/" + stem + "n.kel"),
            inst.readFile("log/" + stem + "r.kel")};
  }
  void expectBoard(const std::string& stem, const BoardFiles& want) const {
    BoardFiles got = board(stem);
    EXPECT_EQ(got.index, want.index) << stem << " index";
    EXPECT_EQ(got.header, want.header) << stem << " headers";
    EXPECT_EQ(got.text, want.text) << stem << " text";
  }
  std::vector<std::string> logFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(inst.path("log"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  e2e::Installation inst;
};

const Message base1{1, 0, "90/01/01", "pcs00001", "Base one.\r\n"};
const Message early{1, 1, "95/05/31", "pcs00002", "Too early.\r\n"};
const Message onTheDay{1, 2, "95/06/01", "pcs00003", "On the day.\r\n"};
const Message blankDated{1, 3, "", "pcs00004", "No date.\r\n"};
const Message base2{2, 0, "", "pcs00005", "Base two, no date.\r\n"};
const Message later{2, 1, "96/01/01", "pcs00006", "Later.\r\n"};

TEST_F(Rebuild, DeleteDropsEarlyResponsesAndRepeatsAndPacksTheTexts) {
  BoardMaker old(false);
  old.note(1, "90/01/01", "pcs00001", 3).note(2, "", "pcs00005", 1).note(7, "92/02/02", "pcs00009", 0);
  old.add(base1).add(early).add(onTheDay);
  old.addAt(onTheDay, 0, false);  // the same message stored twice: only the offset differs
  old.add(blankDated).add(base2).add(later);
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk"));
  putBoard("1talk", old.files());

  e2e::RunResult r = inst.run({"d", "95/06/01"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Basenotes stay whatever their date; note 7 has no header, so no index record.
  BoardMaker want(false);
  want.note(1, "90/01/01", "pcs00001", 3).note(2, "", "pcs00005", 1);
  want.add(base1).add(onTheDay).add(base2).add(later);
  expectBoard("1talk", want.files());
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "kels.lck", "notefile.kel"}));

  const std::string bar = std::string(78, '.') + std::string(78, '\b') + std::string(78, 'o');
  EXPECT_EQ(r.out.substr(r.out.find("<<<")), "<<< DELETE before 95/06/01 >>>\n\npcs.talk :\n" + bar + "\n" +
                                                  std::string(e2e::kFarewell));
}

TEST_F(Rebuild, RebuildKeepsAPackedStoreAndDropsOnlyBlankDatedResponses) {
  BoardMaker packed(false);
  packed.note(1, "90/01/01", "pcs00001", 3).add(base1).add(early).add(onTheDay);
  BoardMaker mail(true);
  const Message mail1{1, 0, "95/01/01", "someone@example.com", "Hidden first line\r\nHello.\r\n"};
  const Message mail2{1, 1, "95/01/02", "someone@example.com", "Again.\r\n"};
  mail.note(1, "95/01/01", "someone@example.com", 1).add(mail1).add(mail2);
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk") + catalogueLine("mailbox.pcs00001", "2mail") +
                                         catalogueLine("pcs.gone", "3gone"));
  putBoard("1talk", packed.files());
  putBoard("2mail", mail.files());

  e2e::RunResult r = inst.run({"r"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectBoard("1talk", packed.files());
  expectBoard("2mail", mail.files());  // the wide fields found where they are
  EXPECT_NE(r.out.find("<<< REBUILD >>>\n\npcs.talk :\n"), std::string::npos);
  EXPECT_EQ(r.out.find("pcs.gone"), std::string::npos);  // its files are missing: passed over, none made
  EXPECT_FALSE(std::filesystem::exists(inst.path("log/3gonei.kel")));

  // A blank date sorts before every date: even r drops such a response.
  BoardMaker blank(false);
  blank.note(1, "90/01/01", "pcs00001", 3).add(base1).add(blankDated).add(onTheDay);
  putBoard("1talk", blank.files());
  EXPECT_EQ(inst.run({"r"}).status, 0);
  BoardMaker want(false);
  want.note(1, "90/01/01", "pcs00001", 3).add(base1).add(onTheDay);
  expectBoard("1talk", want.files());
}

// A catalogue that lists one stem under two names: the board is rebuilt
// twice, one pass after the other, never two at once over the same files.
TEST_F(Rebuild, AStemListedTwiceIsRebuiltOnceAfterTheOther) {
  BoardMaker old(false), want(false);
  old.note(1, "90/01/01", "pcs00001", 20000).add(base1);
  want.note(1, "90/01/01", "pcs00001", 20000).add(base1);
  for (int i = 1; i <= 20000; ++i) {
    const Message m{1, i, "96/01/01", "pcs00002", "Response " + std::to_string(i) + ".\r\n"};
    old.add(m);
    if (i % 3 == 0) old.add(m);  // a repeat for every pass to drop
    want.add(m);
  }
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk") + catalogueLine("pcs.again", "1talk"));
  putBoard("1talk", old.files());

  e2e::RunResult r = inst.run({"r"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectBoard("1talk", want.files());
  const std::string bar = std::string(78, '.') + std::string(78, '\b') + std::string(78, 'o');
  EXPECT_EQ(r.out.substr(r.out.find("<<<")), "<<< REBUILD >>>\n\npcs.talk :\n" + bar + "\npcs.again :\n" + bar + "\n" +
                                                  std::string(e2e::kFarewell));
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "kels.lck", "notefile.kel"}));
}

TEST_F(Rebuild, TheDateIsTestedByItsShapeOnly) {
  BoardMaker old(false);
  old.note(1, "90/01/01", "pcs00001", 2).add(base1).add(early).add(onTheDay);
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk"));
  putBoard("1talk", old.files());

  e2e::RunResult refused = inst.run({"d", "1995/06/01"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Illegal date format. (ex. \"92/12/06\")\n" + e2e::usageOf(inst)), std::string::npos)
      << refused.out;
  expectBoard("1talk", old.files());

  // 95/13/45 has the shape of a date and is used as it is: it lies after every day of 1995.
  e2e::RunResult taken = inst.run({"d", "95/13/45"});
  EXPECT_EQ(taken.status, 0);
  EXPECT_NE(taken.out.find("<<< DELETE before 95/13/45 >>>\n"), std::string::npos);
  BoardMaker want(false);
  want.note(1, "90/01/01", "pcs00001", 2).add(base1);
  expectBoard("1talk", want.files());
}

TEST_F(Rebuild, AFailedWriteLeavesTheBoardAsItWasAndSaysWhy) {
  BoardMaker old(false);
  old.note(1, "90/01/01", "pcs00001", 1);
  old.add(base1);
  for (int i = 1; i <= 40; ++i) old.add(Message{1, i, "96/01/01", "pcs00002", std::string(200, 'x') + "\r\n"});
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk"));
  putBoard("1talk", old.files());

  // Files may grow to 4 KB only; SIGXFSZ ignored, so the write fails with EFBIG.
  e2e::RunResult r = e2e::runProgram({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" r", KELS_EXE},
                                     inst.dir(), "", {});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Can't write 'log\\1talkr.tmp': File too large\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(e2e::kFarewell));
  expectBoard("1talk", old.files());
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "kels.lck", "notefile.kel"}));
}

// A swap cut short: scratch files without the swap mark are an unfinished
// rebuild and go; with the mark, the renames are finished.  Any command that
// opens the board settles it, here the store's own opening.
TEST_F(Rebuild, AnUnfinishedSwapIsUndoneOrFinishedWhenTheBoardIsNextOpened) {
  BoardMaker old(false), fresh(false);
  old.note(1, "90/01/01", "pcs00001", 1).add(base1).add(early);
  fresh.note(1, "90/01/01", "pcs00001", 1).add(base1);
  inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk"));
  settings().logDir = inst.path("log").string() + "/";

  // Killed before the mark: the old board stays.
  putBoard("1talk", old.files());
  inst.writeFile("log/1talki.tmp", fresh.files().index);
  inst.writeFile("log/1talkn.tmp", fresh.files().header);
  {
    NoteStore store;
    store.openCatalogue();
    ASSERT_TRUE(store.openBoardAt(0));
  }
  expectBoard("1talk", old.files());
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "notefile.kel"}));

  // Killed after the header file was renamed: the rest follows.
  inst.writeFile("log/1talkn.kel", fresh.files().header);
  inst.writeFile("log/1talki.tmp", fresh.files().index);
  inst.writeFile("log/1talkr.tmp", fresh.files().text);
  inst.writeFile("log/1talkc.tmp", "");
  {
    NoteStore store;
    store.openCatalogue();
    ASSERT_TRUE(store.openBoardAt(0));
  }
  expectBoard("1talk", fresh.files());
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "notefile.kel"}));
  settings() = Settings{};
}

}  // namespace
}  // namespace kels
