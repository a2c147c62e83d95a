#include "users/record_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "users/test_scratch.h"

namespace kels {
namespace {

using namespace std::string_literals;

class SortInLastRecord : public usertest::ScratchUserDir {};

// The in-memory insertion must leave the same bytes as the shared
// record-at-a-time insertion, including its order for equal records and
// its NUL-terminated comparison.
TEST_F(SortInLastRecord, LeavesTheBytesOfTheRecordAtATimeInsertion) {
  struct Case {
    std::string records;  // 4-byte records, the last one new
    int64_t wantPosition;
  };
  const std::vector<Case> cases = {
      {"ab\r\n", 0},                                  // one record: written back in place
      {"bb\r\ncc\r\naa\r\n", 0},                      // smallest moves everything up
      {"aa\r\nbb\r\ncc\r\n", 2},                      // largest stays
      {"aa\r\ncc\r\nbb\r\n", 1},
      {"aa\r\nbb\r\nbb\r\ncc\r\nbb\r\n", 3},          // after the equal ones
      {"a \r\naa\r\na\r\n"s.substr(0, 8) + "a\0\r\n"s, 0},  // "a" then NUL sorts first
      {"ab\0x"s + "ab\0y"s + "ab\0a"s, 2},            // equal up to the NUL: stays last
      {"\x82\xA0\r\n" "zz\r\n" "\x81\x40\r\n", 2},     // unsigned bytes
  };
  for (const Case& c : cases) {
    int64_t n = static_cast<int64_t>(c.records.size() / 4);
    writeFile("design", c.records);
    File design;
    ASSERT_TRUE(design.open(path("design"), OpenMode::ReadWrite));
    insertLastRecordSorted(design, n, 4);
    design.close();

    writeFile("mirror", c.records);
    File mirror;
    ASSERT_TRUE(mirror.open(path("mirror"), OpenMode::ReadWrite));
    std::string image = readWholeImage(mirror);
    EXPECT_EQ(sortInLastRecord(image, mirror, n, 4), c.wantPosition) << ::testing::PrintToString(c.records);
    mirror.close();

    EXPECT_EQ(readFile("mirror"), readFile("design")) << ::testing::PrintToString(c.records);
    EXPECT_EQ(image, readFile("mirror"));
  }
}

TEST_F(SortInLastRecord, KeepsAPartialRecordAfterTheRecords) {
  writeFile("f", "bb\r\naa\r\nx");
  File f;
  ASSERT_TRUE(f.open(path("f"), OpenMode::ReadWrite));
  std::string image = readWholeImage(f);
  sortInLastRecord(image, f, 2, 4);
  f.close();
  EXPECT_EQ(readFile("f"), "aa\r\nbb\r\nx");
  EXPECT_EQ(image, "aa\r\nbb\r\nx");
}

}  // namespace
}  // namespace kels
