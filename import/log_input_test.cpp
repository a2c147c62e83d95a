// A log's form judged from its first part, and a log turned back into its
// Shift-JIS CR LF original piece by piece.
#include "import/log_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/settings.h"

namespace kels {
namespace {

// 日本語 in Shift-JIS and in UTF-8.
const std::string kSjis = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string kUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";

TEST(LogForm, JudgedFromTheFirstPart) {
  struct Case {
    const char* what;
    std::string part;
    bool whole;
    bool bareLineEnds, utf8;
  } cases[] = {
      {"Shift-JIS, CR LF", "Note 1 " + kSjis + "\r\nline\r\n", true, false, false},
      {"Shift-JIS, LF", "Note 1 " + kSjis + "\nline\n", true, true, false},
      {"UTF-8, CR LF", "Note 1 " + kUtf8 + "\r\nline\r\n", true, false, true},
      {"UTF-8, LF", "Note 1 " + kUtf8 + "\nline\n", true, true, true},
      {"ASCII, LF", "Note 1\nline\n", true, true, false},
      {"CR LF and LF mixed", "a\r\nb\nc\n", true, false, false},
      {"no line end at all", "Note 1 " + kUtf8, true, false, true},
      {"empty", "", true, false, false},
      // Half-width katakana and lead bytes that happen to pair: valid both ways.
      {"UTF-8 that is also Shift-JIS", "\xE3\x81\x82" "A\r\n", true, false, false},
      {"neither", "\xFF\xFE\r\n" + kUtf8, true, false, false},
      {"UTF-8 cut at the end of the part", "a\n" + kUtf8 + "\n\xE6\x97", false, true, true},
      {"the same, but the whole log", "a\n" + kUtf8 + "\n\xE6\x97", true, true, false},
      {"Shift-JIS cut after a lead byte", "a\r\n" + kSjis + "\x93", false, false, false},
      {"an overlong form is no UTF-8", "a\r\n\xC0\xAF" + kUtf8, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogForm f = judgeLogForm(c.part, c.whole);
    EXPECT_EQ(f.bareLineEnds, c.bareLineEnds);
    EXPECT_EQ(f.utf8, c.utf8);
  }
}

// The bytes converted in pieces cut at every place give what the whole
// does.
std::string converted(LogForm form, const std::string& in, size_t cut) {
  LogConversion conversion(form);
  std::string out;
  for (size_t at = 0; at < in.size(); at += cut) conversion.convert(std::string_view(in).substr(at, cut), out);
  conversion.finish(out);
  return out;
}

TEST(LogConversion, GivesTheOriginalWhereverThePiecesEnd) {
  LogForm lf, utf8, both;
  lf.bareLineEnds = both.bareLineEnds = true;
  utf8.utf8 = both.utf8 = true;
  const std::string geta = "\x81\xAC";
  struct Case {
    const char* what;
    LogForm form;
    std::string in, out;
  } cases[] = {
      {"bare LF", lf, "a\nbc\n\nd", "a\r\nbc\r\n\r\nd"},
      {"CR LF among bare LF stays", lf, "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
      {"a lone CR stays", lf, "a\rb\n", "a\rb\r\n"},
      {"Shift-JIS bytes pass", lf, kSjis + "\n" + kSjis, kSjis + "\r\n" + kSjis},
      {"UTF-8", utf8, "Note " + kUtf8 + "\r\n", "Note " + kSjis + "\r\n"},
      {"UTF-8 with LF", both, kUtf8 + "\n" + kUtf8 + "\n", kSjis + "\r\n" + kSjis + "\r\n"},
      {"wave dash and fullwidth tilde", utf8, "\xE3\x80\x9C\xEF\xBD\x9E", "\x81\x60\x81\x60"},
      {"no Shift-JIS form: geta", utf8, "a\xF0\x9F\x98\x80" "b", "a" + geta + "b"},
      {"a byte that is no character: geta", utf8, "a\xFF" "b\x80", "a" + geta + "b" + geta},
      {"a character cut by the end: geta", both, "a\n\xE6\x97", "a\r\n" + geta},
      {"the byte order mark goes", utf8, "\xEF\xBB\xBF" + kUtf8, kSjis},
      {"half-width katakana", utf8, "\xEF\xBD\xB1", "\xB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t cut = 1; cut <= c.in.size(); ++cut) EXPECT_EQ(converted(c.form, c.in, cut), c.out) << "pieces of " << cut;
  }
}

// An ordinary log is read where it lies; another is read from a copy (a
// scratch directory that cannot take one is a failure).
TEST(PrepareLog, CopiesOnlyWhatMustBeTurnedBack) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kels-prepare-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Settings saved = settings();
  settings().tempDir = dir.string() + "/";
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string plain = write("plain.log", "Note 1 " + kSjis + "\r\n");
  const std::string bare = write("bare.log", "Note 1 " + kUtf8 + "\n");
  File log;
  // No copy is made of an ordinary log: a scratch directory that could
  // take none is never tried.
  settings().tempDir = (dir / "missing").string() + "/";
  ASSERT_TRUE(log.open(plain, OpenMode::Read));
  EXPECT_NO_THROW(prepareLog(log));
  EXPECT_EQ(log.length(), static_cast<int64_t>(fs::file_size(plain)));
  ASSERT_TRUE(log.open(bare, OpenMode::Read));
  EXPECT_THROW(prepareLog(log), LogCopyFailed);  // one that must be copied
  settings().tempDir = dir.string() + "/";

  ASSERT_TRUE(log.open(bare, OpenMode::Read));
  prepareLog(log);
  std::string back(64, '\0');
  back.resize(static_cast<size_t>(log.readAt(0, back.data(), 64)));
  EXPECT_EQ(back, "Note 1 " + kSjis + "\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // the copy has no name

  settings() = saved;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kels
