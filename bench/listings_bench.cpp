// The board index, the response index and search on large boards, side by
// side with cat of the bytes each has to read:
//
//   large  9,999 basenotes and 9,999 archived ones (10001-19999), 1,000,000
//          messages in all: note 1 has 3 responses, note 5000 100,000, the
//          others share the rest
//   small  1,000 basenotes, 10,000 messages, note 1 with 3 responses
//
// Figures (medians of several runs, milliseconds):
//   board index of large            vs  cat of its index file           (aim: at most 3x)
//   response index, 3 responses     large vs small                       (aim: under 10 ms, within 1.5x)
//   response index, 100,000         vs  cat of the thread's header records (aim: at most 3x)
//   search with no match, 1,000,000 headers  vs  cat of the header file  (aim: at most 3x)
//   a key pressed during that search: how long until it stopped           (aim: within 50 ms)
//
//   listings_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "bench/bench_support.h"
#include "platform/console_io.h"
#include "platform/file.h"
#include "reader/listings.h"
#include "reader/navigation.h"
#include "reader/search.h"
#include "screen/memory_console.h"
#include "store/note_store.h"
#include "store/records.h"
#include "users/seq_file.h"

using namespace kels;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both ends come from the steady clock, so a change of the system time during a run cannot bend a
// figure.
double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// The stem plus "i", "n" or "r" and ".kel" names the board's index, header and text files, while
// the name ties the read marks to the board. The threads are written in the order they stand here.
struct Shape {
  std::string stem, name;
  std::vector<std::pair<int32_t, int32_t>> threads;  // note number, responses
};

// Writes the board's three files in the store's formats: every message its
// own text (about 150 bytes, as a short message is) for the big thread,
// one shared text for the rest; and the read marks of every third thread.
bool makeBoard(NoteStore& store, const Shape& shape, std::string& seq, std::string& bigThreadHeaders, int32_t bigNote) {
  store.wanted = BoardRecord{shape.stem, shape.name, "bench", ' '};
  if (!store.selectBoard()) return false;
  // The board is closed again before its three files are truncated and written directly, past the
  // store.
  store.closeBoard();
  const fs::path log = settings().logDir;
  File index, headers, text;
  if (!index.open((log / (shape.stem + "i.kel")).string(), OpenMode::WriteTruncate) ||
      !headers.open((log / (shape.stem + "n.kel")).string(), OpenMode::WriteTruncate) ||
      !text.open((log / (shape.stem + "r.kel")).string(), OpenMode::WriteTruncate))
    return false;
  const std::string shared = "\r\n  A line of a message, as long as most are, give or take a few.\r\nAnd a second.\r\n";
  // The shared text lies at offset 0, so the first text of the big thread starts right behind it.
  int64_t textEnd = static_cast<int64_t>(shared.size());
  if (text.write(shared) != textEnd) return false;
  std::string iBytes, hBytes, tBytes;
  int i = 0;
  for (const auto& [note, responses] : shape.threads) {
    iBytes += formatIndexRecord(IndexRecord{note, "95/01/05", "pcs00001", responses, "A title of a basenote", ' '}, false);
    // The marks of both boards collect in the same string. The 3rd, 6th, 9th thread and so on are
    // marked at half their responses: with 9 responses the mark is 4.
    if (++i % 3 == 0) seq += *formatSeqRecord(SeqRecord{shape.name, note, responses / 2});
    // Response 0 is the basenote itself, so a thread with 3 responses gets 4 headers.
    for (int32_t res = 0; res <= responses; ++res) {
      int64_t offset = 0, size = static_cast<int64_t>(shared.size());
      // A bigNote of -1 matches no thread, and the whole board then shares the one text.
      if (note == bigNote) {
        char body[200];
        const int n = std::snprintf(body, sizeof body,
                                    "\r\nResponse %d of the long thread: a few words on the matter at hand, and "
                                    "then a second line.\r\nSigned.\r\n",
                                    static_cast<int>(res));
        // Even response 100000 stays well below the 200 bytes of the buffer, so n is the full
        // length, without the closing zero.
        tBytes.append(body, static_cast<size_t>(n));
        // Offsets count from the start of the file and not of tBytes, which is emptied on the way;
        // textEnd therefore also counts bytes that are still buffered.
        offset = textEnd;
        size = n;
        textEnd += n;
      }
      const std::string h = formatHeaderRecord(
          HeaderRecord{note, res, "95/01/05", "15:07", "pcs00002", "handle", size, offset}, false);
      hBytes += h;
      if (note == bigNote) bigThreadHeaders += h;
    }
    // The buffers are looked at only between threads, so one can pass 8 MB by a whole thread
    // before it is written. What stays below the limit is written by the return statement.
    if (hBytes.size() > (8u << 20)) {
      if (headers.write(hBytes) != static_cast<int64_t>(hBytes.size())) return false;
      hBytes.clear();
    }
    if (tBytes.size() > (8u << 20)) {
      if (text.write(tBytes) != static_cast<int64_t>(tBytes.size())) return false;
      tBytes.clear();
    }
  }
  // A short write counts as a failure, as does a failed flush.
  return index.write(iBytes) == static_cast<int64_t>(iBytes.size()) &&
         headers.write(hBytes) == static_cast<int64_t>(hBytes.size()) &&
         text.write(tBytes) == static_cast<int64_t>(tBytes.size()) && index.flush() && headers.flush() && text.flush();
}

// Each run is a whole cat process, whereas medianMs times calls inside this one.
double catMs(const fs::path& file) {
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) runs.push_back(bench::runChild({"/bin/cat", file.string()}, file.parent_path()).seconds * 1000);
  return bench::median(runs);
}

// The calls share whatever state f captures and nothing is reset between them, so f must do the
// same work each time.
template <typename F>
double medianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(ms(start));
  }
  return bench::median(t);
}

// A console whose one key is typed at a given moment.
class KeyAt final : public Console {
 public:
  // The moment is a point on the steady clock, not a delay; the caller adds the delay to its own
  // start time.
  explicit KeyAt(Clock::time_point at) : at_(at) {}
  bool dosv() const override { return false; }
  bool startScreen() override { return false; }
  bool screenUp() const override { return false; }
  void suspendScreen() override {}
  int rows() override { return 0; }
  // Taking the key also ends keyWaiting, so a single key is ever reported as waiting.
  int key(int) override {
    read_ = true;
    return 'x';
  }
  bool keyWaiting() override { return !read_ && Clock::now() >= at_; }
  bool waitForKey(int) override { return true; }
  bool ended() const override { return false; }
  void write(std::string_view) override {}
  void put(int, int, std::string_view, uint16_t) override {}
  void putCell(int, int, unsigned char, uint16_t) override {}
  void clear(uint16_t) override {}
  void clearToEol(uint16_t) override {}
  void moveTo(int, int) override {}
  void cursorAt(int& column, int& row) override { column = row = 1; }
  void scroll(int, int, int, int, uint16_t) override {}
  void setCursorShape(int) override {}
  int runCommand(std::string_view) override { return 0; }
  int runEditor(std::string_view, std::string_view) override { return 0; }
  // Tells a search that took the key from one that ended before the key was due.
  bool read() const { return read_; }

 private:
  Clock::time_point at_;
  bool read_ = false;
};

}  // namespace

// Exit status 1 means that the boards or read marks could not be written or opened; a missed aim
// is only printed. The directory has a fixed name and is emptied first, so two runs at once would
// destroy each other's boards.
int main() {
  const fs::path dir = fs::temp_directory_path() / "kels_listings_bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "log");
  fs::create_directories(dir / "tmp");
  // Joining an empty last part leaves a separator at the end of the path. Both directories must be
  // set before the first NoteStore is used.
  settings().logDir = (dir / "log" / "").string();
  settings().tempDir = (dir / "tmp" / "").string();
  constexpr int32_t kBigNote = 5000;

  Shape large{"001big", "bench.large", {}};
  // The basenotes of the other threads are taken off too, so this counts responses only: 1,000,000
  // - 100,005 - 19,998 + 2 = 879,999, to be spread over 19,996 threads.
  const int64_t rest = 1000000 - (4 + 100001) - 2 * 9999 + 2;  // messages left for the other threads
  const int32_t others = 2 * 9999 - 2;
  for (int32_t note = 1; note <= 9999; ++note) large.threads.push_back({note, 0});
  for (int32_t note = 10001; note <= 19999; ++note) large.threads.push_back({note, 0});
  int64_t given = 0, k = 0;
  for (auto& [note, responses] : large.threads) {
    if (note == 1) {
      responses = 3;
    } else if (note == kBigNote) {
      responses = 100000;
    } else {
      ++k;
      // Each thread gets the running total due so far less what was given, so rounding never adds
      // up and the last thread brings the sum to exactly rest. Most get 44; at k = 115 the total
      // due is 5,061 and 5,016 are given, which makes 45. The product passes 32 bits, hence the
      // 64-bit k.
      responses = static_cast<int32_t>(rest * k / others - given);
      given += responses;
    }
  }
  Shape small{"002sml", "bench.small", {}};
  for (int32_t note = 1; note <= 1000; ++note) small.threads.push_back({note, note == 1 ? 3 : 9});

  std::string seqRecords, bigHeaders, unused;
  {
    // This store lives only in the block, so it is gone before the one that is measured opens the
    // catalogue.
    NoteStore store;
    store.openCatalogue();
    if (!makeBoard(store, large, seqRecords, bigHeaders, kBigNote) || !makeBoard(store, small, seqRecords, unused, -1)) {
      consolePrintf("listings_bench: cannot write the boards under %s\n", dir.string().c_str());
      return 1;
    }
  }
  // thread.hdr holds just the 100,001 headers of the big thread, a baseline without the rest of
  // the header file.
  if (!bench::writeAll(dir / "user.seq", seqRecords) || !bench::writeAll(dir / "thread.hdr", bigHeaders)) {
    consolePrintf("listings_bench: cannot write the read marks\n");
    return 1;
  }

  NoteStore store;
  store.openCatalogue();
  SeqFile seq;
  seq.path = (dir / "user.seq").string();
  if (!seq.open()) {
    consolePrintf("listings_bench: cannot open the read marks\n");
    return 1;
  }
  ViewState view;
  view.name = "kels0000.tmp";
  ReadingPosition at;

  // Positions follow the order in which makeBoard was called: 0 is the large board, 1 the small
  // one. The read marks have to be switched along with the board.
  auto openBoard = [&](int32_t position, const std::string& name) {
    if (!store.openBoardAt(position)) return false;
    seq.useBoard(name);
    return showFirstMessage(store, at, view) != 0;
  };
  if (!openBoard(0, large.name)) {
    consolePrintf("listings_bench: cannot open the large board\n");
    return 1;
  }
  // Warm: every file read once.
  buildBoardIndex(store, view, seq);
  // The response index is built for the thread the position stands on, so a toBasenote goes before
  // each measurement of one.
  toBasenote(store, at, view, kBigNote);
  buildResponseIndex(store, at, view, seq);
  searchMessages(store, at, view, "no such string", ']');

  const double catIndex = catMs(dir / "log" / "001bigi.kel");
  const double boardIndex = medianMs(7, [&] { buildBoardIndex(store, view, seq); });
  const double catThread = catMs(dir / "thread.hdr");
  toBasenote(store, at, view, kBigNote);
  const double bigThread = medianMs(7, [&] { buildResponseIndex(store, at, view, seq); });
  toBasenote(store, at, view, 1);
  const double threeLarge = medianMs(21, [&] { buildResponseIndex(store, at, view, seq); });
  const double catHeaders = catMs(dir / "log" / "001bign.kel");
  // The position is set once for all seven runs, which relies on a search without a match leaving
  // it where it was.
  showFirstMessage(store, at, view);
  const double search = medianMs(7, [&] { searchMessages(store, at, view, "no such string", ']'); });
  // A key typed 2, 5, 8, ... ms into the search: how long it kept on.
  double worstAnswer = 0;
  int answered = 0;
  // Delays stop at 80% of the median search, so that the key falls due while the search still
  // runs. At 20 ms the keys come at 2, 5, 8, 11 and 14 ms; the floor of 4 keeps at least the first
  // for a very fast search.
  for (int delay = 2; delay < std::max(4.0, search * 0.8); delay += 3) {
    showFirstMessage(store, at, view);
    const auto start = Clock::now();
    KeyAt keyAt(start + std::chrono::milliseconds(delay));
    // Declared after keyAt, so the scope ends before the console it refers to is destroyed.
    ConsoleScope scope(keyAt);
    searchMessages(store, at, view, "no such string", ']');
    // Time since the key was due: a search that returns 13 ms after its start with the key at 11
    // took 2 ms to stop.
    const double after = ms(start) - delay;
    if (keyAt.read()) {
      ++answered;
      worstAnswer = std::max(worstAnswer, after);
    }
  }
  // The small board had no warming pass; the median of 21 runs keeps a slow first one from
  // counting.
  if (!openBoard(1, small.name)) return 1;
  toBasenote(store, at, view, 1);
  const double threeSmall = medianMs(21, [&] { buildResponseIndex(store, at, view, seq); });

  consolePrintf("listings and search, ms (medians), side by side with cat of what each reads\n");
  consolePrintf("%-44s %9s %9s %7s  %s\n", "", "kels", "baseline", "ratio", "aim");
  // The verdict compares t with aim times base, not the rounded ratio that is printed.
  auto row = [](const char* what, double t, double base, double aim) {
    consolePrintf("%-44s %9.2f %9.2f %7.2f  at most %.1fx: %s\n", what, t, base, t / base, aim, bench::verdict(t <= aim * base));
  };
  row("board index, 19,998 notes (vs cat index)", boardIndex, catIndex, 3.0);
  row("response index, 100,000 (vs cat its headers)", bigThread, catThread, 3.0);
  row("response index, 3, large board (vs small)", threeLarge, threeSmall, 1.5);
  // This limit is a fixed time, so the baseline and ratio columns stay blank.
  consolePrintf("%-44s %9.2f %9s %7s  under 10 ms: %s\n", "response index, 3, large board", threeLarge, "", "",
                bench::verdict(threeLarge < 10));
  row("search, 1,000,000 headers (vs cat headers)", search, catHeaders, 3.0);
  // With no key answered worstAnswer would still be 0 and pass, hence the test of answered.
  consolePrintf("%-44s %9.2f %9s %7s  within 50 ms: %s (%d keys)\n", "a key during the search: answered after",
                worstAnswer, "", "", bench::verdict(answered > 0 && worstAnswer <= 50), answered);
  // The store and the marks let go of their files before the directory is removed.
  store.closeBoard();
  seq.close();
  fs::remove_all(dir);
  return 0;
}
