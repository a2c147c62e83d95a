#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/console_io.h"

namespace kels {
namespace {

TEST(Clock, EnglishNamesAndFixedWidths) {
  // tm counts years from 1900 and months from 0, so 95 and 0 mean January 1995.
  std::tm t{};
  t.tm_year = 95;
  t.tm_mon = 0;
  t.tm_mday = 9;
  t.tm_wday = 1;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 33;
  EXPECT_EQ(formatClock(t), "Mon Jan 09 14:05:33 1995");
  t.tm_year = 126, t.tm_mon = 11, t.tm_wday = 0, t.tm_mday = 20, t.tm_hour = 0, t.tm_min = 0, t.tm_sec = 0;
  EXPECT_EQ(formatClock(t), "Sun Dec 20 00:00:00 2026");
  EXPECT_EQ(clockText().size(), 24u);
}

TEST(ShellQuote, KeepsEveryNameOneWord) {
  struct Case {
    std::string_view in, out;
  } const cases[] = {
      {"upl/00001upl", "'upl/00001upl'"},
      {"it's", "'it'\\''s'"},
      {"a b;rm -rf x", "'a b;rm -rf x'"},
      {"$(id)`id`", "'$(id)`id`'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.in), c.out);
  // The shell itself gives the word back unchanged.
  std::string tricky = "a'b $HOME \"c\" \\d";
  // The process id in the name keeps test runs at the same time from sharing a file.
  std::string out = std::filesystem::temp_directory_path() / ("quote_" + std::to_string(getpid()));
  // The word holds a quote, a variable, double quotes and a backslash, each of which the shell
  // would change if it stood unquoted.
  ASSERT_EQ(runCommandLine("printf %s " + shellQuote(tricky) + " > " + shellQuote(out)), 0);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), tricky);
  std::filesystem::remove(out);
}

TEST(RunCommandLine, GivesTheExitStatus) {
  EXPECT_EQ(runCommandLine("exit 3"), 3);
  EXPECT_EQ(runCommandLine("true"), 0);
  EXPECT_TRUE(programOnPath("sh"));
  EXPECT_FALSE(programOnPath("no-such-program-here"));
}

// The editor sees UTF-8 in a UTF-8 locale and the file comes back as
// Shift-JIS, with the geta mark for what has none.
TEST(RunEditor, ConvertsTheFileAroundTheRun) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("editor_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path text = dir / "00001upl";
  fs::path script = dir / "edit.sh";
  fs::path seen = dir / "seen";
  { std::ofstream(text, std::ios::binary) << "\x83\x81\x83\x82\r\n"; }
  {
    // This "editor" saves a copy of what it was given, then appends in octal F0 9F 98 80, which
    // has no Shift-JIS form, E6 97 A5 (日) and a line end.
    std::ofstream(script) << "cp \"$1\" " << shellQuote(seen.string()) << "\n"
                          << "printf '\\360\\237\\230\\200\\346\\227\\245\\r\\n' >> \"$1\"\n";
  }
  setenv("LC_ALL", "C.UTF-8", 1);
  initHost();
  if (!consoleIsUtf8()) GTEST_SKIP() << "no UTF-8 locale";
  // VISUAL goes before EDITOR, so a value from the tester's environment would replace the script.
  unsetenv("VISUAL");
  setenv("EDITOR", ("sh " + shellQuote(script.string())).c_str(), 1);
  EXPECT_EQ(runEditor("mifes", text.string()), 0);
  std::ifstream a(seen, std::ios::binary), b(text, std::ios::binary);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  // The copy proves the conversion before the run, the file itself the one after it: the appended
  // characters come back as 81 AC and 93 FA.
  EXPECT_EQ(sa.str(), "メモ\r\n");
  EXPECT_EQ(sb.str(), "\x83\x81\x83\x82\r\n\x81\xac\x93\xfa\r\n");
  fs::remove_all(dir);
}

// A typed name reaches the OS in the locale's codeset, its backslashes
// turned into "/" first (the trail byte of 表 is a backslash).
TEST(TypedPath, ConvertedAfterTheBackslashes) {
  setenv("LC_ALL", "C.UTF-8", 1);
  initHost();
  if (!consoleIsUtf8()) GTEST_SKIP() << "no UTF-8 locale";
  // The 5C inside 95 5C must survive as part of 表; replacing backslashes byte by byte would split
  // the character and add a directory.
  EXPECT_EQ(typedPath("\\\x83\x81\x83\x82\\\x95\x5c.txt"), "./メモ/表.txt");
  // The drive letter is dropped and the path becomes relative to the current directory.
  EXPECT_EQ(typedPath("C:\\tmp\\a b"), "./tmp/a b");
}

}  // namespace
}  // namespace kels
