// The upload list's own rules: numbers, entry lines, the view's fixed
// widths, and a purge that cannot write its new list.
#include "outgoing/upload_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/settings.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory tree and a user whose list lies in it. The global settings
// point there during the test, so the code under test works on real files.
class UploadListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kels-upl-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run with the same seed gets the same directory name, so what an interrupted run left
    // behind is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir / "upl");
    fs::create_directories(dir / "usr");
    saved = settings();
    // The code joins directory and name as plain strings, so the final "/" is needed.
    settings().uploadDir = (dir / "upl").string() + "/";
    settings().userDir = (dir / "usr").string() + "/";
    settings().tempDir = dir.string() + "/";
    user.id = "pcs12345";
    user.handle = "Taro";
    user.fileStem = settings().userDir + "pcs12345";
  }
  void TearDown() override {
    // The settings are shared by the whole test program; without this, later tests would use the
    // removed directory.
    settings() = saved;
    fs::remove_all(dir);
  }
  void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path dir;
  Settings saved;
  UserRecord user;
};

TEST(UploadNumbers, AreReadAfterEitherSeparator) {
  // Reading stops at the first byte that is no digit, a name without leading digits gives 0, and
  // eleven nines are held at INT32_MAX.
  const std::pair<const char*, int32_t> cases[] = {
      {"upl\\00007upl", 7}, {"upl/00012upl", 12}, {"a/b\\00003upl", 3}, {"00009upl", 9}, {"upl\\xyz", 0},
      {"upl\\123456upl", 123456}, {"upl\\99999999999upl", INT32_MAX}};
  for (const auto& [file, n] : cases) EXPECT_EQ(uploadNumber(file), n) << file;
}

TEST(UploadEntries, LinesAreCutToFitTheReaders) {
  EXPECT_EQ(entryLine(std::string(80, 'a')), std::string(77, 'a'));
  // A double-byte character across the cut goes whole.
  EXPECT_EQ(entryLine(std::string(76, 'a') + "\x82\xA0zz"), std::string(76, 'a'));
  EXPECT_EQ(entryLine("short"), "short");
}

TEST(UploadEntries, OnlyPlainNamesInTheUploadDirectoryCount) {
  // This test does not use the fixture, so it saves and restores the settings itself.
  const Settings saved = settings();
  settings().uploadDir = "upl\\";
  // These fail for different reasons: a dot name, a further separator, another directory, or no
  // name after the prefix.
  for (const char* bad : {"upl\\..", "upl\\.", "upl\\a\\b", "upl\\a/b", "other\\00001upl", "upl\\", "/etc/passwd"})
    EXPECT_FALSE(isUploadFile(bad)) << bad;
  EXPECT_TRUE(isUploadFile("upl\\00001upl"));
  EXPECT_TRUE(isUploadFile("upl\\\x95\\"));  // a double-byte name whose second byte is a backslash
  settings() = saved;
}

TEST_F(UploadListTest, EntriesAreAppendedOverAFinalCtrlZ) {
  write(user.fileStem + ".kel", "old\r\n\x1a");
  EXPECT_TRUE(appendUploadEntry(user, "postmail", "pcs1", "", "upl\\00001upl"));
  // The Ctrl-Z is gone, and the empty second argument shows as a blank line.
  EXPECT_EQ(read(user.fileStem + ".kel"), "old\r\npostmail\r\npcs1\r\n\r\nupl\\00001upl\r\n");
  // The directory for this stem does not exist, so the list cannot be created.
  user.fileStem = settings().userDir + "missing/dir/x";
  EXPECT_FALSE(appendUploadEntry(user, "e", "", "", "f"));
}

TEST_F(UploadListTest, ViewLinesKeepTheirWidths) {
  const std::string file = settings().uploadDir + "00001upl";
  write(file, "x\r\n");
  // The address has 60 + 12 = 72 bytes: it fits the 77 of a list line, but is cut to 49 in the
  // view.
  ASSERT_TRUE(appendUploadEntry(user, "postmail", std::string(60, 'm') + "@example.com", "Hi", file));
  // The kind has 11 letters for a column of 10, and its file is never made, which brings the "*".
  ASSERT_TRUE(appendUploadEntry(user, "new_base_Gx", "b", "t", settings().uploadDir + "gone"));
  ViewState view;
  view.name = "upload.tmp";
  EXPECT_EQ(buildUploadView(view, user), 2);
  // Two heading lines and two entries.
  EXPECT_EQ(view.lineCount, 4);
  const std::string text = read(dir / "upload.tmp");
  EXPECT_EQ(text, "[ UPLOAD LIST ] pcs12345 (Taro)\r\n       No FileName Kind\r\n"
                  "        1 00001upl postmail   " + std::string(49, 'm') + "\r\n"
                  "*       2 gone     new_base_G b" + std::string(48, ' ') + "\r\n");
}

TEST_F(UploadListTest, APurgeThatCannotWriteKeepsTheList) {
  const std::string list = user.fileStem + ".kel";
  // The upload file is never created, so both entries count as gone and a purge that succeeds
  // keeps just the last.
  const std::string entry = "response\r\nb\r\n5\r\n" + settings().uploadDir + "00001upl\r\n";
  write(list, entry + entry);
  // The scratch name is taken by a directory: the new list cannot be made.
  fs::create_directories(dir / "usr" / "upload.tmp");
  EXPECT_FALSE(purgeUploadList(user));
  EXPECT_EQ(read(list), entry + entry);
  fs::remove(dir / "usr" / "upload.tmp");
  // With the scratch name free again, the same call shrinks the list from two entries to one.
  EXPECT_TRUE(purgeUploadList(user));
  EXPECT_EQ(read(list), entry);
}

TEST_F(UploadListTest, NextNameSkipsNamesWithAnyExtension) {
  const std::string list = user.fileStem + ".kel";
  EXPECT_EQ(nextUploadFileName(list), settings().uploadDir + "00000upl");
  // Number 0 is taken only through its ".bak" and number 1 by its exact name. No list exists, so
  // the search starts at 0 and ends at 2.
  write(settings().uploadDir + "00000upl.bak", "");
  write(settings().uploadDir + "00001upl", "");
  EXPECT_EQ(nextUploadFileName(list), settings().uploadDir + "00002upl");
}

}  // namespace
}  // namespace kels
