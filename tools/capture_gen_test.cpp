/*
 * Holds the generator to its own records: captures are made in memory, and their bytes are counted
 * again and compared with the BodyTrace entries and CaptureCounts that came with them. The
 * counting functions are pinned separately on small hand-worked texts, because the check of
 * declared sizes relies on them. The remaining tests cover the seed, a single board running out of
 * note numbers, the configuration text read back through Settings, and the wording of the summary
 * line.
 */
#include "tools/capture_gen.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/text.h"

namespace kels {
namespace {

// With "ab\r\ncd\r\n" and offset 8, end becomes 6, the backward search finds the LF at 3, and the
// result is "cd". The offset must be at least 3, or the unsigned end - 1 wraps around.
std::string lineBefore(const std::string& text, int64_t offset) {
  size_t end = static_cast<size_t>(offset) - 2;  // the CR LF before the body
  size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(CaptureGenerator, SameSeedSameBytesOtherSeedOther) {
  CaptureOptions o;
  o.messages = 300;
  o.mailPercent = 20;
  o.officePercent = 10;
  std::string a = generateCaptureText(o);
  EXPECT_EQ(a, generateCaptureText(o));
  o.seed = 2;
  EXPECT_NE(a, generateCaptureText(o));
}

TEST(CaptureGenerator, CountingRules) {
  const std::string prompt(kPagingPrompt);
  // Plain counts 255 + 47 = 302, leading-blank 254 + 46 = 300, and mail (255 + 1) + (45 + 1) =
  // 302, as trimming takes the CR LF off the second piece.
  const std::string line300 = std::string(300, 'x') + "\r\n";          // pieces of 255 and 47 bytes
  // The first piece ends in the lone 0x82. Mail drops that byte, so it counts (254 + 1) + (1 + 1)
  // = 257.
  const std::string splitKanji = std::string(254, 'a') + "\x82\xA0\r\n";  // the cut falls inside a character
  struct Case {
    std::string text;
    int64_t leadingBlank, plain, mail;
  } cases[] = {
      {"abc\r\n", 4, 5, 4},
      {"\r\n\r\n", 2, 4, 2},
      {"ab  \r\n", 5, 6, 3},                          // mail lines count trimmed
      {prompt + "y\r\nab\r\n", 3, 4, 3},            // an answered prompt never counts
      {prompt + "\r\n", 0, 0, 27},                    // unanswered: trimmed, it is no prompt for mail
      {line300, 300, 302, 302},
      {splitKanji, 256, 258, 257},                    // mail loses the lone lead byte of the first piece
      {"a\n", 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(noteBodyCount(c.text, true), c.leadingBlank);
    EXPECT_EQ(noteBodyCount(c.text, false), c.plain);
    EXPECT_EQ(mailTextCount(c.text), c.mail);
  }
}

// Every body the generator writes holds exactly the bytes its screen
// declares, by the import's counting, and ends where a line ends.
TEST(CaptureGenerator, DeclaredSizesMatchTheBodies) {
  for (bool fromMail : {false, true}) {
    CaptureOptions o;
    o.messages = 600;
    o.mailPercent = 25;
    o.officePercent = 10;
    o.longLinePercent = 30;
    o.pagingPercent = 30;
    o.fromLineMail = fromMail;
    std::vector<BodyTrace> trace;
    std::string log = generateCaptureText(o, nullptr, &trace);
    // Keeps the loop below from passing on an empty or nearly empty trace.
    ASSERT_GT(trace.size(), 500u);
    int kinds[5] = {};
    for (const BodyTrace& t : trace) {
      ++kinds[t.kind];
      std::string body = log.substr(static_cast<size_t>(t.begin), static_cast<size_t>(t.end - t.begin));
      // Also what lets the line walk over a "From " mail body end: it steps from one LF to the
      // next.
      ASSERT_EQ(log[static_cast<size_t>(t.end) - 1], '\n');
      switch (t.kind) {
        case BodyTrace::NoteLeadingBlank:
        case BodyTrace::NotePlain:
        case BodyTrace::OfficeItem: {
          bool plain = t.kind == BodyTrace::NotePlain;
          // A plain screen declares two bytes less than its body counts: "abc\r\n" counts 5 and is
          // declared as 3. The other two kinds use the leading-blank count and declare it
          // unchanged.
          EXPECT_EQ(noteBodyCount(body, !plain), t.declared + (plain ? 2 : 0));
          std::string sizeLine = lineBefore(log, t.begin);
          ASSERT_EQ(sizeLine.substr(0, 7), "Bytes: ");
          EXPECT_EQ(leadingNumber(sizeLine.substr(7)), t.declared);
          break;
        }
        case BodyTrace::ListMail:
          EXPECT_EQ(mailTextCount(body), t.declared);
          EXPECT_EQ(body.substr(0, 5), "From ");  // the envelope is part of the text
          break;
        case BodyTrace::FromMail: {
          EXPECT_EQ(mailTextCount(body), t.declared);
          EXPECT_EQ(lineBefore(log, t.begin).substr(0, 5), "From ");
          std::string next = log.substr(static_cast<size_t>(t.end), 6);
          EXPECT_TRUE(next.starts_with("From ") || next.starts_with(o.menuPrompt)) << next;
          // A body line that began like either of these would look the same as the boundary
          // checked just above. Since the body ends in LF, the last step puts p at body.size();
          // without that LF, find would give npos, and npos + 1 would restart the walk at 0.
          for (size_t p = 0; p < body.size(); p = body.find('\n', p) + 1) {
            ASSERT_FALSE(body.compare(p, 5, "From ") == 0 || body.compare(p, 6, o.menuPrompt) == 0);
          }
          break;
        }
      }
    }
    // The two mail forms exclude each other within one capture, while both note forms and office
    // items must turn up in each.
    EXPECT_EQ(kinds[BodyTrace::ListMail] > 0, !fromMail);
    EXPECT_EQ(kinds[BodyTrace::FromMail] > 0, fromMail);
    EXPECT_GT(kinds[BodyTrace::NoteLeadingBlank], 0);
    EXPECT_GT(kinds[BodyTrace::NotePlain], 0);
    EXPECT_GT(kinds[BodyTrace::OfficeItem], 0);
  }
}

TEST(CaptureGenerator, CountsAddUpAndNoteNumbersStayBelowTheArchive) {
  CaptureOptions o;
  // Far more messages than one board has note numbers, with mail and office items switched off so
  // that the basenote and response counts must add up to the total.
  o.messages = 60000;
  o.boards = 1;
  o.mailPercent = 0;
  o.officePercent = 0;
  o.bodyLines = 1;
  CaptureCounts c;
  std::string log = generateCaptureText(o, &c);
  EXPECT_EQ(c.basenotes + c.responses, o.messages);
  EXPECT_EQ(c.bytes, static_cast<int64_t>(log.size()));
  int64_t highest = 0;
  for (size_t p = log.find("Note "); p != std::string::npos; p = log.find("Note ", p + 1)) {
    // Accepts "Note " only at the start of a line or after a single blank there, which fits both
    // screen forms and passes over the same word inside a line.
    if (p == 0 || log[p - 1] == '\n' || (log[p - 1] == ' ' && (p == 1 || log[p - 2] == '\n'))) {
      highest = std::max(highest, leadingNumber(std::string_view(log).substr(p + 5, 8)));
    }
  }
  EXPECT_EQ(highest, 9999);  // the board ran out of numbers and went on with responses only
}

TEST(CaptureGenerator, ConfigurationNamesTheAnnouncementBoardsAndMailForm) {
  for (bool fromMail : {false, true}) {
    CaptureOptions o;
    o.fromLineMail = fromMail;
    Settings s;
    readSettingsText(s, captureConfig(o));
    // Must stop the test on failure, since the next lines index both entries.
    ASSERT_EQ(s.announceCount(), 2);
    EXPECT_TRUE(s.announceLines[0].ends_with("(sig.info)"));
    EXPECT_TRUE(s.announceLines[1].ends_with("(sig.news)"));
    EXPECT_EQ(s.fromLineMail, fromMail ? 1 : 0);
    EXPECT_EQ(s.menuPrompt, o.menuPrompt);
  }
}

TEST(CaptureGenerator, ExpectedSummaryLine) {
  // The counts are filled by position: basenotes, responses, mails, announces, news. Zero counts
  // drop out of the line, a count of 1 takes the singular, and "news" stays the same for 1 and 2.
  struct Case {
    CaptureCounts counts;
    const char* line;
  } cases[] = {
      {{3, 1, 2, 0, 0}, "3 basenotes & 1 response & 2 mails included.\n"},
      {{0, 0, 0, 2, 1}, "2 announces & 1 news included.\n"},
      {{0, 0, 0, 0, 2}, "2 news included.\n"},
      {{0, 40000, 0, 0, 0}, "40000 responses included.\n"},
      {{}, "No message include.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(expectedSummary(c.counts), c.line);
}

}  // namespace
}  // namespace kels
