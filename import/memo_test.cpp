#include "import/memo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kels {
namespace {

// Values under many keys, added in a mixed order through several growths,
// with keys that crowd into the same slots: each key gives back its values
// in the order they were added.
TEST(SignatureTableTest, ManyValuesPerKeyInOrder) {
  SignatureTable table;
  std::map<uint64_t, std::vector<int32_t>> wanted;
  uint64_t state = 12345;
  for (int32_t v = 0; v < 20000; ++v) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    uint64_t k = (state >> 33) % 700;
    uint64_t key = k % 3 == 0 ? k << 40 : k * 0x9e3779b97f4a7c15ULL;  // a third differ only in high bits
    table.add(key, v);
    wanted[key].push_back(v);
  }
  EXPECT_EQ(table.size(), 20000u);
  for (const auto& [key, values] : wanted) EXPECT_EQ(table.find(key), values) << key;
  EXPECT_TRUE(table.find(701).empty());
  table.clear();
  EXPECT_TRUE(table.find(wanted.begin()->first).empty());
}

// Lookups and stores mixed as the import makes them (a lookup in vain,
// often followed by storing that key, sometimes another), through growths:
// the first position stored for a key is found, as in a map.
TEST(PositionTableTest, FirstPositionPerKeyWhateverTheOrder) {
  PositionTable table;
  std::vector<int64_t> keys;  // by position
  std::map<int64_t, int32_t> first;
  auto keyOf = [&](int32_t p) { return keys[static_cast<size_t>(p)]; };
  uint64_t state = 99;
  for (int32_t n = 0; n < 30000; ++n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    int64_t key = static_cast<int64_t>((state >> 33) % 9000);
    auto want = first.find(key);
    ASSERT_EQ(table.find(key, keyOf), want == first.end() ? -1 : want->second) << n;
    if ((state >> 20) % 4 == 0) key = static_cast<int64_t>((state >> 40) % 9000);  // another key is stored
    int32_t p = static_cast<int32_t>(keys.size());
    keys.push_back(key);
    EXPECT_EQ(table.insertFirst(key, p, keyOf), first.emplace(key, p).second) << n;
  }
  for (const auto& [key, p] : first) EXPECT_EQ(table.find(key, keyOf), p);
}

// A board's two record files in memory.
class MemoryBoard : public RecordReader {
 public:
  explicit MemoryBoard(bool wide) : wide_(wide) {}
  int64_t readRecords(bool header, int64_t offset, char* out, int64_t count) const override {
    ++reads;
    const std::string& file = header ? headerFile : indexFile;
    if (offset >= static_cast<int64_t>(file.size())) return 0;
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(file.size()) - offset);
    file.copy(out, static_cast<size_t>(n), static_cast<size_t>(offset));
    return n;
  }
  void addNote(int32_t noteNo, const std::string& author) {
    IndexRecord r;
    r.noteNo = noteNo;
    r.author = author;
    r.date = "95/01/01";
    r.title = "t" + std::to_string(noteNo);
    notes.push_back(r);
    indexFile += formatIndexRecord(r, wide_);
  }
  void addMessage(int32_t noteNo, int32_t resNo, const std::string& author, int64_t textOffset = 0,
                  int64_t textSize = 0) {
    HeaderRecord r;
    r.noteNo = noteNo;
    r.resNo = resNo;
    r.author = author;
    r.date = "95/01/01";
    r.time = "09:00";
    r.textOffset = textOffset;
    r.textSize = textSize;
    messages.push_back(r);
    headerFile += formatHeaderRecord(r, wide_);
  }
  int32_t indexCount() const { return static_cast<int32_t>(notes.size()); }
  int32_t headerCount() const { return static_cast<int32_t>(messages.size()); }

  std::vector<IndexRecord> notes;
  std::vector<HeaderRecord> messages;
  std::string indexFile, headerFile;
  mutable int reads = 0;

 private:
  bool wide_;
};

// The first position holding the number (pair), by a plain scan: what the
// memo must answer for records it has not seen change.
int32_t firstNote(const std::vector<IndexRecord>& notes, int32_t n) {
  for (size_t p = 0; p < notes.size(); ++p) {
    if (notes[p].noteNo == n) return static_cast<int32_t>(p);
  }
  return -1;
}
int32_t firstMessage(const std::vector<HeaderRecord>& messages, int32_t n, int32_t r) {
  for (size_t p = 0; p < messages.size(); ++p) {
    if (messages[p].noteNo == n && messages[p].resNo == r) return static_cast<int32_t>(p);
  }
  return -1;
}

// A sorted board over many blocks: notes 1..150 in steps (some twice, one
// run of duplicates crossing a block end), each with a few responses.
MemoryBoard sortedBoard() {
  MemoryBoard b(false);
  for (int32_t n = 1; n <= 150; ++n) {
    if (n % 7 == 0) continue;
    b.addNote(n, "a" + std::to_string(n));
    if (n % 40 == 0) b.addNote(n, "dup");
    if (n == 61) {
      for (int k = 0; k < 20; ++k) b.addNote(n, "run" + std::to_string(k));
    }
  }
  for (int32_t n = 1; n <= 150; ++n) {
    if (n % 7 == 0) continue;
    for (int32_t r = 0; r <= n % 4; ++r) b.addMessage(n, r, "w" + std::to_string(r));
    if (n == 33) b.addMessage(n, 1, "again");
  }
  return b;
}

TEST(BoardMemo, SortedLookupsMatchAScanWhateverTheCache) {
  MemoryBoard board = sortedBoard();
  for (size_t cached : {size_t{0}, size_t{kMemoBlockRecords} * sizeof(HeaderEntry), size_t{1} << 20}) {
    SCOPED_TRACE(cached);
    MemoShare share(cached);
    BoardMemo memo("001x", false, share);
    ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
    memo.attach(&board);
    EXPECT_EQ(memo.held(), 0u);
    EXPECT_EQ(memo.indexCount(), board.notes.size());
    EXPECT_EQ(memo.headerCount(), board.messages.size());
    EXPECT_EQ(memo.highestNote(), 150);
    for (int32_t n = 0; n <= 152; ++n) {
      int32_t p = memo.findNote(n);
      ASSERT_EQ(p, firstNote(board.notes, n)) << n;
      if (p >= 0) {
        EXPECT_EQ(memo.indexAt(p).noteNo, n);
        EXPECT_EQ(memo.indexAt(p).author, textHash(board.notes[static_cast<size_t>(p)].author));
      }
      for (int32_t r = 0; r <= 4; ++r) {
        int32_t q = memo.findMessage(n, r);
        ASSERT_EQ(q, firstMessage(board.messages, n, r)) << n << "." << r;
        if (q >= 0) {
          EXPECT_EQ(memo.messageAt(q), messageHash("w" + std::to_string(r), "95/01/01", "09:00"));
        }
      }
      std::vector<int32_t> all;
      for (size_t k = 0; k < board.messages.size(); ++k) {
        if (board.messages[k].noteNo == n) all.push_back(static_cast<int32_t>(k));
      }
      EXPECT_EQ(memo.headersOfNote(n), all) << n;
    }
  }
}

TEST(BoardMemo, AnUnsortedRestIsATail) {
  MemoryBoard board(false);
  for (int32_t n : {2, 4, 6, 3, 5, 4}) board.addNote(n, "x" + std::to_string(n));
  for (int32_t n : {2, 4, 1, 4}) board.addMessage(n, 0, "x");
  MemoShare share(64);
  BoardMemo memo("001x", false, share);
  ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
  memo.attach(&board);
  EXPECT_EQ(memo.held(), 3u + 2u);  // after the first fall in order
  EXPECT_EQ(share.held, memo.held());
  for (int32_t n = 0; n <= 7; ++n) EXPECT_EQ(memo.findNote(n), firstNote(board.notes, n)) << n;
  for (int32_t n = 0; n <= 5; ++n) EXPECT_EQ(memo.findMessage(n, 0), firstMessage(board.messages, n, 0)) << n;
  memo.forget();
  EXPECT_EQ(share.held, 0u);
}

// The changes an import makes, then every lookup, with the blocks read
// again between the steps and kept; both must answer alike.
TEST(BoardMemo, ChangesOverTheSortedPartHoldWhenBlocksAreReadAgain) {
  struct Step {
    const char* what;
    int32_t findNote, findNoteWant;        // after the step
    int32_t findNo, findRes, findMsgWant;  // after the step
  };
  for (size_t cached : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(cached);
    MemoryBoard board = sortedBoard();
    MemoShare share(cached);
    BoardMemo memo("001x", false, share);
    ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
    memo.attach(&board);
    const int32_t notes = board.indexCount();
    const int32_t messages = board.headerCount();
    const int32_t at40 = firstNote(board.notes, 40);
    const int32_t res33 = firstMessage(board.messages, 33, 1);

    // A response count learnt: the entry changes, its place stays.
    memo.changeIndex(at40, 9, '%', nullptr);
    EXPECT_EQ(memo.findNote(40), at40);
    EXPECT_EQ(memo.indexAt(at40).resCount, 9);
    EXPECT_EQ(memo.indexAt(at40).flag, '%');
    EXPECT_EQ(memo.held(), 1u);

    // Archived: note 40 renumbered in place; its duplicate is found next,
    // the new number through the tail.  The file is written as a store does.
    // The entry is kept before the write: other blocks read in between
    // may push its block out, and the file then no longer tells its place.
    IndexRecord moved = board.notes[static_cast<size_t>(at40)];
    moved.noteNo = 10001;
    memo.keepIndex(at40);
    board.indexFile.replace(static_cast<size_t>(at40) * kIndexRecordLength, kIndexRecordLength, formatIndexRecord(moved, false));
    memo.findNote(150);
    memo.findMessage(150, 0);
    memo.putIndex(at40, moved);
    EXPECT_EQ(memo.findNote(40), at40 + 1);
    EXPECT_EQ(memo.findNote(10001), at40);
    EXPECT_EQ(memo.highestNote(), 10001);
    EXPECT_EQ(memo.indexAt(at40).resCount, 0);  // the record as written

    // Headers of 33 renumbered; the second (1) of the pair found once the
    // first is gone.
    std::vector<int32_t> of33 = memo.headersOfNote(33);
    ASSERT_EQ(of33.size(), 3u);
    for (int32_t p : of33) {
      HeaderRecord h = board.messages[static_cast<size_t>(p)];
      h.noteNo = 10001;
      memo.keepHeader(p);
      board.headerFile.replace(static_cast<size_t>(p) * kHeaderRecordLength, kHeaderRecordLength, formatHeaderRecord(h, false));
      memo.findNote(150);
      memo.findMessage(150, 0);
      memo.putHeader(p, h);
    }
    EXPECT_EQ(memo.findMessage(33, 1), -1);
    EXPECT_EQ(memo.findMessage(10001, 1), res33);
    EXPECT_EQ(memo.headersOfNote(33), std::vector<int32_t>{});
    EXPECT_EQ(memo.headersOfNote(10001), std::vector<int32_t>{});  // renumbered sorted records: archive numbers

    // A different response replaces a stored one under its number.
    const int32_t res52 = firstMessage(board.messages, 50, 2);
    HeaderRecord other = board.messages[static_cast<size_t>(res52)];
    other.author = "other";
    memo.putHeader(res52, other);
    EXPECT_EQ(memo.findMessage(50, 2), res52);
    EXPECT_EQ(memo.messageAt(res52), messageHash("other", "95/01/01", "09:00"));

    // Appended: a new note and messages, a repeat of number 3 after it.
    IndexRecord fresh;
    fresh.noteNo = 200;
    memo.putIndex(notes, fresh);
    HeaderRecord fh;
    fh.noteNo = 200;
    memo.putHeader(messages, fh);
    fh.noteNo = 3;
    memo.putHeader(messages + 1, fh);
    EXPECT_EQ(memo.findNote(200), notes);
    EXPECT_EQ(memo.findMessage(200, 0), messages);
    EXPECT_EQ(memo.findMessage(3, 0), firstMessage(board.messages, 3, 0));
    EXPECT_EQ(memo.headersOfNote(200), std::vector<int32_t>{messages});
    EXPECT_EQ(memo.indexCount(), static_cast<size_t>(notes) + 1);
    EXPECT_EQ(memo.headerCount(), static_cast<size_t>(messages) + 2);
    EXPECT_EQ(memo.held(), 1u + 3u + 1u + 1u + 2u);
    EXPECT_EQ(share.held, memo.held());

    // Unchanged records still answer as the scan does.
    for (int32_t n : {1, 2, 61, 62, 120, 150}) EXPECT_EQ(memo.findNote(n), firstNote(board.notes, n)) << n;
  }
}

// A board put in order as a settle does (the records sorted byte by byte),
// with the number of leading records of each file left where they were.
void putInOrder(MemoryBoard& board, int32_t& indexKept, int32_t& headerKept) {
  auto sortFile = [](auto& records, std::string& file, int length, auto format) {
    std::vector<std::pair<std::string, size_t>> order;
    for (size_t k = 0; k < records.size(); ++k) order.emplace_back(file.substr(k * static_cast<size_t>(length), static_cast<size_t>(length)), k);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto sorted = records;
    std::string bytes;
    int32_t kept = -1;
    for (size_t k = 0; k < order.size(); ++k) {
      sorted[k] = records[order[k].second];
      bytes += format(sorted[k]);
      if (kept < 0 && order[k].second != k) kept = static_cast<int32_t>(k);
    }
    records = sorted;
    file = bytes;
    return kept < 0 ? static_cast<int32_t>(records.size()) : kept;
  };
  indexKept = sortFile(board.notes, board.indexFile, kIndexRecordLength, [](const IndexRecord& r) { return formatIndexRecord(r, false); });
  headerKept = sortFile(board.messages, board.headerFile, kHeaderRecordLength, [](const HeaderRecord& r) { return formatHeaderRecord(r, false); });
}

TEST(BoardMemo, ARebuildAfterPuttingInOrderAnswersAsAFullBuild) {
  for (size_t cached : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(cached);
    MemoryBoard board = sortedBoard();
    int32_t indexKept = 0, headerKept = 0;
    putInOrder(board, indexKept, headerKept);  // in byte order, as a store's files are
    MemoShare share(cached);
    BoardMemo memo("001x", false, share);
    ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
    memo.attach(&board);
    for (int32_t n = 1; n <= 150; ++n) memo.findNote(n);  // every block read back

    // Written in place in the sorted part: a count and a replaced response.
    const int32_t at90 = firstNote(board.notes, 90);
    board.notes[static_cast<size_t>(at90)].resCount = 9;
    board.indexFile.replace(static_cast<size_t>(at90) * kIndexRecordLength, kIndexRecordLength,
                            formatIndexRecord(board.notes[static_cast<size_t>(at90)], false));
    memo.changeIndex(at90, 9, 0, nullptr);
    const int32_t res1 = firstMessage(board.messages, 130, 1);
    board.messages[static_cast<size_t>(res1)].author = "other";
    board.headerFile.replace(static_cast<size_t>(res1) * kHeaderRecordLength, kHeaderRecordLength,
                             formatHeaderRecord(board.messages[static_cast<size_t>(res1)], false));
    memo.putHeader(res1, board.messages[static_cast<size_t>(res1)]);
    // Appended: new notes, and responses to old ones that move into the
    // middle of the header file.
    for (int32_t n : {160, 151}) {
      board.addNote(n, "new");
      memo.putIndex(board.indexCount() - 1, board.notes.back());
    }
    for (auto [n, r] : {std::pair{120, 9}, {160, 0}, {70, 8}, {151, 0}}) {
      board.addMessage(n, r, "late");
      memo.putHeader(board.headerCount() - 1, board.messages.back());
    }

    putInOrder(board, indexKept, headerKept);
    ASSERT_GT(indexKept, at90);  // the new notes come last
    ASSERT_LT(headerKept, res1);
    ASSERT_TRUE(memo.rebuild(board, board.indexCount(), board.headerCount(), indexKept, headerKept));
    BoardMemo fresh("001y", false, share);
    ASSERT_TRUE(fresh.build(board, board.indexCount(), board.headerCount()));
    fresh.attach(&board);

    EXPECT_EQ(memo.held(), 0u);
    EXPECT_EQ(memo.indexCount(), board.notes.size());
    EXPECT_EQ(memo.headerCount(), board.messages.size());
    EXPECT_EQ(memo.highestNote(), 160);
    for (int32_t n = 0; n <= 161; ++n) {
      int32_t p = memo.findNote(n);
      ASSERT_EQ(p, fresh.findNote(n)) << n;
      ASSERT_EQ(p, firstNote(board.notes, n)) << n;
      if (p >= 0) {
        EXPECT_EQ(memo.indexAt(p).resCount, board.notes[static_cast<size_t>(p)].resCount) << n;
      }
      for (int32_t r = 0; r <= 9; ++r) {
        int32_t q = memo.findMessage(n, r);
        ASSERT_EQ(q, firstMessage(board.messages, n, r)) << n << "." << r;
        if (q >= 0) {
          EXPECT_EQ(memo.messageAt(q), fresh.messageAt(q)) << n << "." << r;
        }
      }
      EXPECT_EQ(memo.headersOfNote(n), fresh.headersOfNote(n)) << n;
    }
  }
}

TEST(BoardMemo, ACacheWithinItsBudgetReadsEachBlockOnce) {
  MemoryBoard board = sortedBoard();
  struct Case {
    size_t cached;
    bool once;
  } cases[] = {{size_t{1} << 20, true}, {size_t{kMemoBlockRecords} * 3 * sizeof(HeaderEntry), false}};
  for (const Case& c : cases) {
    MemoShare share(c.cached);
    BoardMemo memo("001x", false, share);
    ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
    memo.attach(&board);
    std::vector<int> reads;
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t n = 1; n <= 150; ++n) memo.findMessage(n, 0);
      reads.push_back(board.reads);
    }
    // Within the budget the second pass reads nothing; past it, blocks
    // dropped are read again.
    if (c.once) {
      EXPECT_EQ(reads[1], reads[0]);
    } else {
      EXPECT_GT(reads[1], reads[0]);
    }
    EXPECT_LE(share.blocks.held(), std::max<size_t>(c.cached, kMemoBlockRecords * sizeof(HeaderEntry)));
  }
}

TEST(BoardMemo, MailboxSignaturesCoverSortedAndTailRecords) {
  MemoryBoard board(true);
  board.addNote(1, "alice");
  board.addNote(2, "bob");
  board.addMessage(1, 0, "alice");
  board.addMessage(1, 1, "carol");
  board.addMessage(2, 0, "bob");
  MemoShare share(0);
  BoardMemo memo("mbx", true, share);
  ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
  memo.attach(&board);
  EXPECT_EQ(memo.threadOf("bob"), 2);
  EXPECT_EQ(memo.threadOf("dave"), -1);
  EXPECT_EQ(memo.highestThread(), 2);
  EXPECT_EQ(memo.mailsLike(1, messageHash("carol", "95/01/01", "09:00")), std::vector<int32_t>{1});
  IndexRecord dave;
  dave.noteNo = 3;
  dave.author = "dave";
  memo.putIndex(2, dave);
  HeaderRecord h;
  h.noteNo = 1;
  h.resNo = 2;
  h.author = "carol";
  h.date = "95/01/01";
  h.time = "09:00";
  memo.putHeader(3, h);
  // Rebuilt in order (as when the board is put in order): the signatures stay.
  EXPECT_EQ(memo.threadOf("dave"), 3);
  EXPECT_EQ(memo.mailsLike(1, messageHash("carol", "95/01/01", "09:00")), (std::vector<int32_t>{1, 2}));
  board.addNote(3, "dave");
  board.addMessage(1, 2, "carol");
  ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
  EXPECT_EQ(memo.threadOf("dave"), 3);
  EXPECT_EQ(memo.highestThread(), 3);
}

// A mailbox's sorted records tell where their texts lie, whether their
// blocks were kept at the build or read again later; records appended or
// changed since are not answered for (their header is read instead).
TEST(BoardMemo, TextPlacesOfAMailboxsSortedRecords) {
  for (size_t cached : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(cached);
    MemoryBoard board(true);
    board.addNote(1, "alice");
    for (int32_t r = 0; r < 40; ++r) board.addMessage(1, r, "alice", 1000 * r + 7, 100 + r);
    MemoShare share(cached);
    BoardMemo memo("mbx", true, share);
    ASSERT_TRUE(memo.build(board, board.indexCount(), board.headerCount()));
    memo.attach(&board);
    for (int32_t p : {0, 15, 16, 39}) {
      TextPlace place;
      ASSERT_TRUE(memo.textPlace(p, place)) << p;
      EXPECT_EQ(place.offset, 1000 * p + 7);
      EXPECT_EQ(place.size, 100 + p);
    }
    HeaderRecord h = board.messages[5];
    h.textOffset = 99999;
    memo.putHeader(5, h);
    memo.putHeader(40, h);
    TextPlace place;
    EXPECT_FALSE(memo.textPlace(5, place));
    EXPECT_FALSE(memo.textPlace(40, place));
    EXPECT_TRUE(memo.textPlace(6, place));
  }
  MemoryBoard notes(false);
  notes.addNote(1, "alice");
  notes.addMessage(1, 0, "alice", 7, 100);
  MemoShare share(1 << 20);
  BoardMemo memo("001te", false, share);
  ASSERT_TRUE(memo.build(notes, notes.indexCount(), notes.headerCount()));
  TextPlace place;
  EXPECT_FALSE(memo.textPlace(0, place));
}

}  // namespace
}  // namespace kels
