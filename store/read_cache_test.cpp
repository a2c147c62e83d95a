#include "store/read_cache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kels {
namespace {

namespace fs = std::filesystem;

class ReadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("kels_read_cache_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove(path_);
    ASSERT_TRUE(file_.open(path_.string(), OpenMode::ReadWriteCreate));
  }
  void TearDown() override {
    file_.close();
    fs::remove(path_);
  }
  // What read returns, as bytes, or "-1".
  static std::string asText(int64_t got, const std::string& buf) {
    return got < 0 ? "-1" : buf.substr(0, static_cast<size_t>(got));
  }
  std::string direct(int64_t offset, int64_t count) const {
    std::string buf(static_cast<size_t>(std::max<int64_t>(count, 0)), '?');
    return asText(file_.readAt(offset, buf.data(), count), buf);
  }
  std::string cached(ReadCache& cache, int64_t offset, int64_t count) const {
    std::string buf(static_cast<size_t>(std::max<int64_t>(count, 0)), '?');
    return asText(cache.read(file_, offset, buf.data(), count), buf);
  }
  fs::path path_;
  File file_;
};

// Every read through the cache returns what the file itself does: inside a
// block, across a block's end, larger than a block, in the short last block,
// at and past the end of the file, and with offsets or counts refused.
TEST_F(ReadCacheTest, ReadsEqualTheFilesOwn) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('A' + i % 26);
  ASSERT_EQ(file_.writeAt(0, bytes.data(), static_cast<int64_t>(bytes.size())), 100);
  struct Read {
    int64_t offset, count;
  };
  const std::vector<Read> reads = {
      {0, 1},   {0, 16},  {3, 10},  {15, 1},  {15, 2},  {16, 16}, {10, 30}, {31, 5},
      {90, 10}, {95, 10}, {99, 1},  {100, 1}, {120, 4}, {96, 4},  {0, 0},   {-1, 4},
      {5, -1},  {40, 16}, {47, 1},  {48, 16}, {2, 3},   {60, 2},  {0, 100}, {33, 15},
  };
  for (int64_t block : {int64_t{16}, int64_t{7}, int64_t{256}}) {
    ReadCache cache(block);
    for (const Read& r : reads) {
      EXPECT_EQ(cached(cache, r.offset, r.count), direct(r.offset, r.count))
          << "block " << block << ", read " << r.offset << "+" << r.count;
    }
  }
}

// A block held from a shorter file is forgotten by its owner when the file
// grows or changes; after that the reads see the new bytes.
TEST_F(ReadCacheTest, AForgottenBlockIsReadAgain) {
  ASSERT_EQ(file_.writeAt(0, "abcdef", 6), 6);
  ReadCache cache(64);
  EXPECT_EQ(cached(cache, 0, 10), "abcdef");
  ASSERT_EQ(file_.writeAt(2, "XYZ123", 6), 6);
  cache.forget();
  EXPECT_EQ(cached(cache, 0, 10), "abXYZ123");
  file_.close();
  cache.forget();
  EXPECT_EQ(cached(cache, 0, 4), "-1");
}

}  // namespace
}  // namespace kels
