#include "reader/navigation.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "maintenance/delete_message.h"
#include "platform/file.h"
#include "screen/memory_console.h"

namespace kels {
namespace {

namespace fs = std::filesystem;

struct Msg {
  int32_t noteNo;
  int32_t resNo;
  bool operator==(const Msg&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Msg& m) { return out << m.noteNo << "/" << m.resNo; }

std::string readAll(const fs::path& p) {
  File f;
  if (!f.open(p.string(), OpenMode::Read)) return "";
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  f.readAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// A thread of a hand-made board: its index record (none for responses whose
// basenote was never captured) and the response numbers of its headers.
struct Thread {
  int32_t noteNo;
  bool indexed;
  int32_t resCount;
  std::vector<int32_t> headers;
  char flag = ' ';
  std::string author = "pcs00001";
  std::vector<std::string> bodies = {};  // per header; "text of n/r" lines when empty
};

// The board most tests walk:
//   5/0 5/1 5/2  6/0 6/1  7/2 7/3 (no basenote, no index record)  8/0  10012/0 10012/1 (archived)
const std::vector<Thread> kBoard = {
    {5, true, 2, {0, 1, 2}},
    {6, true, 1, {0, 1}},
    {7, false, 0, {2, 3}},
    {8, true, 0, {0}},
    {10012, true, 1, {0, 1}},
};

// A scratch installation (log and scratch directories), one board built
// from threads, a read-sequence file, and the reader's position on it.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kels_nav_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log");
    fs::create_directories(dir_ / "tmp");
    saved_ = settings();
    settings().logDir = (dir_ / "log" / "").string();
    settings().tempDir = (dir_ / "tmp" / "").string();
    view_.name = "kels0000.tmp";
  }
  void TearDown() override {
    seq_.reset();
    store_.reset();
    settings() = saved_;
    fs::remove_all(dir_);
  }

  // Makes the board afresh (and an empty read-sequence file).
  void build(const std::vector<Thread>& threads, const std::string& name = "sig.test") {
    seq_.reset();
    store_.reset();
    fs::remove_all(dir_ / "log");
    fs::create_directories(dir_ / "log");
    fs::remove(dir_ / "user.seq");
    store_ = std::make_unique<NoteStore>();
    store_->openCatalogue();
    store_->wanted = BoardRecord{"001test", name, "Test board", ' '};
    ASSERT_TRUE(store_->selectBoard());
    int32_t indexPos = 0, headerPos = 0;
    for (const Thread& t : threads) {
      if (t.indexed) {
        IndexRecord r{t.noteNo, "95/01/05", t.author, t.resCount, "title " + std::to_string(t.noteNo), t.flag};
        ASSERT_TRUE(store_->putIndexRecord(indexPos++, r));
      }
      for (size_t i = 0; i < t.headers.size(); ++i) {
        const int32_t res = t.headers[i];
        std::string body = i < t.bodies.size() ? t.bodies[i]
                                               : "text of " + std::to_string(t.noteNo) + "/" + std::to_string(res) + "\r\n";
        HeaderRecord h{t.noteNo, res, "95/01/05", "15:07", "pcs00002", "hd", static_cast<int64_t>(body.size()),
                       store_->textEnd()};
        ASSERT_TRUE(store_->appendText(body));
        ASSERT_TRUE(store_->putHeaderRecord(headerPos++, h));
      }
    }
    store_->closeBoard();
    ASSERT_TRUE(store_->openBoardFiles());
    ASSERT_EQ(store_->headerSortedCount(), headerPos);
    seq_ = std::make_unique<SeqFile>();
    seq_->path = (dir_ / "user.seq").string();
    ASSERT_EQ(seq_->open(), 1);
    seq_->useBoard(name);
  }

  // Stands on message m as the reader would after showing it.
  void place(Msg m) {
    std::optional<int32_t> p = store_->messagePosition(m.noteNo, m.resNo);
    ASSERT_TRUE(p) << m;
    at_.msgPos = *p;
    at_.basePos = *store_->firstHeaderPosition(m.noteNo);
    at_.message = *store_->headerAt(*p);
    if (std::optional<int32_t> n = store_->notePosition(m.noteNo)) {
      at_.notePos = *n;
      at_.note = *store_->indexAt(*n);
    } else {
      at_.notePos = -1;
      at_.note = IndexRecord{};
      at_.note.noteNo = m.noteNo;
    }
    view_.notice = "old notice";
  }

  Msg where() const { return {at_.message.noteNo, at_.message.resNo}; }
  std::string viewText() const { return readAll(dir_ / "tmp" / view_.name); }
  // The view's heading line n (from 1), without CR LF.
  std::string headingLine(int n) const {
    std::string text = viewText();
    size_t at = 0;
    for (int i = 1; i < n && at != std::string::npos; ++i) {
      at = text.find("\r\n", at);
      if (at != std::string::npos) at += 2;
    }
    if (at == std::string::npos) return "";
    return text.substr(at, text.find("\r\n", at) - at);
  }
  int32_t resCountOf(int32_t noteNo) { return store_->indexAt(*store_->notePosition(noteNo))->resCount; }

  // Checks that the position is one a fresh locate of the message gives.
  void expectConsistent() {
    EXPECT_EQ(at_.msgPos, store_->messagePosition(at_.message.noteNo, at_.message.resNo).value_or(-2));
    EXPECT_EQ(at_.basePos, store_->firstHeaderPosition(at_.message.noteNo).value_or(-2));
    EXPECT_EQ(at_.notePos, store_->notePosition(at_.message.noteNo).value_or(-1));
    EXPECT_EQ(at_.note.noteNo, at_.message.noteNo);
  }

  fs::path dir_;
  Settings saved_;
  std::unique_ptr<NoteStore> store_;
  std::unique_ptr<SeqFile> seq_;
  ReadingPosition at_;
  ViewState view_;
};

using Move = std::function<int(NoteStore&, ReadingPosition&, ViewState&)>;

struct MoveCase {
  const char* name;
  Msg from;
  Move move;
  Msg to;              // where the reader stands afterwards
  std::string notice;  // the notice left
};

const Move kNext = nextMessage;
const Move kPrevious = previousMessage;
const Move kBase = toThreadBasenote;
const Move kLast = toThreadLast;
const Move kNextBase = nextBasenote;
Move response(int32_t r) {
  return [r](NoteStore& s, ReadingPosition& a, ViewState& v) { return toResponse(s, a, v, r); };
}
Move basenote(int32_t n) {
  return [n](NoteStore& s, ReadingPosition& a, ViewState& v) { return toBasenote(s, a, v, n); };
}
Move typedBasenote(std::string typed) {
  return [typed](NoteStore& s, ReadingPosition& a, ViewState& v) { return toTypedBasenote(s, a, v, typed); };
}
Move typedResponse(std::string typed) {
  return [typed](NoteStore& s, ReadingPosition& a, ViewState& v) { return toTypedResponse(s, a, v, typed); };
}

TEST_F(Navigation, EachMoveArrivesWhereItShouldOrSaysWhyNot) {
  build(kBoard);
  const MoveCase cases[] = {
      {"next within a thread", {5, 0}, kNext, {5, 1}, ""},
      {"next into the next thread", {5, 2}, kNext, {6, 0}, ""},
      {"next into a thread without basenote", {6, 1}, kNext, {7, 2}, ""},
      {"next out of a thread without basenote", {7, 3}, kNext, {8, 0}, ""},
      {"next at the last header", {10012, 1}, kNext, {10012, 1}, "last article"},
      {"previous from a basenote: the previous basenote", {6, 0}, kPrevious, {5, 0}, ""},
      {"previous from a response", {6, 1}, kPrevious, {6, 0}, ""},
      {"previous at the first header", {5, 0}, kPrevious, {5, 0}, "first message"},
      {"previous from a basenote over a thread without basenote", {8, 0}, kPrevious, {7, 2}, ""},
      {"previous from a thread's first response", {7, 2}, kPrevious, {6, 1}, ""},
      {"previous within a thread without basenote", {7, 3}, kPrevious, {7, 2}, ""},
      {"basenote of the thread", {5, 2}, kBase, {5, 0}, ""},
      {"basenote when on it", {5, 0}, kBase, {5, 0}, "already at BaseNote"},
      {"first header of a thread without basenote", {7, 3}, kBase, {7, 2}, ""},
      {"on the first header of a thread without basenote", {7, 2}, kBase, {7, 2}, "already at BaseNote"},
      {"last of the thread", {5, 0}, kLast, {5, 2}, ""},
      {"last when on it", {5, 2}, kLast, {5, 2}, "already at last"},
      {"last of a thread without basenote", {7, 2}, kLast, {7, 3}, ""},
      {"last of a thread without responses", {8, 0}, kLast, {8, 0}, "already at last"},
      {"next basenote from a response", {5, 1}, kNextBase, {6, 0}, ""},
      {"next basenote skips a thread without basenote", {6, 0}, kNextBase, {8, 0}, ""},
      {"next basenote from a thread without basenote", {7, 2}, kNextBase, {8, 0}, ""},
      {"next basenote to an archived note", {8, 0}, kNextBase, {10012, 0}, ""},
      {"next basenote after the last", {10012, 1}, kNextBase, {10012, 1}, "no next basenote"},
      {"response by number", {5, 0}, response(2), {5, 2}, ""},
      {"response back to the basenote", {5, 2}, response(0), {5, 0}, ""},
      {"response that does not exist", {5, 1}, response(9), {5, 1}, "res.9 not found"},
      {"response in a thread without basenote", {7, 2}, response(3), {7, 3}, ""},
      {"response of another thread", {6, 0}, response(2), {6, 0}, "res.2 not found"},
      {"basenote by number", {5, 1}, basenote(6), {6, 0}, ""},
      {"archived basenote by its full number", {5, 1}, basenote(10012), {10012, 0}, ""},
      {"basenote that does not exist", {5, 1}, basenote(12), {5, 1}, "#12 not found"},
      {"basenote never captured", {5, 1}, basenote(7), {5, 1}, "#7 not found"},
      {"typed note and response", {5, 0}, typedBasenote("6/1"), {6, 1}, ""},
      {"typed note alone", {5, 0}, typedBasenote("8"), {8, 0}, ""},
      {"typed note missing: the response is not tried", {5, 0}, typedBasenote("12/3"), {5, 0}, "#12 not found"},
      {"typed note found, response missing", {6, 0}, typedBasenote("5/9"), {5, 0}, "res.9 not found"},
      {"typed zero does nothing", {6, 1}, typedBasenote("0/1"), {6, 1}, "old notice"},
      {"typed response", {5, 0}, typedResponse("2"), {5, 2}, ""},
      {"typed response with text after it", {5, 0}, typedResponse("1x"), {5, 1}, ""},
      {"typed response zero does nothing", {5, 1}, typedResponse("0"), {5, 1}, "old notice"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.from);
    fs::remove(dir_ / "tmp" / view_.name);
    EXPECT_EQ(c.move(*store_, at_, view_), 1);
    EXPECT_EQ(where(), c.to);
    EXPECT_EQ(view_.notice, c.notice);
    expectConsistent();
    // A move that arrives shows the message; one that cannot leaves the view file alone.
    const bool moved = c.notice.empty() || !(c.to == c.from);
    EXPECT_EQ(fs::exists(dir_ / "tmp" / view_.name), moved);
    if (moved) {
      EXPECT_NE(viewText().find("text of " + std::to_string(c.to.noteNo) + "/"), std::string::npos);
    }
  }
}

TEST_F(Navigation, FirstMessageIsTheBoardsFirstHeaderEvenWithoutBasenote) {
  build({{7, false, 0, {2, 3}}, {8, true, 0, {0}}});
  EXPECT_EQ(showFirstMessage(*store_, at_, view_), 1);
  EXPECT_EQ(where(), (Msg{7, 2}));
  expectConsistent();
  EXPECT_EQ(headingLine(1), " Note 7 Test board (sig.test)");
  // Walking the whole board forward and back again visits every header once.
  std::vector<Msg> forward{where()}, backward;
  while (nextMessage(*store_, at_, view_) == 1 && view_.notice.empty()) forward.push_back(where());
  EXPECT_EQ(forward, (std::vector<Msg>{{7, 2}, {7, 3}, {8, 0}}));
  while (previousMessage(*store_, at_, view_) == 1 && view_.notice.empty()) backward.push_back(where());
  EXPECT_EQ(backward, (std::vector<Msg>{{7, 2}}));
  EXPECT_EQ(view_.notice, "first message");
}

TEST_F(Navigation, EmptyOrClosedBoardShowsNothing) {
  build({});
  EXPECT_EQ(showFirstMessage(*store_, at_, view_), 0);
  store_->closeBoard();
  view_.notice = "old";
  EXPECT_EQ(showFirstMessage(*store_, at_, view_), 0);
  EXPECT_EQ(nextMessage(*store_, at_, view_), 1);
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 1);
  EXPECT_EQ(view_.notice, "");
}

TEST_F(Navigation, ShowingAResponseRaisesOnlyItsOwnNotesCount) {
  // Note 5's index knows one response of two; note 6 precedes a thread
  // whose basenote was never captured.
  build({{5, true, 1, {0, 1, 2}}, {6, true, 1, {0, 1}}, {7, false, 0, {2, 3}}});
  place({5, 1});
  ASSERT_EQ(nextMessage(*store_, at_, view_), 1);
  EXPECT_EQ(resCountOf(5), 2);
  EXPECT_EQ(at_.note.resCount, 2);
  EXPECT_EQ(headingLine(2), "[ RESPONSE:   2 of   2 ]");
  place({6, 1});
  ASSERT_EQ(nextMessage(*store_, at_, view_), 1);  // 7/2
  ASSERT_EQ(nextMessage(*store_, at_, view_), 1);  // 7/3
  EXPECT_EQ(resCountOf(6), 1);
  EXPECT_EQ(headingLine(1), " Note 7 Test board (sig.test)");
  EXPECT_EQ(headingLine(3), "Title:");
}

TEST_F(Navigation, ViewFileThatCannotBeWrittenIsReportedAndTheMoveStands) {
  build(kBoard);
  place({5, 0});
  view_.name = "missing/kels0000.tmp";
  EXPECT_EQ(nextMessage(*store_, at_, view_), 0);
  EXPECT_EQ(where(), (Msg{5, 1}));
}

// --- unread searches ---

struct UnreadCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> marks;  // note, mark
  Msg from;
  int search;  // 0 nextUnread, 1 nextUnreadThread, 2 nextUnreadThread from the start
  Msg to;
  bool found;
};

TEST_F(Navigation, UnreadSearchesFindTheRightMessage) {
  // 5 has responses 1-4, 6 has none, 7 has no basenote, 9 has 1-2, 10012 (archived) 1.
  const std::vector<Thread> board = {
      {5, true, 4, {0, 1, 2, 3, 4}}, {6, true, 0, {0}},        {7, false, 0, {2, 3}},
      {9, true, 2, {0, 1, 2}},       {10012, true, 1, {0, 1}},
  };
  const int kUnread = 0, kThread = 1, kFromStart = 2;
  const UnreadCase cases[] = {
      {"the response after the mark", {{5, 2}}, {5, 2}, kUnread, {5, 3}, true},
      {"the first response above the mark, wherever the reader is", {{5, 2}}, {5, 0}, kUnread, {5, 3}, true},
      {"next thread with responses above its mark: its basenote", {{5, 4}}, {5, 4}, kUnread, {9, 0}, true},
      {"a read thread is passed over", {{5, 4}, {9, 2}}, {5, 4}, kUnread, {10012, 0}, true},
      {"a thread set aside is passed over", {{5, 4}, {9, 10000}}, {5, 4}, kUnread, {10012, 0}, true},
      {"nothing unread keeps the message", {{5, 4}, {9, 2}, {10012, 1}}, {5, 4}, kUnread, {5, 4}, false},
      {"the thread search skips the current thread", {{5, 1}}, {5, 1}, kThread, {9, 0}, true},
      {"the thread search from a thread without basenote", {}, {7, 2}, kThread, {9, 0}, true},
      {"inside a thread without basenote", {{7, 2}}, {7, 2}, kUnread, {7, 3}, true},
      {"a thread without basenote that is read", {{7, 3}}, {7, 3}, kUnread, {9, 0}, true},
      {"from the start: the current thread's basenote", {{5, 1}}, {5, 0}, kFromStart, {5, 0}, true},
      {"from the start: the first unread thread", {{5, 4}}, {5, 0}, kFromStart, {9, 0}, true},
      {"from the start: nothing unread", {{5, 4}, {9, 2}, {10012, 1}}, {5, 0}, kFromStart, {5, 0}, false},
  };
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    build(board);
    for (auto [n, m] : c.marks) seq_->setMark(n, m);
    place(c.from);
    int result = c.search == kUnread ? nextUnread(*store_, at_, view_, *seq_)
                                     : nextUnreadThread(*store_, at_, view_, *seq_, c.search == kFromStart);
    EXPECT_EQ(result, c.found ? 1 : 0);
    EXPECT_EQ(where(), c.to);
    EXPECT_EQ(noUnreadLeft(view_), !c.found);
    EXPECT_EQ(view_.notice, c.found ? "" : "no unread article");
    expectConsistent();
    EXPECT_NE(viewText().find("text of " + std::to_string(c.to.noteNo) + "/" + std::to_string(c.to.resNo)),
              std::string::npos);
  }
}

TEST_F(Navigation, UnreadSearchInAMailbox) {
  // A mailbox's records are the wide ones: one thread per sender, each mail a response.
  build({{1, true, 2, {0, 1, 2}}, {2, true, 1, {0, 1}}, {3, true, 1, {0, 1}}}, "mailbox.pcs00001");
  seq_->setMark(2, 1);
  place({1, 2});
  markReadUpTo(*seq_, at_);
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 1);
  EXPECT_EQ(where(), (Msg{3, 0}));
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 1);
  EXPECT_EQ(where(), (Msg{3, 1}));
  EXPECT_EQ(headingLine(2), "[ MAILBOX:   1 of   1 ]");
}

TEST_F(Navigation, IndexCountAboveTheHeadersIsNoUnreadResponse) {
  // The index says 3 responses, but only 1 and 2 were captured and read.
  build({{5, true, 3, {0, 1, 2}}, {6, true, 1, {0, 1}}});
  seq_->setMark(5, 2);
  place({5, 2});
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 1);
  EXPECT_EQ(where(), (Msg{6, 0}));
}

TEST_F(Navigation, UnreadSearchOverManyBlocksOfThreads) {
  // More threads than one block of index records (odd note numbers), all read
  // but one near the end; the read marks also hold notes the board no
  // longer has (even numbers), and the board's placeholder record.
  std::vector<Thread> board;
  for (int32_t n = 1; n <= 2599; n += 2) board.push_back({n, true, 1, {0, 1}});
  build(board);
  seq_->setMark(9999, 3);  // keeps the placeholder (note 0) out of the way of the others
  for (int32_t n = 2; n <= 2600; ++n) seq_->setMark(n, n == 2467 ? 0 : 1);
  ASSERT_EQ(seq_->getMark(0), 0);
  place({5, 1});
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 1);
  EXPECT_EQ(where(), (Msg{2467, 0}));
  seq_->setMark(2467, 1);
  EXPECT_EQ(nextUnread(*store_, at_, view_, *seq_), 0);
  EXPECT_EQ(where(), (Msg{2467, 0}));
  // Note 1's mark was never set, but a search from the current thread does
  // not look back; from the board's first message it is found.
  place({5, 1});
  EXPECT_EQ(nextUnreadThread(*store_, at_, view_, *seq_, true), 0);
  EXPECT_EQ(where(), (Msg{5, 1}));
  EXPECT_EQ(showFirstMessage(*store_, at_, view_), 1);
  EXPECT_EQ(nextUnreadThread(*store_, at_, view_, *seq_, true), 1);
  EXPECT_EQ(where(), (Msg{1, 0}));
}

TEST_F(Navigation, ReadMarksOfTheReadingKeys) {
  build(kBoard);
  place({5, 1});
  markReadUpTo(*seq_, at_);
  EXPECT_EQ(seq_->getMark(5), 1);
  place({5, 0});
  markReadUpTo(*seq_, at_);
  EXPECT_EQ(seq_->getMark(5), 1);  // never lower
  markThreadRead(*store_, *seq_, at_);
  EXPECT_EQ(seq_->getMark(5), 2);
  place({7, 2});
  markThreadRead(*store_, *seq_, at_);  // no index record: its last response
  EXPECT_EQ(seq_->getMark(7), 3);
  setThreadAside(*seq_, at_);
  EXPECT_EQ(seq_->getMark(7), 10000);
  resetThread(*seq_, at_);
  EXPECT_EQ(seq_->getMark(7), 0);
}

TEST_F(Navigation, WhoMayRespond) {
  build({{5, true, 0, {0}},
         {6, true, 0, {0}, '%'},
         {8, true, 0, {0}, '@', "pcs00001"},
         {10023, true, 0, {0}}});
  const struct {
    int32_t noteNo;
    const char* user;
    bool allowed;
  } cases[] = {
      {5, "pcs00009", true},  {6, "pcs00001", false}, {8, "pcs00001", true},
      {8, "pcs00009", false}, {10023, "pcs00001", false},
  };
  for (const auto& c : cases) {
    place({c.noteNo, 0});
    EXPECT_EQ(mayRespond(at_, c.user), c.allowed) << c.noteNo << " " << c.user;
  }
}

TEST_F(Navigation, ReshowAfterTheBoardShrank) {
  build(kBoard);
  place({10012, 1});
  // The board loses its last two headers (a note zapped), as a delete leaves it.
  store_->closeBoard();
  fs::resize_file(dir_ / "log" / "001testn.kel", 8 * kHeaderRecordLength);
  ASSERT_TRUE(store_->openBoardFiles());
  EXPECT_EQ(reshowAfterDelete(*store_, at_, view_), 1);
  EXPECT_EQ(where(), (Msg{8, 0}));
  expectConsistent();
  store_->closeBoard();
  fs::resize_file(dir_ / "log" / "001testn.kel", 0);
  ASSERT_TRUE(store_->openBoardFiles());
  EXPECT_EQ(reshowAfterDelete(*store_, at_, view_), 0);
}

TEST_F(Navigation, PlainPrintShowsOnlyTheMessagesOwnTextWithControlsMasked) {
  // The first text has no final line end; the next message's text follows it in the file.
  build({{5, true, 1, {0, 1}, ' ', "pcs00001", {"one\x1b[2J\x07\ttab\r\nlast", "NEXT\r\n"}}});
  place({5, 0});
  MemoryConsole con(MemoryConsole::Dumb, 0);
  ConsoleScope scope(con);
  printMessagePlain(*store_, at_);
  const std::string out = con.stream();
  EXPECT_EQ(out.substr(0, 2 + 2 + 5), "\r\n\r\n Note");
  EXPECT_NE(out.find("one_[2J_\ttab\r\nlast"), std::string::npos) << out;
  EXPECT_EQ(out.find("NEXT"), std::string::npos) << out;
}

// --- the kept summary of unread threads against the walk over every record ---

class UnreadSummaryTest : public Navigation {
 protected:
  // The board's record files as if last changed long ago: a summary taken
  // now is kept until a file changes again.
  void ageFiles() {
    for (const char* f : {"001testi.kel", "001testn.kel"}) {
      fs::last_write_time(dir_ / "log" / f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  // Every starting position, both kinds of search: the summary's answer is
  // the walk's.  The summary is asked in at_, which keeps it.
  void expectSameAnswers(const std::string& state) {
    SCOPED_TRACE(state);
    const int32_t count = store_->indexSortedCount();
    for (bool fromStart : {false, true}) {
      for (int32_t from = -1; from <= count; ++from) {
        const std::optional<UnreadFind> walk = findUnreadThreadByWalk(*store_, *seq_, from, fromStart);
        const std::optional<UnreadFind> kept = findUnreadThread(*store_, at_, *seq_, from, fromStart);
        ASSERT_EQ(kept.has_value(), walk.has_value()) << "from " << from << (fromStart ? " from the start" : "");
        if (walk) {
          EXPECT_EQ(kept->notePos, walk->notePos) << "from " << from;
          EXPECT_EQ(kept->firstPos, walk->firstPos) << "from " << from;
          EXPECT_EQ(kept->foundPos, walk->foundPos) << "from " << from;
        }
      }
    }
  }
  // Some threads' marks set to one of: nothing, 0, below, at and above the
  // count, set aside.
  void scatterMarks(const std::vector<Thread>& board, std::mt19937& rng, int share) {
    for (const Thread& t : board) {
      if (static_cast<int>(rng() % 100) >= share) continue;
      const int32_t choices[] = {0, t.resCount / 2, t.resCount, t.resCount + 1, setAsideMark};
      seq_->setMark(t.noteNo, choices[rng() % std::size(choices)]);
    }
  }
  // Stands on a message and shows it, as the reader's keys do.
  void showAt(Msg m) {
    ASSERT_EQ(toBasenote(*store_, at_, view_, m.noteNo), 1);
    if (m.resNo != 0) {
      ASSERT_EQ(toResponse(*store_, at_, view_, m.resNo), 1);
    }
  }
  // The board's index record of noteNo written by another kels (its own store).
  void otherReaderWrites(int32_t noteNo, int32_t resCount) {
    NoteStore other;
    other.openCatalogue();
    ASSERT_TRUE(other.openBoardAt(0));
    const int32_t p = other.notePosition(noteNo).value();
    IndexRecord r = *other.indexAt(p);
    r.resCount = resCount;
    ASSERT_TRUE(other.putIndexRecord(p, r));
  }
};

// Boards with threads of every kind: without index record, with an index
// record but no headers, whose basenote is gone, whose count promises more
// responses than were captured, archived ones, a mailbox, and one of
// several chunks of records; marks scattered over them; then each kind of
// change, the summary asked again after each.
TEST_F(UnreadSummaryTest, AnswersAsTheWalkDoesThroughEveryKindOfChange) {
  const std::vector<Thread> mixed = {
      {1, true, 1, {0, 1, 2, 3}},  // shown beyond its count: raised
      {2, true, 0, {0}},
      {3, false, 0, {1, 2}},       // no index record
      {4, true, 5, {0, 1, 2}},     // count above the captured responses
      {6, true, 2, {}},            // index record, no headers
      {7, true, 2, {1, 2}},        // basenote gone
      {9, true, 2, {0, 1, 2}},
      {10012, true, 2, {0, 1, 2}},  // archived
      {10013, true, 1, {0, 1}},
  };
  const std::vector<Thread> mail = {
      {1, true, 2, {0, 1, 2}}, {2, true, 1, {0, 1, 2}}, {3, true, 3, {0, 1, 2, 3}}, {4, true, 1, {0, 1}}};
  std::vector<Thread> large;
  for (int32_t n = 2; n <= 2800; n += 2) {
    // Some counts promise a response that was never captured, some fall
    // short of the responses captured.
    const int32_t count = n % 5;
    const int32_t captured = count - (n % 7 == 0 ? 1 : 0) + (n % 11 == 0 ? 1 : 0);
    std::vector<int32_t> headers{0};
    for (int32_t r = 1; r <= captured; ++r) headers.push_back(r);
    large.push_back({n, true, count, headers});
  }
  const struct {
    const char* name;
    const std::vector<Thread>* threads;
    std::string board;
    int share;  // of threads given a mark, in percent
  } boards[] = {
      {"mixed", &mixed, "sig.test", 60}, {"mixed, all marked", &mixed, "sig.test", 100},
      {"mailbox", &mail, "mailbox.pcs00001", 70}, {"large", &large, "sig.test", 90},
  };
  for (const auto& b : boards) {
    SCOPED_TRACE(b.name);
    build(*b.threads, b.board);
    at_ = ReadingPosition{};
    std::mt19937 rng(7);
    scatterMarks(*b.threads, rng, b.share);
    ageFiles();
    expectSameAnswers("marks scattered");
    const int32_t first = b.threads->front().noteNo;
    const int32_t last = b.threads->back().noteNo;
    // A thread that has more responses than its count says, read up to its
    // count: raising the count makes it unread.
    const Thread& uncounted = *std::find_if(b.threads->begin(), b.threads->end(), [](const Thread& t) {
      return t.indexed && !t.headers.empty() && t.headers.back() > t.resCount;
    });
    // A later thread with a response it counts.
    const Thread& later = *std::find_if(b.threads->rbegin(), b.threads->rend(), [](const Thread& t) {
      return t.indexed && t.resCount > 0 && t.headers.size() > 1;
    });
    const auto readToCount = [&] {
      seq_->setMark(uncounted.noteNo, -1);
      seq_->setMark(uncounted.noteNo, resCountOf(uncounted.noteNo));
      expectSameAnswers("read up to its count");
    };
    const struct {
      const char* name;
      std::function<void()> change;
    } changes[] = {
        {"marks raised", [&] { scatterMarks(*b.threads, rng, 30); }},
        {"a thread read (U)", [&] { showAt({first, 0}); markThreadRead(*store_, *seq_, at_); }},
        {"a thread reset (C)", [&] { showAt({first, 0}); resetThread(*seq_, at_); }},
        {"a thread set aside", [&] { showAt({last, 0}); setThreadAside(*seq_, at_); }},
        {"read up to a response", [&] { showAt({uncounted.noteNo, 1}); markReadUpTo(*seq_, at_); }},
        {"more marks than the file names",
         [&] {
           seq_->setMark(later.noteNo, -1);
           for (int32_t i = 0; i < 300; ++i) seq_->setMark(900000 + i, 1);
         }},
        {"another board selected and back", [&] { seq_->useBoard("other.board"); seq_->useBoard(b.board); }},
        {"a count raised by another reader",
         [&] {
           readToCount();
           otherReaderWrites(uncounted.noteNo, resCountOf(uncounted.noteNo) + 1);
         }},
        {"a count raised by showing a response",
         [&] {
           readToCount();
           showAt({uncounted.noteNo, uncounted.headers.back()});
         }},
        {"a response deleted (D)",
         [&] { ASSERT_EQ(deleteResponse(*store_, uncounted.noteNo, uncounted.headers.back()), DeleteResult::Done); }},
        {"a note zapped (Z)", [&] { ASSERT_EQ(zapNote(*store_, first), DeleteResult::Done); }},
    };
    for (const auto& c : changes) {
      ageFiles();
      expectSameAnswers(std::string("before: ") + c.name);
      c.change();
      expectSameAnswers(c.name);
    }
  }
}

// Kept means kept: once made, a search over threads known to be read reads
// no index record, a changed mark re-reads only its thread's, and a change
// of the index file by another kels is seen and the summary made again.
TEST_F(UnreadSummaryTest, ReadsOnlyWhatChanged) {
  std::vector<Thread> board;
  for (int32_t n = 1; n <= 1500; ++n) board.push_back({n, true, 1, {0, 1}});
  build(board);
  for (const Thread& t : board) seq_->setMark(t.noteNo, 1);
  ageFiles();
  EXPECT_FALSE(findUnreadThread(*store_, at_, *seq_, 0, false));
  const int64_t made = unreadSummaryRecordsRead(at_);
  EXPECT_GE(made, 1499);
  EXPECT_FALSE(findUnreadThread(*store_, at_, *seq_, 0, false));
  EXPECT_EQ(unreadSummaryRecordsRead(at_), made);
  seq_->setMark(1200, -1);
  const std::optional<UnreadFind> found = findUnreadThread(*store_, at_, *seq_, 0, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->notePos, 1199);
  EXPECT_EQ(unreadSummaryRecordsRead(at_), made + 1);
  seq_->setMark(1200, 1);
  otherReaderWrites(700, 2);
  const std::optional<UnreadFind> raised = findUnreadThread(*store_, at_, *seq_, 0, false);
  EXPECT_FALSE(raised);  // 700's count is 2 now, but its headers end at 1
  EXPECT_GE(unreadSummaryRecordsRead(at_), made + 1 + 1499);
}

// A file changed twice within one tick of the file system's clock keeps
// its time: a summary made between the two changes is not trusted.
TEST_F(UnreadSummaryTest, AChangeWithinTheSameClockTickIsSeen) {
  build({{1, true, 1, {0, 1}}, {2, true, 1, {0, 1, 2}}});
  seq_->setMark(1, 1);
  seq_->setMark(2, 1);
  const fs::path index = dir_ / "log" / "001testi.kel";
  const fs::file_time_type tick = fs::file_time_type::clock::now();
  fs::last_write_time(index, tick);
  EXPECT_FALSE(findUnreadThread(*store_, at_, *seq_, 0, false));
  otherReaderWrites(2, 2);
  fs::last_write_time(index, tick);
  const std::optional<UnreadFind> found = findUnreadThread(*store_, at_, *seq_, 0, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found, findUnreadThreadByWalk(*store_, *seq_, 0, false));
  EXPECT_EQ(found->foundPos, 4);
}

TEST(TypedNumber, ReadsAsAtolDoes) {
  const std::pair<const char*, int32_t> cases[] = {
      {"12", 12}, {"12/3", 12}, {" 7", 7}, {"-3", -3}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647},
  };
  for (auto [typed, value] : cases) EXPECT_EQ(typedNumber(typed), value) << typed;
}

}  // namespace
}  // namespace kels
