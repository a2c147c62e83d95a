#include "store/write_behind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace kels {
namespace {

namespace fs = std::filesystem;

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("kels_write_behind_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove(path_);
    ASSERT_TRUE(file_.open(path_.string(), OpenMode::ReadWriteCreate));
  }
  void TearDown() override {
    file_.close();
    fs::remove(path_);
  }
  std::string onDisk() const {
    std::string bytes(static_cast<size_t>(file_.length()), '\0');
    file_.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }
  std::string through(const WriteBehind& w, int64_t offset, int64_t count) const {
    std::string bytes(static_cast<size_t>(count), '?');
    int64_t got = w.read(file_, offset, bytes.data(), count);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return bytes;
  }
  fs::path path_;
  File file_;
};

// Records written in every way a store writes them (appended at the end,
// rewritten in the gathered run, rewritten below it, one write straddling
// both): reads through the buffer always see the model, and the file holds
// it after a flush.
TEST_F(WriteBehindTest, ReadsAndTheFlushedFileFollowEveryWrite) {
  constexpr int64_t kRec = 8;
  std::mt19937 rng(7);
  WriteBehind w(5 * kRec);
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    int64_t records = static_cast<int64_t>(model.size()) / kRec;
    int64_t position = 0;
    bool atEnd = false;
    int64_t count = kRec;
    switch (rng() % 4) {
      case 0:
      case 1:
        position = records;
        atEnd = true;
        break;
      case 2:
        position = records ? static_cast<int64_t>(rng() % records) : 0;
        break;
      case 3:  // two records at once, across wherever the run begins
        position = records > 1 ? static_cast<int64_t>(rng() % (records - 1)) : 0;
        count = 2 * kRec;
        break;
    }
    std::string bytes(static_cast<size_t>(count), static_cast<char>('a' + step % 26));
    bytes.back() = '\n';
    ASSERT_EQ(w.write(file_, position * kRec, bytes.data(), count, atEnd), count);
    if (static_cast<size_t>(position * kRec + count) > model.size()) model.resize(static_cast<size_t>(position * kRec + count));
    model.replace(static_cast<size_t>(position * kRec), static_cast<size_t>(count), bytes);
    if (w.full()) {
      ASSERT_TRUE(w.flush(file_));
    }
    int64_t from = static_cast<int64_t>(rng() % (model.size() + 1));
    int64_t want = static_cast<int64_t>(rng() % (4 * kRec));
    ASSERT_EQ(through(w, from, want), model.substr(static_cast<size_t>(from), static_cast<size_t>(want))) << step;
  }
  ASSERT_TRUE(w.flush(file_));
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(onDisk(), model);
}

// The same writes with the file's bytes read through a cache that is
// forgotten before every write that may reach the file, as the store does:
// the reads still see the model.
TEST_F(WriteBehindTest, ReadsThroughACacheFollowEveryWrite) {
  constexpr int64_t kRec = 8;
  std::mt19937 rng(9);
  WriteBehind w(5 * kRec);
  ReadCache cache(3 * kRec + 3);  // blocks that do not line up with records
  std::string model;
  for (int step = 0; step < 3000; ++step) {
    int64_t records = static_cast<int64_t>(model.size()) / kRec;
    bool atEnd = rng() % 2 == 0;
    int64_t position = atEnd ? records : (records ? static_cast<int64_t>(rng() % records) : 0);
    std::string bytes(static_cast<size_t>(kRec), static_cast<char>('a' + step % 26));
    cache.forget();
    ASSERT_EQ(w.write(file_, position * kRec, bytes.data(), kRec, atEnd), kRec);
    if (static_cast<size_t>((position + 1) * kRec) > model.size()) model.resize(static_cast<size_t>((position + 1) * kRec));
    model.replace(static_cast<size_t>(position * kRec), static_cast<size_t>(kRec), bytes);
    if (w.full()) {
      cache.forget();
      ASSERT_TRUE(w.flush(file_));
    }
    for (int k = 0; k < 3; ++k) {
      int64_t from = static_cast<int64_t>(rng() % (model.size() + 1));
      int64_t want = static_cast<int64_t>(rng() % (2 * kRec));
      std::string got(static_cast<size_t>(want), '?');
      int64_t n = w.read(file_, &cache, from, got.data(), want);
      got.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
      ASSERT_EQ(got, model.substr(static_cast<size_t>(from), static_cast<size_t>(want))) << step;
    }
  }
}

TEST_F(WriteBehindTest, GatheredBytesStayOutOfTheFileUntilFlushed) {
  WriteBehind w(1 << 10);
  ASSERT_EQ(w.write(file_, 0, "old\n", 4, true), 4);
  ASSERT_TRUE(w.flush(file_));
  ASSERT_EQ(w.write(file_, 4, "new\n", 4, true), 4);
  EXPECT_TRUE(w.gathers(8, false));   // just after the run
  EXPECT_FALSE(w.gathers(0, false));  // below it
  EXPECT_EQ(onDisk(), "old\n");
  EXPECT_EQ(through(w, 0, 100), "old\nnew\n");
  // A write below the run goes straight to the file and leaves the run alone.
  ASSERT_EQ(w.write(file_, 0, "OLD\n", 4, false), 4);
  EXPECT_EQ(onDisk(), "OLD\n");
  ASSERT_TRUE(w.flush(file_));
  EXPECT_EQ(onDisk(), "OLD\nnew\n");
}

TEST_F(WriteBehindTest, AClosedFileTakesNothing) {
  WriteBehind w(1 << 10);
  file_.close();
  EXPECT_EQ(w.write(file_, 0, "x", 1, true), -1);
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace kels
