/*
 * Tests the store search from the bottom up: first the matching of one word in one text, then the
 * cut that hides a mail's envelope, then whole searches over small stores written to a scratch
 * directory. The expected lists fix order as well as content, since finds must come in catalogue
 * order and then header order however many threads search. Two atomics at the top steer the fault
 * hook that the search code calls, so a test can refuse it threads or memory. They outlive a
 * single test, which is why each test that sets one puts it back before it ends.
 */
#include "reader/store_find.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tests/reader_store.h"
#include "base/settings.h"
#include "platform/resources.h"
#include "platform/shift_jis.h"

namespace kels {
namespace {
// What the tests below make fail.
std::atomic<bool> refuseFindThreads{false};
std::atomic<int> failFindMemory{0};  // requests refused from now on, counted down
}  // namespace

bool testInjectsFault(FaultPoint point, std::string_view name) {
  // Refuses only threads started under the search's own name; any other thread still starts.
  if (point == FaultPoint::ThreadStart) return refuseFindThreads && name == "kels-find";
  // fetch_sub hands back the value before the subtraction. With 1 stored, the first request sees 1
  // and is refused, the next sees 0 and passes, and later ones see negative numbers and pass too.
  if (point == FaultPoint::FindMemory) return failFindMemory.fetch_sub(1) > 0;
  return false;
}

namespace {

namespace fs = std::filesystem;
using storefixture::StoredBoard;
using storefixture::StoredMessage;
using storefixture::StoredThread;

// Shift-JIS of the Japanese used below.
const std::string kKanji = "\x8a\xbf\x8e\x9a";                 // 漢字
const std::string kKanjiHenkan = kKanji + "\x95\xcf\x8a\xb7";  // 漢字変換
const std::string kAi = "\x83\x41\x83\x43";                    // アイ
const std::string kNihon = "\x93\xfa\x96\x7b";                 // 日本
const std::string kMatsubi = "\x96\x96\x94\xf6";               // 末尾
const std::string kWideFull = "\x82\x65\x82\x74\x82\x6b\x82\x6b";   // ＦＵＬＬ
const std::string kWideWidth = "\x82\x97\x82\x89\x82\x84\x82\x94\x82\x88";  // ｗｉｄｔｈ
const std::string kWide123 = "\x82\x50\x82\x51\x82\x52";       // １２３

// Each row holds in both directions: letters and digits match across case and width, but a match
// must begin and end on whole characters. The rows expected to fail are mostly byte sequences that
// a plain byte search would find, such as 0x83 0x43 after an "A" that is really a trail byte.
TEST(FindPattern, MatchesOnCharactersInEitherCaseAndWidth) {
  struct Case {
    const char* what;
    std::string word, text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"ASCII, other case", "hello", "Say HeLLo there", true},
      {"ASCII absent", "hello", "help low", false},
      {"Japanese inside a longer word", kKanji, "x" + kKanjiHenkan + "y", true},
      {"full-width text, half-width word", "full", kWideFull, true},
      {"half-width text, full-width word", kWideWidth, "WIDTH", true},
      {"mixed widths in one match", "w" + std::string("\x82\x89") + "dth", "\x82\x97" "IDT\x82\x88", true},
      {"digits across widths", "123", "n" + kWide123, true},
      {"digit word, full-width text", kWide123, "123", true},
      // 0x41 is the trail byte of ア: never an "A" or "a" of its own.
      {"trail byte then lead byte", "A\x83\x43", kAi, false},
      {"lone trail byte", "a", kAi, false},
      // 0xBF 0x8E 0x9A is "ｿ字", seen only across 漢|字.
      {"across a character boundary", "\xbf\x8e\x9a", kKanji, false},
      {"the same on its own", "\xbf\x8e\x9a", "\xbf\x8e\x9a", true},
      {"after a run of double-byte characters", kKanji, kAi + kAi + kKanji, true},
      {"full-width letter is not the punctuation byte", "a", "\x81\x81", false},
      {"at the very end", kMatsubi, "text " + kMatsubi, true},
      {"cut off at the end", kMatsubi, "text \x96\x96\x94", false},
      {"several characters of a word", "a b", "A  b", false},
      {"blank inside", "a b", "xA Bx", true},
  };
  for (const Case& c : cases) {
    // One pattern serves all four texts of the row, so searching must leave nothing behind in it
    // that changes the next answer.
    const FindPattern p(c.word);
    // Plain, and inside longer texts, so that the vector scan and its tail
    // both meet the case (ASCII around it keeps the boundaries).
    for (const std::string& text : {c.text, std::string(37, '.') + c.text, c.text + std::string(41, '.'),
                                    std::string(50, '-') + c.text + std::string(17, '-')}) {
      // The padding moves the match to other offsets and lengths without changing the answer, as
      // neither '.' nor '-' occurs in a word and neither can complete a double-byte character.
      EXPECT_EQ(p.foundIn(text), c.found) << c.what << " in a text of " << text.size();
    }
  }
}

// The scan against a plain walk over the text's characters, on random
// texts of characters whose bytes are easily mistaken for each other:
// letters in both cases and widths, double-byte characters whose second
// byte is a letter or a lead byte, half-width katakana.
TEST(FindPattern, AgreesWithAWalkOverTheCharacters) {
  // 0x88 0x41 and 0x88 0x61 carry "A" and "a" as second bytes, 0x88 0x9f ends in a value that is
  // also a lead byte, and 0x81 0x81 shares its second byte with the full-width "a", 0x82 0x81.
  // With so few characters, random words also turn up in random texts often enough.
  const std::vector<std::string> alphabet = {"a", "A", "b", "1", " ", "\x82\x81", "\x82\x60", "\x82\x82",
                                             "\x82\x50", "\x82\xa0", "\x88\x9f", "\x88\x41", "\x88\x61",
                                             "\x81\x81", "\xb1"};
  // The ASCII letter or digit a character stands for in either width; 0 for others.
  auto folded = [](const std::string& c) -> int {
    // Bytes are compared unsigned; as plain char, values such as 0x82 could be negative and the
    // range checks would fail.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
    if (c.size() == 1 && std::isalnum(b(0))) return std::tolower(b(0));
    if (c.size() == 2 && b(0) == 0x82 && b(1) >= 0x4f && b(1) <= 0x58) return '0' + (b(1) - 0x4f);
    // Both full-width ranges land on the lower-case letter: 0x82 0x60 and 0x82 0x81 each give 'a',
    // the same as "A" and "a" do.
    if (c.size() == 2 && b(0) == 0x82 && b(1) >= 0x60 && b(1) <= 0x79) return 'a' + (b(1) - 0x60);
    if (c.size() == 2 && b(0) == 0x82 && b(1) >= 0x81 && b(1) <= 0x9a) return 'a' + (b(1) - 0x81);
    return 0;
  };
  // Cuts a text into characters from its start, the only way to tell a trail byte from a single
  // one. A lead byte with nothing after it counts as a character of one byte.
  auto characters = [](const std::string& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size();) {
      const size_t len = isSjisLeadByte(static_cast<unsigned char>(t[i])) && i + 1 < t.size() ? 2 : 1;
      out.push_back(t.substr(i, len));
      i += len;
    }
    return out;
  };
  // The reference answer: it steps by characters, not bytes, so a match can't start on a trail
  // byte. A text with fewer characters than the word never enters the loop, which covers the empty
  // text as well.
  auto walk = [&](const std::string& word, const std::string& text) {
    const std::vector<std::string> w = characters(word), t = characters(text);
    for (size_t at = 0; at + w.size() <= t.size(); ++at) {
      bool all = true;
      for (size_t k = 0; k < w.size() && all; ++k) {
        const int f = folded(w[k]);
        // Letters and digits are compared folded, everything else byte for byte. A letter in the
        // word against a non-letter in the text compares with 0 and fails, as no folded letter or
        // digit is 0.
        all = f ? folded(t[at + k]) == f : t[at + k] == w[k];
      }
      if (all) return true;
    }
    return false;
  };
  // A fixed seed makes each run use the same texts, so the round number in a failure message is
  // enough to repeat it.
  uint32_t seed = 12345;
  auto next = [&](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return (seed >> 16) % below;
  };
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text, word;
    // Texts have 0 to 69 characters and words 1 to 3, so the empty text and words longer than the
    // text occur, but never an empty word.
    const uint32_t textChars = next(70), wordChars = 1 + next(3);
    for (uint32_t i = 0; i < textChars; ++i) text += alphabet[next(static_cast<uint32_t>(alphabet.size()))];
    for (uint32_t i = 0; i < wordChars; ++i) word += alphabet[next(static_cast<uint32_t>(alphabet.size()))];
    const bool want = walk(word, text);
    found += want;
    const FindPattern p(word);
    ASSERT_EQ(p.foundIn(text), want) << "round " << round;
    // The alphabet has neither '=' nor an escape byte, so no text here can look encoded, and
    // scanStored must give a plain yes or no that agrees with foundIn.
    ASSERT_EQ(p.scanStored(text), want ? FindPattern::Scan::Found : FindPattern::Scan::Absent) << "round " << round;
  }
  // Without this floor the test could pass while nearly every round had the answer "absent".
  EXPECT_GT(found, 300);  // the rounds meet both answers
}

// scanStored reads the bytes as they lie in the store, where an encoded word can't be recognised.
// Encoded is its way of leaving the question open: the caller has to run shownText and ask foundIn
// instead.
TEST(FindPattern, StoredTextWithEncodingsIsSearchedShown) {
  const FindPattern nihon(kNihon);
  const FindPattern iso("ISO-2022");
  const std::string encoded = "Subject: =?ISO-2022-JP?B?GyRARnxLXBsoSg==?=\r\n";
  const std::string jis = "x \x1b$@F|K\\\x1b(J y\r\n";  // 日本 as a JIS run
  EXPECT_EQ(nihon.scanStored(encoded), FindPattern::Scan::Encoded);
  EXPECT_EQ(nihon.scanStored(jis), FindPattern::Scan::Encoded);
  EXPECT_TRUE(nihon.foundIn(shownText(encoded)));
  EXPECT_TRUE(nihon.foundIn(shownText(jis)));
  // The character set's name belongs to the encoding, not to what a reader sees, so it must not be
  // found once the text is decoded.
  EXPECT_FALSE(iso.foundIn(shownText(encoded)));
  // A match before the first encoding stands; a text without any is itself.
  EXPECT_EQ(FindPattern("Subj").scanStored(std::string(40, ' ') + encoded), FindPattern::Scan::Found);
  // A lone '=' is no encoding; were it taken for one, ordinary texts would be decoded for nothing.
  EXPECT_EQ(FindPattern("plain").scanStored("plain text = fine"), FindPattern::Scan::Found);
  EXPECT_EQ(shownText("a=b\r\nc"), "a=b\r\nc");
}

// The offsets are those at which BodyFolder in render/message.cpp ends its first page line, the
// one it hides for a mail. If the folding there changes, this table and envelopeEnd have to change
// with it, or the search would find text that isn't shown or miss text that is. The end lies after
// a CR but before a bare LF.
TEST(EnvelopeEnd, TheFirstPageLineOfAMail) {
  std::string tabs;
  // Each pair fills one stop: nine reach column 72, the tenth "a" makes 73, and its tab is cut at
  // 79 instead of going to 80. That is 20 bytes of text for one page line.
  for (int i = 0; i < 10; ++i) tabs += "a\t";  // the tenth tab reaches column 79
  const struct {
    const char* what;
    std::string text;
    size_t end;
  } cases[] = {
      {"ends at its CR", "To: x\r\nrest", 6},
      {"or its line end", "ab\ncd", 2},
      {"or the text's end", "abc", 3},
      {"or after 79 bytes", std::string(80, 'a'), 79},
      {"a lead byte at 79 begins the next line", std::string(78, 'a') + "\x82\xa0z", 78},
      {"a double-byte character ending at 79 stays", std::string(77, 'a') + "\x82\xa0z", 79},
      {"tabs to stops of 8", tabs + "rest", 20},
      {"other controls take no room", "\x01" + std::string(79, 'a') + "b", 80},
  };
  for (const auto& c : cases) EXPECT_EQ(envelopeEnd(c.text), c.end) << c.what;
}

// The store of the table below: a note board, the user's mailbox, another
// user's and the general one.
class StoreFind : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("kels_find_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    // Settings are global to the process, so they are saved whole before the first change and put
    // back in TearDown.
    saved_ = settings();
    // The empty last component leaves a separator at the end of the path, so that a file name can
    // be appended directly.
    settings().logDir = (dir_ / "log" / "").string();
    // Keeps the general mailbox out of the results until a test asks for it.
    settings().generalMailRead = 0;
  }
  void TearDown() override {
    settings() = saved_;
    fs::remove_all(dir_);
  }
  void writeStore(const std::vector<StoredBoard>& boards) { storefixture::writeStore(dir_ / "log", boards); }

  std::vector<StoredBoard> tableStore() {
    StoredBoard notes("sig.test", "Test board", "1sig");
    notes.threads = {{1, 1, "First note"}, {2, 0, "Second"}, {3, 0, "Third"}, {4, 1, "Fourth"},
                     {10005, 0, "Old one"}};
    // The words are placed so that each query has one clear answer: "common" stands in three
    // messages on two boards, "hello" and "width" in different messages of one thread. "split be"
    // and "tween here", read end to end, would spell "between", which must not be found.
    notes.messages = {
        {1, 0, "Hello World\r\n" + kKanjiHenkan + "\r\n"},
        {1, 1, kWideFull + " width " + kWideWidth + " 123 common\r\n", "pcs00002", "Hanako"},
        {2, 0, "boundary " + kAi + " common\r\n"},
        {3, 0, "ends with " + kMatsubi},  // no line end
        {4, 0, "split be"},
        {4, 1, "tween here\r\n"},
        {10005, 0, "archived story\r\n"},
    };
    StoredBoard mine("mailbox.pcs00001", "\x83\x81\x83\x43\x83\x8b\x83\x7b\x83\x62\x83\x4e\x83\x58", "2mbx");
    mine.mark = '*';
    mine.threads = {{1, 1, "", ' ', "pcs00002"}, {2, 1, "", ' ', "pcs00004"}};
    // The first line of this mail is its envelope and is never shown, and its subject holds 日本
    // only in encoded form, so the mail tests both hiding and decoding.
    mine.messages = {{1, 1,
                      "From pcs00002 Mon Jan  2 12:34:56 1995\r\nSubject: =?ISO-2022-JP?B?GyRARnxLXBsoSg==?=\r\n"
                      "\r\nmail body secret common\r\n",
                      "pcs00002", "Jiro"},
                     // An envelope wider than a page line: its first 79 bytes are hidden.
                     {2, 1, std::string(85, 'y') + "Z tail\r\n", "pcs00004", "Shiro"}};
    // All three mailboxes share a title, so only the board name tells the user's own from the
    // others.
    StoredBoard other("mailbox.pcs00009", mine.title, "3mbx");
    other.mark = '*';
    other.threads = {{1, 1, "", ' ', "pcs00002"}};
    // "secret" stands here as well as in the user's own mail; a search that opened this mailbox
    // would return one find too many.
    other.messages = {{1, 1, "From pcs00002\r\nsecret for nine\r\n", "pcs00002", "Jiro"}};
    StoredBoard general("mailbox.general", mine.title, "4mbx");
    general.mark = '*';
    general.threads = {{1, 1, "", ' ', "pcs00003"}};
    general.messages = {{1, 1, "From pcs00003\r\ngeneral notice\r\n", "pcs00003", "Saburo"}};
    return {notes, mine, other, general};
  }

  // "board note/res" for each message found, in the order handed over.
  std::vector<std::string> find(const std::vector<std::string>& words, int threads = 0, FindResult* out = nullptr) {
    // A fresh store for each search, so no open board or position carries over from the one
    // before.
    NoteStore store;
    store.openCatalogue();
    std::vector<std::string> got;
    const FindResult r = findInStore(
        store, "pcs00001", words,
        [&](const FoundMessage& m) {
          got.push_back(m.boardName + " " + std::to_string(m.noteNo) + "/" + std::to_string(m.resNo));
        },
        [] { return false; }, threads);
    // The count reported has to agree with the number of calls made, for every search that goes
    // through this helper.
    EXPECT_EQ(r.count, static_cast<int64_t>(got.size()));
    if (out) *out = r;
    return got;
  }

  fs::path dir_;
  Settings saved_;
};

TEST_F(StoreFind, TableOfWords) {
  writeStore(tableStore());
  // The bytes of the log directory before any search, compared at the end: searching must leave
  // the store as it was.
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(dir_ / "log"))
    before[e.path().filename().string()] = storefixture::readBytes(e.path());
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    V words, found;
  };
  // More words than the search keeps as bits: the last ones still count
  // (the search tries the rarest first, and these look rarest).
  V many(32, kKanji);
  // The 33rd word decides both rows. The 32 copies before it all match note 1/0, whose title also
  // has "first note", while "nowhere" stands in no message; a search that dropped the last word
  // would find 1/0 in both.
  V manyAndTitle = many, manyAndNowhere = many;
  manyAndTitle.push_back("first note");
  manyAndNowhere.push_back("nowhere");
  // Words are joined by "and" over one message together with its title, author and handle, so
  // "first" may come from the title and "width" from the text. For the long envelope, 79 of the 85
  // y's are hidden and six remain before the Z: six y's and a Z are found, seven are not.
  const std::vector<Case> cases = {
      {"ASCII in the other case", {"HELLO"}, {"sig.test 1/0"}},
      {"a title word after 32 others", manyAndTitle, {"sig.test 1/0"}},
      {"a missing word after 32 others", manyAndNowhere, {}},
      {"Japanese inside a longer word", {kKanji}, {"sig.test 1/0"}},
      {"only across a character boundary", {"\xbf\x8e\x9a"}, {}},
      {"trail then lead byte", {"A\x83\x43"}, {}},
      {"full-width text", {"FULL"}, {"sig.test 1/1"}},
      {"full-width word", {kWide123}, {"sig.test 1/1"}},
      {"several words, one message", {"hello", kKanji}, {"sig.test 1/0"}},
      {"several words, different messages", {"hello", "width"}, {}},
      {"a word of the thread's title", {"first", "width"}, {"sig.test 1/1"}},
      {"the title holds for every message of the thread", {"First note"}, {"sig.test 1/0", "sig.test 1/1"}},
      {"handle", {"hanako"}, {"sig.test 1/1"}},
      {"author", {"pcs00002"}, {"sig.test 1/1", "mailbox.pcs00001 1/1"}},
      {"the very end of a text without a line end", {kMatsubi}, {"sig.test 3/0"}},
      {"never across two messages' texts", {"between"}, {}},
      {"the end of the first of them", {"split be"}, {"sig.test 4/0"}},
      {"an archived note", {"archived"}, {"sig.test 10005/0"}},
      {"the user's mailbox, not another's", {"secret"}, {"mailbox.pcs00001 1/1"}},
      {"an encoded subject decoded", {kNihon}, {"mailbox.pcs00001 1/1"}},
      {"nor found as it is stored", {"ISO-2022"}, {}},
      {"a mail's envelope is not shown", {"Mon Jan"}, {}},
      {"nor the first page line of a long one", {"yyyyyyyZ"}, {}},
      {"but the rest of it is", {"yyyyyyZ"}, {"mailbox.pcs00001 2/1"}},
      {"the general mailbox left out", {"notice"}, {}},
      {"catalogue order, then header order", {"common"},
       {"sig.test 1/1", "sig.test 2/0", "mailbox.pcs00001 1/1"}},
      {"empty words are no words", {"", "common", ""},
       {"sig.test 1/1", "sig.test 2/0", "mailbox.pcs00001 1/1"}},
      {"no word finds nothing", {""}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find(c.words), c.found) << c.what;
    // The thread count may change the speed but never the list or its order.
    EXPECT_EQ(find(c.words, 1), c.found) << c.what << ", one thread";
  }
  // The same word that found nothing in the table is now found, so the setting is looked at for
  // each search.
  settings().generalMailRead = 1;
  EXPECT_EQ(find({"notice"}), V{"mailbox.general 1/1"});
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(storefixture::readBytes(dir_ / "log" / name), bytes) << name << " changed";
}

TEST_F(StoreFind, FoundMessageCarriesItsPlaceAndRecords) {
  writeStore(tableStore());
  NoteStore store;
  store.openCatalogue();
  std::vector<FoundMessage> got;
  // The last argument is left empty: a search can be run without a stop check.
  findInStore(store, "pcs00001", {"archived"}, [&](const FoundMessage& m) { got.push_back(m); }, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].boardPos, 0);
  EXPECT_EQ(got[0].boardTitle, "Test board");
  EXPECT_FALSE(got[0].mailbox);
  // Header positions count from 0 over the whole board, responses included: 1/0, 1/1, 2/0, 3/0,
  // 4/0 and 4/1 take 0 to 5, and the archived note comes next.
  EXPECT_EQ(got[0].headerPos, 6);
  EXPECT_EQ(got[0].title, "Old one");
  EXPECT_EQ(got[0].header.author, "pcs00001");
  EXPECT_EQ(got[0].header.date, "95/01/05");
  got.clear();
  findInStore(store, "pcs00001", {"secret"}, [&](const FoundMessage& m) { got.push_back(m); }, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].boardPos, 1);
  EXPECT_TRUE(got[0].mailbox);
  EXPECT_EQ(got[0].header.handle, "Jiro");
  // The test board and the user's own mailbox; neither the other user's nor the general one is
  // readable here.
  EXPECT_EQ(readableBoards(store, "pcs00001").size(), 2u);
}

// A board of many runs, texts stored out of header order, some files
// missing: every message found in header order, whatever the threads.
class BigStoreFind : public StoreFind {
 protected:
  // 6000 headers make three runs of the search, two of 2048 and one of 1904.
  void writeBig() {
    StoredBoard big("sig.big", "Big", "5big");
    std::vector<std::string> texts;
    for (int32_t n = 1; n <= 6000; ++n) {
      big.threads.push_back({n, 0, "t"});
      std::string text = "message " + std::to_string(n) + " " + kKanji + " filler filler filler\r\n";
      // Gives 61 finds, from note 97 to note 5917, spread over all three runs.
      if (n % 97 == 0) text += "needle" + kAi + "\r\n";
      big.messages.push_back({n, 0, text});
    }
    // This board stays in the catalogue but loses its file below, so the search has to count it as
    // unread and carry on.
    StoredBoard gone("sig.gone", "Gone", "6gon");
    writeStore({big, gone});
    fs::remove(dir_ / "log" / "6gonn.kel");
    // The texts in reverse: header order is no longer text order.
    std::string headers = storefixture::readBytes(dir_ / "log" / "5bign.kel");
    std::string text;
    std::string reversedHeaders;
    int64_t offset = 0;
    std::vector<std::string> order;
    // Offsets are handed out from the last message to the first: the text of note 6000 starts at 0
    // and that of note 1 comes last.
    for (auto it = big.messages.rbegin(); it != big.messages.rend(); ++it) {
      order.push_back(storefixture::headerRecord(*it, false, offset));
      offset += static_cast<int64_t>(it->text.size());
      text += it->text;
    }
    // Turns the records back, so the headers again run from note 1 upward while their texts lie
    // the other way round.
    for (auto it = order.rbegin(); it != order.rend(); ++it) reversedHeaders += *it;
    storefixture::writeBytes(dir_ / "log" / "5bign.kel", reversedHeaders);
    storefixture::writeBytes(dir_ / "log" / "5bigr.kel", text);
  }
};

// Finds may be made in any order, as runs are searched by several threads and texts lie reversed,
// yet they must be handed over by header position.
TEST_F(BigStoreFind, EveryRunInHeaderOrder) {
  writeBig();
  std::vector<std::string> want;
  for (int32_t n = 97; n <= 6000; n += 97) want.push_back("sig.big " + std::to_string(n) + "/0");
  for (int threads : {1, 3, 0}) {
    FindResult r;
    EXPECT_EQ(find({"NEEDLE" + kAi}, threads, &r), want) << threads << " threads";
    // The board without its file is reported once, whatever the number of threads, and doesn't
    // count as a stop.
    EXPECT_EQ(r.boardsUnread, 1);
    EXPECT_FALSE(r.stopped);
  }
}

// The stop is asked for from the very first check. How many finds still arrive is left open; what
// is fixed is that they form an unbroken beginning of the full list, 97, 194, 291 and so on.
TEST_F(BigStoreFind, StoppedKeepsWhatWasFoundInOrder) {
  writeBig();
  NoteStore store;
  store.openCatalogue();
  for (int threads : {1, 4}) {
    std::vector<int32_t> notes;
    const FindResult r = findInStore(
        store, "pcs00001", {"needle"}, [&](const FoundMessage& m) { notes.push_back(m.noteNo); },
        [] { return true; }, threads);
    EXPECT_TRUE(r.stopped) << threads;
    EXPECT_EQ(r.count, static_cast<int64_t>(notes.size()));
    // The beginning of the whole result.
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i], static_cast<int32_t>(97 * (i + 1))) << i;
  }
}

// A stop that comes while the finds are being handed over (a terminal
// slow to print them) ends the handing over there, not after the rest.
TEST_F(BigStoreFind, AStopWhileHandingOverEndsItThere) {
  writeBig();
  NoteStore store;
  store.openCatalogue();
  for (const bool alone : {false, true}) {
    for (int threads : {1, 4}) {
      // Runs the same check with threads and without, since the caller then does the searching
      // itself.
      refuseFindThreads = alone;
      std::vector<int32_t> notes;
      const FindResult r = findInStore(
          store, "pcs00001", {"needle"}, [&](const FoundMessage& m) { notes.push_back(m.noteNo); },
          [&] { return notes.size() >= 5; }, threads);
      refuseFindThreads = false;
      EXPECT_TRUE(r.stopped) << alone << threads;
      // Exactly five: the check must be made again after each find, not once for a run, whose
      // first 2048 headers alone hold 21.
      EXPECT_EQ(notes, (std::vector<int32_t>{97, 194, 291, 388, 485})) << alone << threads;
      EXPECT_EQ(r.count, 5) << alone << threads;
    }
  }
}

TEST_F(BigStoreFind, WithNoThreadToBeHadTheCallerSearchesAlone) {
  writeBig();
  std::vector<std::string> want;
  for (int32_t n = 97; n <= 6000; n += 97) want.push_back("sig.big " + std::to_string(n) + "/0");
  refuseFindThreads = true;
  // No thread count is given, so the search wants threads of its own and has to manage without
  // them.
  EXPECT_EQ(find({"needle"}), want);
  NoteStore store;
  store.openCatalogue();
  int polls = 0;
  std::vector<int32_t> notes;
  const FindResult r = findInStore(
      store, "pcs00001", {"needle"}, [&](const FoundMessage& m) { notes.push_back(m.noteNo); },
      [&] { return ++polls > 1; });  // after the first run
  // Put back before the ASSERT below, which would leave the test at once and hand the refusal on
  // to later tests.
  refuseFindThreads = false;
  EXPECT_TRUE(r.stopped);
  ASSERT_EQ(notes.size(), 21u);  // the first 2,048 headers' finds
  // 97 * 21 is 2037; the next find, 2134, lies beyond header 2048 and belongs to the second run.
  EXPECT_EQ(notes.back(), 97 * 21);
}

TEST_F(BigStoreFind, TextsThatCannotBeReadAreCountedNotSearched) {
  writeBig();
  failFindMemory = 1;  // one block of texts
  FindResult r;
  // A single thread makes it certain which block is refused: the first one asked for.
  const std::vector<std::string> got = find({"needle"}, 1, &r);
  // Successful requests have pushed the counter below zero by now; this sets it back to its
  // resting value.
  failFindMemory = 0;
  // The first run (notes 1 to 2048) is one block here: all of it unread.
  EXPECT_EQ(r.textsUnread, 2048);
  // 61 finds in all, less the 21 in the unread run; the first one left is 97 * 22 = 2134.
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.front(), "sig.big 2134/0");
  EXPECT_FALSE(r.stopped);
}

}  // namespace
}  // namespace kels
