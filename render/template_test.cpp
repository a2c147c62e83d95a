/*
 * Checks expandTemplate on a fixed message whose note and response numbers vary. A table pairs
 * each template with its expected text and break count, and a second test works at the 255-byte
 * limit. Both reuse one output string or fill it beforehand, so leftover text would show up as a
 * failure.
 */
#include "render/template.h"

#include <gtest/gtest.h>

namespace kels {
namespace {

HeaderRecord message(int32_t noteNo, int32_t resNo) {
  HeaderRecord h;
  h.noteNo = noteNo;
  h.resNo = resNo;
  h.date = "95/01/05";
  h.time = "15:07";
  h.author = "abc12345";
  h.handle = "H";
  return h;
}

TEST(ExpandTemplate, EscapesInBothForms) {
  struct Case {
    const char* tmpl;
    int32_t noteNo, resNo;
    bool shortForm;
    const char* expected;
    int breaks;
  } cases[] = {
      {"$C$H /* read up to $r ($D) */$C", 7, 12, false, "\r\nH /* read up to res.12 (95/01/05) */\r\n", 2},
      {"$R $r", 7, 0, false, "BaseNote basenote", 0},
      {"$R $r", 7, 0, true, "BN bn", 0},
      {"$R $r", 7, 3, false, "Res.3 res.3", 0},
      {"$R $r", 7, 3, true, "3 3", 0},
      {"#$N $A $T $B", 10012, 0, false, "#10012 abc12345 15:07 sig.prog", 0},
      {"$X and $", 1, 0, false, "$X and $", 0},
      {"$$A", 1, 0, false, "$$A", 0},
      {"$a$c", 1, 0, false, "$a$c", 0},
      {"", 1, 0, false, "", 0},
  };
  for (const auto& c : cases) {
    // Old content must be replaced, even by the empty template in the last case.
    std::string out = "old";
    int breaks = expandTemplate(out, c.tmpl, message(c.noteNo, c.resNo), "sig.prog", c.shortForm);
    EXPECT_EQ(out, c.expected) << c.tmpl;
    EXPECT_EQ(breaks, c.breaks) << c.tmpl;
  }
}

TEST(ExpandTemplate, LongExpansionIsCutWithoutSplittingCharacters) {
  HeaderRecord h = message(1, 0);
  h.handle = std::string(18, 'h');
  std::string tmpl;
  for (int i = 0; i < 20; ++i) tmpl += "$H";  // 360 bytes
  std::string out;
  expandTemplate(out, tmpl, h, "b", false);
  // With one-byte characters nothing can straddle the cut, so the 360 bytes come down to exactly
  // 255.
  EXPECT_EQ(out.size(), kTemplateOutputLimit);

  // A double-byte character straddling the limit goes whole; so does a CR
  // whose LF would fall outside.
  std::string kanji = "\x8a\xbf";
  std::string wide = std::string(254, 'x') + "$H";
  h.handle = kanji;
  expandTemplate(out, wide, h, "b", false);
  // 254 bytes plus the two of the character make 256; keeping 255 would split it, so 254 remain.
  EXPECT_EQ(out, std::string(254, 'x'));
  int breaks = expandTemplate(out, std::string(254, 'x') + "$C", h, "b", false);
  EXPECT_EQ(out, std::string(254, 'x'));
  // The CR would be byte 255 and its LF byte 256, so both go and no break is counted.
  EXPECT_EQ(breaks, 0);
}

}  // namespace
}  // namespace kels
