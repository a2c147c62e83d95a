// Imports under tiny limits (boards closed, put in order and reopened,
// blocks dropped and read again at nearly every message) store the same
// bytes as under the real ones.
#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/texts.h"
#include "import/import_test_support.h"
#include "import/importer.h"
#include "tools/capture_gen.h"

namespace kels::importtest {
namespace {

class ImportLimitsTest : public ImportTest {
 protected:
  // Imports each capture in turn into a fresh store under the limits and
  // returns the store's files after each import.
  std::vector<std::vector<std::pair<std::string, std::string>>> run(const std::vector<std::string>& captures,
                                                                    const ImportLimits& limits) {
    std::filesystem::remove_all(dir_ / "log");
    std::filesystem::create_directory(dir_ / "log");
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (size_t k = 0; k < captures.size(); ++k) {
      writeFile("cap.log", captures[k]);
      NoteStore store;
      store.openCatalogue();
      UserFile users;
      importLog(store, users, path("cap.log"), limits);
      out.push_back(storeFiles());
    }
    return out;
  }
  void configure(const CaptureOptions& o) {
    readSettingsText(settings(), captureConfig(o));
    registerUsers({o.mailUser});
  }
};

CaptureOptions shape(uint64_t seed, int64_t messages, int32_t boards, int32_t perVisit, bool fromMail) {
  CaptureOptions o;
  o.seed = seed;
  o.messages = messages;
  o.boards = boards;
  o.perVisit = perVisit;
  o.fromLineMail = fromMail;
  o.mailPercent = 10;
  o.officePercent = 5;
  o.repeatPercent = 20;
  o.japanesePercent = 30;
  return o;
}

ImportLimits limitsOf(size_t boards, size_t held, size_t cached, size_t pending, size_t gathered = size_t{32} << 20,
                      int64_t sortBudget = int64_t{16} << 20) {
  ImportLimits l;
  l.sortBudget = sortBudget;
  l.gatheredBytes = gathered;
  l.openBoards = boards;
  l.heldRecords = held;
  l.cachedBytes = cached;
  l.pendingIndexChanges = pending;
  return l;
}

ImportLimits waiting() {
  ImportLimits l;
  l.readAhead = false;
  return l;
}

ImportLimits storingThreads(size_t threads, ImportLimits l = {}) {
  l.storingThreads = threads;
  return l;
}

ImportLimits readingParts(size_t threads, int64_t partBytes, ImportLimits l = {}) {
  l.readingThreads = threads;
  l.readingPart = partBytes;
  return l;
}

TEST_F(ImportLimitsTest, TinyLimitsStoreTheSameBytes) {
  struct Shape {
    CaptureOptions first, second;  // the second overlaps the first
  } shapes[] = {
      {shape(3, 900, 6, 2, false), shape(4, 700, 6, 3, false)},
      {shape(5, 800, 4, 4, true), shape(6, 600, 4, 1, true)},
      {shape(7, 900, 12, 1, false), shape(7, 900, 12, 1, false)},  // a plain repeat
  };
  const ImportLimits tiny[] = {
      limitsOf(1, 1 << 20, 1 << 20, 1 << 18),  // one board open at a time
      limitsOf(1000, 16, 1 << 20, 1 << 18),    // put in order at nearly every message
      limitsOf(1000, 1 << 20, 0, 1 << 18),     // one block per file kept
      limitsOf(1000, 1 << 20, 1 << 20, 1 << 18, 1),  // writes out at every switch
      limitsOf(1000, 64, 1 << 20, 1 << 18, size_t{32} << 20, 2048),  // boards merged from the file
      limitsOf(3, 64, 40, 5, 1, 2048),                               // everything at once
      waiting(),                                                     // the reader waits for every answer
      storingThreads(0),                                             // everything stored on one thread
      storingThreads(7, limitsOf(3, 64, 40, 5, 1, 2048)),            // many threads, everything at once
      readingParts(1, 1 << 20),                                      // the log read as a whole
      readingParts(3, 4096),      // parts of a few screens: they begin inside bodies, mails and item lists
      readingParts(2, 1000),      // parts shorter than a screen
      readingParts(7, 65536, limitsOf(3, 64, 40, 5, 1, 2048)),
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.first.seed);
    configure(s.first);
    std::vector<std::string> captures = {generateCaptureText(s.first), generateCaptureText(s.second)};
    captures.push_back(captures[0]);
    auto wanted = run(captures, ImportLimits{});
    ASSERT_GT(wanted[0].size(), 6u);
    // No scratch file or spare is left.
    for (const auto& [name, bytes] : wanted.back()) EXPECT_EQ(name.find("kels"), std::string::npos) << name;
    for (const ImportLimits& l : tiny) {
      SCOPED_TRACE(testing::Message() << l.openBoards << "/" << l.heldRecords << "/" << l.cachedBytes);
      auto got = run(captures, l);
      ASSERT_EQ(got.size(), wanted.size());
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), wanted[k].size()) << k;
        for (size_t f = 0; f < got[k].size(); ++f) {
          EXPECT_EQ(got[k][f].first, wanted[k][f].first);
          EXPECT_TRUE(got[k][f].second == wanted[k][f].second) << "import " << k << ": " << got[k][f].first;
        }
      }
    }
  }
}

// Without the #ann lines the office items are filed into note boards, and
// an item out of sequence closes the note board being stored into: the
// same bytes however often its boards are put in order, on however many
// threads, and the log read in parts or whole.
TEST_F(ImportLimitsTest, WithoutAnnouncementBoardsTheSameBytes) {
  const ImportLimits ways[] = {
      limitsOf(1, 1 << 20, 1 << 20, 1 << 18),  // one board open at a time: every switch closes
      limitsOf(1000, 16, 1 << 20, 1 << 18),    // put in order at nearly every message
      waiting(),
      storingThreads(0),
      storingThreads(7, limitsOf(3, 64, 40, 5, 1, 2048)),
      readingParts(1, 1 << 20),
      readingParts(3, 4096),
      readingParts(2, 1000),
  };
  for (bool fromMail : {false, true}) {
    SCOPED_TRACE(fromMail);
    CaptureOptions first = shape(fromMail ? 31 : 32, 900, 5, 2, fromMail);
    first.officePercent = 15;
    CaptureOptions second = shape(33, 600, 5, 3, fromMail);
    second.officePercent = 15;
    configure(first);
    settings().announceLines.clear();
    std::vector<std::string> captures = {generateCaptureText(first), generateCaptureText(second)};
    captures.push_back(captures[0]);
    auto wanted = run(captures, ImportLimits{});
    for (const ImportLimits& l : ways) {
      SCOPED_TRACE(testing::Message() << l.openBoards << "/" << l.heldRecords << "/" << l.storingThreads << "/"
                                      << l.readingThreads << "/" << l.readingPart << "/" << l.readAhead);
      EXPECT_TRUE(run(captures, l) == wanted);
    }
  }
}

// A spare left in the log directory by an import that was killed is
// removed by the next import of its board, whose files are as they would be
// without it.
TEST_F(ImportLimitsTest, ASpareLeftBehindIsRemoved) {
  CaptureOptions first = shape(3, 900, 6, 2, false), second = shape(4, 700, 6, 3, false);
  configure(first);
  std::vector<std::string> captures = {generateCaptureText(first), generateCaptureText(second)};
  const ImportLimits settling = limitsOf(1000, 16, 1 << 20, 1 << 18);
  auto wanted = run(captures, settling);
  std::filesystem::remove_all(dir_ / "log");
  std::filesystem::create_directory(dir_ / "log");
  writeFile("cap.log", captures[0]);
  {
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    importLog(store, users, path("cap.log"), settling);
  }
  std::vector<BoardRecord> boards = catalogue();
  ASSERT_FALSE(boards.empty());
  for (const BoardRecord& b : boards) {
    for (char kind : {'i', 'n'}) writeFile("log/kelspare" + b.stem + kind + ".tmp", std::string(1 << 20, 'x'));
  }
  writeFile("cap.log", captures[1]);
  {
    NoteStore store;
    store.openCatalogue();
    UserFile users;
    importLog(store, users, path("cap.log"), settling);
  }
  auto got = storeFiles();
  ASSERT_EQ(got.size(), wanted.back().size());
  for (size_t f = 0; f < got.size(); ++f) {
    EXPECT_EQ(got[f].first, wanted.back()[f].first);
    EXPECT_TRUE(got[f].second == wanted.back()[f].second) << got[f].first;
  }
}

// Where the basenote scratch file cannot be made, no new mail thread and
// no office item is filed: the reader, which went on as if each were,
// reads the log again from where the store first answered otherwise, and
// stores what waiting for every answer stores.  Imports in turn: blocked
// on an empty store, free, then blocked again with office items and mail
// filed already.
TEST_F(ImportLimitsTest, AStoreThatAnswersOtherwiseIsWaitedFor) {
  const std::filesystem::path blocker = std::filesystem::path(settings().tempDir) / std::string(texts::basenoteScratch.sjis);
  for (bool fromMail : {false, true}) {
    SCOPED_TRACE(fromMail);
    CaptureOptions o = shape(11, 600, 5, 3, fromMail);
    configure(o);
    const std::string capture = generateCaptureText(o);
    std::vector<std::vector<std::pair<std::string, std::string>>> stores[2];
    for (bool readAhead : {true, false}) {
      ImportLimits limits;
      limits.readAhead = readAhead;
      std::filesystem::remove_all(dir_ / "log");
      std::filesystem::create_directory(dir_ / "log");
      for (bool blocked : {true, false, true}) {
        if (blocked) std::filesystem::create_directory(blocker);
        writeFile("cap.log", capture);
        NoteStore store;
        store.openCatalogue();
        UserFile users;
        importLog(store, users, path("cap.log"), limits);
        std::filesystem::remove(blocker);
        stores[readAhead].push_back(storeFiles());
      }
    }
    ASSERT_EQ(stores[true].size(), 3u);
    EXPECT_TRUE(stores[true][0] != stores[true][1]);  // mail and office items came with the free import
    EXPECT_TRUE(stores[true] == stores[false]);
  }
}

}  // namespace
}  // namespace kels::importtest
