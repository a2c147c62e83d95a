#include "store/rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "store/records.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

constexpr int kLen = kHeaderRecordLength;

std::string header(int32_t noteNo, int32_t resNo, char tag = 'a') {
  HeaderRecord h;
  h.noteNo = noteNo;
  h.resNo = resNo;
  h.date = "93/01/02";
  h.time = "12:00";
  h.author = std::string(1, tag);
  h.handle = "h";
  return formatHeaderRecord(h, false);
}

class RewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kels_rewrite_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "001abn.kel").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeFile(const std::vector<std::string>& records, const std::string& trailing = "") {
    File f;
    ASSERT_TRUE(f.open(path_, OpenMode::WriteTruncate));
    std::string all;
    for (const std::string& r : records) all += r;
    all += trailing;
    f.write(all);
  }
  std::string fileBytes() {
    File f;
    if (!f.open(path_, OpenMode::Read)) return "";
    std::string bytes(static_cast<size_t>(f.length()), '\0');
    f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }
  RewriteWay rewrite(int64_t n, int64_t sorted, int64_t budget, bool scratch, int64_t* unchanged = nullptr) {
    File f;
    EXPECT_TRUE(f.open(path_, OpenMode::ReadWrite));
    RewriteOptions o;
    o.budget = budget;
    o.scratchDir = (dir_ / "").string();
    o.allowScratch = scratch;
    o.unchanged = unchanged;
    RewriteWay way = rewriteInOrder(f, path_, n, kLen, sorted, o);
    EXPECT_TRUE(f.isOpen());
    return way;
  }

  fs::path dir_;
  std::string path_;
};

// A board's header file: a sorted prefix of notes with their responses,
// then a tail that arrived in some other order.
struct Shape {
  const char* name;
  int prefix;       // records in the sorted prefix
  int tail;         // records appended after it
  bool tailBefore;  // tail numbers below the prefix's
  bool tailSorted;  // tail already in ascending order
  int64_t budget;   // working memory
  bool scratch;
  RewriteWay way;
};

std::vector<std::string> makeRecords(const Shape& s, std::mt19937& rng) {
  std::vector<std::string> prefix, tail;
  for (int i = 0; i < s.prefix; ++i) prefix.push_back(header(1000 + i / 4, i % 4));
  for (int i = 0; i < s.tail; ++i) {
    int note = s.tailBefore ? 1 + i / 3 : (s.tailSorted ? 5000 + i : 1000 + static_cast<int>(rng() % 2000));
    tail.push_back(header(note, i % 3, 'b'));
  }
  if (!s.tailSorted) std::shuffle(tail.begin(), tail.end(), rng);
  std::sort(prefix.begin(), prefix.end());
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return prefix;
}

TEST_F(RewriteTest, EndsSortedWithNoRecordLostOrDuplicated) {
  const int64_t big = int64_t{1} << 20;
  const int64_t small = 10 * (kLen + 32);  // ten records a chunk
  const Shape shapes[] = {
      {"tail after prefix", 40, 10, false, true, big, true, RewriteWay::AlreadyInOrder},
      {"tail before prefix", 40, 10, true, false, big, true, RewriteWay::InMemory},
      {"random tail", 40, 10, false, false, big, true, RewriteWay::InMemory},
      {"tail fits, file does not", 40, 8, false, false, small, true, RewriteWay::TailMerge},
      {"tail before, merged", 40, 8, true, false, small, true, RewriteWay::TailMerge},
      {"new board larger than budget", 0, 57, false, false, small, true, RewriteWay::ExternalMerge},
      {"prefix and many runs", 30, 45, false, false, small, true, RewriteWay::ExternalMerge},
      {"no scratch, fits", 40, 10, true, false, big, false, RewriteWay::InPlace},
      {"no scratch, too large", 30, 45, false, false, small, false, RewriteWay::InPlace},
      {"no scratch, tail fits", 40, 8, false, false, small, false, RewriteWay::InPlace},
      {"one-record budget", 5, 20, false, false, 1, true, RewriteWay::ExternalMerge},
  };
  std::mt19937 rng(7);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> records = makeRecords(s, rng);
    writeFile(records);
    std::vector<std::string> expected = records;
    std::sort(expected.begin(), expected.end());
    std::string expectedBytes;
    for (const std::string& r : expected) expectedBytes += r;

    // The leading records the sort leaves where they were; the rewrite
    // reports no more than those (what was read of them stays true), and
    // all of them up to the prefix's end unless it sorted in place.
    int64_t leading = 0;
    while (leading < static_cast<int64_t>(records.size()) && records[static_cast<size_t>(leading)] == expected[static_cast<size_t>(leading)]) ++leading;
    int64_t unchanged = -1;
    EXPECT_EQ(rewrite(static_cast<int64_t>(records.size()), s.prefix, s.budget, s.scratch, &unchanged), s.way);
    EXPECT_EQ(fileBytes(), expectedBytes);
    EXPECT_LE(unchanged, leading);
    if (s.way != RewriteWay::InPlace) {
      EXPECT_GE(unchanged, std::min<int64_t>(leading, s.prefix));
    }
    EXPECT_FALSE(fs::exists(dir_ / "kelstmps.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "kelstmpo.tmp"));
  }
}

// Tails as an import appends them: new notes in order with responses to
// older notes among them, a tail in reverse, repeats, stragglers below the
// prefix, each put in order in memory and by the external merge.
TEST_F(RewriteTest, MostlyOrderedTailsEndSorted) {
  struct Tail {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> notes;  // (noteNo, resNo) in arrival order
  };
  std::vector<std::pair<int32_t, int32_t>> interleaved, reversed, repeats, below, fewLate, fewBelow;
  for (int i = 0; i < 100; ++i) {  // stragglers few enough to be sorted apart
    fewLate.emplace_back(2000 + i, 0);
    if (i % 25 == 24) fewLate.emplace_back(2000 + i - 20, 1);
    fewBelow.emplace_back(2000 + i, 0);
    if (i % 40 == 39) fewBelow.emplace_back(1, i);  // below everything, the prefix too
  }
  fewLate.emplace_back(2050, 0);  // a repeat of a record inside the run
  for (int i = 0; i < 30; ++i) {
    interleaved.emplace_back(2000 + i, 0);
    if (i % 4 == 3) interleaved.emplace_back(2000 + i - 3, 1);  // a late response to an older note
    reversed.emplace_back(3000 - i, 0);
    repeats.emplace_back(2000 + i / 3, 0);                        // the same record three times
    below.emplace_back(i % 5 == 0 ? 1 : 2000 + i, 0);             // some below the whole prefix
  }
  const std::vector<Tail> tails = {
      {"late responses", interleaved}, {"reversed", reversed}, {"repeats", repeats}, {"below the prefix", below},
      {"few late responses", fewLate}, {"few below everything", fewBelow},
      {"one straggler at the end", {{2000, 0}, {2001, 0}, {2002, 0}, {1500, 3}}},
      {"one straggler at the start", {{2100, 0}, {1500, 0}, {1600, 0}, {1700, 0}}},
  };
  const int64_t budgets[] = {int64_t{1} << 20, 10 * (kLen + 32)};
  for (const Tail& t : tails) {
    for (int64_t budget : budgets) {
      SCOPED_TRACE(std::string(t.name) + (budget > 4096 ? ", in memory" : ", merged"));
      std::vector<std::string> records;
      for (int i = 0; i < 12; ++i) records.push_back(header(1000 + i, 0));
      for (auto [note, res] : t.notes) records.push_back(header(note, res, 'b'));
      writeFile(records);
      std::vector<std::string> expected = records;
      std::sort(expected.begin(), expected.end());
      std::string expectedBytes;
      for (const std::string& r : expected) expectedBytes += r;
      rewrite(static_cast<int64_t>(records.size()), 12, budget, true);
      EXPECT_EQ(fileBytes(), expectedBytes);
    }
  }
}

TEST_F(RewriteTest, ScratchFilesLeftByAKillAreReplaced) {
  writeFile({header(2, 0), header(1, 0), header(3, 0)});
  File stale;
  ASSERT_TRUE(stale.open((dir_ / "kelstmpo.tmp").string(), OpenMode::WriteTruncate));
  stale.write(std::string(1000, 'x'));
  stale.close();
  EXPECT_EQ(rewrite(3, 1, 1 << 20, true), RewriteWay::InMemory);
  EXPECT_EQ(fileBytes(), header(1, 0) + header(2, 0) + header(3, 0));
  EXPECT_FALSE(fs::exists(dir_ / "kelstmpo.tmp"));
}

TEST_F(RewriteTest, UntouchedWhenSortedCountCoversTheFile) {
  std::vector<std::string> records = {header(3, 0), header(1, 0)};  // out of order, but called sorted
  writeFile(records);
  std::string before = fileBytes();
  EXPECT_EQ(rewrite(2, 2, 1 << 20, true), RewriteWay::Untouched);
  EXPECT_EQ(fileBytes(), before);
}

TEST_F(RewriteTest, IdenticalRecordsAndTrailingBytesKept) {
  // Duplicates across prefix and tail all survive; a partial last record
  // (bytes beyond the last whole record) is carried over unchanged.
  std::vector<std::string> records = {header(1, 0), header(2, 0), header(2, 0), header(1, 0), header(2, 0)};
  for (int64_t budget : {int64_t{1} << 20, int64_t{2 * (kLen + 32)}}) {
    writeFile(records, "partial");
    rewrite(5, 2, budget, true);
    EXPECT_EQ(fileBytes(), header(1, 0) + header(1, 0) + header(2, 0) + header(2, 0) + header(2, 0) + "partial");
  }
}

TEST_F(RewriteTest, SortedPrefixLength) {
  writeFile({header(1, 0), header(1, 1), header(2, 0), header(1, 2), header(3, 0)});
  File f;
  ASSERT_TRUE(f.open(path_, OpenMode::Read));
  EXPECT_EQ(sortedPrefixLength(f, 5, kLen), 3);
  EXPECT_EQ(sortedPrefixLength(f, 2, kLen), 2);
  EXPECT_EQ(sortedPrefixLength(f, 0, kLen), 0);
}

TEST_F(RewriteTest, ShellSortMatchesSort) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 3, 13, 14, 41, 100}) {
    std::vector<std::string> records;
    for (int i = 0; i < n; ++i) records.push_back(header(static_cast<int32_t>(rng() % 50), i % 2));
    writeFile(records);
    std::sort(records.begin(), records.end());
    std::string expected;
    for (const std::string& r : records) expected += r;
    File f;
    ASSERT_TRUE(f.open(path_, OpenMode::ReadWrite));
    shellSortInPlace(f, n, kLen);
    EXPECT_EQ(fileBytes(), expected) << n;
  }
}

// A board grown over rounds (appended records, some in place over sorted
// ones) and put in order after each, once with a spare and once without:
// the same bytes every round, in each way of putting in order, and the
// spare ends holding the file before its last rewrite.
TEST_F(RewriteTest, ASpareGivesTheSameFilesRoundAfterRound) {
  const int64_t big = int64_t{1} << 20;
  const int64_t small = 10 * (kLen + 32);
  struct Case {
    const char* name;
    int64_t budget;
    int perRound;
  };
  const Case cases[] = {{"in memory", big, 12}, {"tail merge", small, 8}, {"external merge", small, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::string plainPath = (dir_ / "plain.kel").string();
    RewriteSpare spare{(dir_ / "spare.tmp").string(), 0};
    fs::remove(spare.path);
    std::string bytes;  // the file as both should be
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      int64_t sorted = static_cast<int64_t>(bytes.size()) / kLen;
      std::string old = bytes;
      // Responses to recent notes, a few to old ones, and one record
      // written over in the sorted part (as archiving renumbers).
      for (int i = 0; i < c.perRound; ++i) {
        int note = rng() % 5 == 0 ? 1 + static_cast<int>(rng() % 50) : 40 * round + static_cast<int>(rng() % 40);
        bytes += header(note, static_cast<int32_t>(rng() % 9), static_cast<char>('a' + round));
      }
      if (sorted > 3) bytes.replace(static_cast<size_t>(sorted / 2 * kLen), kLen, header(9999, 1, 'z'));
      int64_t n = static_cast<int64_t>(bytes.size()) / kLen;
      writeFile({bytes});
      {
        File f;
        ASSERT_TRUE(f.open(plainPath, OpenMode::WriteTruncate));
        f.write(bytes);
      }
      // The spare shares nothing past the record written over.
      if (sorted > 3) spare.same = std::min<int64_t>(spare.same, sorted / 2);
      File f;
      ASSERT_TRUE(f.open(path_, OpenMode::ReadWrite));
      RewriteOptions o;
      o.budget = c.budget;
      o.scratchDir = (dir_ / "").string();
      o.spare = &spare;
      RewriteWay way = rewriteInOrder(f, path_, n, kLen, sorted, o);
      ASSERT_NE(way, RewriteWay::Failed);
      File p;
      ASSERT_TRUE(p.open(plainPath, OpenMode::ReadWrite));
      RewriteOptions plain = o;
      plain.spare = nullptr;
      rewriteInOrder(p, plainPath, n, kLen, sorted, plain);
      std::string want(static_cast<size_t>(p.length()), '\0');
      p.readAt(0, want.data(), p.length());
      std::string got(static_cast<size_t>(f.length()), '\0');
      f.readAt(0, got.data(), f.length());
      ASSERT_EQ(got, want);
      if (way != RewriteWay::AlreadyInOrder) {
        File s;
        ASSERT_TRUE(s.open(spare.path, OpenMode::Read));
        std::string held(static_cast<size_t>(s.length()), '\0');
        s.readAt(0, held.data(), s.length());
        EXPECT_EQ(held, bytes);
        EXPECT_LE(spare.same, n);
        EXPECT_EQ(held.substr(0, static_cast<size_t>(spare.same * kLen)), got.substr(0, static_cast<size_t>(spare.same * kLen)));
      }
      bytes = got;
    }
    EXPECT_FALSE(fs::exists(dir_ / "kelstmpo.tmp"));
  }
}

}  // namespace
}  // namespace kels
