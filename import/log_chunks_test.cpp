#include "import/log_chunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/file.h"

namespace kels {
namespace {

class ChunkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("kels-chunks-" + std::to_string(::getpid()));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  // The lines and offsets as the log's line reader gives them, and as the
  // chunk source does.
  void expectSameLines() {
    File a, b;
    ASSERT_TRUE(a.open(path_.string(), OpenMode::Read));
    ASSERT_TRUE(b.open(path_.string(), OpenMode::Read));
    LineReader reader(a);
    ChunkPool pool;
    ChunkSource source(b, pool);
    std::string_view want, got;
    size_t n = 0;
    for (;;) {
      bool more = reader.readLine(want, kLinePiece);
      ASSERT_EQ(source.next(got), more) << "line " << n;
      if (!more) break;
      ASSERT_EQ(got, want) << "line " << n;
      ASSERT_EQ(source.offset(), reader.offset()) << "line " << n;
      ++n;
    }
    EXPECT_TRUE(source.ended());
  }
  std::filesystem::path path_;
};

TEST_F(ChunkSourceTest, CutsLinesAsTheLineReaderDoes) {
  std::mt19937 rng(7);
  std::string bytes;
  // Several chunks' worth: lines of every length around the 255-byte piece,
  // long lines, CR LF and bare LF, empty lines.
  while (bytes.size() < (size_t{3} << 20)) {
    size_t len;
    switch (rng() % 6) {
      case 0: len = 253 + rng() % 5; break;
      case 1: len = 256 + rng() % 2000; break;
      case 2: len = 0; break;
      default: len = rng() % 80; break;
    }
    for (size_t i = 0; i < len; ++i) bytes += static_cast<char>('!' + rng() % 90);
    bytes += (rng() % 2) ? "\r\n" : "\n";
  }
  bytes += "a last line without its end";
  write(bytes);
  expectSameLines();
}

TEST_F(ChunkSourceTest, EmptyAndTinyLogs) {
  for (const char* bytes : {"", "x", "\n", "ab\r\ncd"}) {
    SCOPED_TRACE(bytes);
    write(bytes);
    expectSameLines();
  }
}

}  // namespace
}  // namespace kels
