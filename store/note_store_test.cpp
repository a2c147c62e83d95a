#include "store/note_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/texts.h"
#include "platform/file.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  File f;
  if (!f.open(p.string(), OpenMode::Read)) return "";
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void writeAll(const fs::path& p, const std::string& bytes) {
  File f;
  ASSERT_TRUE(f.open(p.string(), OpenMode::WriteTruncate));
  f.write(bytes);
}

std::string pad(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// A scratch log directory as settings().logDir, and a store on it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test runs at once (two builds) apart.
    dir_ = fs::temp_directory_path() / ("kels_store_" + std::to_string(getpid()) + "_" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    savedLogDir_ = settings().logDir;
    settings().logDir = (dir_ / "log" / "").string();
    reopen();
  }
  void TearDown() override {
    store_.reset();
    settings().logDir = savedLogDir_;
    fs::remove_all(dir_);
  }
  // An empty log directory and a store on it.
  void freshLog() {
    store_.reset();
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
    reopen();
  }
  void reopen() {
    store_.reset();
    store_ = std::make_unique<NoteStore>();
    store_->openCatalogue();
  }
  NoteStore& s() { return *store_; }
  fs::path log(const std::string& name) const { return dir_ / "log" / name; }

  int select(const std::string& name, const std::string& title, const std::string& stem, char mark = ' ') {
    s().wanted = BoardRecord{stem, name, title, mark};
    return s().selectBoard();
  }
  // Basenote n's index record, and its header records for responses 0..res.
  void addNote(int32_t n, int32_t res) {
    s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", res, "title " + std::to_string(n), ' '};
    s().writeIndexRecord(s().indexRecordCount());
    for (int32_t r = 0; r <= res; ++r) addHeader(n, r);
  }
  void addHeader(int32_t n, int32_t r) {
    HeaderRecord h;
    h.noteNo = n;
    h.resNo = r;
    h.date = "93/01/02";
    h.time = "12:00";
    h.author = "abc12345";
    h.handle = "h";
    h.textOffset = n * 100 + r;
    s().currentHeader = h;
    s().writeHeaderRecord(s().headerRecordCount());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) names.push_back(fs::relative(e.path(), dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string savedLogDir_;
  std::unique_ptr<NoteStore> store_;
};

// --- catalogue and selecting boards ---

TEST_F(StoreTest, NewBoardIsAppendedWithTheCallersStemAndMark) {
  ASSERT_EQ(select("sig.prog", "Title", "001sipr", '*'), 1);
  EXPECT_EQ(s().boardCount, 1);
  EXPECT_EQ(s().openStem, "001sipr");
  EXPECT_TRUE(s().boardReady());
  EXPECT_EQ(readAll(log("notefile.kel")), pad("sig.prog", 35) + " " + pad("Title", 35) + " 001sipr*\r\n");
  for (const char* f : {"001sipri.kel", "001siprn.kel", "001siprr.kel"}) {
    EXPECT_TRUE(fs::exists(log(f)));
    EXPECT_EQ(fs::file_size(log(f)), 0u);
  }
  EXPECT_EQ(s().boardState.size(), 1u);
}

TEST_F(StoreTest, ExistingBoardKeepsItsStemAndTakesTheNewMark) {
  ASSERT_EQ(select("sig.prog", "Title", "001sipr"), 1);
  ASSERT_EQ(select("other", "Other", "002otot"), 1);
  ASSERT_EQ(select("sig.prog", "Title", "009xxxx", '*'), 1);
  EXPECT_EQ(s().boardCount, 2);
  EXPECT_EQ(s().openStem, "001sipr");
  EXPECT_EQ(s().wanted.stem, "001sipr");
  std::string catalogue = readAll(log("notefile.kel"));
  EXPECT_EQ(catalogue.substr(72, 8), "001sipr*");
  EXPECT_EQ(catalogue.substr(82 + 72, 8), "002otot ");
}

TEST_F(StoreTest, SameNameWithAnotherTitleIsAnotherBoard) {
  ASSERT_EQ(select("sig.prog", "Title", "001sipr"), 1);
  ASSERT_EQ(select("sig.prog", "Changed", "002sipr"), 1);
  EXPECT_EQ(s().boardCount, 2);
  EXPECT_EQ(s().openStem, "002sipr");
}

TEST_F(StoreTest, SelectedOpenBoardIsUntouchedAndAClosedOneReopened) {
  ASSERT_EQ(select("a.b", "T", "001abb"), 1);
  addNote(5, 0);
  ASSERT_TRUE(s().appendText("body\r\n"));
  ASSERT_EQ(select("a.b", "T", "001abb"), 1);
  EXPECT_EQ(s().indexRecordCount(), 1);  // same open files, nothing recounted
  EXPECT_EQ(s().textEnd(), 6);

  // The import closes the board at the end of each log; the next log
  // selecting it again must get open files.
  s().closeBoard();
  EXPECT_FALSE(s().boardReady());
  ASSERT_EQ(select("a.b", "T", "001abb"), 1);
  EXPECT_TRUE(s().boardReady());
  EXPECT_EQ(s().indexRecordCount(), 1);
  EXPECT_EQ(s().readText(0, 100), "body\r\n");
}

TEST_F(StoreTest, TwoIdsProposingOneMailboxStemGetTwoStems) {
  // The mailbox stem skips the ID's third byte: both propose "ab12345".
  ASSERT_EQ(select("mailbox.abc12345", "Mail", "ab12345", '*'), 1);
  addNote(1, 0);
  ASSERT_EQ(select("mailbox.abd12345", "Mail", "ab12345", '*'), 1);
  EXPECT_NE(s().openStem, "ab12345");
  EXPECT_LE(s().openStem.size(), 7u);
  EXPECT_EQ(s().indexRecordCount(), 0);  // not the first mailbox's files
  std::string second = s().openStem;
  // Each keeps its own stem when selected again.
  ASSERT_EQ(select("mailbox.abc12345", "Mail", "ab12345", '*'), 1);
  EXPECT_EQ(s().openStem, "ab12345");
  EXPECT_EQ(s().indexRecordCount(), 1);
  ASSERT_EQ(select("mailbox.abd12345", "Mail", "zz", '*'), 1);
  EXPECT_EQ(s().openStem, second);
}

TEST_F(StoreTest, StemsArePlainFileNamesInsideTheLogDirectory) {
  struct Case {
    std::string proposed, stem;
  } cases[] = {
      {"../../x", "______x"},
      {"a\\b:c", "a_b_c"},
      {"01\x88\x9f" "ab", "01__ab"},  // the halves of a Shift-JIS character
      {"a\tb", "a_b"},
  };
  int i = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(select("board" + std::to_string(i), "T", c.proposed), 1) << c.proposed;
    EXPECT_EQ(s().openStem, c.stem);
    EXPECT_TRUE(fs::exists(log(c.stem + "i.kel")));
    ++i;
  }
  for (const std::string& f : files()) EXPECT_EQ(f.rfind("log", 0), 0u) << f;
}

TEST_F(StoreTest, NewBoardPastStemNumber999IsRefused) {
  ASSERT_EQ(select("last", "T", "999lala"), 1);
  EXPECT_EQ(s().nextStemNumber(), 1000);
  // Its stem is taken by another board, and no number is left for a fresh one.
  ::testing::internal::CaptureStdout();
  int result = select("new", "T", "999lala");
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "Can't add board 'new': no file name left.\n");
  EXPECT_EQ(s().boardCount, 1);
  EXPECT_FALSE(s().boardReady());
  EXPECT_EQ(fs::file_size(log("notefile.kel")), 82u);
  // A proposal whose number has four digits is refused the same way.
  EXPECT_EQ(select("new2", "T", "1000ne"), 0);
  EXPECT_EQ(s().boardCount, 1);
}

TEST_F(StoreTest, OpeningByPosition) {
  ASSERT_EQ(select("a", "T", "001a"), 1);
  ASSERT_EQ(select("b", "T", "002b"), 1);
  ASSERT_EQ(select("c", "T", "003c"), 1);
  for (int32_t bad : {3, -1}) {
    EXPECT_EQ(s().openBoardAt(bad), 0);
    EXPECT_EQ(s().openStem, "003c");
    EXPECT_TRUE(s().boardReady());
  }
  s().boardState[1] = kBoardHasUnread;
  EXPECT_EQ(s().openFirstBoard(), 1);
  EXPECT_EQ(s().openStem, "001a");
  EXPECT_EQ(s().openNextBoard(), 1);
  EXPECT_EQ(s().openStem, "002b");
  EXPECT_EQ(s().boardPos, 1);
  EXPECT_EQ(s().boardState[1], kBoardUnexamined);
  EXPECT_EQ(s().openNextBoard(), 1);
  EXPECT_EQ(s().openNextBoard(), 0);
}

TEST_F(StoreTest, CatalogueListsBoardsWithTheirRecordCounts) {
  ASSERT_TRUE(select("a.b", "T", "001abb"));
  ASSERT_TRUE(select("mailbox.pcs00001", "M", "pcs0001", '*'));
  writeAll(log("001abbi.kel"), std::string(3 * 107 + 5, 'x'));  // a partial record counts for nothing
  writeAll(log("001abbn.kel"), std::string(7 * 82, 'x'));
  s().currentIndex = IndexRecord{1, "93/01/02", "a", 0, "t", '@'};
  ASSERT_TRUE(s().writeIndexRecord(0));  // the selected board: what it holds now
  std::vector<CatalogueEntry> list = s().listCatalogue();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].position, 0);
  EXPECT_EQ(list[0].board.name, "a.b");
  EXPECT_EQ(list[0].board.stem, "001abb");
  EXPECT_EQ(list[0].indexCount, 3);
  EXPECT_EQ(list[0].headerCount, 7);
  EXPECT_EQ(list[1].position, 1);
  EXPECT_EQ(list[1].board.mark, '*');
  EXPECT_EQ(list[1].indexCount, 1);
  EXPECT_EQ(list[1].headerCount, 0);
  s().closeBoard();
  EXPECT_EQ(s().listCatalogue()[1].indexCount, 1);  // 139 bytes: one wide record
  ASSERT_TRUE(s().boardAt(1));
  EXPECT_EQ(s().boardAt(1)->title, "M");
  EXPECT_FALSE(s().boardAt(2));
  EXPECT_FALSE(s().boardAt(-1));
}

TEST_F(StoreTest, CatalogueCountsWholeRecordsAndSizesBoardState) {
  std::string catalogue;
  for (int i = 0; i < 150; ++i) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "%03d", i + 1);
    catalogue += pad("board" + std::to_string(i), 35) + " " + pad("T", 35) + " " + pad(stem, 7) + " \r\n";
  }
  writeAll(log("notefile.kel"), catalogue + "x");  // a stray byte counts for nothing
  reopen();
  EXPECT_EQ(s().boardCount, 150);
  EXPECT_EQ(s().boardState.size(), 150u);
  EXPECT_EQ(s().openBoardAt(149), 1);
  EXPECT_EQ(s().openStem, "150");
  EXPECT_EQ(s().nextStemNumber(), 151);
  s().boardState[120] = kBoardNothingUnread;
  EXPECT_EQ(s().boardState[120], kBoardNothingUnread);
}

std::string captured(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(StoreTest, CatalogueThatCannotBeOpened) {
  settings().logDir = (dir_ / "missing" / "").string();
  std::string out = captured([&] { reopen(); });
  EXPECT_EQ(out, "Can't open '" + settings().logDir + "notefile.kel' file.\n");
  EXPECT_EQ(s().boardCount, 0);
  EXPECT_EQ(s().openFirstBoard(), 0);
  captured([&] { EXPECT_EQ(select("a.b", "T", "001abb"), 0); });
  EXPECT_EQ(s().boardCount, 0);
  EXPECT_FALSE(s().boardReady());
}

TEST_F(StoreTest, BoardFileThatCannotBeOpenedClosesTheOthers) {
  fs::create_directories(log("001abbn.kel"));  // a directory where the header file goes
  std::string out = captured([&] { EXPECT_EQ(select("a.b", "T", "001abb"), 0); });
  EXPECT_EQ(out, "Can't open '" + settings().logDir + "001abbn.kel' file.\n");
  EXPECT_FALSE(s().boardReady());
  EXPECT_FALSE(s().indexOpen());
  EXPECT_FALSE(s().textOpen());
  EXPECT_EQ(s().findNote(1), 0);
  EXPECT_EQ(s().boardCount, 1);  // the board is in the catalogue all the same
}

// --- records and locating ---

class BoardTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(select("a.b", "T", "001abb"), 1);
  }
  // Closes and reopens the board so that everything is its sorted prefix.
  void settle() {
    s().closeBoard();
    ASSERT_EQ(s().openBoardFiles(), 1);
  }
};

TEST_F(BoardTest, FindNoteOverTheSortedPrefix) {
  s().notePos = 3;
  EXPECT_EQ(s().findNote(12), 0);  // empty index
  EXPECT_EQ(s().notePos, 3);

  for (int32_t n : {2, 4, 6, 8, 10}) addNote(n, 0);
  settle();
  addNote(20, 0);  // appended after the prefix
  for (int32_t n : {2, 6, 10}) {
    EXPECT_EQ(s().findNote(n), 1) << n;
    EXPECT_EQ(s().currentIndex.noteNo, n);
    EXPECT_EQ(s().notePos, (n - 2) / 2);
  }
  s().readIndexRecord(1);
  s().notePos = 1;
  for (int32_t n : {1, 5, 11, 20}) {
    EXPECT_EQ(s().findNote(n), 0) << n;
    EXPECT_EQ(s().notePos, 1);
    EXPECT_EQ(s().currentIndex.noteNo, 4);  // the current index as it was
  }
}

TEST_F(BoardTest, FindMessageSetsBasePosAcrossResponses) {
  addNote(3, 2);
  addNote(12, 7);
  addNote(15, 0);
  settle();
  EXPECT_EQ(s().findMessage(12, 0), 1);
  EXPECT_EQ(s().msgPos, 3);
  EXPECT_EQ(s().basePos, 3);
  EXPECT_EQ(s().findMessage(12, 7), 1);
  EXPECT_EQ(s().msgPos, 10);
  EXPECT_EQ(s().basePos, 3);
  EXPECT_EQ(s().currentHeader.resNo, 7);
  EXPECT_EQ(s().findMessage(3, 0), 1);  // the first record
  EXPECT_EQ(s().findMessage(15, 0), 1);  // the last
  EXPECT_EQ(s().msgPos, 11);

  s().readHeaderRecord(4);
  s().msgPos = 4;
  s().basePos = 3;
  for (auto [n, r] : {std::pair{12, 8}, {4, 0}, {16, 0}, {0, 0}}) {
    EXPECT_EQ(s().findMessage(n, r), 0);
    EXPECT_EQ(s().msgPos, 4);
    EXPECT_EQ(s().basePos, 3);
    EXPECT_EQ(s().currentHeader.noteNo, 12);
    EXPECT_EQ(s().currentHeader.resNo, 1);
  }
}

TEST_F(BoardTest, LocatesSeeRecordsRewrittenSinceTheLastLocate) {
  for (int32_t n : {2, 4, 6}) addNote(n, 1);
  settle();
  ASSERT_EQ(s().findNote(4), 1);
  ASSERT_EQ(s().findMessage(4, 1), 1);
  s().currentIndex.noteNo = 5;  // rewritten in place, order kept
  s().writeIndexRecord(1);
  s().currentHeader.resNo = 3;
  s().writeHeaderRecord(3);
  EXPECT_EQ(s().findNote(4), 0);
  EXPECT_EQ(s().findNote(5), 1);
  EXPECT_EQ(s().findMessage(4, 1), 0);
  EXPECT_EQ(s().findMessage(4, 3), 1);
  EXPECT_EQ(s().basePos, 2);
}

// A response whose basenote was never captured (no index record, no header
// with resNo 0) belongs to its own note: locating it never reaches the
// thread before it.
TEST_F(BoardTest, ResponsesWithoutTheirBasenoteStayInTheirNote) {
  addNote(3, 2);
  addHeader(12, 1);
  addHeader(12, 2);
  addNote(15, 0);
  settle();
  EXPECT_TRUE(s().findMessage(12, 2));
  EXPECT_EQ(s().msgPos, 4);
  EXPECT_EQ(s().basePos, 3);  // 12/1, not note 3's basenote at 0
  EXPECT_EQ(s().currentHeader.resNo, 2);
  EXPECT_FALSE(s().hasIndexRecord(12));
  EXPECT_TRUE(s().hasIndexRecord(15));
  EXPECT_FALSE(s().findMessage(12, 0));
}

// The faces that return what they find leave the current records and
// positions alone; a table of lookups over threads of every shape.
TEST_F(BoardTest, LocatingByPositionsAndBisection) {
  addNote(3, 2);        // headers 0-2
  addHeader(12, 1);     // 3-4: a note whose basenote was never captured
  addHeader(12, 2);
  addNote(15, 0);       // 5
  addNote(20, 300);     // 6-306: a long thread
  settle();
  addNote(30, 0);       // after the sorted prefix: not searched
  s().readHeaderRecord(1);
  s().msgPos = 1;
  s().basePos = 0;
  s().notePos = 0;
  s().readIndexRecord(0);

  struct Case {
    int32_t noteNo, resNo;
    std::optional<int32_t> message, first, last;
  };
  const Case cases[] = {
      {3, 0, 0, 0, 2},     {3, 2, 2, 0, 2},          {3, 3, std::nullopt, 0, 2},
      {12, 1, 3, 3, 4},    {12, 0, std::nullopt, 3, 4}, {15, 0, 5, 5, 5},
      {20, 0, 6, 6, 306},  {20, 150, 156, 6, 306},  {20, 300, 306, 6, 306},
      {1, 0, std::nullopt, std::nullopt, std::nullopt},
      {13, 0, std::nullopt, std::nullopt, std::nullopt},
      {30, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.noteNo) + "/" + std::to_string(c.resNo));
    EXPECT_EQ(s().messagePosition(c.noteNo, c.resNo), c.message);
    EXPECT_EQ(s().firstHeaderPosition(c.noteNo), c.first);
    EXPECT_EQ(s().lastHeaderPosition(c.noteNo), c.last);
  }
  EXPECT_EQ(s().notePosition(3), 0);
  EXPECT_EQ(s().notePosition(20), 2);
  EXPECT_EQ(s().notePosition(12), std::nullopt);
  EXPECT_EQ(s().notePosition(30), std::nullopt);  // appended since the board was put in order

  ASSERT_TRUE(s().headerAt(156));
  EXPECT_EQ(s().headerAt(156)->resNo, 150);
  EXPECT_EQ(s().indexAt(3)->noteNo, 30);  // by position, the tail too
  for (int32_t outside : {-1, 308}) EXPECT_FALSE(s().headerAt(outside)) << outside;
  EXPECT_FALSE(s().indexAt(4));
  // Nothing shared moved.
  EXPECT_EQ(s().msgPos, 1);
  EXPECT_EQ(s().basePos, 0);
  EXPECT_EQ(s().notePos, 0);
  EXPECT_EQ(s().currentHeader.resNo, 1);
  EXPECT_EQ(s().currentIndex.noteNo, 3);
}

TEST_F(BoardTest, RangesReadInBlocksEqualSingleReads) {
  for (int32_t n = 1; n <= 700; ++n) addNote(n, 1);  // more than one block of either kind
  settle();
  for (auto [from, count] : {std::pair{0, 700}, {600, 50}, {650, 100}, {699, 5}, {700, 1}, {-1, 3}, {5, 0}}) {
    SCOPED_TRACE(std::to_string(from) + "+" + std::to_string(count));
    std::vector<IndexRecord> index = s().indexRange(from, count);
    size_t expected = from < 0 || from >= 700 ? 0 : static_cast<size_t>(std::min(count, 700 - from));
    ASSERT_EQ(index.size(), expected);
    for (size_t k = 0; k < index.size(); ++k) {
      EXPECT_EQ(formatIndexRecord(index[k], false),
                formatIndexRecord(*s().indexAt(from + static_cast<int32_t>(k)), false));
    }
    std::vector<HeaderRecord> headers = s().headerRange(2 * from, 2 * count);
    ASSERT_EQ(headers.size(), 2 * expected);
    for (size_t k = 0; k < headers.size(); ++k) {
      EXPECT_EQ(formatHeaderRecord(headers[k], false),
                formatHeaderRecord(*s().headerAt(2 * from + static_cast<int32_t>(k)), false));
    }
  }
}

// A message's text is its own range only: a text without a final line end
// never runs into the next one, and a damaged size reads what the file has.
TEST_F(BoardTest, MessageTextStaysInsideItsRange) {
  ASSERT_TRUE(s().appendText("first line\r\nno line end"));
  ASSERT_TRUE(s().appendText("Next message\r\n"));
  HeaderRecord h;
  h.textOffset = 0;
  h.textSize = 23;
  EXPECT_EQ(s().messageText(h), "first line\r\nno line end");
  EXPECT_EQ(s().messageText(h, 12, 100), "no line end");
  EXPECT_EQ(s().messageText(h, 12, 2), "no");
  EXPECT_EQ(s().messageText(h, 23, 5), "");
  s().flushWrites();  // the same from the file
  EXPECT_EQ(s().messageText(h), "first line\r\nno line end");
  HeaderRecord next{};
  next.textOffset = 23;
  next.textSize = 9999999999;  // damaged: more than the file holds
  EXPECT_EQ(s().messageText(next), "Next message\r\n");
  next.textOffset = -1;
  EXPECT_EQ(s().messageText(next), "");
  next.textOffset = 100;
  EXPECT_EQ(s().messageText(next), "");
}

TEST_F(BoardTest, WritingAtTheRecordCountAppends) {
  addNote(1, 0);
  settle();
  addNote(2, 0);
  EXPECT_EQ(s().indexRecordCount(), 2);
  EXPECT_EQ(s().indexSortedCount(), 1);
  EXPECT_EQ(fs::file_size(log("001abbi.kel")), 214u);
  // A number too wide for its field is never written.
  s().currentIndex.noteNo = 1000000;
  s().writeIndexRecord(2);
  EXPECT_EQ(s().indexRecordCount(), 2);
  EXPECT_EQ(fs::file_size(log("001abbi.kel")), 214u);
}

TEST_F(BoardTest, MailboxRecordsAreWide) {
  ASSERT_EQ(select("mailbox.abc12345", "Mail", "ab12345", '*'), 1);
  EXPECT_EQ(s().indexRecordLength(), 139);
  EXPECT_EQ(s().headerRecordLength(), 114);
  s().currentIndex = IndexRecord{1, "93/01/02", "someone.with.a.long.name@example.com", 0, "Handle", '@'};
  s().writeIndexRecord(0);
  s().readIndexRecord(0);
  EXPECT_EQ(s().currentIndex.author, "someone.with.a.long.name@example.com");
  EXPECT_EQ(fs::file_size(log("ab12345i.kel")), 139u);
}

// During an import appended records are gathered and written in blocks;
// reads and lookups see them at once, every header that has reached the
// file points at text already there and follows its index record, and
// closing writes everything.
TEST_F(BoardTest, ImportWritesGatherWithTextBeforeItsHeaders) {
  s().setImportMode(true);
  int64_t textEnd = s().textEnd();
  for (int32_t n = 1; n <= 2000; ++n) {
    s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", 0, "title", ' '};
    s().writeIndexRecord(s().indexRecordCount());
    std::string body = "body of note " + std::to_string(n) + "\r\n";
    ASSERT_TRUE(s().appendText(body));
    HeaderRecord h;
    h.noteNo = n;
    h.date = "93/01/02";
    h.time = "12:00";
    h.author = "abc12345";
    h.handle = "h";
    h.textOffset = textEnd;
    h.textSize = static_cast<int64_t>(body.size());
    textEnd += h.textSize;
    s().currentHeader = h;
    s().writeHeaderRecord(s().headerRecordCount());
    if (n % 97 == 0) {  // a header rewritten in place, as a replaced response is
      s().readHeaderRecord(n - 51);
      EXPECT_EQ(s().currentHeader.noteNo, n - 50);
      s().writeHeaderRecord(n - 51);
    }
    if (n % 250 == 125) {
      std::string headers = readAll(log("001abbn.kel"));
      int64_t textOnDisk = static_cast<int64_t>(fs::file_size(log("001abbr.kel")));
      ASSERT_EQ(headers.size() % kHeaderRecordLength, 0u);
      ASSERT_LT(headers.size(), static_cast<size_t>(n) * kHeaderRecordLength);  // gathered, not written one by one
      // Each note's index record is on disk before its header.
      ASSERT_GE(fs::file_size(log("001abbi.kel")) / kIndexRecordLength, headers.size() / kHeaderRecordLength);
      for (size_t at = 0; at < headers.size(); at += kHeaderRecordLength) {
        HeaderRecord stored = parseHeaderRecord(std::string_view(headers).substr(at, kHeaderRecordLength), false);
        ASSERT_LE(stored.textOffset + stored.textSize, textOnDisk) << "header " << at / kHeaderRecordLength;
      }
      ASSERT_TRUE(s().indexAt(n - 1));
      EXPECT_EQ(s().indexAt(n - 1)->noteNo, n);
      ASSERT_TRUE(s().headerAt(n - 1));
      EXPECT_EQ(s().headerAt(n - 1)->textOffset, h.textOffset);
      EXPECT_EQ(s().messageText(*s().headerAt(n - 1)), body);
    }
  }
  s().closeBoard();
  EXPECT_EQ(fs::file_size(log("001abbi.kel")), 2000u * kIndexRecordLength);
  EXPECT_EQ(fs::file_size(log("001abbn.kel")), 2000u * kHeaderRecordLength);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(log("001abbr.kel"))), textEnd);
  ASSERT_EQ(s().openBoardFiles(), 1);
  EXPECT_EQ(s().findMessage(1234, 0), 1);
  EXPECT_EQ(s().readText(s().currentHeader.textOffset, s().currentHeader.textSize), "body of note 1234\r\n");
}

// Reads of header records and texts between writes of every kind (appended
// and gathered, rewritten in place, written out by a flush), during an
// import and outside one: each read sees the last write.
TEST_F(BoardTest, HeaderAndTextReadsFollowEveryWrite) {
  for (bool importing : {true, false}) {
    SCOPED_TRACE(importing ? "importing" : "not importing");
    s().closeBoard();
    fs::remove(log("001abbn.kel"));
    fs::remove(log("001abbr.kel"));
    ASSERT_EQ(s().openBoardFiles(), 1);
    s().setImportMode(importing);
    std::mt19937 rng(5);
    std::vector<int64_t> sizes;  // textSize of each header, as last written
    std::string text;            // the text file as it should read
    for (int step = 0; step < 4000; ++step) {
      int32_t count = s().headerRecordCount();
      switch (rng() % 6) {
        case 0:
        case 1: {  // a new message
          std::string body = "message " + std::to_string(step) + std::string(rng() % 300, '.') + "\r\n";
          HeaderRecord h;
          h.noteNo = count + 1;
          h.textOffset = s().textEnd();
          h.textSize = static_cast<int64_t>(body.size());
          ASSERT_TRUE(s().appendText(body));
          text += body;
          s().currentHeader = h;
          s().writeHeaderRecord(count);
          sizes.push_back(h.textSize);
          break;
        }
        case 2:  // a header rewritten in place
          if (count > 0) {
            int32_t p = static_cast<int32_t>(rng() % static_cast<uint32_t>(count));
            s().readHeaderRecord(p);
            s().currentHeader.textSize = static_cast<int64_t>(rng() % 1000);
            s().writeHeaderRecord(p);
            sizes[static_cast<size_t>(p)] = s().currentHeader.textSize;
          }
          break;
        case 3:
          if (rng() % 8 == 0) {
            ASSERT_TRUE(s().flushWrites());
          }
          break;
        default:  // reads
          for (int k = 0; k < 3 && count > 0; ++k) {
            int32_t p = static_cast<int32_t>(rng() % static_cast<uint32_t>(count));
            s().readHeaderRecord(p);
            ASSERT_EQ(s().currentHeader.noteNo, p + 1) << "step " << step;
            ASSERT_EQ(s().currentHeader.textSize, sizes[static_cast<size_t>(p)]) << "step " << step;
            int64_t from = static_cast<int64_t>(rng() % (text.size() + 1));
            int64_t want = static_cast<int64_t>(rng() % 500);
            ASSERT_EQ(s().readText(from, want), text.substr(static_cast<size_t>(from), static_cast<size_t>(want)))
                << "step " << step;
          }
          break;
      }
    }
    s().setImportMode(false);
  }
}

// Gathered writes released at any point reach the files and free their
// memory; the files end as if nothing had been released.
TEST_F(BoardTest, ReleasingGatheredWritesKeepsTheFilesAlike) {
  s().setImportMode(true);
  auto store = [&](int32_t releaseEvery) {
    for (int32_t n = 1; n <= 300; ++n) {
      s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", 0, "title", ' '};
      s().writeIndexRecord(s().indexRecordCount());
      std::string body = "body " + std::to_string(n) + "\r\n";
      HeaderRecord h;
      h.noteNo = n;
      h.date = "93/01/02";
      h.time = "12:00";
      h.author = "abc12345";
      h.textOffset = s().textEnd();
      h.textSize = static_cast<int64_t>(body.size());
      ASSERT_TRUE(s().appendText(body));
      s().currentHeader = h;
      s().writeHeaderRecord(s().headerRecordCount());
      if (releaseEvery > 0 && n % releaseEvery == 0) {
        EXPECT_GT(s().gatheredMemory(), 0u);
        EXPECT_TRUE(s().releaseGathered());
        EXPECT_EQ(s().gatheredMemory(), 0u);
      }
    }
    s().closeBoard();
  };
  std::vector<std::string> files[2];
  s().closeBoard();
  for (int32_t every : {0, 7}) {
    for (const char* suffix : {"i.kel", "n.kel", "r.kel"}) fs::remove(log(std::string("001abb") + suffix));
    ASSERT_EQ(s().openBoardFiles(), 1);
    store(every);
    for (const char* suffix : {"i.kel", "n.kel", "r.kel"}) files[every == 0 ? 0 : 1].push_back(readAll(log(std::string("001abb") + suffix)));
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0][0].size(), 300u * kIndexRecordLength);
}

// Changes to many index records at once, read and written in blocks: the
// records across block bounds, in the sorted prefix and in gathered tail
// records all take their change, a record whose count does not fit keeps
// its bytes, and no other record moves.
TEST_F(BoardTest, IndexRecordsChangedInBlocks) {
  for (int32_t n = 1; n <= 2500; ++n) {
    s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", 0, "title", ' '};
    s().writeIndexRecord(s().indexRecordCount());
  }
  settle();
  s().setImportMode(true);
  for (int32_t n = 3000; n < 3003; ++n) {
    s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", 0, "tail", ' '};
    s().writeIndexRecord(s().indexRecordCount());
  }
  std::string before = readAll(log("001abbi.kel"));
  const std::vector<int32_t> positions = {0, 5, 7, 1023, 1024, 1030, 2047, 2048, 2499, 2500, 2502};
  s().changeIndexRecords(positions, [](int32_t p, IndexRecord& r) {
    r.resCount = p == 7 ? 10000000 : p + 1;  // seven digits do not fit
    r.title = "changed " + std::to_string(p);
  });
  EXPECT_EQ(s().notePos, 2502);
  s().closeBoard();
  ASSERT_EQ(s().openBoardFiles(), 1);
  ASSERT_EQ(s().indexRecordCount(), 2503);
  std::string after = readAll(log("001abbi.kel"));
  for (int32_t p = 0; p < 2503; ++p) {
    s().readIndexRecord(p);
    bool changed = std::find(positions.begin(), positions.end(), p) != positions.end() && p != 7;
    if (changed) {
      EXPECT_EQ(s().currentIndex.resCount, p + 1) << p;
      EXPECT_EQ(s().currentIndex.title, "changed " + std::to_string(p)) << p;
    } else if (p < 2500) {
      EXPECT_EQ(after.substr(static_cast<size_t>(p) * kIndexRecordLength, kIndexRecordLength),
                before.substr(static_cast<size_t>(p) * kIndexRecordLength, kIndexRecordLength)) << p;
    } else {
      EXPECT_EQ(s().currentIndex.title, "tail") << p;
    }
  }
}

TEST_F(BoardTest, TextAppendsOverwriteAFinalCtrlZ) {
  s().closeBoard();
  writeAll(log("001abbr.kel"), std::string("old\r\n\x1a"));
  ASSERT_EQ(s().openBoardFiles(), 1);
  EXPECT_EQ(s().textEnd(), 5);
  ASSERT_TRUE(s().appendText("new\r\n"));
  EXPECT_EQ(s().textEnd(), 10);
  EXPECT_EQ(s().readText(5, 5), "new\r\n");
  EXPECT_EQ(s().readText(8, 100), "\r\n");
  s().closeBoard();
  EXPECT_EQ(readAll(log("001abbr.kel")), "old\r\nnew\r\n");
}

// Reading text still gathered gives what reading it after it is written
// does: over the old end (a Ctrl-Z there included), inside the gathered
// bytes, past the end.
TEST_F(BoardTest, ReadingGatheredTextEqualsReadingItWritten) {
  for (const std::string& old : {std::string(), std::string("old\r\n"), std::string("old\r\n\x1a")}) {
    std::vector<std::pair<int64_t, int64_t>> reads;
    for (int64_t offset = 0; offset <= 16; ++offset) {
      for (int64_t count : {int64_t{1}, int64_t{3}, int64_t{6}, int64_t{11}, int64_t{40}}) reads.emplace_back(offset, count);
    }
    std::vector<std::string> gathered;
    for (int written = 0; written < 2; ++written) {
      s().closeBoard();
      writeAll(log("001abbr.kel"), old);
      ASSERT_EQ(s().openBoardFiles(), 1);
      ASSERT_TRUE(s().appendText("new\r\n"));
      ASSERT_TRUE(s().appendText("more\r\n"));
      if (written == 1) {
        ASSERT_TRUE(s().flushText());
      }
      for (size_t i = 0; i < reads.size(); ++i) {
        std::string got = s().readText(reads[i].first, reads[i].second);
        if (written == 0) {
          gathered.push_back(got);
        } else {
          EXPECT_EQ(gathered[i], got) << "old of " << old.size() << ", read " << reads[i].first << "+" << reads[i].second;
        }
      }
      s().closeBoard();
      EXPECT_EQ(readAll(log("001abbr.kel")), old.substr(0, old.find('\x1a')) + "new\r\nmore\r\n");
    }
  }
}

// --- putting the board in order ---

TEST_F(BoardTest, CloseAfterImportPutsBothFilesInOrder) {
  addNote(10, 2);
  addNote(30, 0);
  settle();
  s().setImportMode(true);
  addNote(20, 1);  // before the last prefix note
  addHeader(10, 3);
  addNote(40, 0);
  ASSERT_TRUE(s().flushWrites());  // records appended during an import are gathered until here
  std::vector<std::string> headers;
  std::string bytes = readAll(log("001abbn.kel"));
  for (size_t i = 0; i < bytes.size(); i += 82) headers.push_back(bytes.substr(i, 82));
  std::sort(headers.begin(), headers.end());
  std::string expected;
  for (const std::string& h : headers) expected += h;

  s().closeBoard();
  EXPECT_EQ(readAll(log("001abbn.kel")), expected);
  EXPECT_FALSE(fs::exists(log("001abbu.kel")));
  ASSERT_EQ(s().openBoardFiles(), 1);
  EXPECT_EQ(s().indexSortedCount(), 4);
  EXPECT_EQ(s().findNote(20), 1);
  EXPECT_EQ(s().findMessage(10, 3), 1);
  EXPECT_EQ(s().basePos, 0);
  EXPECT_EQ(s().findMessage(20, 1), 1);
}

TEST_F(BoardTest, WithoutImportFlagCloseLeavesTheOrder) {
  addNote(30, 0);
  settle();
  addNote(20, 0);
  std::string before = readAll(log("001abbi.kel"));
  s().closeBoard();
  EXPECT_EQ(readAll(log("001abbi.kel")), before);
  EXPECT_FALSE(fs::exists(log("001abbu.kel")));
}

TEST_F(BoardTest, ShortenedPrefixIsPutInOrder) {
  addNote(1, 0);
  addNote(2, 0);
  addNote(3, 0);
  settle();
  s().setImportMode(true);
  s().readIndexRecord(1);  // a prefix record keeping its number: still in order
  s().currentIndex.resCount = 9;
  s().writeIndexRecord(1);
  EXPECT_FALSE(fs::exists(log("001abbu.kel")));
  s().readIndexRecord(0);  // renumber a prefix record, as archiving does
  s().currentIndex.noteNo = 10001;
  s().writeIndexRecord(0);
  EXPECT_TRUE(fs::exists(log("001abbu.kel")));  // marked before the prefix is shortened
  s().setIndexSortedCount(0);
  s().closeBoard();
  ASSERT_EQ(s().openBoardFiles(), 1);
  s().readIndexRecord(2);
  EXPECT_EQ(s().currentIndex.noteNo, 10001);
  EXPECT_EQ(s().findNote(2), 1);
}

TEST_F(BoardTest, BoardLeftOutOfOrderByAKillIsPutInOrderWhenOpened) {
  addNote(50, 0);
  addNote(60, 0);
  settle();
  s().setImportMode(true);
  addNote(55, 1);
  addNote(5, 0);
  s().flushWrites();
  // What a kill now leaves on disk: the files as they are, and the mark.
  ASSERT_TRUE(fs::exists(log("001abbu.kel")));
  fs::path crashed = dir_ / "crashed";
  fs::copy(dir_ / "log", crashed);

  settings().logDir = (crashed / "").string();
  NoteStore after;
  after.openCatalogue();
  after.wanted = BoardRecord{"x", "a.b", "T", ' '};
  ASSERT_EQ(after.selectBoard(), 1);
  EXPECT_FALSE(fs::exists(crashed / "001abbu.kel"));
  EXPECT_EQ(after.indexSortedCount(), 4);
  EXPECT_EQ(after.findNote(5), 1);
  EXPECT_EQ(after.notePos, 0);
  EXPECT_EQ(after.findNote(55), 1);
  EXPECT_EQ(after.findMessage(55, 1), 1);
  EXPECT_EQ(after.basePos, 2);
  after.closeBoard();
  settings().logDir = (dir_ / "log" / "").string();
}

// The last thread an unfinished command wrote, when it is one written in
// two parts (an office item: its title, then its body) and only its
// basenote reached the files, is undone at the next opening; any other
// thread, or one with its response, stays.
TEST_F(BoardTest, AThreadOfTwoPartsWithOnlyItsFirstPartWrittenIsUndone) {
  const std::string office(texts::officeAuthor.sjis), handle(texts::officeHandle.sjis);
  struct Case {
    const char* what;
    std::string author, handle;
    bool withResponse;
    bool undone;
  } cases[] = {
      {"an office item without its body", office, handle, false, true},
      {"an office item with its body", office, handle, true, false},
      {"a note by someone else", "abc12345", handle, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshLog();
    ASSERT_EQ(select("a.b", "T", "001abb"), 1);
    addNote(3, 0);
    settle();
    const std::string before[3] = {readAll(log("001abbi.kel")), readAll(log("001abbn.kel")), readAll(log("001abbr.kel"))};
    s().setImportMode(true);
    for (int32_t r = 0; r <= (c.withResponse ? 1 : 0); ++r) {
      HeaderRecord h;
      h.noteNo = 4;
      h.resNo = r;
      h.date = "95/01/02";
      h.time = "12:34";
      h.author = c.author;
      h.handle = c.handle;
      h.textOffset = s().textEnd();
      s().appendText(r == 0 ? "\r\n\r\nTitle\r\n\r\n" : "body\r\n");
      h.textSize = s().textEnd() - h.textOffset;
      s().currentHeader = h;
      s().writeHeaderRecord(s().headerRecordCount());
      if (r == 0) {
        s().currentIndex = IndexRecord{4, "95/01/02", c.author, 0, "Title", '@'};
        s().writeIndexRecord(s().indexRecordCount());
      }
    }
    s().flushWrites();
    ASSERT_TRUE(fs::exists(log("001abbu.kel")));
    // A kill here: the next opening mends.
    NoteStore after;
    after.openCatalogue();
    after.wanted = BoardRecord{"x", "a.b", "T", ' '};
    ASSERT_EQ(after.selectBoard(), 1);
    EXPECT_FALSE(fs::exists(log("001abbu.kel")));
    EXPECT_EQ(after.indexRecordCount(), c.undone ? 1 : 2);
    EXPECT_EQ(after.headerRecordCount(), c.undone ? 1 : (c.withResponse ? 3 : 2));
    after.closeBoard();
    if (c.undone) {
      EXPECT_EQ(readAll(log("001abbi.kel")), before[0]);
      EXPECT_EQ(readAll(log("001abbn.kel")), before[1]);
      EXPECT_EQ(readAll(log("001abbr.kel")), before[2]);
    }
    store_.reset();
  }
}

// A basenote renumbered with its thread is named in the mark before any
// record changes: a command cut short part way has it done whole at the
// next opening (the index record, every header, the read marks through the
// mover), and only then is the mark's line taken out.  Without a mover
// (a reader) the records are done and the line stays for the next command.
std::vector<std::string> moves;
bool movedFor(std::string_view board, int32_t oldNo, int32_t newNo, std::string&) {
  moves.push_back(std::string(board) + " " + std::to_string(oldNo) + ">" + std::to_string(newNo));
  return true;
}

TEST_F(BoardTest, ARenumberingCutShortIsDoneWholeAtTheNextOpening) {
  for (bool withMover : {true, false}) {
    SCOPED_TRACE(withMover ? "with a mover" : "without");
    freshLog();
    ASSERT_EQ(select("a.b", "T", "001abb"), 1);
    addNote(5, 2);
    addNote(7, 0);
    settle();
    s().setImportMode(true);
    ASSERT_TRUE(s().beginRenumbering(5, 10001, 0));
    // Cut short after the index record and the first header.
    s().readIndexRecord(0);
    s().currentIndex.noteNo = 10001;
    s().writeIndexRecord(0);
    s().readHeaderRecord(0);
    s().currentHeader.noteNo = 10001;
    s().writeHeaderRecord(0);
    s().flushWrites();
    moves.clear();
    NoteStore::setReadMarkMover(withMover ? &movedFor : nullptr);
    NoteStore after;
    after.openCatalogue();
    after.wanted = BoardRecord{"x", "a.b", "T", ' '};
    ASSERT_EQ(after.selectBoard(), 1);
    NoteStore::setReadMarkMover(nullptr);
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (const HeaderRecord& h : after.headerRange(0, after.headerRecordCount())) keys.emplace_back(h.noteNo, h.resNo);
    EXPECT_EQ(keys, (std::vector<std::pair<int32_t, int32_t>>{{7, 0}, {10001, 0}, {10001, 1}, {10001, 2}}));
    EXPECT_EQ(after.indexAt(1)->noteNo, 10001);
    EXPECT_EQ(moves, withMover ? std::vector<std::string>{"a.b 5>10001"} : std::vector<std::string>{});
    after.closeBoard();
    const std::string mark = readAll(log("001abbu.kel"));
    EXPECT_EQ(fs::exists(log("001abbu.kel")), !withMover);
    if (!withMover) {
      EXPECT_NE(mark.find("\nrenumber 5 10001 0 4 a.b\n"), std::string::npos) << mark;
    }
    fs::remove(log("001abbu.kel"));
    store_.reset();
  }
}

// A marked board larger than the blocks the mend reads: it is cut back at
// the first appended basenote header without its index record, wherever the
// blocks fall, the appended index record left without its header dropped,
// and a count raised.
TEST_F(BoardTest, AMendOfALargeBoardReadsItInBlocks) {
  for (int32_t n = 1; n <= 1000; ++n) addNote(n, 0);
  settle();
  s().setImportMode(true);
  for (int32_t n = 1001; n <= 2499; ++n) addNote(n, 0);
  addHeader(7, 3);
  for (int32_t n = 2500; n <= 3000; ++n) {
    addHeader(n, 0);
    if (n == 2600) {
      s().currentIndex = IndexRecord{n, "93/01/02", "abc12345", 0, "lone", ' '};
      s().writeIndexRecord(s().indexRecordCount());
    }
  }
  s().flushWrites();
  NoteStore after;
  after.openCatalogue();
  after.wanted = BoardRecord{"x", "a.b", "T", ' '};
  ASSERT_EQ(after.selectBoard(), 1);
  EXPECT_EQ(after.headerRecordCount(), 2500);
  ASSERT_EQ(after.indexRecordCount(), 2499);
  EXPECT_EQ(after.indexAt(2498)->noteNo, 2499);
  ASSERT_TRUE(after.findNote(7));
  EXPECT_EQ(after.currentIndex.resCount, 3);
  EXPECT_TRUE(after.findMessage(7, 3));
  EXPECT_FALSE(after.findMessage(2500, 0));
  after.closeBoard();
}

// The records to drop are the index's last ones (the usual case after a
// failed write): they are cut off, so the mend needs no scratch file and
// succeeds where none can be made (a full disk; here a directory in the
// scratch file's place).
TEST_F(BoardTest, AMendThatDropsOnlyTheLastIndexRecordsNeedsNoScratchFile) {
  for (int32_t n = 1; n <= 3; ++n) addNote(n, 0);
  settle();
  s().setImportMode(true);
  addHeader(2, 4);
  s().currentIndex = IndexRecord{4, "93/01/02", "abc12345", 0, "lone", ' '};
  s().writeIndexRecord(s().indexRecordCount());
  s().flushWrites();
  fs::create_directory(log("001abbi.tmp"));
  NoteStore after;
  after.openCatalogue();
  after.wanted = BoardRecord{"x", "a.b", "T", ' '};
  ASSERT_EQ(after.selectBoard(), 1);
  EXPECT_FALSE(after.writeFailed());
  EXPECT_EQ(after.indexRecordCount(), 3);
  ASSERT_TRUE(after.findNote(2));
  EXPECT_EQ(after.currentIndex.resCount, 4);
  after.closeBoard();
  EXPECT_FALSE(fs::exists(log("001abbu.kel")));
  fs::remove(log("001abbi.tmp"));
}

// Two readers opening one marked board at once: the second waits while the
// first mends it (holding the mark's lock), and then, finding the mark
// gone, opens the files the first one left, never the ones they replaced.
TEST_F(BoardTest, ABoardBeingMendedElsewhereIsOpenedOnceTheMendIsDone) {
  addNote(50, 0);
  settle();
  s().setImportMode(true);
  addNote(5, 0);
  s().flushWrites();
  s().setImportMode(false);
  ASSERT_TRUE(fs::exists(log("001abbu.kel")));
  File held;
  ASSERT_TRUE(held.open(log("001abbu.kel").string(), OpenMode::Read));
  ASSERT_EQ(held.lock(LockKind::Exclusive), LockResult::Taken);
  int32_t seen = -1;
  std::thread other([&] {
    NoteStore reader;
    reader.openCatalogue();
    reader.wanted = BoardRecord{"x", "a.b", "T", ' '};
    if (reader.selectBoard() && reader.findNote(7)) seen = reader.indexRecordCount();
  });
  // The first reader's mend: new files in place of the old, the mark gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s().closeBoard();
  const std::string record7 = std::string("000007 93/01/02 abc12345 000000 ") + pad("seven", 73) + "\r\n";
  const std::string index = readAll(log("001abbi.kel"));
  const size_t length = record7.size();
  const std::string sorted = index.substr(length) + record7 + index.substr(0, length);
  writeAll(log("001abbi.new"), sorted);
  fs::rename(log("001abbi.new"), log("001abbi.kel"));
  fs::remove(log("001abbu.kel"));
  held.close();
  other.join();
  EXPECT_EQ(seen, 3);
}

TEST_F(BoardTest, UnmarkedBoardOpensAsItIs) {
  // An unsorted file without the mark is taken whole as the sorted prefix.
  s().closeBoard();
  std::string unsorted = std::string("000009 93/01/02 abc12345 000000 ") + pad("x", 73) + "\r\n" +
                         "000003 93/01/02 abc12345 000000 " + pad("y", 73) + "\r\n";
  writeAll(log("001abbi.kel"), unsorted);
  ASSERT_EQ(s().openBoardFiles(), 1);
  EXPECT_EQ(s().indexSortedCount(), 2);
  s().closeBoard();
  EXPECT_EQ(readAll(log("001abbi.kel")), unsorted);
}

TEST_F(BoardTest, LargeBoardBeyond16BitCountsAndTheBudget) {
  // 70000 headers arriving in a shuffled order on a new board, put in
  // order through the external merge with a small working memory.
  s().setImportMode(true);
  s().setSortBudget(1 << 20);
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (int32_t n = 1; n <= 14000; ++n) {
    for (int32_t r = 0; r < 5; ++r) keys.emplace_back(n, r);
  }
  std::mt19937 rng(3);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (auto [n, r] : keys) addHeader(n, r);
  EXPECT_EQ(s().headerRecordCount(), 70000);
  s().closeBoard();
  ASSERT_EQ(s().openBoardFiles(), 1);
  EXPECT_EQ(s().headerSortedCount(), 70000);
  EXPECT_EQ(s().findMessage(14000, 4), 1);
  EXPECT_EQ(s().msgPos, 69999);
  EXPECT_EQ(s().basePos, 69995);
  EXPECT_EQ(s().findMessage(7000, 2), 1);
  EXPECT_EQ(s().msgPos, 34997);
  File f;
  ASSERT_TRUE(f.open(log("001abbn.kel").string(), OpenMode::Read));
  EXPECT_EQ(f.length(), 70000 * 82);
}

}  // namespace
}  // namespace kels
