// The help screens shipped in help/: plain Shift-JIS text with CR LF line
// ends whose lines each fit one 79-column view line, so that the first two
// stay the page header and nothing is folded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool isLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

TEST(HelpFiles, EveryScreenHasAPlainShiftJisPage) {
  struct Case {
    const char* file;
    const char* prompt;  // the screen's prompt, named in the header
  } cases[] = {
      {"kelnotes.hlp", "NOTES>>"},    {"kelboard.hlp", "BOARD>>"},   {"kelindex.hlp", "INDEX>>"},
      {"kelreidx.hlp", "RESP_INDEX>>"}, {"keluplst.hlp", "UPLOAD>>"}, {"kelprint.hlp", "PROFILE>>"},
      {"kelfind.hlp", "FIND>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = fs::path(KELS_SOURCE_DIR) / "help" / c.file;
    const std::string text = readBytes(path);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(text.ends_with("\r\n")) << "the last line would be lost";

    std::vector<std::string> lines;
    for (size_t at = 0, e; at < text.size(); at = e + 2) {
      e = text.find("\r\n", at);
      ASSERT_NE(e, std::string::npos);
      lines.push_back(text.substr(at, e - at));
    }
    ASSERT_GT(lines.size(), 2u);
    EXPECT_NE(lines[0].find(c.prompt), std::string::npos) << "header names the screen";
    EXPECT_FALSE(lines[1].empty());

    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string& line = lines[n];
      // 79 bytes and more would fold (or add an empty view line).
      EXPECT_LE(line.size(), 78u) << "line " << n + 1;
      for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(line[i]);
        ASSERT_GE(b, 0x20) << "control byte on line " << n + 1;
        if (isLead(b)) {
          ASSERT_LT(i + 1, line.size()) << "character cut at the end of line " << n + 1;
          ASSERT_TRUE(isTrail(static_cast<unsigned char>(line[i + 1]))) << "line " << n + 1;
          ++i;
        } else {
          ASSERT_LT(b, 0x7F) << "not a Shift-JIS character on line " << n + 1;
        }
      }
    }
    // Every double-byte character is one the host's converter knows.
    const std::string command = "iconv -f SHIFT_JIS -t UTF-8 '" + path.string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

}  // namespace
