/*
 * Exercises checkStore on a small store built in memory, and once on the same store written to a
 * directory. sampleStore gives a snapshot meant to raise no problems, made with the format
 * functions; a test changes a fresh copy of it and looks at the problem list. Damage cases look
 * for one phrase in that list, while the comparison cases pass the unchanged sample as the earlier
 * snapshot and ask whether the list is empty. Offsets, sizes and text lengths have to agree in a
 * changed store, or a case would fail for another reason than the one it names.
 */
#include "tools/store_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "store/records.h"

namespace kels {
namespace {

std::string board(const std::string& name, const std::string& stem, char mark = ' ') {
  return formatBoardRecord({stem, name, "Title of " + name, mark});
}

// The record takes the date before the author, the reverse of the parameters here; both are
// strings, so a swap would still compile.
std::string note(int32_t no, const std::string& author, const std::string& date, int32_t responses = 0,
                 const std::string& title = "A title", bool wide = false) {
  return formatIndexRecord({no, date, author, responses, title, ' '}, wide);
}

std::string header(int32_t no, int32_t res, const std::string& author, const std::string& date,
                   const std::string& time, int64_t size, int64_t offset, bool wide = false) {
  return formatHeaderRecord({no, res, date, time, author, "Handle", size, offset}, wide);
}

// One note board: basenote 5 with two responses, basenote 7 alone; the
// texts lie one after another.
StoreSnapshot sampleStore() {
  // The sizes and offsets tile the text: four messages of 10 bytes at 0, 10, 20 and 30 fill the 40
  // bytes of the first board, and two mails of 5 fill the 10 of the second. No byte is left over,
  // so cases that set unfinished report just what they add.
  StoreSnapshot s;
  StoreSnapshot::Board b;
  b.catalogueRecord = board("sig.prog", "001sipr");
  b.stem = "001sipr";
  b.index = {note(5, "abc12345", "95/01/02", 2), note(7, "xyz67890", "95/01/03")};
  b.headers = {header(5, 0, "abc12345", "95/01/02", "12:34", 10, 0),
               header(5, 1, "pcs00001", "95/01/02", "13:00", 10, 10),
               header(5, 2, "pcs00002", "95/01/02", "14:00", 10, 20),
               header(7, 0, "xyz67890", "95/01/03", "09:00", 10, 30)};
  b.text = std::string(40, 't');
  s.boards.push_back(b);
  StoreSnapshot::Board m;
  m.catalogueRecord = board("mailbox.pcs00001", "pc00001", '*');
  m.stem = "pc00001";
  // Must agree with the mailbox name above, since takeStoreSnapshot derives the width from the
  // name and the directory test reads this board back.
  m.wide = true;
  m.index = {note(1, "user@example.ac.jp", "95/01/04", 1, "user", true)};
  m.headers = {header(1, 0, "user@example.ac.jp", "95/01/04", "10:00", 5, 0, true),
               header(1, 1, "user@example.ac.jp", "95/01/04", "10:00", 5, 5, true)};
  m.text = "greetmail.";
  s.boards.push_back(m);
  return s;
}

// Looks for a part of a line, so further problems caused by the same damage don't disturb a case.
bool mentions(const std::vector<std::string>& problems, const std::string& what) {
  for (const std::string& p : problems) {
    if (p.find(what) != std::string::npos) return true;
  }
  return false;
}

TEST(StoreCheck, SoundStoreHasNoProblems) {
  StoreSnapshot s = sampleStore();
  EXPECT_EQ(checkStore(s), std::vector<std::string>{});
  EXPECT_EQ(checkStore(s, &s), std::vector<std::string>{});
}

TEST(StoreCheck, FindsDamagedRecords) {
  struct Case {
    const char* name;
    std::function<void(StoreSnapshot&)> damage;
    const char* problem;
  } cases[] = {
      {"text range past the end", [](StoreSnapshot& s) { s.boards[0].text.resize(35); }, "text range"},
      {"index out of order", [](StoreSnapshot& s) { std::swap(s.boards[0].index[0], s.boards[0].index[1]); },
       "out of order"},
      {"header repeated",
       [](StoreSnapshot& s) { s.boards[0].headers.insert(s.boards[0].headers.begin() + 1, s.boards[0].headers[1]); },
       "repeated message"},
      {"digit field", [](StoreSnapshot& s) { s.boards[0].headers[1][60] = 'x'; }, "not all digits"},
      {"flag", [](StoreSnapshot& s) { s.boards[0].index[0][6] = '1'; }, "flag"},
      {"lone lead byte ends a title",
       [](StoreSnapshot& s) { s.boards[0].index[0][32 + 7] = '\x82'; }, "title field"},
      {"control byte", [](StoreSnapshot& s) { s.boards[0].headers[0][40] = '\x01'; }, "control byte"},
      {"partial record", [](StoreSnapshot& s) { s.boards[0].headers.push_back("000009 000000"); }, "partial"},
      {"record without CR LF", [](StoreSnapshot& s) { s.boards[1].index[0].back() = ' '; }, "CR LF"},
      {"narrow record in a mailbox", [](StoreSnapshot& s) { s.boards[1].headers[1] = header(1, 1, "a", "b", "c", 1, 1); },
       "partial"},
      {"basenote header without index record",
       [](StoreSnapshot& s) { s.boards[0].index.pop_back(); }, "no index record"},
      {"index record without basenote header",
       [](StoreSnapshot& s) { s.boards[0].headers.pop_back(); }, "no basenote header"},
      {"stem used twice", [](StoreSnapshot& s) {
         // checkStore looks for repeats in the stem field of the snapshot, so the catalogue record
         // and that field are changed together.
         s.boards[1].catalogueRecord = board("mailbox.pcs00001", "001sipr", '*');
         s.boards[1].stem = "001sipr";
       }, "used twice"},
      {"response count below a response header",
       [](StoreSnapshot& s) { s.boards[0].index[0] = note(5, "abc12345", "95/01/02", 1); }, "below its response header 2"},
      {"mailbox thread counting none of its mails",
       [](StoreSnapshot& s) { s.boards[1].index[0] = note(1, "user@example.ac.jp", "95/01/04", 0, "user", true); },
       "below its response header 1"},
      {"text no header points at, on a board marked unfinished", [](StoreSnapshot& s) {
         // The added text has 14 characters, and the headers end at byte 40 of now 54. Without the
         // mark set below, the same tail would pass.
         s.boards[0].text += "half a message";
         s.boards[0].unfinished = true;
       }, "14 bytes of text that no header points at"},
      {"an archiving not yet done, on a board marked unfinished", [](StoreSnapshot& s) {
         s.boards[0].unfinished = true;
         s.boards[0].renumbering = "renumber 5 10001 0 3 sig.prog";
       }, "archiving 'renumber 5 10001 0 3 sig.prog' not yet done"},
      {"scratch file left", [](StoreSnapshot& s) { s.boards[0].leftovers = {"001siprn.tmp"}; }, "001siprn.tmp left behind"},
      {"board listed twice", [](StoreSnapshot& s) {
         s.boards.push_back(s.boards[1]);
         // The helper derives the title from the name, so name and title both repeat, while the
         // new stem keeps the repeated-stem problem out.
         s.boards.back().catalogueRecord = board("mailbox.pcs00001", "pc00002", '*');
         s.boards.back().stem = "pc00002";
       }, "listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSnapshot s = sampleStore();
    c.damage(s);
    EXPECT_TRUE(mentions(checkStore(s), c.problem)) << ::testing::PrintToString(checkStore(s));
  }
}

TEST(StoreCheck, OrderIsOptionalButRepeatsAreNot) {
  StoreSnapshot s = sampleStore();
  // The order becomes 5/0, 7/0, 5/2, 5/1: two steps back but no repeat, and the text ranges still
  // end at 40.
  std::swap(s.boards[0].headers[1], s.boards[0].headers[3]);  // an unsorted tail
  EXPECT_FALSE(checkStore(s).empty());
  EXPECT_TRUE(checkStore(s, nullptr, {.requireOrder = false}).empty());
  // A board marked unfinished is put in order when next opened.
  s.boards[0].unfinished = true;
  EXPECT_TRUE(checkStore(s).empty()) << ::testing::PrintToString(checkStore(s));
  // Position 1 holds header 7/0 since the swap, so a second basenote header of note 7 is added.
  // The set in board finds it although order is not required.
  s.boards[0].headers.push_back(s.boards[0].headers[1]);
  EXPECT_TRUE(mentions(checkStore(s, nullptr, {.requireOrder = false}), "repeated"));
  EXPECT_TRUE(mentions(checkStore(s), "repeated"));
}

// What may happen to a store between two imports, and what may not.
TEST(StoreCheck, ComparesWithTheStoreBefore) {
  struct Case {
    const char* name;
    std::function<void(StoreSnapshot&)> change;
    bool sound;
  } cases[] = {
      {"new response and new text",
       [](StoreSnapshot& s) {
         auto& b = s.boards[0];
         // Goes in before note 7 to keep the headers sorted; its 4 bytes at offset 40 are the
         // "more" appended below.
         b.headers.insert(b.headers.begin() + 3, header(5, 3, "abc12345", "95/02/01", "10:00", 4, 40));
         // The count has to rise to 3 with the new response header, and the title may change
         // because the comparison leaves it out.
         b.index[0] = note(5, "abc12345", "95/01/02", 3, "A new title");
         b.text += "more";
       },
       true},
      {"response replaced by a different one",
       [](StoreSnapshot& s) {
         // The old body at 20 stays where it was, as the text may only grow; the header now points
         // at the new bytes from 40.
         s.boards[0].headers[2] = header(5, 2, "qqq11111", "95/01/02", "14:00", 4, 40);
         s.boards[0].text += "repl";
       },
       true},
      {"response replaced, then stored again from a screen with another body",
       [](StoreSnapshot& s) {
         s.boards[0].headers[2] = header(5, 2, "pcs00002", "95/01/02", "14:00", 4, 40);
         s.boards[0].text += "body";
       },
       true},
      {"response replaced, then stored again from its own screen",
       [](StoreSnapshot& s) {
         s.boards[0].headers[2] = header(5, 2, "pcs00002", "95/01/02", "14:00", 10, 40);
         s.boards[0].text += std::string(10, 't');
       },
       true},
      {"basenote archived with its thread",
       [](StoreSnapshot& s) {
         auto& b = s.boards[0];
         // Number 5 has another author and date, so the search goes on to the archive numbers,
         // where 10001 has the author, the date and the count of 2 that the old note had.
         b.index = {note(5, "new00001", "96/01/01"), note(7, "xyz67890", "95/01/03"),
                    note(10001, "abc12345", "95/01/02", 2)};
         // The braced list is built in full before the vector is replaced, so b.headers[3] is
         // still the old header of note 7.
         b.headers = {header(5, 0, "new00001", "96/01/01", "08:00", 3, 40), b.headers[3],
                      header(10001, 0, "abc12345", "95/01/02", "12:34", 10, 0),
                      header(10001, 1, "pcs00001", "95/01/02", "13:00", 10, 10),
                      header(10001, 2, "pcs00002", "95/01/02", "14:00", 10, 20)};
         b.text += "new";
       },
       true},
      {"archived, then stored anew from its own screen",
       [](StoreSnapshot& s) {
         auto& b = s.boards[0];
         // Note 5 shows the old author and date again, but its header points at 43 instead of 0.
         // threadStill therefore fails under 5, and the old thread is found under 10001 with its
         // offsets unchanged.
         b.index = {note(5, "abc12345", "95/01/02"), note(7, "xyz67890", "95/01/03"),
                    note(10001, "abc12345", "95/01/02", 2), note(10002, "new00001", "96/01/01")};
         b.headers = {header(5, 0, "abc12345", "95/01/02", "12:34", 10, 43), b.headers[3],
                      header(10001, 0, "abc12345", "95/01/02", "12:34", 10, 0),
                      header(10001, 1, "pcs00001", "95/01/02", "13:00", 10, 10),
                      header(10001, 2, "pcs00002", "95/01/02", "14:00", 10, 20),
                      header(10002, 0, "new00001", "96/01/01", "08:00", 3, 40)};
         b.text += "new" + std::string(10, 't');
       },
       true},
      {"response count lowered", [](StoreSnapshot& s) { s.boards[0].index[0] = note(5, "abc12345", "95/01/02", 1); },
       false},
      {"archived without one of its responses",
       [](StoreSnapshot& s) {
         auto& b = s.boards[0];
         b.index = {note(5, "new00001", "96/01/01"), note(7, "xyz67890", "95/01/03"),
                    note(10001, "abc12345", "95/01/02", 2)};
         // Response 2 has no copy under 10001. The count of 2 in the index is no problem by
         // itself, as it may exceed the highest response header, so the comparison is what must
         // find the loss.
         b.headers = {header(5, 0, "new00001", "96/01/01", "08:00", 3, 40), b.headers[3],
                      header(10001, 0, "abc12345", "95/01/02", "12:34", 10, 0),
                      header(10001, 1, "pcs00001", "95/01/02", "13:00", 10, 10)};
         b.text += "new";
       },
       false},
      {"archived under a number below 10001",
       [](StoreSnapshot& s) {
         auto& b = s.boards[0];
         // Consistent as a store on its own, but 9000 lies below the range searched for archived
         // threads.
         b.index = {note(5, "new00001", "96/01/01"), note(7, "xyz67890", "95/01/03"), note(9000, "abc12345", "95/01/02", 2)};
         b.headers = {header(5, 0, "new00001", "96/01/01", "08:00", 3, 40), b.headers[3],
                      header(9000, 0, "abc12345", "95/01/02", "12:34", 10, 0),
                      header(9000, 1, "pcs00001", "95/01/02", "13:00", 10, 10),
                      header(9000, 2, "pcs00002", "95/01/02", "14:00", 10, 20)};
         b.text += "new";
       },
       false},
      {"a mail lost", [](StoreSnapshot& s) { s.boards[1].headers.pop_back(); }, false},
      {"text file rewritten", [](StoreSnapshot& s) { s.boards[0].text[3] = 'x'; }, false},
      {"catalogue record changed",
       [](StoreSnapshot& s) { s.boards[0].catalogueRecord = board("sig.prog", "009sipr"); }, false},
      {"board gone", [](StoreSnapshot& s) { s.boards.pop_back(); }, false},
  };
  const StoreSnapshot before = sampleStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSnapshot after = sampleStore();
    c.change(after);
    std::vector<std::string> problems = checkStore(after, &before);
    EXPECT_EQ(problems.empty(), c.sound) << ::testing::PrintToString(problems);
  }
}

TEST(StoreCheck, ReadsTheStoreFromItsDirectory) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("store_check_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  StoreSnapshot s = sampleStore();
  // Binary mode keeps CR LF as it is on platforms that translate line ends, and the temporary
  // stream closes at the end of the statement, so the bytes are there for the reads that follow.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  std::string catalogue;
  for (const auto& b : s.boards) {
    catalogue += b.catalogueRecord;
    std::string index, headers;
    for (const auto& r : b.index) index += r;
    for (const auto& r : b.headers) headers += r;
    write(b.stem + "i.kel", index);
    write(b.stem + "n.kel", headers);
    write(b.stem + "r.kel", b.text);
  }
  write("notefile.kel", catalogue);
  // takeStoreSnapshot appends file names directly, so the separator is added here.
  std::string logDir = dir.string() + "/";
  StoreSnapshot read = takeStoreSnapshot(logDir);
  ASSERT_EQ(read.boards.size(), 2u);
  EXPECT_TRUE(read.boards[1].wide);
  EXPECT_EQ(read.boards[0].headers, s.boards[0].headers);
  EXPECT_TRUE(checkStore(logDir, &s).empty());
  // A mark with nothing past the last message, then text past it; a
  // rewrite's spare of the board left behind.
  write("001sipru.kel", "");
  // An empty mark has no second line, and the headers reach the end of the 40 bytes, so an
  // unfinished board gives no problem here.
  EXPECT_TRUE(checkStore(logDir, &s).empty());
  write("001siprr.kel", s.boards[0].text + "tail");
  write("kelspare001siprn.tmp", "");
  std::vector<std::string> problems = checkStore(logDir);
  EXPECT_TRUE(mentions(problems, "4 bytes of text that no header points at")) << ::testing::PrintToString(problems);
  EXPECT_TRUE(mentions(problems, "kelspare001siprn.tmp left behind")) << ::testing::PrintToString(problems);
  std::filesystem::remove(dir / "001sipru.kel");
  std::filesystem::remove(dir / "kelspare001siprn.tmp");
  EXPECT_TRUE(checkStore(logDir, &s).empty());  // text past the last message is no fault on a finished board
  // Leaves 5 bytes, fewer than the 10 of the first header, so its range falls outside the text.
  write("001siprr.kel", "short");
  EXPECT_TRUE(mentions(checkStore(logDir), "text range"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kels
