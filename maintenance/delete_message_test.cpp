// Deleting a response and zapping a note on a hand-made board: the records
// left, the response count, the untouched text file, and a failure that
// leaves the board as it was.
#include "maintenance/delete_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "maintenance/test_board.h"
#include "store/note_store.h"
#include "tests/e2e_support.h"

namespace kels {
namespace {

using maintenancetest::BoardFiles;
using maintenancetest::BoardMaker;
using maintenancetest::catalogueLine;
using maintenancetest::Message;

Message msg(int32_t noteNo, int32_t resNo) {
  return {noteNo, resNo, "95/01/0" + std::to_string(resNo % 10), "pcs0000" + std::to_string(resNo % 10),
          "Note " + std::to_string(noteNo) + " response " + std::to_string(resNo) + ".\r\n"};
}

// Note 1 with responses 1-5, note 2 with responses 1-2.
BoardMaker twoThreads(int32_t firstCount, const std::vector<int32_t>& firstResponses) {
  BoardMaker b(false);
  b.note(1, "95/01/00", "pcs00000", firstCount).note(2, "95/01/00", "pcs00000", 2);
  b.add(msg(1, 0));
  for (int32_t r : firstResponses) b.add(msg(1, r));
  b.add(msg(2, 0)).add(msg(2, 1)).add(msg(2, 2));
  return b;
}

class DeleteMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    settings().logDir = inst.path("log").string() + "/";
    inst.writeFile("log/notefile.kel", catalogueLine("pcs.talk", "1talk"));
  }
  void TearDown() override { settings() = Settings{}; }
  void put(const BoardMaker& b) {
    inst.writeFile("log/1talki.kel", b.files().index);
    inst.writeFile("log/1talkn.kel", b.files().header);
    inst.writeFile("log/1talkr.kel", b.files().text);
  }
  void open() {
    store.openCatalogue();
    ASSERT_TRUE(store.openBoardAt(0));
  }
  std::vector<std::string> logFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(inst.path("log"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  e2e::Installation inst;
  NoteStore store;
};

TEST_F(DeleteMessage, AResponseGoesAndTheCountFallsBackToTheHighestLeft) {
  struct Case {
    std::vector<int32_t> responses;
    int32_t deleted;
    int32_t countAfter;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 5, 4},  // the last response: the count follows it down
      {{1, 2, 3, 4, 5}, 3, 5},  // one in the middle: the count stays
      {{1}, 1, 0},              // the only one: the basenote alone is left
  };
  for (const Case& c : cases) {
    const int32_t count = c.responses.back();
    put(twoThreads(count, c.responses));
    const std::string text = inst.readFile("log/1talkr.kel");
    open();
    EXPECT_EQ(deleteResponse(store, 1, c.deleted), DeleteResult::Done);

    std::vector<int32_t> left;
    for (int32_t r : c.responses)
      if (r != c.deleted) left.push_back(r);
    BoardMaker want = twoThreads(c.countAfter, left);
    // The texts stay where they were: the headers left keep their offsets.
    std::string headers;
    for (int32_t p = 0; p < store.headerRecordCount(); ++p) headers += formatHeaderRecord(*store.headerAt(p), false);
    EXPECT_EQ(store.headerRecordCount(), static_cast<int32_t>(left.size()) + 4) << c.deleted;
    EXPECT_EQ(inst.readFile("log/1talkn.kel"), headers);
    EXPECT_EQ(store.indexAt(0)->resCount, c.countAfter) << c.deleted;
    EXPECT_EQ(inst.readFile("log/1talki.kel"), want.files().index) << c.deleted;
    EXPECT_FALSE(store.messagePosition(1, c.deleted).has_value());
    EXPECT_EQ(inst.readFile("log/1talkr.kel"), text);
    store.closeBoard();
  }
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "notefile.kel"}));
}

// Two readers of one board: each delete works on the files as the other
// left them, so both land and nothing else is lost.
TEST_F(DeleteMessage, DeletesOfTwoReadersOfOneBoardBothLand) {
  put(twoThreads(5, {1, 2, 3, 4, 5}));
  open();
  NoteStore other;
  other.openCatalogue();
  ASSERT_TRUE(other.openBoardAt(0));
  EXPECT_EQ(deleteResponse(other, 1, 2), DeleteResult::Done);
  EXPECT_EQ(deleteResponse(store, 1, 5), DeleteResult::Done);
  EXPECT_EQ(zapNote(other, 2), DeleteResult::Done);
  EXPECT_EQ(deleteResponse(store, 1, 4), DeleteResult::Done);
  store.closeBoard();
  other.closeBoard();

  BoardMaker want(false);
  want.note(1, "95/01/00", "pcs00000", 3).add(msg(1, 0)).add(msg(1, 1)).add(msg(1, 3));
  EXPECT_EQ(inst.readFile("log/1talki.kel"), want.files().index);
  std::string headers = inst.readFile("log/1talkn.kel");
  ASSERT_EQ(headers.size(), 3 * kHeaderRecordLength);
  EXPECT_EQ(headers.substr(0, 14) + headers.substr(82, 14) + headers.substr(164, 14),
            "000001 000000 000001 000001 000001 000003 ");
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "notefile.kel"}));
}

TEST_F(DeleteMessage, ZappingANoteRemovesItsRecordsAndARebuildItsTexts) {
  put(twoThreads(5, {1, 2, 3, 4, 5}));
  const std::string text = inst.readFile("log/1talkr.kel");
  open();
  EXPECT_EQ(zapNote(store, 1), DeleteResult::Done);
  EXPECT_EQ(store.indexRecordCount(), 1);
  EXPECT_EQ(store.indexAt(0)->noteNo, 2);
  EXPECT_EQ(store.headerRecordCount(), 3);
  for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(store.headerAt(p)->noteNo, 2);
  EXPECT_EQ(inst.readFile("log/1talkr.kel"), text);
  store.closeBoard();

  // The rebuild packs what is left.
  ASSERT_EQ(inst.run({"r"}).status, 0);
  BoardMaker want(false);
  want.note(2, "95/01/00", "pcs00000", 2).add(msg(2, 0)).add(msg(2, 1)).add(msg(2, 2));
  EXPECT_EQ(inst.readFile("log/1talki.kel"), want.files().index);
  EXPECT_EQ(inst.readFile("log/1talkn.kel"), want.files().header);
  EXPECT_EQ(inst.readFile("log/1talkr.kel"), want.files().text);
}

// A board large enough that its record files are copied in several blocks:
// notes 1 to one past an index block, each a basenote and three responses,
// and one stray header of note 5 appended out of order.  Cases put the
// removed records at the files' ends and at the first blocks' edges.
TEST_F(DeleteMessage, LargeBoardsLoseExactlyTheRecordsNamedWhereverTheyLie) {
  constexpr int32_t kHeadersPerBlock = static_cast<int32_t>(kDeleteBlockBytes / kHeaderRecordLength);
  constexpr int32_t kIndexPerBlock = static_cast<int32_t>(kDeleteBlockBytes / kIndexRecordLength);
  constexpr int32_t kNotes = kIndexPerBlock + 1;
  static_assert(kNotes * 4 > 2 * kHeadersPerBlock, "the headers fill more than two blocks");
  // Header position p holds response p % 4 of note p / 4 + 1.
  const int32_t edgeNote = kHeadersPerBlock / 4 + 1, edgeRes = kHeadersPerBlock % 4;
  BoardMaker b(false);
  for (int32_t n = 1; n <= kNotes; ++n) b.note(n, "95/01/00", "pcs00000", 3);
  for (int32_t n = 1; n <= kNotes; ++n)
    for (int32_t r = 0; r <= 3; ++r) b.add(msg(n, r));
  b.add(msg(5, 2));
  const BoardFiles before = b.files();

  // The records of a file kept by keep, in their order.
  auto filtered = [](const std::string& file, int length, auto keep) {
    std::string out;
    for (size_t at = 0; at + length <= file.size(); at += length) {
      std::string_view record(file.data() + at, static_cast<size_t>(length));
      if (keep(record)) out += record;
    }
    return out;
  };
  auto numberAt = [](std::string_view record, size_t offset) { return std::stoi(std::string(record.substr(offset, 6))); };
  // "same", or where two files of records first differ (a short message for
  // files of megabytes).
  auto difference = [](const std::string& got, const std::string& want, int length) -> std::string {
    if (got == want) return "same";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "record " + std::to_string(at / length) + " differs; " + std::to_string(got.size() / length) + " records, " +
           std::to_string(want.size() / length) + " wanted";
  };

  struct Case {
    bool zap;
    int32_t noteNo, resNo;  // resNo for a delete only
    const char* where;
  };
  ASSERT_GT(edgeRes, 0) << "the first header block ends inside a note";
  const std::vector<Case> cases = {
      {true, 1, 0, "the first records of both files"},
      {true, kNotes, 0, "the last index record, the last headers in order"},
      {true, edgeNote, 0, "headers across the first block's end"},
      {true, kIndexPerBlock + 1, 0, "the first record of the second index block"},
      {true, 5, 0, "a note whose stray header is the file's last"},
      {false, 1, 1, "the second header"},
      {false, kNotes, 3, "the last header in order, the highest response"},
      {false, edgeNote, edgeRes - 1, "the last header of the first block"},
      {false, edgeNote, edgeRes, "the first header of the second block"},
      {false, 5, 2, "a response also held by the stray last header"},
  };
  for (const Case& c : cases) {
    put(b);
    open();
    const DeleteResult result = c.zap ? zapNote(store, c.noteNo) : deleteResponse(store, c.noteNo, c.resNo);
    EXPECT_EQ(result, DeleteResult::Done) << c.where;
    store.closeBoard();
    const std::string header = inst.readFile("log/1talkn.kel"), index = inst.readFile("log/1talki.kel");
    if (c.zap) {
      auto otherNote = [&](std::string_view r) { return numberAt(r, 0) != c.noteNo; };
      EXPECT_EQ(difference(header, filtered(before.header, kHeaderRecordLength, otherNote), kHeaderRecordLength),
                "same") << c.where;
      EXPECT_EQ(difference(index, filtered(before.index, kIndexRecordLength, otherNote), kIndexRecordLength), "same")
          << c.where;
    } else {
      auto otherMessage = [&](std::string_view r) { return numberAt(r, 0) != c.noteNo || numberAt(r, 7) != c.resNo; };
      EXPECT_EQ(difference(header, filtered(before.header, kHeaderRecordLength, otherMessage), kHeaderRecordLength),
                "same") << c.where;
      // Only the thread's own count may change: down to 2 when response 3 went.
      ASSERT_EQ(index.size(), before.index.size());
      const size_t at = static_cast<size_t>(c.noteNo - 1) * kIndexRecordLength;
      EXPECT_TRUE(index.compare(0, at, before.index, 0, at) == 0) << c.where;
      EXPECT_TRUE(index.compare(at + kIndexRecordLength, std::string::npos, before.index, at + kIndexRecordLength) == 0)
          << c.where;
      EXPECT_EQ(parseIndexRecord(index.substr(at, kIndexRecordLength), false).resCount, c.resNo == 3 ? 2 : 3)
          << c.where;
    }
    EXPECT_TRUE(inst.readFile("log/1talkr.kel") == before.text) << c.where;
  }
  EXPECT_EQ(logFiles(), (std::vector<std::string>{"1talki.kel", "1talkn.kel", "1talkr.kel", "notefile.kel"}));
}

TEST_F(DeleteMessage, NewFilesThatCannotBeMadeChangeNothing) {
  BoardMaker b = twoThreads(5, {1, 2, 3, 4, 5});
  put(b);
  std::filesystem::create_directory(inst.path("log/1talkn.tmp"));  // no scratch header file can be made
  open();
  EXPECT_EQ(deleteResponse(store, 1, 5), DeleteResult::NotChanged);
  EXPECT_EQ(zapNote(store, 1), DeleteResult::NotChanged);
  EXPECT_EQ(inst.readFile("log/1talkn.kel"), b.files().header);
  EXPECT_EQ(inst.readFile("log/1talki.kel"), b.files().index);
  EXPECT_EQ(store.headerRecordCount(), 9);
  EXPECT_FALSE(std::filesystem::exists(inst.path("log/1talki.tmp")));
}

}  // namespace
}  // namespace kels
