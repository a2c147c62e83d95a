#include "users/seq_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "users/test_scratch.h"

namespace kels {
namespace {

// Note and mark must lie in 0 to 999999: the optional is dereferenced unchecked, and
// formatSeqRecord returns nothing outside that range.
std::string rec(const std::string& board, int32_t note, int32_t mark) {
  return *formatSeqRecord(SeqRecord{board, note, mark});
}

TEST(SeqRecordFormat, WritesSixDigitFieldsAndRefusesWhatDoesNotFit) {
  // The 8 name bytes are filled to 36 and a blank follows, so the note starts at byte 37 and the
  // mark at byte 44.
  EXPECT_EQ(rec("pcs.talk", 7, 3), "pcs.talk                             000007 000003\r\n");
  EXPECT_EQ(rec("pcs.talk", 10012, 10000), "pcs.talk                             010012 010000\r\n");
  EXPECT_EQ(rec(std::string(40, 'b'), 1, 2).size(), 52u);  // a long name is cut to 36
  EXPECT_EQ(rec("b", 999999, 999999).size(), 52u);
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"b", 1000000, 0}));
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"b", 1, 1000000}));
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"b", -1, 0}));
  EXPECT_FALSE(formatSeqRecord(SeqRecord{"b", 1, -2}));

  SeqRecord r = parseSeqRecord("pcs.talk                             010012 000042\r\n");
  EXPECT_EQ(r.boardName, "pcs.talk");
  EXPECT_EQ(r.noteNo, 10012);
  EXPECT_EQ(r.readMark, 42);
}

class SeqFileTest : public usertest::ScratchUserDir {
 protected:
  void SetUp() override {
    // The base class goes first, because path() builds on the directory it makes.
    ScratchUserDir::SetUp();
    seq.path = path("u.seq");
    ASSERT_EQ(seq.open(), 1);
  }
  // Reads the disk, not the image seq holds, so a match while seq is still open shows that the
  // change was written at once.
  std::string file() const { return readFile("u.seq"); }
  std::vector<std::pair<int32_t, int32_t>> walk() {
    std::vector<std::pair<int32_t, int32_t>> out;
    int32_t n = 0, m = 0;
    for (int more = seq.firstMark(n, m); more; more = seq.nextMark(n, m)) out.emplace_back(n, m);
    return out;
  }

  SeqFile seq;
};

TEST_F(SeqFileTest, PlaceholderIsTakenOverAndMarksNeverGoDown) {
  seq.useBoard("pcs.talk");
  EXPECT_EQ(file(), rec("pcs.talk", 0, 0));
  // The range end is exclusive: one record at index 0 gives 0 and 1.
  EXPECT_EQ(seq.rangeStart, 0);
  EXPECT_EQ(seq.rangeEnd, 1);

  struct Step {
    int32_t note, mark, wantResult, wantStored;
  };
  // The steps build on each other: wantResult is the mark the step before left. So setting 10000
  // returns 0 after the reset, and 5 then returns 10000 and changes nothing.
  const std::vector<Step> steps = {
      {7, 3, 0, 3},          // the placeholder (mark 0) becomes note 7
      {7, 2, 3, 3},          // lower: nothing written
      {7, 3, 3, 3},          // equal: nothing written
      {7, -1, 3, 0},         // reset to 0
      {7, 10000, 0, 10000},  // set aside
      {7, 5, 10000, 10000},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(seq.setMark(s.note, s.mark), s.wantResult) << s.note << "," << s.mark;
    EXPECT_EQ(file(), rec("pcs.talk", 7, s.wantStored)) << s.note << "," << s.mark;
    EXPECT_EQ(seq.getMark(7), s.wantStored);
  }
  EXPECT_EQ(seq.recordCount, 1);
}

TEST_F(SeqFileTest, NewRecordsSortIntoTheBoardsRange) {
  seq.useBoard("b");
  seq.setMark(20, 1);
  seq.useBoard("a");
  seq.useBoard("c");
  seq.useBoard("b");
  EXPECT_EQ(seq.setMark(10012, 4), -1);  // a renumbered note: six digits, sorts last
  EXPECT_EQ(seq.setMark(5, 2), -1);
  EXPECT_EQ(seq.setMark(300, 9), -1);
  EXPECT_EQ(seq.rangeStart, 1);
  EXPECT_EQ(seq.rangeEnd, 5);
  for (auto [note, mark] : std::vector<std::pair<int32_t, int32_t>>{{5, 2}, {20, 1}, {300, 9}, {10012, 4}, {6, 0}})
    EXPECT_EQ(seq.getMark(note), mark) << note;
  EXPECT_EQ(walk(), (std::vector<std::pair<int32_t, int32_t>>{{5, 2}, {20, 1}, {300, 9}, {10012, 4}}));

  seq.useBoard("a");  // leaving the board puts its new records in their places
  EXPECT_EQ(file(), rec("a", 0, 0) + rec("b", 5, 2) + rec("b", 20, 1) + rec("b", 300, 9) + rec("b", 10012, 4) +
                        rec("c", 0, 0));
  // the walk includes the placeholder
  EXPECT_EQ(walk(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
}

TEST_F(SeqFileTest, ABoardNameThatIsAPrefixOfAnotherHasItsOwnRange) {
  seq.useBoard("abcd");
  seq.setMark(1, 5);
  seq.setMark(2, 6);
  seq.useBoard("abc");
  EXPECT_EQ(seq.rangeEnd - seq.rangeStart, 1);
  EXPECT_EQ(seq.getMark(1), 0);
  EXPECT_EQ(seq.setMark(2, 1), 0);  // takes over abc's placeholder, not abcd's note 2
  seq.useBoard("abcd");
  EXPECT_EQ(file(), rec("abc", 2, 1) + rec("abcd", 1, 5) + rec("abcd", 2, 6));
  EXPECT_EQ(seq.getMark(2), 6);
}

TEST_F(SeqFileTest, MarksSurviveReopeningAndTooWideValuesAreNotWritten) {
  seq.useBoard("x");
  seq.setMark(12, 4);
  // Here -1 does not mean that a record was added: neither call has values that fit six digits,
  // and the file still holds the single record afterwards.
  EXPECT_EQ(seq.setMark(13, 1000000), -1);
  EXPECT_EQ(seq.setMark(1000000, 1), -1);
  seq.close();
  EXPECT_EQ(file(), rec("x", 12, 4));
  ASSERT_EQ(seq.open(), 1);
  EXPECT_EQ(seq.getMark(12), 0);  // no board selected yet
  seq.useBoard("x");
  EXPECT_EQ(seq.getMark(12), 4);
  EXPECT_EQ(file(), rec("x", 12, 4));  // selecting a known board writes nothing
}

TEST_F(SeqFileTest, AClosedFileReadsZeroAndWritesNothing) {
  seq.reset();
  EXPECT_TRUE(seq.path.empty());
  // The file has been empty since SetUp, so the check of its bytes below shows that no placeholder
  // was written.
  seq.useBoard("x");
  EXPECT_EQ(seq.getMark(1), 0);
  EXPECT_EQ(seq.setMark(1, 1), -1);
  int32_t n = 0, m = 0;
  EXPECT_EQ(seq.firstMark(n, m), 0);
  EXPECT_EQ(file(), "");

  SeqFile unopenable;
  unopenable.path = path("no/such/dir/u.seq");
  EXPECT_EQ(unopenable.open(), 0);
  EXPECT_EQ(unopenable.setMark(1, 1), -1);
}

// Random marks on a few boards against a plain model of the file: every
// record in byte order, one per board and note, holding the highest mark.
TEST_F(SeqFileTest, FileMatchesAModelAfterRandomMarks) {
  const std::vector<std::string> boards = {"b", "a", "ab", "a b", "mailbox.pcs12345"};
  std::map<std::string, std::map<int32_t, int32_t>> model;  // padded name -> note -> mark
  std::mt19937 rng(12345);
  for (int i = 0; i < 600; ++i) {
    const std::string& board = boards[rng() % boards.size()];
    seq.useBoard(board);
    std::string key = board;
    key.resize(36, ' ');
    auto& notes = model[key];
    if (notes.empty()) notes[0] = 0;  // the placeholder of a new board
    for (int k = 0; k < 3; ++k) {
      int32_t note = 1 + static_cast<int32_t>(rng() % 40) + (rng() % 5 == 0 ? 10000 : 0);
      int32_t mark = rng() % 7 == 0 ? -1 : static_cast<int32_t>(rng() % 30);
      bool placeholder = notes.size() == 1 && notes.begin()->first == 0;
      auto it = placeholder ? notes.begin() : notes.find(note);
      int32_t old = it == notes.end() ? -1 : it->second;
      EXPECT_EQ(seq.setMark(note, mark), old);
      if (mark == -1 || old < mark) {
        if (placeholder) notes.clear();  // the first mark takes the placeholder's place
        notes[note] = mark == -1 ? 0 : mark;
      }
      EXPECT_EQ(seq.getMark(note), notes.count(note) ? notes[note] : 0);
    }
    if (rng() % 9 == 0) {
      std::string empty = "e" + std::to_string(i);
      seq.useBoard(empty);
      std::string k = empty;
      k.resize(36, ' ');
      model[k][0] = 0;
    }
  }
  std::string want;
  for (const auto& [key, notes] : model)
    for (const auto& [note, mark] : notes) want += rec(key, note, mark);
  seq.close();
  EXPECT_EQ(file(), want);
}

// A new record is written at once, at the file's end, beside a mark file;
// the records after the board's range move up once, when the board is
// left.  A kill in between leaves both files: the next open (and the
// renumbering of the import) sorts the appended records in first.
TEST_F(SeqFileTest, NewRecordsWaitAtTheEndUntilTheBoardIsLeftAndAKillIsMended) {
  seq.useBoard("a");
  seq.setMark(1, 1);
  seq.useBoard("c");
  seq.setMark(1, 1);
  seq.useBoard("b");  // between a and c: its placeholder waits at the end
  EXPECT_EQ(file(), rec("a", 1, 1) + rec("c", 1, 1) + rec("b", 0, 0));
  EXPECT_EQ(readFile("u.seq~"), "2\r\n");  // the records in order before the appended ones
  seq.setMark(30, 3);  // takes over the placeholder where it lies
  seq.setMark(10, 1);
  seq.setMark(30, 4);  // raised where it lies
  seq.setMark(20, 2);
  const std::string sorted = rec("a", 1, 1) + rec("b", 10, 1) + rec("b", 20, 2) + rec("b", 30, 4) + rec("c", 1, 1);
  const std::string killed = file();
  EXPECT_EQ(killed, rec("a", 1, 1) + rec("c", 1, 1) + rec("b", 30, 4) + rec("b", 10, 1) + rec("b", 20, 2));
  EXPECT_EQ(walk(), (std::vector<std::pair<int32_t, int32_t>>{{10, 1}, {20, 2}, {30, 4}}));
  EXPECT_EQ(seq.getMark(20), 2);

  // What a kill leaves, opened again.
  writeFile("k.seq", killed);
  writeFile("k.seq~", readFile("u.seq~"));
  SeqFile after;
  after.path = path("k.seq");
  ASSERT_EQ(after.open(), 1);
  EXPECT_EQ(readFile("k.seq"), sorted);
  EXPECT_FALSE(std::filesystem::exists(path("k.seq~")));
  after.useBoard("b");
  EXPECT_EQ(after.getMark(30), 4);

  seq.close();
  EXPECT_EQ(file(), sorted);
  EXPECT_FALSE(std::filesystem::exists(path("u.seq~")));
}

}  // namespace
}  // namespace kels
