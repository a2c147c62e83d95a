#include "base/texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/console_io.h"

namespace kels {
namespace {

// Each entry's bytes, converted from Shift-JIS, must be exactly its
// readable form: a wrong escape or a stray byte shows here.
TEST(FixedTexts, EveryEntryConvertsToItsReadableText) {
  for (const FixedText* text : allFixedTexts) {
    EXPECT_EQ(sjisToUtf8(text->sjis), text->readable) << text->readable;
    EXPECT_EQ(text->c_str()[text->sjis.size()], '\0');
  }
}

// Every entry of the header is listed once in allFixedTexts, so that the
// test above sees it.
TEST(FixedTexts, EveryEntryIsListedOnce) {
  std::ifstream in(KELS_SOURCE_DIR "/base/texts.h");
  std::stringstream source;
  source << in.rdbuf();
  const std::string header = source.str();
  const std::string marker = "inline constexpr FixedText ";
  size_t defined = 0;
  for (size_t at = header.find(marker); at != std::string::npos; at = header.find(marker, at + 1)) ++defined;
  std::set<const FixedText*> listed(std::begin(allFixedTexts), std::end(allFixedTexts));
  EXPECT_EQ(listed.size(), std::size(allFixedTexts)) << "an entry is listed twice";
  EXPECT_EQ(listed.size(), defined) << "an entry of texts.h is missing from allFixedTexts";
}

TEST(FixedTexts, BannerLogoLinesAreAtMostThirtyCharacters) {
  std::istringstream lines{std::string(texts::banner.sjis)};
  std::string line;
  int logoLines = 0;
  while (std::getline(lines, line)) {
    if (line.find('@') == std::string::npos) continue;
    ++logoLines;
    EXPECT_LE(line.size(), 30u) << line;
    EXPECT_EQ(line.find_first_not_of("@ "), std::string::npos) << line;
  }
  EXPECT_EQ(logoLines, 5);
}

}  // namespace
}  // namespace kels
